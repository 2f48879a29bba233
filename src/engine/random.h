// The per-device random source, seeded, with the game's range rules:
// integer ranges exclude their upper end, decimal ranges include both ends.
// Rules that must replay identically on every device take a `Random&` as a parameter.
#pragma once

#include <cstdint>
#include <random>

namespace zelvo {

class Random {
public:
    explicit Random(std::uint64_t seed = 0x5eed) : gen_(seed) {}
    void reseed(std::uint64_t seed) { gen_.seed(seed); }

    // An integer in [min, max); min when the range is empty.
    int range(int min, int max) {
        if (max <= min) return min;
        std::uniform_int_distribution<long long> d(min, static_cast<long long>(max) - 1);
        return static_cast<int>(d(gen_));
    }
    // A decimal in [min, max], both ends included; min when max < min.
    float range(float min, float max) {
        if (max <= min) return min;
        return min + (max - min) * value();
    }
    // A decimal in [0, 1], both ends included.
    float value() {
        constexpr std::uint64_t steps = 1u << 24;
        return static_cast<float>(gen_() % (steps + 1)) / static_cast<float>(steps);
    }
    std::uint64_t next() { return gen_(); }

private:
    std::mt19937_64 gen_;
};

}  // namespace zelvo
