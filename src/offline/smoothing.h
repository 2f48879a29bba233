// Critically damped spring smoothing on the virtual clock: moves a point toward a target so that
// it arrives in about `smoothTime` seconds without overshooting. The step is the exact solution
// of the spring over `dt`, so it stays stable for any frame length.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/math.h"

namespace zelvo::offline {

inline Vec3 smoothDampStep(Vec3 current, Vec3 target, Vec3& velocity, float smoothTime, float dt) {
    if (dt <= 0) return current;
    const float omega = 2.f / std::max(smoothTime, 1e-4f);
    const Vec3 offset = current - target;
    const Vec3 drive = velocity + offset * omega;
    const float decay = std::exp(-omega * dt);
    velocity = (velocity - drive * (omega * dt)) * decay;
    return target + (offset + drive * dt) * decay;
}

}  // namespace zelvo::offline
