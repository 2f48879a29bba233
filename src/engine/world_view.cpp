/*
 * Projects a scene subtree through an orbiting camera, paints it back to front and finds the
 * picture under a tap. Drawing and hit testing share one sorted item list and one rectangle
 * calculation, so a tap lands on what is seen. The list is rebuilt from the object tree on each
 * call and only borrows pointers, so the tree must not change while it is in use. Camera angles
 * and focal length are cached per thread, because a frame projects many points with the same
 * values.
 */
#include "engine/world_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/widgets.h"

namespace zelvo {

namespace {
constexpr float kDeg = 3.14159265358979f / 180.f;

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector is returned unchanged instead of being divided by zero; basisFor relies on this to
// notice a missing right axis.
Vec3 normalised(Vec3 v) {
    const float l = v.length();
    return l > 0 ? v * (1 / l) : v;
}

struct Basis {
    Vec3 forward, right, up;
};
// Builds unit axes at right angles to each other. Tilt 0 and yaw 0 give forward (0,-1,0), right
// (-1,0,0) and up (0,0,1), so world x then grows toward the left of the canvas.
Basis basisFor(float tilt, float yaw) {
    const float t = tilt * kDeg, y = yaw * kDeg;
    Vec3 f{-std::sin(y) * std::cos(t), -std::cos(y) * std::cos(t), -std::sin(t)};
    f = normalised(f);
    Vec3 r = normalised(cross(f, {0, 0, 1}));
    // Looking exactly along the vertical makes the cross product zero; the x axis then stands in,
    // so the basis stays complete.
    if (r.length() == 0) r = {1, 0, 0};
    return {f, r, cross(r, f)};
}
// A frame projects every board point through the same camera: its basis and focal length are
// kept for the angles they were made from.
Basis basisOf(const Camera3D& c) {
    thread_local struct {
        bool made = false;
        float tilt = 0, yaw = 0;
        Basis basis;
    } last;
    // `made` matters for the first call: a camera with tilt 0 and yaw 0 would otherwise match the
    // initial zeros and get an empty basis. Cameras with different angles replace each other's
    // entry, which costs time but not correctness.
    if (!last.made || last.tilt != c.tilt || last.yaw != c.yaw) last = {true, c.tilt, c.yaw, basisFor(c.tilt, c.yaw)};
    return last.basis;
}
// Distance, in canvas pixels, at which the viewport height fills the field of view: height 1920
// and 50 degrees give 960 / tan(25°), about 2059.
float focal(const Camera3D& c) {
    thread_local struct {
        bool made = false;
        float height = 0, fieldOfView = 0, focal = 0;
    } last;
    if (!last.made || last.height != c.viewportHeight || last.fieldOfView != c.fieldOfView)
        last = {true, c.viewportHeight, c.fieldOfView, (c.viewportHeight / 2) / std::tan(c.fieldOfView * kDeg / 2)};
    return last.focal;
}
}  // namespace

Vec3 Camera3D::eye() const { return target - basisOf(*this).forward * distance; }

std::optional<Camera3D::Projected> Camera3D::project(Vec3 p) const {
    const Basis b = basisOf(*this);
    const Vec3 v = p - (target - b.forward * distance);  // eye()
    const float z = dot(v, b.forward);
    // Rejects points behind the eye and those so close in front that dividing by z would blow up.
    if (z < 0.05f) return std::nullopt;
    const float f = focal(*this);
    // Canvas y grows downward while the camera's up grows upward, hence the minus. The target
    // itself has depth `distance` and lands on viewportCentre; at depth 14 with a focal length of
    // 2059 the scale is about 147 pixels per unit.
    return Projected{{viewportCentre.x + f * dot(v, b.right) / z, viewportCentre.y - f * dot(v, b.up) / z}, z, f / z};
}

std::optional<Vec3> Camera3D::unproject(Vec2 s, float z) const { return unprojectAimedAt(target, s, z); }

std::optional<Vec3> Camera3D::unprojectAimedAt(Vec3 aimedAt, Vec2 s, float z) const {
    const Basis b = basisOf(*this);
    const float f = focal(*this);
    // The reverse of project. The ray's forward part is exactly 1, so k below is the depth of the
    // point found.
    Vec3 ray = b.forward + b.right * ((s.x - viewportCentre.x) / f) + b.up * (-(s.y - viewportCentre.y) / f);
    const Vec3 e = aimedAt - b.forward * distance;
    // A ray running level never meets a horizontal plane, and k would divide by almost zero. A k
    // of zero or less puts the plane behind the eye.
    if (std::abs(ray.z) < 1e-6f) return std::nullopt;
    const float k = (z - e.z) / ray.z;
    if (k <= 0) return std::nullopt;
    return e + ray * k;
}

namespace {

// One thing to paint, with either quad or image set and the other null. Images keep height 0, so
// depth alone orders them.
struct Item {
    int layer;  // flat things first (lowest first), then shadows, then upright ones
    float height;
    float depth;
    const SceneObject* object;
    const FlatQuad* quad;
    const Image* image;
};

// An inactive object hides its whole subtree, but one whose own position cannot be projected drops
// only its own components; its children are still visited.
void collect(const SceneObject& o, std::vector<Item>& out, const Camera3D& cam) {
    if (!o.activeSelf() || o.destroyRequested()) return;
    const Vec3 at = o.worldPosition();
    if (auto p = cam.project(at)) {
        for (auto& c : o.components()) {
            if (!c->enabled() || c->destroyRequested()) continue;
            if (auto* q = dynamic_cast<const FlatQuad*>(c.get()))
                out.push_back({q->onGround ? 1 : 0, q->onGround ? 0.f : at.z, p->depth, &o, q, nullptr});
            if (auto* i = dynamic_cast<const Image*>(c.get())) out.push_back({2, 0.f, p->depth, &o, nullptr, i});
        }
    }
    for (auto& ch : o.children()) collect(*ch, out, cam);
}

std::vector<Item> sortedItems(const SceneObject& root, const Camera3D& cam) {
    std::vector<Item> items;
    collect(root, items, cam);
    // Farther items come first so nearer ones paint over them. The sort is stable, so ties keep
    // tree order, parents before children and siblings in sequence, and do not flicker between
    // frames.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        if (a.height != b.height) return a.height < b.height;
        return a.depth > b.depth;
    });
    return items;
}

