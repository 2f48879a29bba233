#include "engine/sdl/window.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <list>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/canvas.h"
#include "engine/draw_list.h"
#include "engine/engine.h"
#include "engine/text_shaping.h"
#include "engine/widgets.h"

namespace zelvo {

namespace {

constexpr int kW = static_cast<int>(kCanvasWidth);
constexpr int kH = static_cast<int>(kCanvasHeight);
constexpr float kPi = 3.14159265358979f;

SDL_Color toSdl(Color c) {
    auto b = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
    return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

SDL_Vertex vertex(Vec2 p, SDL_Color c, float u = 0, float v = 0) {
    SDL_Vertex out;
    out.position = {p.x, p.y};
    out.color = c;
    out.tex_coord = {u, v};
    return out;
}

// Draws through an SDL renderer at the size of what it draws into: canvas coordinates are
// scaled by `scale` and moved by `offset` as each call is drawn, and text is rendered at the
// scaled font size, so nothing is drawn large and then shrunk.
class SdlCanvas final : public Canvas {
public:
    SdlCanvas(SDL_Renderer* r, std::filesystem::path assets, std::filesystem::path fonts)
        : r_(r), assets_(std::move(assets)), fonts_(std::move(fonts)) {}

    // Where canvas coordinates land on the renderer's output.
    void setPlacement(float scale, Vec2 offset) { k_ = scale, o_ = offset; }
    ~SdlCanvas() override {
        for (auto& [k, t] : pictures_)
            if (t) SDL_DestroyTexture(t);
        for (auto& e : texts_) SDL_DestroyTexture(e.texture);
        for (auto& [k, f] : fontCache_)
            if (f) TTF_CloseFont(f);
    }

    // The whole canvas, as far as the clip rectangle lets it (a frame may be drawn again only
    // in part).
    void clear(Color c) override { rawRect(place(Rect{0, 0, kCanvasWidth, kCanvasHeight}), {c.r, c.g, c.b, 1}); }
    void fillRect(const Rect& rc, Color c) override { rawRect(place(rc), c); }
    void fillRoundedRect(const Rect& canvasRect, float radius, Color c) override {
        const Rect rc = place(canvasRect);
        radius = std::min({radius * k_, rc.w / 2, rc.h / 2});
        if (radius < 2 * k_) return rawRect(rc, c);
        std::vector<Vec2> pts;
        const Vec2 centres[4] = {{rc.x + rc.w - radius, rc.y + radius},
                                 {rc.x + rc.w - radius, rc.y + rc.h - radius},
                                 {rc.x + radius, rc.y + rc.h - radius},
                                 {rc.x + radius, rc.y + radius}};
        for (int corner = 0; corner < 4; ++corner) {
            for (int i = 0; i <= 6; ++i) {
                const float a = (-90.f + corner * 90.f + i * 15.f) * kPi / 180.f;
                pts.push_back({centres[corner].x + std::cos(a) * radius, centres[corner].y + std::sin(a) * radius});
            }
        }
        rawPolygon(pts, c);
    }
    void strokeRect(const Rect& canvasRect, float w, Color c) override {
        const Rect rc = place(canvasRect);
        w *= k_;
        rawRect({rc.x, rc.y, rc.w, w}, c);
        rawRect({rc.x, rc.y + rc.h - w, rc.w, w}, c);
        rawRect({rc.x, rc.y, w, rc.h}, c);
        rawRect({rc.x + rc.w - w, rc.y, w, rc.h}, c);
    }
    void fillPolygon(std::span<const Vec2> pts, Color c) override {
        placed_.clear();
        for (auto& p : pts) placed_.push_back(place(p));
        rawPolygon(placed_, c);
    }
    void fillCircle(Vec2 canvasCentre, float canvasRadius, Color col) override {
        const Vec2 c = place(canvasCentre);
        const float radius = canvasRadius * k_;
        std::vector<Vec2> pts;
        const int n = std::clamp(static_cast<int>(radius / 2), 16, 72);
        for (int i = 0; i < n; ++i) {
            const float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(n);
            pts.push_back({c.x + std::cos(a) * radius, c.y + std::sin(a) * radius});
        }
        rawPolygon(pts, col);
    }
    void drawLine(Vec2 ca, Vec2 cb, float w, Color c) override {
        const Vec2 a = place(ca), b = place(cb);
        w *= k_;
        Vec2 d = b - a;
        const float len = std::sqrt(d.x * d.x + d.y * d.y);
        if (len <= 0) return;
        Vec2 n{-d.y / len * w / 2, d.x / len * w / 2};
        const Vec2 quad[4] = {a + n, b + n, b - n, a - n};
        rawPolygon(quad, c);
    }
    void drawPicture(const Picture& p, const Rect& canvasRect, Color tint, FillMethod fill, float amount) override {
        const Rect rc = place(canvasRect);
        flush();
        auto s = toSdl(tint);
        if (fill == FillMethod::None || amount >= 1) {
            // On whole pixels, from a picture of that very size once it keeps it: a copy that
            // is not scaled looks the same when only part of it is drawn again.
            auto px = [](float v) { return static_cast<int>(std::floor(v + 0.5f)); };
            const SDL_Rect dst{px(rc.x), px(rc.y), px(rc.x + rc.w) - px(rc.x), px(rc.y + rc.h) - px(rc.y)};
            settled_ = false;
            SDL_Texture* tex = p.name.empty() && !p.rgba ? nullptr : texture(p, rc, dst.w, dst.h);
            if (!tex) return rawRect(rc, tint);
            if (dst.w <= 0 || dst.h <= 0) return;
            if (settled_) {
                if (replaced_.w <= 0) replaced_ = dst;
                else SDL_UnionRect(&replaced_, &dst, &replaced_);
            }
            SDL_SetTextureColorMod(tex, s.r, s.g, s.b);
            SDL_SetTextureAlphaMod(tex, s.a);
            SDL_SetTextureBlendMode(tex, s.a == 255 && opaque_.count(tex) ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
            SDL_RenderCopy(r_, tex, nullptr, &dst);
            return;
        }
        SDL_Texture* tex = p.name.empty() && !p.rgba ? nullptr : texture(p, rc);
        amount = std::clamp(amount, 0.f, 1.f);
        if (amount <= 0) return;
        std::vector<SDL_Vertex> v;
        auto at = [&](float u, float vv) { return vertex({rc.x + u * rc.w, rc.y + vv * rc.h}, s, u, vv); };
        if (fill == FillMethod::Horizontal || fill == FillMethod::Vertical) {
            const float u1 = fill == FillMethod::Horizontal ? amount : 1, v0 = fill == FillMethod::Vertical ? 1 - amount : 0;
            v = {at(0, v0), at(u1, v0), at(u1, 1), at(0, v0), at(u1, 1), at(0, 1)};
        } else {
            // Radial fill: a fan from the centre, clockwise from the top.
            const int steps = std::max(3, static_cast<int>(amount * 64));
            for (int i = 0; i < steps; ++i) {
                auto point = [&](int k) {
                    const float a = (-90.f + 360.f * amount * static_cast<float>(k) / static_cast<float>(steps)) * kPi / 180.f;
                    // Project the ray onto the unit square so the fill reaches the corners.
                    const float cx = std::cos(a), sy = std::sin(a);
                    const float m = std::max(std::abs(cx), std::abs(sy));
                    return at(0.5f + 0.5f * cx / m, 0.5f + 0.5f * sy / m);
                };
                v.push_back(at(0.5f, 0.5f));
                v.push_back(point(i));
                v.push_back(point(i + 1));
            }
        }
        if (tex) {
            SDL_SetTextureColorMod(tex, 255, 255, 255);
            SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
            SDL_SetTextureAlphaMod(tex, 255);
        }
        if (!tex) setBlend(blendFor(s));
        SDL_RenderGeometry(r_, tex, v.data(), static_cast<int>(v.size()), nullptr, 0);
    }
    void drawPictureQuad(const Picture& p, std::span<const Vec2, 4> canvasQuad, Color tint) override {
        const Vec2 q[4] = {place(canvasQuad[0]), place(canvasQuad[1]), place(canvasQuad[2]), place(canvasQuad[3])};
        flush();
        float minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
        for (auto& v : q) {
            minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
            minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        }
        SDL_Texture* tex = texture(p, {minX, minY, maxX - minX, maxY - minY});
        if (!tex) return;
        auto s = toSdl(tint);
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(tex, 255);
        const SDL_Vertex v[6] = {vertex(q[0], s, 0, 0), vertex(q[1], s, 1, 0), vertex(q[2], s, 1, 1),
                                 vertex(q[0], s, 0, 0), vertex(q[2], s, 1, 1), vertex(q[3], s, 0, 1)};
        SDL_RenderGeometry(r_, tex, v, 6, nullptr, 0);
    }
    void drawText(std::string_view text, const Rect& canvasBox, int canvasSize, Color c, TextAlign align,
                  bool bold) override {
        // A centred text that wraps keeps each of its lines centred, as a button's label reads.
        const int lineAlign = align == TextAlign::Center  ? TTF_WRAPPED_ALIGN_CENTER
                              : align == TextAlign::Right ? TTF_WRAPPED_ALIGN_RIGHT
                                                          : TTF_WRAPPED_ALIGN_LEFT;
        drawLines(text, canvasBox, canvasSize, c, align, bold, lineAlign);
    }

    // `lineAlign`: where the lines of a text of several stand against each other.
    void drawLines(std::string_view text, const Rect& canvasBox, int canvasSize, Color c, TextAlign align,
                   bool bold, int lineAlign) {
        if (text.empty()) return;
        flush();
        const Rect box = place(canvasBox);
        const int size = std::max(1, static_cast<int>(std::lround(static_cast<float>(canvasSize) * k_)));
        SDL_Texture* tex =
            textTexture(text, size, c, bold, static_cast<int>(std::max(box.w, 1.f)), lineAlign);
        if (!tex) return;
        int tw = 0, th = 0;
        SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
        float x = box.x;
        if (align == TextAlign::Center) x = box.x + (box.w - static_cast<float>(tw)) / 2;
        if (align == TextAlign::Right) x = box.x + box.w - static_cast<float>(tw);
        SDL_FRect dst{x, box.y + (box.h - static_cast<float>(th)) / 2, static_cast<float>(tw), static_cast<float>(th)};
        SDL_RenderCopyF(r_, tex, nullptr, &dst);
    }

    void drawRightToLeftText(std::string_view logical, const Rect& canvasBox, int canvasSize, Color c,
                             TextAlign align, bool bold) override {
        if (logical.empty()) return;
        const int size = std::max(1, static_cast<int>(std::lround(static_cast<float>(canvasSize) * k_)));
        TTF_Font* f = font(size, bold);
        if (!f) return drawText(shapeArabic(logical), canvasBox, canvasSize, c, align, bold);
        // Lines are broken here, where the font's widths are known, so that each keeps its words
        // in reading order; the renderer then only stacks them.
        const int limit = std::max(static_cast<int>(canvasBox.w * k_) - 2, 1);
        std::string key(logical);
        key += '\x1f' + std::to_string(size) + (bold ? "b" : "r") + std::to_string(limit);
        auto it = wrapped_.find(key);
        if (it == wrapped_.end()) {
            if (wrapped_.size() >= 400) wrapped_.clear();
            auto lines = shapeArabicWrapped(logical, static_cast<float>(limit), [f](std::string_view line) {
                int w = 0, h = 0;
                const std::string str(line);
                return TTF_SizeUTF8(f, str.c_str(), &w, &h) == 0 ? static_cast<float>(w) : 0.f;
            });
            it = wrapped_.emplace(std::move(key), std::move(lines)).first;
        }
        // Lines of a right-to-left paragraph start at its right edge.
        const bool several = it->second.find('\n') != std::string::npos;
        drawLines(it->second, canvasBox, canvasSize, c, align, bold,
                  several ? TTF_WRAPPED_ALIGN_RIGHT : TTF_WRAPPED_ALIGN_LEFT);
    }

private:
    Vec2 place(Vec2 p) const { return {o_.x + p.x * k_, o_.y + p.y * k_}; }
    Rect place(const Rect& r) const { return {o_.x + r.x * k_, o_.y + r.y * k_, r.w * k_, r.h * k_}; }
    // Opaque colours are written without blending: the result is the same, and the software
    // renderer blends a triangle by drawing it into a surface of its own first.
    static SDL_BlendMode blendFor(SDL_Color s) { return s.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND; }
    void setBlend(SDL_BlendMode mode) {
        if (mode != blend_) SDL_SetRenderDrawBlendMode(r_, blend_ = mode);
    }
    void rawRect(const Rect& rc, Color c) {
        flush();
        auto s = toSdl(c);
        SDL_SetRenderDrawColor(r_, s.r, s.g, s.b, s.a);
        setBlend(blendFor(s));
        SDL_FRect f{rc.x, rc.y, rc.w, rc.h};
        SDL_RenderFillRectF(r_, &f);
    }
    static bool convex(std::span<const Vec2> pts) {
        int sign = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Vec2 a = pts[i], b = pts[(i + 1) % pts.size()], c = pts[(i + 2) % pts.size()];
            const float z = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
            if (z == 0) continue;
            if (sign == 0) sign = z > 0 ? 1 : -1;
            else if ((z > 0 ? 1 : -1) != sign) return false;
        }
        return true;
    }
    // Polygons in a row with the same blending go to the renderer as one batch of triangles:
    // a convex one as a fan from its first corner, any other from its centre.
    void rawPolygon(std::span<const Vec2> pts, Color c) {
        if (pts.size() < 3) return;
        auto s = toSdl(c);
        const SDL_BlendMode mode = blendFor(s);
        if (!batch_.empty() && mode != batchBlend_) flush();
        batchBlend_ = mode;
        if (convex(pts)) return scanlines(pts, s);
        Vec2 centre{};
        for (auto& p : pts) centre = centre + p;
        centre = centre * (1.f / static_cast<float>(pts.size()));
        for (std::size_t i = 0; i < pts.size(); ++i) {
            batch_.push_back(vertex(centre, s));
            batch_.push_back(vertex(pts[i], s));
            batch_.push_back(vertex(pts[(i + 1) % pts.size()], s));
        }
    }

    // A convex polygon as one filled rectangle per row of pixels: the software renderer fills a
    // triangle by testing every pixel of the rectangle around it, a row at the speed of a copy.
    // A pixel is filled when its centre is inside.
    void scanlines(std::span<const Vec2> pts, SDL_Color s) {
        flush();
        float top = pts[0].y, bottom = pts[0].y;
        for (auto& p : pts) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        const int y0 = std::max(0, static_cast<int>(std::floor(top))), y1 = std::min(8192, static_cast<int>(std::ceil(bottom)));
        rows_.clear();
        for (int y = y0; y < y1; ++y) {
            const float yc = static_cast<float>(y) + 0.5f;
            float left = 1e9f, right = -1e9f;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const Vec2 a = pts[i], b = pts[(i + 1) % pts.size()];
                if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y)) {
                    const float x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
            const int x0 = static_cast<int>(std::ceil(left - 0.5f)), x1 = static_cast<int>(std::ceil(right - 0.5f));
            if (x1 > x0) rows_.push_back({x0, y, x1 - x0, 1});
        }
        if (rows_.empty()) return;
        SDL_SetRenderDrawColor(r_, s.r, s.g, s.b, s.a);
        setBlend(blendFor(s));
        SDL_RenderFillRects(r_, rows_.data(), static_cast<int>(rows_.size()));
    }

public:
    long long picturesMade = 0, textsMade = 0;
    // Where pictures that got a raster of their exact size since the last call were drawn
    // (on the window, in pixels); false when none did.
    bool takeReplaced(SDL_Rect* where = nullptr) {
        if (replaced_.w <= 0) return false;
        if (where) *where = replaced_;
        replaced_ = {};
        return true;
    }
    // Sends the polygons still held back to the renderer; before reading or showing what was drawn.
    void flush() {
        if (batch_.empty()) return;
        setBlend(batchBlend_);
        SDL_RenderGeometry(r_, nullptr, batch_.data(), static_cast<int>(batch_.size()), nullptr, 0);
        batch_.clear();
    }

private:
    // SVGs are rasterised at the size they are shown, in steps so that a picture whose size
    // changes (a stone coming nearer) needs few of them; one shown at the same `exactW` ×
    // `exactH` for a few frames gets a picture of exactly that size.
    SDL_Texture* texture(const Picture& p, const Rect& rc, int exactW = 0, int exactH = 0) {
        if (!p.rgba && exactW > 0 && exactH > 0) {
            auto key = std::make_tuple(p.name, exactW, exactH, static_cast<const void*>(nullptr));
            if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
            if (settling_.size() > 1024) settling_.clear();
            if (++settling_[key] >= 3) {
                settling_.erase(key);
                settled_ = true;
                return load(p, exactW, exactH);
            }
        }
        const int w = std::max(8, (static_cast<int>(rc.w) + 31) / 32 * 32);
        const int h = std::max(8, (static_cast<int>(rc.h) + 31) / 32 * 32);
        return load(p, w, h);
    }

    // Whether every pixel is fully opaque (a background): such a picture is copied, not blended.
    static bool opaque(SDL_Surface* s) {
        const Uint32 mask = s->format->Amask;
        if (mask == 0) return true;
        if (s->format->BytesPerPixel != 4 || SDL_LockSurface(s) != 0) return false;
        bool all = true;
        for (int y = 0; y < s->h && all; ++y) {
            const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
            for (int x = 0; x < s->w; ++x)
                if ((row[x] & mask) != mask) {
                    all = false;
                    break;
                }
        }
        SDL_UnlockSurface(s);
        return all;
    }

    SDL_Texture* load(const Picture& p, int w, int h) {
        auto key = std::make_tuple(p.name, p.rgba ? 0 : w, p.rgba ? 0 : h, static_cast<const void*>(p.rgba.get()));
        if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
        if (pictures_.size() >= 512) {
            // Sizes come and go with the window and the animations: start again rather than grow.
            for (auto& [k, t] : pictures_)
                if (t) SDL_DestroyTexture(t);
            pictures_.clear();
            opaque_.clear();
        }
        ++picturesMade;
        SDL_Surface* surface = nullptr;
        if (p.rgba && p.width > 0 && p.height > 0 &&
            p.rgba->size() >= static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4) {
            surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(p.rgba->data()), p.width, p.height,
                                                         32, p.width * 4, SDL_PIXELFORMAT_RGBA32);
        } else if (!p.name.empty()) {
            auto svg = assets_ / (p.name + ".svg");
            if (SDL_RWops* rw = SDL_RWFromFile(svg.c_str(), "rb")) {
                surface = IMG_LoadSizedSVG_RW(rw, w, h);
                SDL_RWclose(rw);
            } else {
                surface = IMG_Load((assets_ / (p.name + ".png")).c_str());
            }
        }
        SDL_Texture* tex = nullptr;
        bool solid = false;
        if (surface) {
            solid = opaque(surface);
            tex = SDL_CreateTextureFromSurface(r_, surface);
            SDL_FreeSurface(surface);
        }
        if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        if (tex && solid) opaque_.insert(tex);
        pictures_[key] = tex;  // a missing picture is remembered too, and drawn as nothing
        return tex;
    }

