#include "rules/bot_throw.h"

#include <cstring>
#include <string>

namespace zelvo::rules {

std::uint64_t hashText(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::array<int, 6> botShells(std::string_view botMovesText, long long counter) {
    // The counter goes through the mix on its own first, so neighbouring counters of one room
    // differ in every bit before they meet the room's hash.
    std::uint64_t bits = mix64(hashText(botMovesText) ^ mix64(static_cast<std::uint64_t>(counter)));
    std::array<int, 6> shells{};
    for (int i = 0; i < 6; ++i)
        shells[static_cast<std::size_t>(i)] = static_cast<int>((bits >> (i * 7)) & 1u);
    return shells;
}

std::array<int, 6> botShells(const std::vector<int>& diceValues, const std::vector<float>& delays,
                             long long counter) {
    std::string text;
    for (int v : diceValues) text += std::to_string(v) + ",";
    text += ";";
    // Delays as their bit patterns: no locale, no rounding.
    for (float d : delays) {
        unsigned int bits = 0;
        static_assert(sizeof bits == sizeof d);
        std::memcpy(&bits, &d, sizeof bits);
        text += std::to_string(bits) + ",";
    }
    return botShells(text, counter);
}

}  // namespace zelvo::rules
