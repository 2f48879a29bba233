// Small builders for the screens' scene content: pictures, labels, buttons, toggles and panels
// placed on the 1080×1920 canvas, in the game's colours.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"

namespace zelvo::ui {

inline constexpr Color kCream = Color::rgb(0xf8ecd0);
inline constexpr Color kInk = Color::rgb(0x3a210d);
inline constexpr Color kGold = Color::rgb(0xf3d38b);
inline constexpr Color kShade = Color::rgb(0x000000, 0.55f);

SceneObject& object(SceneObject* parent, Engine& e, const std::string& name, Vec2 at);
Image& picture(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& asset,
               Color tint = Color::white());
// A label; with a localization key its words follow the chosen language.
Text& label(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& textOrKey,
            int fontSize, Color color, bool localized = true);
// A button with a picture and a label child named "<name>Text".
Button& button(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& asset,
               const std::string& labelKey, int fontSize = 54);
// A round icon button.
Button& iconButton(SceneObject& parent, const std::string& name, Vec2 at, float diameter, const std::string& icon);
// A toggle with its label to the right of the check box; with `rightToLeft`, mirrored: the box
// at the right and the label to its left.
Toggle& toggle(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& labelKey,
               bool rightToLeft = false);
// Puts a toggle made by `toggle` into the reading direction: its box at the right and the label
// to its left for right-to-left, the other way round otherwise.
void setToggleDirection(Toggle& t, bool rightToLeft);
// Runs `layout` with whether the screen reads right to left when the scene starts and again
// whenever the player switches the language while it is open.
class LanguageLayout : public Component {
  public:
    std::function<void(bool rightToLeft)> layout;
    void start() override;
    void onDestroy() override { connection_.disconnect(); }

  private:
    Connection connection_;
};

// Puts `parts`, laid out side by side for left-to-right reading, into the screen's reading
// direction: in Arabic each stands mirrored about `middle` (its parent's x), so that the first of
// a row (a dialog's confirming button, the first mode) is at the right, where reading starts.
// Follows a change of language while the screen is open.
void readsInDirection(SceneObject& holder, std::vector<SceneObject*> parts, float middle = 0);

Slider& slider(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, float value);
// A full-screen shade with a parchment panel on it; children go under the returned panel.
SceneObject& modalPanel(SceneObject& parent, const std::string& name, Vec2 panelSize);
// The back key on `screen` (while it is shown and nothing above it says otherwise) runs `fn`.
void onBack(SceneObject& screen, std::function<void()> fn);
// The back key on `screen` presses `button`, the screen's own back, close or cancel button.
void backPresses(SceneObject& screen, Button& button);
// A yes/no question over the screen, hidden until shown: "Yes" hides it and runs `onYes`, "No"
// and the back key only hide it. Answers the shade to show (named `name`; buttons `name`Yes/No).
SceneObject& confirmDialog(SceneObject& parent, const std::string& name, const std::string& questionKey,
                           std::function<void()> onYes);

// A short line over the lower part of the screen that goes away by itself: what a tap did when
// nothing else on the screen shows it, or why the button cannot be used yet.
class Notice : public Component {
  public:
    Ref<SceneObject> body;
    Ref<Text> text;
    double seconds = 2.5;
    // Shows the words of `key` in the player's language.
    void show(const std::string& key);
    void update() override;
    // Hidden, or shown until the tick that hides it.
    long long quietTicks(double dt, long long limit) override;
    void skipTicks(long long n, double dt) override;

  private:
    double left_ = 0;
};
// Adds a notice over `parent` (build it last, so it is drawn over the screens).
Notice& notice(SceneObject& parent, const std::string& name, Vec2 at = {540, 1560});

}  // namespace zelvo::ui
