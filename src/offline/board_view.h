// The offline board's own screen objects: the turn and win texts, the camera's swing toward the
// player in turn and its drag, the stones' looks driven by an animation, and the theme switch.
#pragma once

#include <array>
#include <string>

#include "engine/scene_object.h"
#include "engine/widgets.h"
#include "engine/world_view.h"

namespace zelvo::offline {

class StateManager;

// "اللاعب الحالي: " and the colour of the player in turn, every frame.
class CurrintPlayerDisplay : public Component {
public:
    Ref<StateManager> theStateManager;
    Ref<Text> myText;
    std::array<std::string, 2> numberWords = {"الأبيض", "الأسود"};
    void update() override;
};

// "مرات الفوز: " and the games won on this device, every frame.
class CurrintPlayerwining : public Component {
public:
    Ref<StateManager> theStateManager;
    Ref<Text> myText;
    void update() override;
};

// Swings the board camera toward the player in turn: +PivotAngle for player 0, −PivotAngle
// for player 1, smoothed over 0.25 s, looking down at 75 degrees.
class CameraDolly : public Component {
public:
    Ref<StateManager> theStateManager;
    Ref<Camera3D> camera;
    float PivotAngle = 35;
    float pivotVelocity = 0;
    void update() override;
};

// Moves the board camera with a drag on the screen.
class ViewDrag : public Component {
public:
    Ref<Camera3D> camera;
    Vec2 hit_position, current_position;
    Vec3 camera_position;
    bool invert = false;
    bool yBecomesZ = true;
    float speed = 2;
    void update() override;

private:
    bool dragging_ = false;
};

// Shows look 1 of a visible part while `changeTheColor` is set (an animation drives it), look 0
// otherwise.
class ChangeMaterials : public Component {
public:
    bool changeTheColor = false;
    std::array<PictureRef, 2> material;
    Ref<Image> rend;
    void start() override;
    void update() override;
};

// The two board decorations; the player's choice is kept under "theme".
class ChangeTheThemes : public Component {
public:
    Ref<SceneObject> newTheme, oldTheme;
    int ChangeTheTheme() const { return theme_; }
    void setChangeTheTheme(int t) { theme_ = t == 1 ? 1 : 0; }
    void start() override;
    void DoChange();

private:
    void show();
    int theme_ = 0;
};

// Smooths an angle in degrees toward a target the short way round (critically damped).
float smoothDampAngle(float current, float target, float& velocity, float smoothTime, float dt);

}  // namespace zelvo::offline
