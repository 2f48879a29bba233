// Small value types shared by the runtime: vectors and colours. Header only.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelvo {

struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float k) const { return {x * k, y * k}; }
    // Compares floats exactly, so results reached by different arithmetic may be unequal in the
    // last bit.
    constexpr bool operator==(const Vec2&) const = default;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    // Leaving out z gives a point in the plane z = 0.
    constexpr Vec3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator*(float k) const { return {x * k, y * k, z * k}; }
    constexpr Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr bool operator==(const Vec3&) const = default;
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // `t` is not clamped: from x = 0 to x = 10, 0.25 gives 2.5, and 1.5 runs past `b` to 15.
    static Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
};

inline float distance(Vec3 a, Vec3 b) { return (a - b).length(); }

// Colour with components in 0..1, as the game's scene content writes them.
struct Color {
    // A colour left unset is opaque white, which changes nothing when used as a multiplying tint.
    float r = 1, g = 1, b = 1, a = 1;
    constexpr bool operator==(const Color&) const = default;
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    // The colour part is black, so raising only alpha gives black, not white.
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // Takes red from bits 16-23, green from 8-15 and blue from 0-7; higher bits are ignored, as
    // alpha is passed apart. 0xff8000 gives r = 1, g = 128/255 (about 0.502), b = 0.
    static constexpr Color rgb(std::uint32_t hex, float alpha = 1) {
        return {((hex >> 16) & 0xff) / 255.f, ((hex >> 8) & 0xff) / 255.f, (hex & 0xff) / 255.f, alpha};
    }
};

}  // namespace zelvo