std::optional<Rect> spriteRect(const Image& img, const Camera3D& cam) {
    const Vec3 at = img.object().worldPosition();
    const Vec3 s = img.object().worldScale();
    auto p = cam.project(at);
    if (!p) return std::nullopt;
    // At 100 pixels per unit a 1×1.5 picture is 100×150; standing on (540, 960), its rectangle
    // starts at (490, 810).
    const float w = img.size.x * s.x * p->scale, h = img.size.y * s.y * p->scale;
    // Upright pictures stand on their point: the bottom edge touches it.
    return Rect{p->point.x - w / 2, p->point.y - h, w, h};
}

}  // namespace

void WorldSpace::draw(Canvas& canvas) {
    const Camera3D* cam = camera.get();
    if (!cam) return;
    for (const Item& it : sortedItems(object(), *cam)) {
        if (it.quad) {
            Vec3 c = it.object->worldPosition();
            if (it.quad->onGround) c.z = 0;
            const Vec3 s = it.object->worldScale();
            const float hx = it.quad->size.x * s.x / 2, hy = it.quad->size.y * s.y / 2;
            if (it.quad->round) {
                std::vector<Vec2> ring;
                for (int i = 0; i < 32; ++i) {
                    const float a = 2 * 3.14159265f * static_cast<float>(i) / 32;
                    if (auto p = cam->project({c.x + hx * std::cos(a), c.y + hy * std::sin(a), c.z})) ring.push_back(p->point);
                }
                // collect tested only the centre, so points of the rim can still fail to project.
                // An incomplete ring would fill a wrong shape, so the quad is left out.
                if (ring.size() == 32) canvas.fillPolygon(ring, it.quad->color);
                continue;
            }
            const Vec3 corners[4] = {{c.x - hx, c.y - hy, c.z}, {c.x + hx, c.y - hy, c.z},
                                     {c.x + hx, c.y + hy, c.z}, {c.x - hx, c.y + hy, c.z}};
            Vec2 pts[4];
            bool visible = true;
            for (int i = 0; i < 4; ++i) {
                auto p = cam->project(corners[i]);
                if (!p) {
                    visible = false;
                } else {
                    pts[i] = p->point;
                }
            }
            if (!visible) continue;
            canvas.fillPolygon(pts, it.quad->color);
            // Colour, picture and border go on in this order, each over the one before.
            if (it.quad->picture) canvas.drawPictureQuad(*it.quad->picture, pts, Color::white());
            if (it.quad->borderWidth > 0)
                for (int i = 0; i < 4; ++i) canvas.drawLine(pts[i], pts[(i + 1) % 4], it.quad->borderWidth, it.quad->border);
        } else if (it.image) {
            auto r = spriteRect(*it.image, *cam);
            if (!r) continue;
            if (it.image->picture) {
                canvas.drawPicture(*it.image->picture, *r, it.image->color);
            } else {
                // Without a picture, a disc as wide as the rectangle's shorter side stands in,
                // centred in it.
                canvas.fillCircle(r->center(), std::min(r->w, r->h) / 2, it.image->color);
            }
        }
    }
}

SceneObject* WorldSpace::hit(Vec2 p) const {
    const Camera3D* cam = camera.get();
    if (!cam) return nullptr;
    SceneObject* found = nullptr;
    SceneObject* nearest = nullptr;
    float nearestDistance = 0;
    // Drawing order: the last one drawn under the point is the one seen.
    for (const Item& it : sortedItems(object(), *cam)) {
        if (!it.image || !it.image->tapTarget) continue;
        auto r = spriteRect(*it.image, *cam);
        if (!r) continue;
        // Keeps overwriting, so the last match, painted on top, wins. Images without tapTarget
        // were skipped above and let taps through to those behind them.
        if (r->contains(p)) found = const_cast<SceneObject*>(it.object);
        // The enlarged square is only a fallback: once a drawn rectangle holds the point, no near
        // miss can replace it.
        if (found || minTapSize <= 0) continue;
        // Only sides below the minimum grow: with minTapSize 90, a 100×60 picture catches taps in
        // 100×90.
        const float w = std::max(r->w, minTapSize), h = std::max(r->h, minTapSize);
        const Vec2 c = r->center();
        const Rect wide{c.x - w / 2, c.y - h / 2, w, h};
        if (!wide.contains(p)) continue;
        const float d = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
        // Squared distances compare the same as real ones, without a root. On a tie the item drawn
        // earlier is kept.
        if (!nearest || d < nearestDistance) {
            nearest = const_cast<SceneObject*>(it.object);
            nearestDistance = d;
        }
    }
    return found ? found : nearest;
}

}  // namespace zelvo