    TTF_Font* font(int size, bool bold) {
        size = std::clamp(size, 6, 400);
        auto key = std::make_pair(size, bold);
        if (auto it = fontCache_.find(key); it != fontCache_.end()) return it->second;
        auto file = fonts_ / (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
        TTF_Font* f = TTF_OpenFont(file.c_str(), size);
        fontCache_[key] = f;
        return f;
    }

    SDL_Texture* textTexture(std::string_view text, int size, Color c, bool bold, int wrap, int lineAlign) {
        auto s = toSdl(c);
        std::string key(text);
        key += '\x1f' + std::to_string(size) + (bold ? "b" : "r") + std::to_string(wrap) + "a" +
               std::to_string(lineAlign) + "/" + std::to_string((s.r << 24) | (s.g << 16) | (s.b << 8) | s.a);
        if (auto it = textIndex_.find(key); it != textIndex_.end()) {
            texts_.splice(texts_.begin(), texts_, it->second);
            return it->second->texture;
        }
        TTF_Font* f = font(size, bold);
        if (!f) return nullptr;
        ++textsMade;
        std::string str(text);
        TTF_SetFontWrappedAlign(f, lineAlign);
        SDL_Surface* surf = TTF_RenderUTF8_Blended_Wrapped(f, str.c_str(), s, static_cast<Uint32>(wrap));
        if (!surf) return nullptr;
        SDL_Texture* tex = SDL_CreateTextureFromSurface(r_, surf);
        SDL_FreeSurface(surf);
        if (!tex) return nullptr;
        texts_.push_front({key, tex});
        textIndex_[key] = texts_.begin();
        while (texts_.size() > 400) {
            textIndex_.erase(texts_.back().key);
            SDL_DestroyTexture(texts_.back().texture);
            texts_.pop_back();
        }
        return tex;
    }

    struct TextEntry {
        std::string key;
        SDL_Texture* texture;
    };
    SDL_Renderer* r_;
    SDL_BlendMode blend_ = SDL_BLENDMODE_BLEND;
    float k_ = 1;
    Vec2 o_;
    std::vector<Vec2> placed_;
    std::vector<SDL_Vertex> batch_;
    std::vector<SDL_Rect> rows_;
    SDL_BlendMode batchBlend_ = SDL_BLENDMODE_NONE;
    std::filesystem::path assets_, fonts_;
    std::map<std::tuple<std::string, int, int, const void*>, SDL_Texture*> pictures_;
    std::map<std::tuple<std::string, int, int, const void*>, int> settling_;
    std::unordered_set<SDL_Texture*> opaque_;
    bool settled_ = false;  // the last texture() made a raster of the exact size
    SDL_Rect replaced_{};   // around where such rasters were drawn  // frames shown at an exact size
    std::map<std::pair<int, bool>, TTF_Font*> fontCache_;
    std::list<TextEntry> texts_;
    std::unordered_map<std::string, std::list<TextEntry>::iterator> textIndex_;
    std::unordered_map<std::string, std::string> wrapped_;  // logical text at a size and width → its lines
};

}  // namespace

struct GameWindow::Impl {
    Engine* engine = nullptr;
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;  // offscreen mode: the canvas itself
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<SdlCanvas> canvas;
    // What the scene draws this frame, and what the window shows now.
    DrawList frame, shown;
    // The frame the window shows, as a picture of the window's size: a new frame is drawn into
    // it only where it differs, then copied whole to the window.
    SDL_Texture* still = nullptr;
    int stillW = 0, stillH = 0;
    bool mustDraw = true;  // the window was uncovered or resized
    std::uint64_t lastDraw = 0;
    std::uint64_t drawInterval = 0;  // performance-counter ticks of one display refresh
    FrameStats stats;
    bool mouseDown = false;
    Vec2 downAt, lastAt;
    bool dragged = false;
    bool textInput = false;

