/*
 * Records a frame's draw calls as a list of commands, so the frame can be replayed onto another
 * canvas later and compared with an earlier one. Each draw method appends one command, while
 * points, texts and pictures go into pools that the command refers to by index. The change finders
 * skip the calls two lists share at both ends, as judged by same(), and turn the rest into
 * rectangles with bounds(). Replay by area picks its calls with the same bounds(), so a bound
 * smaller than what its call paints would leave old pixels on the screen.
 */
#include "engine/draw_list.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {
// The largest difference in a coordinate or size that still counts as no change: 1/32 is 0.03125,
// so a rectangle moved from x 100 to 100.03 is the same call, and one moved to 100.04 is a changed
// one.
constexpr float kUnseenMove = 1.f / 32;  // canvas pixels
}  // namespace

// The commands and the pools are emptied together, because the commands hold indexes into the
// pools.
void DrawList::reset() {
    commands_.clear();
    points_.clear();
    texts_.clear();
    pictures_.clear();
}

// The reference is good only until the next push, which may move the commands. Fields a draw
// method leaves alone have the same starting value in each command, so same() can compare them
// without knowing which ones a call uses.
DrawList::Command& DrawList::push(Op op, Color c) {
    Command& cmd = commands_.emplace_back();
    cmd.op = op;
    cmd.color = c;
    return cmd;
}

// Gives back an index and not a pointer, since the pool may move its points as it grows.
std::uint32_t DrawList::addPoints(std::span<const Vec2> points) {
    const auto first = static_cast<std::uint32_t>(points_.size());
    points_.insert(points_.end(), points.begin(), points.end());
    return first;
}

std::uint32_t DrawList::addPicture(const Picture& p) {
    pictures_.push_back(p);
    return static_cast<std::uint32_t>(pictures_.size() - 1);
}

void DrawList::clear(Color c) { push(Op::Clear, c); }

void DrawList::fillRect(const Rect& r, Color c) {
    auto& cmd = push(Op::FillRect, c);
    cmd.f[0] = r.x, cmd.f[1] = r.y, cmd.f[2] = r.w, cmd.f[3] = r.h;
}

void DrawList::fillRoundedRect(const Rect& r, float radius, Color c) {
    auto& cmd = push(Op::FillRoundedRect, c);
    cmd.f[0] = r.x, cmd.f[1] = r.y, cmd.f[2] = r.w, cmd.f[3] = r.h, cmd.f[4] = radius;
}

void DrawList::strokeRect(const Rect& r, float width, Color c) {
    auto& cmd = push(Op::StrokeRect, c);
    cmd.f[0] = r.x, cmd.f[1] = r.y, cmd.f[2] = r.w, cmd.f[3] = r.h, cmd.f[4] = width;
}

void DrawList::fillPolygon(std::span<const Vec2> points, Color c) {
    const auto first = addPoints(points);
    auto& cmd = push(Op::FillPolygon, c);
    cmd.first = first;
    cmd.count = static_cast<std::uint32_t>(points.size());
}

void DrawList::fillCircle(Vec2 centre, float radius, Color c) {
    auto& cmd = push(Op::FillCircle, c);
    cmd.f[0] = centre.x, cmd.f[1] = centre.y, cmd.f[2] = radius;
}

void DrawList::drawLine(Vec2 a, Vec2 b, float width, Color c) {
    auto& cmd = push(Op::DrawLine, c);
    cmd.f[0] = a.x, cmd.f[1] = a.y, cmd.f[2] = b.x, cmd.f[3] = b.y, cmd.f[4] = width;
}

void DrawList::drawPicture(const Picture& p, const Rect& r, Color tint, FillMethod fill, float fillAmount) {
    const auto index = addPicture(p);
    auto& cmd = push(Op::Picture, tint);
    // Slot 4 holds the fill amount here, not a width or radius, which is why same() treats it
    // apart for this call.
    cmd.f[0] = r.x, cmd.f[1] = r.y, cmd.f[2] = r.w, cmd.f[3] = r.h, cmd.f[4] = fillAmount;
    cmd.fill = fill;
    cmd.extra = index;
}

void DrawList::drawPictureQuad(const Picture& p, std::span<const Vec2, 4> corners, Color tint) {
    const auto index = addPicture(p);
    const auto first = addPoints(corners);
    auto& cmd = push(Op::PictureQuad, tint);
    cmd.first = first;
    cmd.count = 4;
    cmd.extra = index;
}

void DrawList::drawText(std::string_view utf8, const Rect& box, int fontSize, Color c, TextAlign align, bool bold) {
    // The text is copied, so the caller's characters need not outlive the call.
    texts_.emplace_back(utf8);
    auto& cmd = push(Op::Text, c);
    cmd.f[0] = box.x, cmd.f[1] = box.y, cmd.f[2] = box.w, cmd.f[3] = box.h;
    cmd.size = fontSize;
    cmd.align = align;
    cmd.bold = bold;
    cmd.extra = static_cast<std::uint32_t>(texts_.size() - 1);
}

