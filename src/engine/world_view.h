// Perspective drawing of a 3-D part of a scene (the board and its stones) on the 2-D canvas.
//
// World space: x and y across the board, z up, in board units. `Camera3D` orbits a target
// point: `yaw` turns it about the vertical axis, `tilt` looks down (90 = straight down), and it
// stands `distance` away from the target. A root object with a `WorldSpace` component is drawn
// through its camera instead of on the canvas: every `Image` under it stands upright as a
// picture facing the camera (size in board units) and every `FlatQuad` lies on the board;
// nearer things cover farther ones. Taps on that part are found the same way.
#pragma once

#include <optional>

#include "engine/canvas.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"

namespace zelvo {

class Camera3D : public Component {
public:
    Vec3 target{0, 0, 0};
    float distance = 14;
    float tilt = 75;          // degrees below the horizontal
    float yaw = 0;            // degrees about the vertical axis; 0 looks from +y toward −y
    float fieldOfView = 50;   // vertical, degrees
    Vec2 viewportCentre{540, 960};
    float viewportHeight = kCanvasHeight;

    struct Projected {
        Vec2 point;     // on the canvas
        float depth;    // distance along the view direction
        float scale;    // canvas pixels per board unit at that depth
    };
    Vec3 eye() const;
    // Where a world point appears; nothing when it is behind the camera.
    std::optional<Projected> project(Vec3 world) const;
    // The world point on the horizontal plane at height `z` seen at a canvas point.
    std::optional<Vec3> unproject(Vec2 canvasPoint, float z = 0) const;
    // The same, as seen with the camera aimed at `aimedAt` instead of its target.
    std::optional<Vec3> unprojectAimedAt(Vec3 aimedAt, Vec2 canvasPoint, float z = 0) const;
};

// A flat picture or colour lying on the board (a cell, a decoration), centred on its object.
class FlatQuad : public Component {
public:
    Vec2 size{1, 1};       // board units
    Color color = Color::white();
    PictureRef picture;    // drawn over the colour when set
    Color border = Color::clear();
    float borderWidth = 0;  // canvas pixels
    bool round = false;     // an ellipse inside the rectangle instead of the rectangle
    bool onGround = false;  // lies on the board (z = 0) however high its object is: a shadow
};

class WorldSpace : public Component, public Drawable {
public:
    Ref<Camera3D> camera;
    void draw(Canvas& canvas) override;
    // Pictures drawn smaller than this on the canvas (pixels) still catch taps in a square of
    // this side around their centre, so a small stone can be hit with a finger; 0 keeps every
    // target to its drawn size.
    float minTapSize = 0;
    // The tap target of this part under a canvas point: the one seen on top where the point is on
    // a drawn picture, else the one whose centre is nearest among those whose enlarged square
    // holds the point.
    SceneObject* hit(Vec2 canvasPoint) const;
};

}  // namespace zelvo