    ~Impl() {
        canvas.reset();
        if (still) SDL_DestroyTexture(still);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (surface) SDL_FreeSurface(surface);
        TTF_Quit();
        IMG_Quit();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    SDL_Rect viewport() const {
        int ww = kW, wh = kH;
        if (window) SDL_GetRendererOutputSize(renderer, &ww, &wh);
        const float k = std::min(static_cast<float>(ww) / kW, static_cast<float>(wh) / kH);
        const int w = static_cast<int>(kW * k), h = static_cast<int>(kH * k);
        return {(ww - w) / 2, (wh - h) / 2, w, h};
    }

    void record() {
        frame.reset();
        frame.clear(Color::rgb(0x1b120b));
        paintScene(*engine, frame);
    }

    // Draws `frame` into the window at its size. `still` holds the frame shown last; only the
    // part where the new one differs is drawn again into it, and the whole is copied.
    void drawWindow(bool whole) {
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer, &ow, &oh);
        const SDL_Rect vp = viewport();
        const float k = static_cast<float>(vp.w) / kW;
        canvas->setPlacement(k, {static_cast<float>(vp.x), static_cast<float>(vp.y)});
        if (still && (stillW != ow || stillH != oh)) {
            SDL_DestroyTexture(still);
            still = nullptr;
        }
        if (!still) {
            still = SDL_CreateTexture(renderer, SDL_GetWindowPixelFormat(window), SDL_TEXTUREACCESS_TARGET, ow, oh);
            stillW = ow, stillH = oh;
            whole = true;
            if (still) SDL_SetTextureBlendMode(still, SDL_BLENDMODE_NONE);
        }
        // Where the new frame differs, as a few areas: changes far apart are drawn apart.
        std::vector<SDL_Rect> clips;
        if (!whole) {
            for (const Rect& area : frame.changedAreas(shown)) {
                const int x0 = std::max(vp.x, vp.x + static_cast<int>(std::floor(area.x * k)) - 1);
                const int y0 = std::max(vp.y, vp.y + static_cast<int>(std::floor(area.y * k)) - 1);
                const int x1 = std::min(vp.x + vp.w, vp.x + static_cast<int>(std::ceil((area.x + area.w) * k)) + 1);
                const int y1 = std::min(vp.y + vp.h, vp.y + static_cast<int>(std::ceil((area.y + area.h) * k)) + 1);
                if (x1 > x0 && y1 > y0) clips.push_back({x0, y0, x1 - x0, y1 - y0});
            }
        }
        const bool intoStill = still && SDL_SetRenderTarget(renderer, still) == 0;
        if (!intoStill) whole = true;
        if (whole) clips.assign(1, vp);
        if (whole && (vp.w < ow || vp.h < oh)) {
            // The bars beside the canvas; the frame's own first call fills the canvas.
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderSetClipRect(renderer, nullptr);
            SDL_RenderClear(renderer);
        }
        // The calls that reach into `area`, drawn there.
        auto redraw = [&](const SDL_Rect& area) {
            if (area.w <= 0 || area.h <= 0) return;
            SDL_RenderSetClipRect(renderer, &area);
            if (whole) {
                frame.replay(*canvas);
            } else {
                const float inv = 1 / k;
                frame.replay(*canvas, Rect{static_cast<float>(area.x - vp.x) * inv, static_cast<float>(area.y - vp.y) * inv,
                                           static_cast<float>(area.w) * inv, static_cast<float>(area.h) * inv});
            }
            canvas->flush();
            stats.drawnArea += static_cast<long long>(area.w) * area.h;
        };
        canvas->takeReplaced();
        for (const SDL_Rect& clip : clips) redraw(clip);
        // A picture that got a raster of its own size is drawn with it everywhere it shows, so
        // that no part drawn with the old one meets the new.
        if (SDL_Rect again; canvas->takeReplaced(&again) && !whole && SDL_IntersectRect(&again, &vp, &again)) redraw(again);
        SDL_RenderSetClipRect(renderer, nullptr);
        if (intoStill) {
            SDL_SetRenderTarget(renderer, nullptr);
            SDL_RenderCopy(renderer, still, nullptr, nullptr);
        }
        SDL_RenderPresent(renderer);
    }
};

namespace {
// OpenGL drawn by the processor (Mesa's rasterisers, as under Xvfb) spends many threads on what
// SDL's own software renderer does on one; the window then draws with that one.
bool drawsOnTheCpu(SDL_Renderer* r) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    const std::string_view n(reinterpret_cast<const char*>(name));
    return n.find("llvmpipe") != n.npos || n.find("softpipe") != n.npos || n.find("Software Rasterizer") != n.npos;
}
}  // namespace