void DrawList::drawRightToLeftText(std::string_view logical, const Rect& box, int fontSize, Color c,
                                   TextAlign align, bool bold) {
    // Recorded as plain text and then flagged; the flag makes replay() call the right-to-left
    // method of the target canvas, which does its own line breaking.
    drawText(logical, box, fontSize, c, align, bold);
    commands_.back().rightToLeft = true;
}

// Sends calls from up to but not including to, in recorded order, because later calls paint over
// earlier ones. A to past the end is cut to the list's size.
void DrawList::replay(Canvas& out, std::size_t from, std::size_t to) const {
    to = std::min(to, commands_.size());
    for (std::size_t i = from; i < to; ++i) {
        const Command& c = commands_[i];
        const Rect r{c.f[0], c.f[1], c.f[2], c.f[3]};
        const std::span<const Vec2> pts(points_.data() + c.first, c.count);
        switch (c.op) {
            case Op::Clear: out.clear(c.color); break;
            case Op::FillRect: out.fillRect(r, c.color); break;
            case Op::FillRoundedRect: out.fillRoundedRect(r, c.f[4], c.color); break;
            case Op::StrokeRect: out.strokeRect(r, c.f[4], c.color); break;
            case Op::FillPolygon: out.fillPolygon(pts, c.color); break;
            case Op::FillCircle: out.fillCircle({c.f[0], c.f[1]}, c.f[2], c.color); break;
            case Op::DrawLine: out.drawLine({c.f[0], c.f[1]}, {c.f[2], c.f[3]}, c.f[4], c.color); break;
            case Op::Picture: out.drawPicture(pictures_[c.extra], r, c.color, c.fill, c.f[4]); break;
            case Op::PictureQuad:
                out.drawPictureQuad(pictures_[c.extra], std::span<const Vec2, 4>(pts.data(), 4), c.color);
                break;
            case Op::Text:
                if (c.rightToLeft)
                    out.drawRightToLeftText(texts_[c.extra], r, c.size, c.color, c.align, c.bold);
                else
                    out.drawText(texts_[c.extra], r, c.size, c.color, c.align, c.bold);
                break;
        }
    }
}

// Sends whole calls, not clipped ones: a call that only partly reaches the area still paints
// outside it, so keeping within the area is up to the canvas. Rectangles that merely touch at an
// edge do not meet.
void DrawList::replay(Canvas& out, const Rect& area) const {
    auto meets = [&](const Rect& r) {
        return r.x < area.x + area.w && area.x < r.x + r.w && r.y < area.y + area.h && area.y < r.y + r.h;
    };
    std::size_t i = 0;
    while (i < commands_.size()) {
        // Runs of calls that reach the area go out together.
        std::size_t j = i;
        while (j < commands_.size() && meets(bounds(commands_[j]))) ++j;
        if (j > i) replay(out, i, j);
        // When no call ran out, j equals i, and the i + 1 steps over the call that missed the
        // area; without it the loop would stand still.
        i = std::max(j, i + 1);
        while (i < commands_.size() && !meets(bounds(commands_[i]))) ++i;
    }
}

// Here a belongs to this list and b to the other, and each one's indexes must be looked up in its
// own pools.
bool DrawList::same(const Command& a, const DrawList& other, const Command& b) const {
    // Indexes into the pools differ between lists whose calls agree, so the fields are compared
    // one by one and the pooled data by content.
    if (a.op != b.op || a.align != b.align || a.fill != b.fill || a.bold != b.bold ||
        a.rightToLeft != b.rightToLeft || a.size != b.size || !(a.color == b.color) || a.count != b.count)
        return false;
    // Places that differ by less than a tiny part of a pixel look the same (a camera settling
    // on its angle moves everything by less than that for a while); a fill amount is exact.
    auto near = [](float x, float y) { return std::abs(x - y) <= kUnseenMove; };
    // For a picture only the four rectangle values get the tolerance. A fill going from 0.50 to
    // 0.52 is within 1/32, yet it can move the edge of a wide bar by many pixels.
    const int places = a.op == Op::Picture ? 4 : 5;
    if (!std::equal(a.f, a.f + places, b.f, near) || (places == 4 && a.f[4] != b.f[4])) return false;
    // The counts were found equal above, so b has a point for each of a's.
    for (std::uint32_t i = 0; i < a.count; ++i) {
        const Vec2 p = points_[a.first + i], q = other.points_[b.first + i];
        if (!near(p.x, q.x) || !near(p.y, q.y)) return false;
    }
    if (a.op == Op::Text) return texts_[a.extra] == other.texts_[b.extra];
    if (a.op == Op::Picture || a.op == Op::PictureQuad) {
        const Picture& p = pictures_[a.extra];
        const Picture& q = other.pictures_[b.extra];
        return p.name == q.name && p.rgba == q.rgba && p.width == q.width && p.height == q.height;
    }
    return true;
}

