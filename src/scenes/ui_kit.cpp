/*
 * Assembles the pieces screens are made of, in layers: `object` places a bare node, `picture` and
 * `label` put an Image or a Text on one, and buttons, toggles, panels and dialogs are composed
 * from those. The builders hand back references into the scene tree, not owning handles. Two
 * components add behaviour over time: LanguageLayout reruns a layout when the language changes,
 * and Notice counts down and hides its plate.
 */
#include "scenes/ui_kit.h"

#include "engine/back_key.h"
#include "engine/engine.h"
#include "engine/app.h"
#include "platform/localization.h"
#include "platform/localized_text.h"

namespace zelvo::ui {

// With no parent the object is created by the engine itself instead of under another object; `e`
// is used only in that case.
SceneObject& object(SceneObject* parent, Engine& e, const std::string& name, Vec2 at) {
    SceneObject& o = parent ? parent->addChild(name) : e.createObject(name);
    o.transform.position = {at.x, at.y, 0};
    return o;
}

Image& picture(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& asset, Color tint) {
    auto& o = object(&parent, parent.engine(), name, at);
    auto& img = o.addComponent<Image>();
    img.size = size;
    if (!asset.empty()) img.picture = makePicture(asset);
    img.color = tint;
    return img;
}

Text& label(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& textOrKey,
            int fontSize, Color color, bool localized) {
    auto& o = object(&parent, parent.engine(), name, at);
    auto& t = o.addComponent<Text>();
    t.size = size;
    t.fontSize = fontSize;
    t.color = color;
    // A key is left to a LocalizedText component, which supplies the words; plain text is set once
    // here and stays until a caller changes it.
    if (localized) {
        o.addComponent<LocalizedText>(textOrKey);
    } else {
        t.setText(textOrKey);
    }
    return t;
}

Button& button(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& asset,
               const std::string& labelKey, int fontSize) {
    auto& img = picture(parent, name, at, size, asset);
    auto& b = img.object().addComponent<Button>();
    b.size = size;
    if (!labelKey.empty()) {
        // The label is a child of the picture, so it moves and hides with it, and is 40 narrower:
        // a 420 wide button gets a 380 wide label.
        auto& t = label(img.object(), name + "Text", {0, 0}, {size.x - 40, size.y}, labelKey, fontSize, kCream);
        t.bold = true;
    }
    return b;
}

Button& iconButton(SceneObject& parent, const std::string& name, Vec2 at, float d, const std::string& icon) {
    auto& img = picture(parent, name, at, {d, d}, "ui/round");
    picture(img.object(), name + "Icon", {0, 0}, {d * 0.62f, d * 0.62f}, icon);
    auto& b = img.object().addComponent<Button>();
    b.size = {d, d};
    return b;
}

Toggle& toggle(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& labelKey,
               bool rightToLeft) {
    auto& o = object(&parent, parent.engine(), name, at);
    auto& t = o.addComponent<Toggle>();
    t.size = size;
    t.checkBoxAtRight = rightToLeft;
    // The label leaves room for a square box as wide as the toggle is high, plus a gap. For {780,
    // 90} it is 680 wide and centred at 55, so it starts at -285, 105 in from the left edge at
    // -390; right-to-left negates the 55.
    const float side = rightToLeft ? -1.f : 1.f;
    auto& text = label(o, name + "Label", {side * (size.y * 0.5f + 10), 0}, {size.x - size.y - 10, size.y},
                       labelKey, static_cast<int>(size.y * 0.5f), kCream);
    text.align = rightToLeft ? TextAlign::Right : TextAlign::Left;
    return t;
}

void setToggleDirection(Toggle& t, bool rightToLeft) {
    t.checkBoxAtRight = rightToLeft;
    const float side = rightToLeft ? -1.f : 1.f;
    // The offset must stay the same as in `toggle`. The label's width is equal in both directions,
    // so moving and realigning it is enough.
    for (const auto& c : t.object().children())
        if (auto* text = c->getComponent<Text>()) {
            c->transform.position.x = side * (t.size.y * 0.5f + 10);
            text->align = rightToLeft ? TextAlign::Right : TextAlign::Left;
        }
}

void LanguageLayout::start() {
    // `layout` has to be assigned before the scene starts this component: without it nothing is
    // run and no language change is listened for. The handler captures `this`, which is why
    // onDestroy disconnects it.
    if (!layout) return;
    layout(showsArabic());
    if (auto* loc = app().findSingle<Localization>())
        connection_ = loc->languageChanged.connect([this](int) {
            if (layout) layout(showsArabic());
        });
}

void readsInDirection(SceneObject& holder, std::vector<SceneObject*> parts, float middle) {
    struct Part {
        Ref<SceneObject> object;
        float x;
    };
    // The left-to-right x of each part is recorded now, so the parts must already stand in their
    // places. Mirroring starts from these recorded values, so repeated switches do not add up:
    // with middle 0, -190 becomes 190 and later -190 again. Refs let a part that has gone be
    // skipped.
    std::vector<Part> placed;
    for (SceneObject* p : parts)
        if (p) placed.push_back({p->ref(), p->transform.position.x});
    auto& o = holder.addChild("ReadingDirection");
    o.addComponent<LanguageLayout>().layout = [placed, middle](bool rightToLeft) {
        for (const auto& p : placed)
            if (auto* obj = p.object.get()) obj->transform.position.x = rightToLeft ? 2 * middle - p.x : p.x;
    };
}

Slider& slider(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, float value) {
    auto& o = object(&parent, parent.engine(), name, at);
    auto& s = o.addComponent<Slider>();
    s.size = size;
    s.setValue(value);
    return s;
}

SceneObject& modalPanel(SceneObject& parent, const std::string& name, Vec2 panelSize) {
    auto& shade = object(&parent, parent.engine(), name, {540, 960});
    auto& dim = shade.addComponent<Image>();
    dim.size = {1080, 1920};
    dim.color = kShade;
    dim.tapTarget = true;  // taps outside the panel do not reach the screen below
    auto& panel = picture(shade, name + "Panel", {0, 0}, panelSize, "ui/panel");
    panel.tapTarget = true;
    return panel.object();
}

void Notice::show(const std::string& key) {
    auto* b = body.get();
    auto* t = text.get();
    if (!b || !t) return;
    showWords(*t, localizedWords(key));
    b->setActive(true);
    // Showing again while the plate is still up replaces the words and restarts the full time.
    left_ = seconds;
}

void Notice::update() {
    auto* b = body.get();
    if (!b || !b->activeSelf()) return;
    left_ -= deltaTime();
    if (left_ <= 0) b->setActive(false);
}

long long Notice::quietTicks(double dt, long long limit) {
    auto* b = body.get();
    if (!b || !b->activeSelf() || !(dt > 0)) return limit;
    // Counts the ticks that may pass before the one that hides the plate, which is left to
    // `update`. With 1.0 left and dt 0.25 the fourth subtraction reaches 0, so the answer is 3.
    // Subtracting step by step, not dividing, rounds the way `update` does.
    double left = left_;
    for (long long k = 0; k < limit; ++k) {
        left -= dt;
        if (left <= 0) return k;
    }
    return limit;
}

void Notice::skipTicks(long long n, double dt) {
    auto* b = body.get();
    if (!b || !b->activeSelf()) return;
    // Nothing is hidden here, so `n` should stay within what `quietTicks` answered for the same
    // dt.
    for (long long k = 0; k < n; ++k) left_ -= dt;
}

Notice& notice(SceneObject& parent, const std::string& name, Vec2 at) {
    auto& holder = object(&parent, parent.engine(), name, {0, 0});
    auto& n = holder.addComponent<Notice>();
    // Parchment on the dark screens and over their shades, so it stands out on either.
    auto& plate = picture(holder, name + "Plate", at, {1000, 130}, "", Color::rgb(0xf8ecd0, 0.97f));
    auto& t = label(plate.object(), name + "Text", {0, 0}, {960, 120}, "", 38, kInk, false);
    t.bold = true;
    // The plate is the part shown and hidden; the component sits on the holder, which stays
    // active.
    n.body = plate.object().ref();
    n.text = refOf(t);
    plate.object().setActive(false);
    return n;
}

void onBack(SceneObject& screen, std::function<void()> fn) {
    screen.addComponent<BackAction>().run = std::move(fn);
}

void backPresses(SceneObject& screen, Button& button) {
    Ref<Button> b = refOf(button);
    onBack(screen, [b] {
        // A hidden button ignores the key, and going through `click` runs the same handlers as a
        // tap.
        if (b && b->object().activeInHierarchy()) b->click();
    });
}

SceneObject& confirmDialog(SceneObject& parent, const std::string& name, const std::string& questionKey,
                           std::function<void()> onYes) {
    auto& panel = modalPanel(parent, name, {860, 560});
    SceneObject* shade = panel.parent();
    label(panel, name + "Text", {0, -110}, {760, 200}, questionKey, 50, kInk).align = TextAlign::Center;
    auto& yes = button(panel, name + "Yes", {-190, 150}, {320, 120}, "ui/button", "confirm.yes", 48);
    auto& no = button(panel, name + "No", {190, 150}, {320, 120}, "ui/button_green", "confirm.no", 48);
    readsInDirection(panel, {&yes.object(), &no.object()});
    yes.onClick.connectForever([shade, onYes = std::move(onYes)] {
        // Hiding comes first, so `onYes` may open this dialog again without it being closed
        // straight afterwards.
        shade->setActive(false);
        if (onYes) onYes();
    });
    no.onClick.connectForever([shade] { shade->setActive(false); });
    onBack(*shade, [shade] { shade->setActive(false); });
    shade->setActive(false);
    return *shade;
}

}  // namespace zelvo::ui