GameWindow::GameWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GameWindow::~GameWindow() = default;

std::unique_ptr<GameWindow> GameWindow::open(Engine& engine, const WindowOptions& o, std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<GameWindow> {
        if (error) *error = what + ": " + SDL_GetError();
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->engine = &engine;
    if (!o.offscreen) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("no display for the window");
    }
    if (TTF_Init() != 0) return fail("the font library did not start");
    IMG_Init(IMG_INIT_PNG);
    if (o.offscreen) {
        impl->surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
        if (!impl->surface) return fail("no memory for the offscreen canvas");
        impl->renderer = SDL_CreateSoftwareRenderer(impl->surface);
    } else {
        impl->window = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width,
                                        o.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!impl->window) return fail("the window could not be opened");
        impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_PRESENTVSYNC);
        if (impl->renderer && drawsOnTheCpu(impl->renderer)) {
            SDL_DestroyRenderer(impl->renderer);
            impl->renderer = nullptr;
        }
        if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!impl->renderer) return fail("no renderer");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    int hz = 60;
    if (impl->window) {
        SDL_DisplayMode mode;
        if (SDL_GetWindowDisplayMode(impl->window, &mode) == 0 && mode.refresh_rate >= 24) hz = mode.refresh_rate;
    }
    impl->drawInterval = o.frameSeconds >= 0
                             ? static_cast<std::uint64_t>(o.frameSeconds * static_cast<double>(SDL_GetPerformanceFrequency()))
                             : SDL_GetPerformanceFrequency() / static_cast<std::uint64_t>(hz);
    SDL_SetRenderDrawBlendMode(impl->renderer, SDL_BLENDMODE_BLEND);
    impl->canvas = std::make_unique<SdlCanvas>(impl->renderer, o.assets, o.fontDir);
    return std::unique_ptr<GameWindow>(new GameWindow(std::move(impl)));
}