// Counts the leading calls that agree, looking at no more than limit of them.
std::size_t DrawList::commonPrefix(const DrawList& other, std::size_t limit) const {
    const std::size_t n = std::min({commands_.size(), other.commands_.size(), limit});
    std::size_t i = 0;
    while (i < n && same(commands_[i], other, other.commands_[i])) ++i;
    return i;
}

// A rectangle that holds what the call paints, with a margin for soft edges. It errs on the large
// side: too large costs some drawing, too small leaves remains of the old frame.
Rect DrawList::bounds(const Command& c) const {
    // Takes the two corners in either order. A line of width 6 from (300, 100) to (200, 100) gets
    // a pad of 8, which gives x 192, y 92, width 116 and height 16.
    auto around = [](float x0, float y0, float x1, float y1, float pad) {
        return Rect{std::min(x0, x1) - pad, std::min(y0, y1) - pad, std::abs(x1 - x0) + 2 * pad,
                    std::abs(y1 - y0) + 2 * pad};
    };
    switch (c.op) {
        case Op::Clear: return {0, 0, kCanvasWidth, kCanvasHeight};
        case Op::FillRect:
        case Op::FillRoundedRect:
        case Op::Picture: return around(c.f[0], c.f[1], c.f[0] + c.f[2], c.f[1] + c.f[3], 2);
        case Op::StrokeRect: return around(c.f[0], c.f[1], c.f[0] + c.f[2], c.f[1] + c.f[3], c.f[4] + 2);
        case Op::FillCircle: return around(c.f[0] - c.f[2], c.f[1] - c.f[2], c.f[0] + c.f[2], c.f[1] + c.f[2], 2);
        case Op::DrawLine: return around(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4] + 2);
        case Op::FillPolygon:
        case Op::PictureQuad: {
            // Without points there is no first one to start the extremes from.
            if (c.count == 0) return {};
            float x0 = points_[c.first].x, x1 = x0, y0 = points_[c.first].y, y1 = y0;
            for (std::uint32_t i = c.first; i < c.first + c.count; ++i) {
                x0 = std::min(x0, points_[i].x), x1 = std::max(x1, points_[i].x);
                y0 = std::min(y0, points_[i].y), y1 = std::max(y1, points_[i].y);
            }
            return around(x0, y0, x1, y1, 2);
        }
        case Op::Text: {
            // Lines: the ones written, or as many as the text's width in the box's would take.
            const std::string& t = texts_[c.extra];
            const float size = static_cast<float>(c.size);
            // Length is counted in bytes, so letters of several bytes raise the estimate. Twenty
            // bytes at size 40 in a box 200 wide make 20 * 40 * 0.6 / 200 = 2.4, so 3 lines. The
            // floor of 1 keeps a box without width from dividing by zero.
            const float lines = std::max(1.f + static_cast<float>(std::count(t.begin(), t.end(), '\n')),
                                         std::ceil(static_cast<float>(t.size()) * size * 0.6f / std::max(c.f[2], 1.f)));
            // Half the height, from the box or from lines of 1.5 times the font size, whichever is
            // larger, plus one font size. Three lines at size 40 in a box 60 high give max(30, 90)
            // + 40 = 130.
            const float half = std::max(c.f[3] / 2, lines * size * 0.75f) + size;
            const float cy = c.f[1] + c.f[3] / 2;
            // The list has no font to measure with, so text claims the full canvas width, centred
            // vertically on its box.
            return {0, cy - half, kCanvasWidth, 2 * half};
        }
    }
    return {0, 0, kCanvasWidth, kCanvasHeight};
}

