// A frame's drawing kept as data: a `Canvas` that records every call, so the window can tell
// whether a frame differs from the one on screen (and draw nothing when it does not), which of
// its first calls are the same as before (and keep those as a picture), and replay the calls
// onto the real canvas.
//
// Recording copies what it is given (points, text, the picture's name and pixels' handle), so
// a list stays valid after the scene that drew it has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/canvas.h"

namespace zelvo {

class DrawList final : public Canvas {
public:
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

    // Forgets every call (keeps the memory for the next frame).
    void reset();
    std::size_t size() const { return commands_.size(); }
    // Draws calls [from, to) onto `out`, in order.
    void replay(Canvas& out, std::size_t from = 0, std::size_t to = kAll) const;
    // Draws, in order, the calls that can reach into `area` (the rest would be clipped away).
    void replay(Canvas& out, const Rect& area) const;
    // How many leading calls are the same in both lists, at most `limit`.
    std::size_t commonPrefix(const DrawList& other, std::size_t limit = kAll) const;
    bool operator==(const DrawList& other) const {
        return size() == other.size() && commonPrefix(other) == size();
    }
    // Makes this a copy of the first `count` calls of `other`.
    void assignPrefix(const DrawList& other, std::size_t count);
    // The part of the canvas where this frame and `before` can differ: around every call that
    // one has and the other has not (after the calls both start with and end with), or
    // nothing when they are the same. Text is given the whole width and room for overflowing
    // lines, as its drawn size is known only to the renderer.
    std::optional<Rect> changedArea(const DrawList& before) const;
    // The same part as a few areas apart (at most `most`), leaving out calls both frames make
    // in the same order between the changes; empty when the frames are the same.
    std::vector<Rect> changedAreas(const DrawList& before, std::size_t most = 8) const;

    void clear(Color c) override;
    void fillRect(const Rect& r, Color c) override;
    void fillRoundedRect(const Rect& r, float radius, Color c) override;
    void strokeRect(const Rect& r, float width, Color c) override;
    void fillPolygon(std::span<const Vec2> points, Color c) override;
    void fillCircle(Vec2 centre, float radius, Color c) override;
    void drawLine(Vec2 a, Vec2 b, float width, Color c) override;
    void drawPicture(const Picture& p, const Rect& r, Color tint, FillMethod fill, float fillAmount) override;
    void drawPictureQuad(const Picture& p, std::span<const Vec2, 4> corners, Color tint) override;
    void drawText(std::string_view utf8, const Rect& box, int fontSize, Color c, TextAlign align,
                  bool bold) override;
    void drawRightToLeftText(std::string_view logicalUtf8, const Rect& box, int fontSize, Color c,
                             TextAlign align, bool bold) override;

private:
    enum class Op : std::uint8_t {
        Clear, FillRect, FillRoundedRect, StrokeRect, FillPolygon, FillCircle, DrawLine, Picture, PictureQuad, Text
    };
    struct Command {
        Op op{};
        TextAlign align{};
        FillMethod fill{};
        bool bold = false;
        bool rightToLeft = false;  // text kept in logical order
        int size = 0;
        Color color;
        float f[5] = {0, 0, 0, 0, 0};  // a rectangle and one more number, or a point and a radius, ...
        std::uint32_t first = 0, count = 0;  // points
        std::uint32_t extra = 0;              // index of the text or the picture
    };
    Command& push(Op op, Color c);
    std::uint32_t addPoints(std::span<const Vec2> points);
    std::uint32_t addPicture(const Picture& p);
    bool same(const Command& a, const DrawList& other, const Command& b) const;
    Rect bounds(const Command& c) const;

    std::vector<Command> commands_;
    std::vector<Vec2> points_;
    std::vector<std::string> texts_;
    std::vector<Picture> pictures_;
};

}  // namespace zelvo
