/*
 * Keeps the offline board's view in step with the game by polling: texts, camera and looks are set
 * anew on each update from the state manager or a flag, so no change signal is needed. The camera
 * has two independent controls, the swing changing its yaw and tilt and the drag changing its
 * target. The theme is read from the prefs at start and written back on a change.
 */
#include "offline/board_view.h"

#include <cmath>

#include "config/pref_keys.h"
#include "engine/app.h"
#include "offline/board_words.h"
#include "offline/state_manager.h"
#include "platform/localized_text.h"

namespace zelvo::offline {

void CurrintPlayerDisplay::update() {
    auto* sm = theStateManager.get();
    auto* text = myText.get();
    if (!sm || !text) return;
    // Any id other than 1 counts as player 0, which keeps the index inside the two names.
    const int who = sm->CurrentPlayerId == 1 ? 1 : 0;
    if (!boardSpeaksArabic()) {
        showWords(*text, turnLine(who));
        return;
    }
    text->arabicShaping = true;
    text->setText("اللاعب الحالي: " + numberWords[static_cast<std::size_t>(who)]);
}

void CurrintPlayerwining::update() {
    auto* sm = theStateManager.get();
    auto* text = myText.get();
    if (!sm || !text) return;
    if (!boardSpeaksArabic()) {
        showWords(*text, winsLine(sm->winCounter));
        return;
    }
    text->arabicShaping = true;
    text->setText("مرات الفوز: " + std::to_string(sm->winCounter));
}

namespace {
// Brings an angle into -180 up to but not including 180. fmod keeps the sign of its input, hence
// the correction: -200 gives -20, then 340, then 160.
float wrapDegrees(float a) {
    a = std::fmod(a + 180.f, 360.f);
    if (a < 0) a += 360.f;
    return a - 180.f;
}
}  // namespace

// The caller keeps velocity between calls; resetting it would make the motion jerk. From -170
// toward 170 the difference of 340 wraps to -20, so the aim becomes -190 and the camera turns 20
// degrees, not 340.
float smoothDampAngle(float current, float target, float& velocity, float smoothTime, float dt) {
    if (dt <= 0) return current;
    // Aim at the copy of the target nearest to the current angle.
    target = current + wrapDegrees(target - current);
    // The lower bound avoids a division by zero when smoothTime is 0.
    const float omega = 2.f / std::max(smoothTime, 1e-4f);
    const float offset = current - target;
    const float drive = velocity + omega * offset;
    const float decay = std::exp(-omega * dt);
    velocity = (velocity - omega * drive * dt) * decay;
    return target + (offset + drive * dt) * decay;
}

void CameraDolly::update() {
    auto* sm = theStateManager.get();
    auto* cam = camera.get();
    if (!sm || !cam) return;
    const float current = wrapDegrees(cam->yaw);
    const float target = sm->CurrentPlayerId == 0 ? PivotAngle : -PivotAngle;
    cam->yaw = smoothDampAngle(current, target, pivotVelocity, 0.25f, static_cast<float>(deltaTime()));
    cam->tilt = 75;
}

void ViewDrag::update() {
    auto* cam = camera.get();
    if (!cam) return;
    const auto& p = engine().pointer();
    if (p.began) {
        hit_position = p.start;
        // The target is frozen at the start of the drag, and later positions are computed from it,
        // so rounding does not build up over frames.
        camera_position = cam->target;
        dragging_ = true;
    }
    if (!p.down) {
        dragging_ = false;
        return;
    }
    if (!dragging_) return;
    current_position = p.position;
    // Both touch points, taken down to the board through the camera as it stood when the drag
    // began, so the move does not feed back into itself.
    auto a = cam->unprojectAimedAt(camera_position, hit_position, 0);
    auto b = cam->unprojectAimedAt(camera_position, current_position, 0);
    // A touch point that yields no board point leaves the camera where it is for this frame.
    if (!a || !b) return;
    Vec3 d = *b - *a;
    if (invert) d = d * -1;
    cam->target = yBecomesZ ? camera_position + Vec3{d.x, d.y, 0} * speed : camera_position + d * speed;
}

void ChangeMaterials::start() {
    if (auto* r = rend.get()) {
        r->setEnabled(true);
        r->picture = material[0];
    }
}

void ChangeMaterials::update() {
    if (auto* r = rend.get()) r->picture = material[changeTheColor ? 1 : 0];
}

void ChangeTheThemes::start() {
    // A stored value other than 1 counts as 0, so theme_ stays 0 or 1, which the flip in DoChange
    // relies on.
    theme_ = prefs::read(app().prefs(), prefs::theme) == 1 ? 1 : 0;
    show();
}

void ChangeTheThemes::DoChange() {
    theme_ = 1 - theme_;
    prefs::write(app().prefs(), prefs::theme, theme_);
    show();
}

// Exactly one decoration is active: newTheme for 0, oldTheme for 1.
void ChangeTheThemes::show() {
    if (auto* n = newTheme.get()) n->setActive(theme_ == 0);
    if (auto* o = oldTheme.get()) o->setActive(theme_ == 1);
}

}  // namespace zelvo::offline