Vec2 GameWindow::toCanvas(int x, int y) const {
    auto vp = impl_->viewport();
    if (vp.w <= 0 || vp.h <= 0) return {};
    // Window coordinates may be in points on high-density screens; the renderer's are pixels.
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (impl_->window) {
        SDL_GetWindowSize(impl_->window, &ww, &wh);
        SDL_GetRendererOutputSize(impl_->renderer, &pw, &ph);
    }
    const float sx = ww > 0 ? static_cast<float>(pw) / static_cast<float>(ww) : 1.f;
    const float sy = wh > 0 ? static_cast<float>(ph) / static_cast<float>(wh) : 1.f;
    return {(static_cast<float>(x) * sx - static_cast<float>(vp.x)) * kW / static_cast<float>(vp.w),
            (static_cast<float>(y) * sy - static_cast<float>(vp.y)) * kH / static_cast<float>(vp.h)};
}

namespace {
InputField* focusedField(Engine& e) {
    for (auto* f : e.findComponents<InputField>())
        if (f->focused() && f->isActiveAndEnabled()) return f;
    return nullptr;
}
void popCharacter(std::string& s) {
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}
}  // namespace

bool GameWindow::pumpEvents() {
    auto& im = *impl_;
    if (!im.window) return true;
    InputField* field = focusedField(*im.engine);
    if (field && !im.textInput) {
        SDL_StartTextInput();
        im.textInput = true;
    } else if (!field && im.textInput) {
        SDL_StopTextInput();
        im.textInput = false;
    }
    SDL_Event ev;
    bool open = true;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT: open = false; break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    ev.window.event == SDL_WINDOWEVENT_RESTORED)
                    im.mustDraw = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (ev.button.button == SDL_BUTTON_LEFT) {
                    im.mouseDown = true;
                    im.dragged = false;
                    im.downAt = im.lastAt = toCanvas(ev.button.x, ev.button.y);
                    im.engine->pointerDown(im.downAt);
                }
                break;
            case SDL_MOUSEMOTION:
                if (im.mouseDown) {
                    Vec2 p = toCanvas(ev.motion.x, ev.motion.y);
                    Vec2 d = p - im.downAt;
                    if (std::abs(d.x) + std::abs(d.y) > 24) im.dragged = true;
                    if (im.dragged) onDrag.emit(p - im.lastAt);
                    im.lastAt = p;
                    im.engine->pointerMoved(p);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (ev.button.button == SDL_BUTTON_LEFT && im.mouseDown) {
                    im.mouseDown = false;
                    const Vec2 at = toCanvas(ev.button.x, ev.button.y);
                    im.engine->pointerUp(at);
                    if (!im.dragged) im.engine->tapAt(at);
                }
                break;
            case SDL_TEXTINPUT:
                if (auto* f = focusedField(*im.engine)) f->setText(f->text() + ev.text.text);
                break;
            case SDL_KEYDOWN:
                if (ev.key.keysym.sym == SDLK_ESCAPE || ev.key.keysym.sym == SDLK_AC_BACK) {
                    im.engine->pressBack();
                } else if (auto* f = focusedField(*im.engine)) {
                    if (ev.key.keysym.sym == SDLK_BACKSPACE) {
                        std::string t = f->text();
                        popCharacter(t);
                        f->setText(t);
                    } else if (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER) {
                        f->setFocused(false);
                        f->endEdit();
                    }
                }
                break;
            default: break;
        }
    }
    return open;
}