// One rectangle around all that differs, or nothing when the lists agree. With one call inserted
// at index 4 of a list of 10, the head is 4 and the tail 6, so only the new call's bounds count.
std::optional<Rect> DrawList::changedArea(const DrawList& before) const {
    const std::size_t n = size(), m = before.size();
    const std::size_t head = commonPrefix(before);
    if (head == n && head == m) return std::nullopt;
    std::size_t tail = 0;
    // The limits keep the tail from running into the head in the shorter list, so no call is
    // counted in both.
    while (tail < n - head && tail < m - head &&
           same(commands_[n - 1 - tail], before, before.commands_[m - 1 - tail]))
        ++tail;
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](Rect r) {
        // The first rectangle sets the extremes; starting from the zeros would stretch the area to
        // the canvas corner.
        if (!any) x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h, any = true;
        x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
    };
    for (std::size_t i = head; i < n - tail; ++i) add(bounds(commands_[i]));
    // The old calls count too: where something moved away or vanished, what lay behind it has to
    // be drawn again.
    for (std::size_t i = head; i < m - tail; ++i) add(before.bounds(before.commands_[i]));
    if (!any) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::vector<Rect> DrawList::changedAreas(const DrawList& before, std::size_t most) const {
    std::vector<Rect> out;
    const std::size_t n = size(), m = before.size();
    const std::size_t head = commonPrefix(before);
    if (head == n && head == m) return out;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head &&
           same(commands_[n - 1 - tail], before, before.commands_[m - 1 - tail]))
        ++tail;
    const std::size_t a = n - head - tail, b = m - head - tail;
    // Between the calls both start and end with, the longest run of calls the two have in the
    // same order: a pixel that none of the other calls reaches is drawn by the same calls in both
    // frames, so only those others need drawing again. Two changes far apart (a shell turning at
    // the top, a ring lit at the bottom) then cost their own areas, not the band between them.
    std::vector<char> keepNew(a, 0), keepOld(b, 0);
    // The table grows with a times b, so it is capped at 65536 cells. Beyond that nothing is
    // marked as kept and the whole middle counts as changed, which draws more but misses nothing.
    // Under the cap the shorter side has at most 255 calls, so the lengths fit in 16 bits.
    if (a > 0 && b > 0 && (a + 1) * (b + 1) <= (1u << 16)) {
        // Cell (i, j) is the longest common run of the new calls from i on and the old calls from
        // j on. The extra row and column stay zero for the ends, and filling goes backwards
        // because each cell needs the ones after it.
        std::vector<std::uint16_t> lcs((a + 1) * (b + 1), 0);
        auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (b + 1) + j]; };
        for (std::size_t i = a; i-- > 0;)
            for (std::size_t j = b; j-- > 0;)
                at(i, j) = same(commands_[head + i], before, before.commands_[head + j])
                               ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                               : std::max(at(i + 1, j), at(i, j + 1));
        // Walks the table forwards to mark one longest run. With new calls X K Y and old calls P K
        // Q, only K is kept, and the other four give areas.
        for (std::size_t i = 0, j = 0; i < a && j < b;) {
            if (same(commands_[head + i], before, before.commands_[head + j]) && at(i, j) == at(i + 1, j + 1) + 1) {
                keepNew[i++] = keepOld[j++] = 1;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    for (std::size_t i = 0; i < a; ++i)
        if (!keepNew[i]) out.push_back(bounds(commands_[head + i]));
    for (std::size_t j = 0; j < b; ++j)
        if (!keepOld[j]) out.push_back(before.bounds(before.commands_[head + j]));
    // A polygon without points has an empty rectangle at (0, 0), which would pull a joined area
    // towards that corner.
    std::erase_if(out, [](const Rect& r) { return !(r.w > 0 && r.h > 0); });
    // Areas that overlap or nearly meet are drawn as one, and never more than `most` of them.
    auto area = [](const Rect& r) { return r.w * r.h; };
    auto join = [](const Rect& p, const Rect& q) {
        const float x0 = std::min(p.x, q.x), y0 = std::min(p.y, q.y);
        return Rect{x0, y0, std::max(p.x + p.w, q.x + q.w) - x0, std::max(p.y + p.h, q.y + q.h) - y0};
    };
    constexpr float kSlack = 64 * 64;  // what one more area costs to draw, in canvas pixels
    // The search below looks at all pairs again after each join, so its cost climbs steeply with
    // the number of areas.
    if (out.size() > 32) {
        // Much has changed (the board turned): one area around it all.
        Rect all = out.front();
        for (const Rect& r : out) all = join(all, r);
        out.assign(1, all);
    }
    while (out.size() > 1) {
        std::size_t bi = 0, bj = 0;
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                // Pixels that joining would add: two 100 by 100 squares with a gap of 20 give
                // 22000 - 20000 = 2000, under the 4096 of slack, so they join; a gap of 50 adds
                // 5000. Long thin areas that cross can stay apart although they overlap.
                const float extra = area(join(out[i], out[j])) - area(out[i]) - area(out[j]);
                if (extra < best) best = extra, bi = i, bj = j;
            }
        // Cheap joins go on even below the limit, and costly ones are forced while there are more
        // than most areas. A most of 0 counts as 1.
        if (best > kSlack && out.size() <= std::max<std::size_t>(most, 1)) break;
        out[bi] = join(out[bi], out[bj]);
        // bj is always the later of the pair, so erasing it does not shift the joined area at bi.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return out;
}

// Replaying into this list builds its pools anew, with indexes of their own and only what the
// prefix uses. The other list must not be this one, as the reset would empty it first.
void DrawList::assignPrefix(const DrawList& other, std::size_t count) {
    reset();
    other.replay(*this, 0, count);
}

}  // namespace zelvo
