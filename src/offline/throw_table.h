// The cowrie throw: six shells fall mouth up or down; the count of shells mouth up (0..6) picks a
// move value, an entry value and the traditional name shown to the player. Pure rules; the
// random source is a parameter so every device can replay the same throw.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zelvo {

class Random;

namespace offline {

inline constexpr int kShellCount = 6;

struct ThrowValues {
    int moveValue;          // cells a stone advances
    int entryValue;         // 1: first entry cell, 2: second entry cell, anything else: no entry
    std::string_view name;  // Arabic, logical order
};

// The table, indexed by the count of shells mouth up. nullopt outside 0..6.
std::optional<ThrowValues> throwValuesFor(int shellsUp);

// Move values that earn the one-step "khal" move (and let a stone enter).
constexpr bool isKhalValue(int moveValue) {
    return moveValue == 10 || moveValue == 25;
}
// Move values that earn another throw.
constexpr bool isThrowAgainValue(int moveValue) {
    return moveValue == 6 || moveValue == 12;
}

// One shell: 1 mouth up, 0 mouth down, with equal chance.
int throwShell(Random& random);

// Six shells in order; the count is their sum.
std::array<int, kShellCount> throwShells(Random& random);

}  // namespace offline
}  // namespace zelvo