bool GameWindow::present() {
    auto& im = *impl_;
    im.record();
    if (!im.window) {
        // Offscreen: the image is the canvas, drawn whole each time it is asked for.
        im.canvas->setPlacement(1, {});
        im.frame.replay(*im.canvas);
        im.canvas->flush();
        std::swap(im.frame, im.shown);
        ++im.stats.drawn;
        return true;
    }
    const std::uint64_t now = SDL_GetPerformanceCounter();
    if (!im.mustDraw && im.frame == im.shown) {
        ++im.stats.unchanged;
        return false;
    }
    // At most one frame per display refresh: a change waits for the next one (it is still
    // different from what is shown then).
    if (!im.mustDraw && im.lastDraw && now - im.lastDraw < im.drawInterval) {
        ++im.stats.deferred;
        return false;
    }
    im.drawWindow(im.mustDraw);
    im.lastDraw = now;
    im.mustDraw = false;
    std::swap(im.frame, im.shown);
    ++im.stats.drawn;
    return true;
}

GameWindow::FrameStats GameWindow::stats() const {
    FrameStats s = impl_->stats;
    s.picturesMade = impl_->canvas->picturesMade;
    s.textsMade = impl_->canvas->textsMade;
    return s;
}

double GameWindow::refreshInterval() const {
    return static_cast<double>(impl_->drawInterval) / static_cast<double>(SDL_GetPerformanceFrequency());
}

