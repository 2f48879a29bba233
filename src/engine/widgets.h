// Widgets as data: the screen elements the game's scenes are made of. They hold what is shown
// and raise what is tapped; drawing them is the window's business (engine/sdl), so every screen
// also runs headless.
//
// Placement: a widget's object position is the centre of its rectangle on the 1080×1920 canvas
// (x right, y down), `size` its width and height before scale. A widget with `tapTarget` set
// catches taps; the tap goes to the nearest tappable component on that object or its ancestors.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/math.h"
#include "engine/scene_object.h"
#include "engine/signal.h"

namespace zelvo {

// A picture known to the runtime: a name the window resolves to an asset, or pixels the kits
// downloaded. An empty `PictureRef` is "no picture".
struct Picture {
    std::string name;  // asset name, e.g. "avatars/3" (the window loads assets/avatars/3.svg)
    int width = 0, height = 0;
    std::shared_ptr<const std::vector<unsigned char>> rgba;  // downloaded pixels, when not an asset
};
using PictureRef = std::shared_ptr<const Picture>;
PictureRef makePicture(std::string assetName);

class Widget : public Component {
public:
    Vec2 size{100, 100};
    bool tapTarget = false;
    // The rectangle on the canvas, after the object's and its parents' scale.
    bool contains(Vec2 canvasPoint) const;
};

// Anything that reacts to a tap.
class Tappable {
public:
    virtual ~Tappable() = default;
    virtual bool acceptsTap() const = 0;
    virtual void onTap() = 0;
    // A tap at a known canvas point (sliders use it); by default just a tap.
    virtual void onTapAt(Vec2) { onTap(); }
};

enum class FillMethod { None, Horizontal, Vertical, Radial360 };

class Image : public Widget {
public:
    PictureRef picture;
    Color color = Color::white();
    FillMethod fillMethod = FillMethod::None;
    float fillAmount = 1;  // 0..1 of the fill method
    bool preserveAspect = false;
};

enum class TextAlign { Left, Center, Right };

class Text : public Widget {
public:
    // Arabic shaping mode: the text is written in logical order and shown joined, right to left.
    bool arabicShaping = false;
    Color color = Color::black();
    int fontSize = 40;
    TextAlign align = TextAlign::Center;
    bool bold = false;

    const std::string& text() const { return text_; }
    void setText(std::string t);
    // What the screen shows: the text itself, or its shaped display form in shaping mode.
    const std::string& displayText() const;

private:
    std::string text_;
    mutable std::string shaped_;
    mutable bool shapedValid_ = false;
};

class Button : public Widget, public Tappable {
public:
    Button() { tapTarget = true; }
    bool interactable = true;
    Signal<> onClick;
    bool acceptsTap() const override { return interactable && isActiveAndEnabled(); }
    void onTap() override { onClick.emit(); }
    // Presses the button as a tap would (for scripted runs and tests).
    void click() {
        if (acceptsTap()) onTap();
    }
};

class Toggle : public Widget, public Tappable {
public:
    Toggle() { tapTarget = true; }
    bool interactable = true;
    bool checkBoxAtRight = false;  // right-to-left screens put the box where reading starts
    Signal<bool> onValueChanged;
    bool isOn() const { return isOn_; }
    // Sets the value and notifies listeners if it changed.
    void setIsOn(bool on);
    void setIsOnWithoutNotify(bool on) { isOn_ = on; }
    bool acceptsTap() const override { return interactable && isActiveAndEnabled(); }
    void onTap() override { setIsOn(!isOn_); }

private:
    bool isOn_ = false;
};

enum class ContentType { Standard, Password, Email, IntegerNumber, Name };

class InputField : public Widget, public Tappable {
public:
    InputField() { tapTarget = true; }
    bool interactable = true;
    std::string placeholder;
    int characterLimit = 0;  // 0: no limit (counted in characters, not bytes)
    ContentType contentType = ContentType::Standard;
    Signal<const std::string&> onValueChanged;
    Signal<const std::string&> onEndEdit;

    const std::string& text() const { return text_; }
    // Replaces the text (cut to the character limit) and notifies onValueChanged.
    void setText(std::string t);
    // Ends editing as the keyboard's done key would.
    void endEdit() { onEndEdit.emit(text_); }
    bool focused() const { return focused_; }
    void setFocused(bool f) { focused_ = f; }
    // What the screen shows: dots for passwords.
    std::string displayText() const;
    bool acceptsTap() const override { return interactable && isActiveAndEnabled(); }
    void onTap() override { focused_ = true; }

private:
    std::string text_;
    bool focused_ = false;
};

class Slider : public Widget, public Tappable {
public:
    Slider() { tapTarget = true; }
    float minValue = 0, maxValue = 1;
    bool wholeNumbers = false;
    bool interactable = true;
    Signal<float> onValueChanged;
    float value() const { return value_; }
    void setValue(float v);  // clamped, rounded when whole numbers; notifies on change
    bool acceptsTap() const override { return interactable && isActiveAndEnabled(); }
    void onTap() override {}
    // Moves the handle to the tapped point along the slider.
    void onTapAt(Vec2 p) override;

private:
    float value_ = 0;
};

// Named clips with their lengths; the window draws the pose of the playing clip.
class Animator : public Component {
public:
    std::map<std::string, double> clips;  // name → seconds
    float speed = 1;                      // playback speed
    Signal<const std::string&> onClipFinished;
    void play(const std::string& clip);
    void stop() { current_.clear(); }
    const std::string& currentClip() const { return current_; }
    bool isPlaying() const { return !current_.empty(); }
    double clipTime() const { return elapsed_; }
    int playCount(const std::string& clip) const;
    void update() override;

private:
    std::string current_;
    double elapsed_ = 0;
    std::map<std::string, int> plays_;
};

// A sound the window's mixer plays; headless runs keep only the state.
class AudioSource : public Component {
public:
    std::string clip;
    float volume = 1;
    bool loop = false;
    bool mute = false;
    bool playOnAwake = false;
    void play();
    void playOneShot(const std::string& oneShotClip);
    void stop() { playing_ = false; }
    bool isPlaying() const { return playing_; }
    int timesPlayed() const { return timesPlayed_; }
    void awake() override {
        if (playOnAwake) play();
    }

private:
    bool playing_ = false;
    int timesPlayed_ = 0;
};

}  // namespace zelvo
