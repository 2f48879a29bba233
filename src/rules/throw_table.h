// The cowrie throw's table: the count of shells mouth up (0..6) picks a move value, an entry value
// (offline board) and the traditional name; which move values earn another throw or the one-step
// "khal" move. Pure data and functions; the shells themselves are drawn by whoever holds the
// random source (the offline device, or the server for an online match).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zelvo::rules {

inline constexpr int kShellCount = 6;
// The steps of the one-step "khal" move, as a throw event carries them.
inline constexpr int kKhalSteps = 1;

struct ThrowValues {
    int moveValue;          // cells a stone advances
    int entryValue;         // 1: first entry cell, 2: second entry cell, anything else: no entry
    std::string_view name;  // Arabic, logical order
};

// The table, indexed by the count of shells mouth up. nullopt outside 0..6.
std::optional<ThrowValues> throwValuesFor(int shellsUp);

// The count of shells mouth up of six shells (1 mouth up, 0 down).
int shellsUp(const std::array<int, kShellCount>& shells);

// Move values that earn the one-step "khal" move (and let a stone enter).
constexpr bool isKhalValue(int moveValue) {
    return moveValue == 10 || moveValue == 25;
}
// Move values that earn another throw.
constexpr bool isThrowAgainValue(int moveValue) {
    return moveValue == 6 || moveValue == 12;
}

// The shell count a throw of `steps` is labelled with: 1 (the khal move) → 7, 6 → 0, 10 → 1,
// 2 → 2, 3 → 3, 4 → 4, 25 → 5, 12 → 6; nothing for any other value.
std::optional<int> shellCountForSteps(int steps);

}  // namespace zelvo::rules