std::vector<unsigned char> GameWindow::shownPixels(int* width, int* height) const {
    auto& im = *impl_;
    std::vector<unsigned char> out;
    if (!im.window || !im.still) return out;
    if (SDL_SetRenderTarget(im.renderer, im.still) != 0) return out;
    out.resize(static_cast<std::size_t>(im.stillW) * static_cast<std::size_t>(im.stillH) * 4);
    if (SDL_RenderReadPixels(im.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), im.stillW * 4) != 0) out.clear();
    SDL_SetRenderTarget(im.renderer, nullptr);
    if (width) *width = im.stillW;
    if (height) *height = im.stillH;
    return out;
}

bool GameWindow::screenshot(const std::filesystem::path& file, std::string* error) {
    auto& im = *impl_;
    SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
    if (!shot) {
        if (error) *error = SDL_GetError();
        return false;
    }
    // The window shows the scene at its own size; a screenshot is of the whole canvas, drawn
    // for it at canvas size (offscreen, the image is that already).
    SDL_Texture* target = nullptr;
    if (im.window) {
        target = SDL_CreateTexture(im.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, kW, kH);
        if (!target || SDL_SetRenderTarget(im.renderer, target) != 0) {
            if (error) *error = SDL_GetError();
            if (target) SDL_DestroyTexture(target);
            SDL_FreeSurface(shot);
            return false;
        }
        im.record();
        im.canvas->setPlacement(1, {});
        im.frame.replay(*im.canvas);
        im.canvas->flush();
    }
    const int rc = SDL_RenderReadPixels(im.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch);
    if (target) {
        SDL_SetRenderTarget(im.renderer, nullptr);
        SDL_DestroyTexture(target);
    }
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    const bool ok = rc == 0 && IMG_SavePNG(shot, file.c_str()) == 0;
    if (!ok && error) *error = SDL_GetError();
    SDL_FreeSurface(shot);
    return ok;
}

}  // namespace zelvo
