#include <cmath>

#include "engine/canvas.h"
#include "engine/engine.h"
#include "engine/text_shaping.h"
#include "engine/world_view.h"

namespace zelvo {

void Canvas::drawRightToLeftText(std::string_view logical, const Rect& box, int fontSize, Color c,
                                 TextAlign align, bool bold) {
    drawText(shapeArabic(logical), box, fontSize, c, align, bold);
}

Rect widgetRect(const Widget& w) {
    const Vec3 c = w.object().worldPosition();
    const Vec3 s = w.object().worldScale();
    const float ww = std::abs(w.size.x * s.x), hh = std::abs(w.size.y * s.y);
    return {c.x - ww / 2, c.y - hh / 2, ww, hh};
}

namespace {

Color shade(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

// Controls have no picture of their own unless given one: the look comes from an Image on the
// same object, so these draw only the states the Image cannot show.
void paintWidget(const Widget& w, Canvas& canvas) {
    const Rect r = widgetRect(w);
    if (auto* img = dynamic_cast<const Image*>(&w)) {
        Color tint = img->color;
        // A button that cannot be pressed is drawn faded, as the game's disabled buttons are; one
        // held down under the finger is drawn darker.
        if (auto* b = img->object().getComponent<Button>()) {
            const auto& p = img->engine().pointer();
            if (!b->interactable) {
                tint = shade(tint, 0.55f);
            } else if (p.down && b->contains(p.position) && b->contains(p.start)) {
                tint = shade(tint, 0.78f);
            }
        }
        if (img->picture) {
            canvas.drawPicture(*img->picture, r, tint, img->fillMethod, img->fillAmount);
        } else if (img->fillMethod == FillMethod::None || img->fillAmount >= 1) {
            canvas.fillRoundedRect(r, std::min(r.w, r.h) * 0.12f, tint);
        } else {
            canvas.drawPicture(Picture{}, r, tint, img->fillMethod, img->fillAmount);
        }
        return;
    }
    if (auto* t = dynamic_cast<const Text*>(&w)) {
        if (t->text().empty()) return;
        if (t->arabicShaping && containsArabic(t->text())) {
            canvas.drawRightToLeftText(t->text(), r, t->fontSize, t->color, t->align, t->bold);
        } else {
            canvas.drawText(t->displayText(), r, t->fontSize, t->color, t->align, t->bold);
        }
        return;
    }
    if (auto* tg = dynamic_cast<const Toggle*>(&w)) {
        // A check box at the left of the toggle's rectangle (or at its right).
        const float side = std::min(r.h, 64.f);
        Rect box{tg->checkBoxAtRight ? r.x + r.w - side : r.x, r.y + (r.h - side) / 2, side, side};
        canvas.fillRoundedRect(box, side * 0.2f, tg->interactable ? Color::white() : Color::rgb(0xbbbbbb));
        canvas.strokeRect(box, 4, Color::rgb(0x3a2a1a));
        if (tg->isOn()) {
            Rect mark{box.x + side * 0.22f, box.y + side * 0.22f, side * 0.56f, side * 0.56f};
            canvas.fillRoundedRect(mark, side * 0.1f, Color::rgb(0x2e7d32));
        }
        return;
    }
    if (auto* in = dynamic_cast<const InputField*>(&w)) {
        canvas.fillRoundedRect(r, 12, Color::white());
        canvas.strokeRect(r, in->focused() ? 5.f : 3.f, in->focused() ? Color::rgb(0x1565c0) : Color::rgb(0x8d6e63));
        Rect inner{r.x + 20, r.y, r.w - 40, r.h};
        const bool empty = in->text().empty();
        // Arabic in a field (a hint, a typed name) is joined and starts at the right edge; a tall
        // field keeps the letters of a one-line field.
        const std::string shown = shapeArabic(empty ? in->placeholder : in->displayText());
        const bool arabic = containsArabic(shown);
        canvas.drawText(shown, inner, static_cast<int>(std::min(r.h * 0.45f, 54.f)),
                        empty ? Color::rgb(0x9e9e9e) : Color::black(),
                        arabic ? TextAlign::Right : TextAlign::Left, false);
        return;
    }
    if (auto* sl = dynamic_cast<const Slider*>(&w)) {
        const float span = sl->maxValue - sl->minValue;
        const float k = span != 0 ? (sl->value() - sl->minValue) / span : 0;
        Rect track{r.x, r.y + r.h * 0.4f, r.w, r.h * 0.2f};
        canvas.fillRoundedRect(track, track.h / 2, Color::rgb(0xd7ccc8));
        canvas.fillRoundedRect({track.x, track.y, track.w * k, track.h}, track.h / 2, Color::rgb(0xc62828));
        canvas.fillCircle({r.x + r.w * k, r.y + r.h / 2}, r.h * 0.4f, Color::rgb(0xfafafa));
        return;
    }
}

void paintObject(const SceneObject& o, Canvas& canvas) {
    if (!o.activeSelf() || o.destroyRequested()) return;
    if (auto* world = o.getComponent<WorldSpace>(); world && world->enabled()) {
        world->draw(canvas);  // the whole part, through its camera
        return;
    }
    for (auto& c : o.components()) {
        if (!c->enabled() || c->destroyRequested()) continue;
        if (auto* d = dynamic_cast<Drawable*>(c.get())) {
            d->draw(canvas);
        } else if (auto* w = dynamic_cast<const Widget*>(c.get())) {
            paintWidget(*w, canvas);
        }
    }
    for (auto& ch : o.children()) paintObject(*ch, canvas);
}

}  // namespace

void paintScene(const Engine& engine, Canvas& canvas) {
    engine.forEachObject([&](SceneObject& o) {
        if (o.parent() == nullptr) paintObject(o, canvas);
        return true;
    });
}

}  // namespace zelvo
