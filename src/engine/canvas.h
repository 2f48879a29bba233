// What the game draws with, free of any graphics library: the window implements `Canvas` over
// its renderer, tests implement it to record what would be drawn.
//
// Coordinates are those of the 1080×1920 portrait canvas (x right, y down). `paintScene` walks
// the active objects in tree order (later objects on top, as taps see them) and draws each
// widget, and each component that implements `Drawable`, through the canvas.
#pragma once

#include <span>
#include <string_view>

#include "engine/math.h"
#include "engine/widgets.h"

namespace zelvo {

class Engine;

inline constexpr float kCanvasWidth = 1080;
inline constexpr float kCanvasHeight = 1920;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;  // top-left corner and size
    Vec2 center() const { return {x + w / 2, y + h / 2}; }
    bool contains(Vec2 p) const { return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h; }
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void clear(Color c) = 0;
    virtual void fillRect(const Rect& r, Color c) = 0;
    virtual void fillRoundedRect(const Rect& r, float radius, Color c) { (void)radius, fillRect(r, c); }
    virtual void strokeRect(const Rect& r, float width, Color c) = 0;
    // A convex or star-shaped polygon, filled.
    virtual void fillPolygon(std::span<const Vec2> points, Color c) = 0;
    virtual void fillCircle(Vec2 centre, float radius, Color c) = 0;
    virtual void drawLine(Vec2 a, Vec2 b, float width, Color c) = 0;
    // A picture stretched into `r` and tinted; `fill` shows the part that a fill amount leaves.
    virtual void drawPicture(const Picture& p, const Rect& r, Color tint, FillMethod fill = FillMethod::None,
                             float fillAmount = 1) = 0;
    // A picture mapped onto a quadrilateral (corners in order: its top-left, top-right,
    // bottom-right, bottom-left).
    virtual void drawPictureQuad(const Picture& p, std::span<const Vec2, 4> corners, Color tint) {
        (void)p, (void)corners, (void)tint;
    }
    // One or more lines of UTF-8 text already in display order, inside `box`.
    virtual void drawText(std::string_view utf8, const Rect& box, int fontSize, Color c, TextAlign align,
                          bool bold) = 0;
    // Text of a right-to-left language in logical order: a canvas that knows its font breaks it
    // into lines in reading order before shaping each line. By default it is shaped whole.
    virtual void drawRightToLeftText(std::string_view logicalUtf8, const Rect& box, int fontSize, Color c,
                                     TextAlign align, bool bold);
};

// A component that draws itself (the board, stones, effects) instead of, or besides, widgets.
class Drawable {
public:
    virtual ~Drawable() = default;
    virtual void draw(Canvas& canvas) = 0;
};

// The rectangle a widget covers on the canvas.
Rect widgetRect(const Widget& w);
// Draws every active widget and drawable of the engine's objects, in tree order.
void paintScene(const Engine& engine, Canvas& canvas);

}  // namespace zelvo
