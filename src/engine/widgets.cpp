/*
 * Gives the screen elements their behaviour: hit tests, values with change signals, clip timing
 * and sound requests. The setters that notify compare first, store next and emit last, so a
 * listener reading the widget back finds the new value, and setting an equal value stays silent.
 * Taps on toggles and sliders go through those same setters.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cmath>

#include "engine/app.h"
#include "engine/audio.h"
#include "engine/text_shaping.h"

namespace zelvo {

PictureRef makePicture(std::string assetName) {
    auto p = std::make_shared<Picture>();
    p->name = std::move(assetName);
    return p;
}

bool Widget::contains(Vec2 p) const {
    const Vec3 c = object().worldPosition();
    const Vec3 s = object().worldScale();
    // Absolute values keep the rectangle valid under a mirroring (negative) scale. Size 100×50 at
    // scale 2 reaches 100 and 50 from the centre.
    const float hw = std::abs(size.x * s.x) / 2, hh = std::abs(size.y * s.y) / 2;
    return p.x >= c.x - hw && p.x <= c.x + hw && p.y >= c.y - hh && p.y <= c.y + hh;
}

void Text::setText(std::string t) {
    if (t == text_) return;
    text_ = std::move(t);
    shapedValid_ = false;
}

// The cache depends on text_ alone, so switching arabicShaping on or off needs no reset.
const std::string& Text::displayText() const {
    if (!arabicShaping) return text_;
    if (!shapedValid_) {
        shaped_ = shapeArabic(text_);
        shapedValid_ = true;
    }
    return shaped_;
}

void Toggle::setIsOn(bool on) {
    if (isOn_ == on) return;
    isOn_ = on;
    onValueChanged.emit(on);
}

namespace {
// Cuts UTF-8 text after `limit` characters, never inside one.
std::string cutCharacters(std::string t, int limit) {
    if (limit <= 0) return t;
    int chars = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: limit 2 on "aéb"
        // stops at b and keeps 3 bytes.
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
            if (chars == limit) return t.substr(0, i);
            ++chars;
        }
    }
    return t;
}
}  // namespace

void InputField::setText(std::string t) {
    // Cut before comparing, so typing past a full field changes nothing and sends no signal.
    t = cutCharacters(std::move(t), characterLimit);
    if (t == text_) return;
    text_ = std::move(t);
    onValueChanged.emit(text_);
}

std::string InputField::displayText() const {
    if (contentType != ContentType::Password) return text_;
    std::size_t chars = 0;
    for (unsigned char ch : text_) chars += (ch & 0xC0) != 0x80;
    std::string dots;
    for (std::size_t i = 0; i < chars; ++i) dots += "\u2022";
    return dots;
}

void Slider::setValue(float v) {
    // std::clamp needs its low bound first; sorting the two lets a slider run from a high minValue
    // to a low maxValue.
    v = std::clamp(v, std::min(minValue, maxValue), std::max(minValue, maxValue));
    if (wholeNumbers) v = std::round(v);
    if (v == value_) return;
    value_ = v;
    onValueChanged.emit(v);
}

void Slider::onTapAt(Vec2 p) {
    const Vec3 c = object().worldPosition();
    const float w = size.x * object().worldScale().x;
    if (w <= 0) return;
    // With the centre at 540 and a width of 400, a tap at x = 440 gives (440 - 340) / 400 = 0.25.
    const float k = std::clamp((p.x - (c.x - w / 2)) / w, 0.f, 1.f);
    setValue(minValue + (maxValue - minValue) * k);
}

void Animator::play(const std::string& clip) {
    current_ = clip;
    elapsed_ = 0;
    ++plays_[clip];
}

int Animator::playCount(const std::string& clip) const {
    auto it = plays_.find(clip);
    return it == plays_.end() ? 0 : it->second;
}

void Animator::update() {
    if (current_.empty()) return;
    elapsed_ += deltaTime() * speed;
    auto it = clips.find(current_);
    // A clip whose name has no entry in clips has no length to reach, so it stays current until
    // stop() or another play().
    if (it != clips.end() && elapsed_ >= it->second) {
        auto finished = current_;
        // Cleared before the signal, so a listener may start the next clip with play() without
        // having it wiped afterwards.
        current_.clear();
        onClipFinished.emit(finished);
    }
}

void AudioSource::play() {
    // State and count change even when muted or without a mixer; playing_ then stays true until
    // stop().
    playing_ = true;
    ++timesPlayed_;
    if (mute || clip.empty()) return;
    if (auto* out = app().findSingle<AudioOut>()) out->play(clip, volume, loop);
}

void AudioSource::playOneShot(const std::string& oneShotClip) {
    ++timesPlayed_;
    if (mute) return;
    if (auto* out = app().findSingle<AudioOut>()) out->play(oneShotClip, volume, false);
}

}  // namespace zelvo
