// A bot's throw that every device of the room draws alike. Every device plays the bot seats
// itself, so the six shells come from what the room shares: its bot moves text and the board's
// bot counter, which advances the same way everywhere. Each shell is one bit of a 64-bit mix of
// the two, so each count k of shells mouth up keeps its chance C(6,k)/64.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvo::rules {

// 64-bit FNV-1a of the text.
std::uint64_t hashText(std::string_view text);
// The splitmix64 finaliser.
std::uint64_t mix64(std::uint64_t x);

// The six shells (1 mouth up) of a bot's throw number `counter` in a room whose bot moves text
// is `botMovesText`.
std::array<int, 6> botShells(std::string_view botMovesText, long long counter);
// The same, for a room whose text is not kept: its two lists written out stand for the text.
std::array<int, 6> botShells(const std::vector<int>& diceValues, const std::vector<float>& delays,
                             long long counter);

}  // namespace zelvo::rules
