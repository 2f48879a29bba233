// What the store sells, shared by the game and the server (which alone prices and pays it):
// the real-money gem packs by product id, the coin packs bought with gems, and the coin prices of
// the quick-chat phrase packs and emoji packs (StaticStrings::chatPrices, emojisPrices).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "config/static_strings.h"

namespace zelvo::shop {

struct GemPack {
    std::string_view productId;
    int gems;
};
// In the order of the store's gem buttons 1 to 7.
inline constexpr std::array<GemPack, 7> kGemPacks = {{{"pool_14_gems", 14},
                                                      {"pool_50_gems", 50},
                                                      {"pool_150_gems", 150},
                                                      {"pool_250_gems", 250},
                                                      {"pool_500_gems", 500},
                                                      {"pool_1000_gems", 1000},
                                                      {"pool_1500_gems", 1500}}};

struct CoinPack {
    int index;  // the store button's index, 11 to 18
    int gems;   // its price
    int coins;  // what it grants
};
inline constexpr std::array<CoinPack, 8> kCoinPacks = {{{11, 5, 1000},
                                                        {12, 10, 5000},
                                                        {13, 15, 10000},
                                                        {14, 25, 50000},
                                                        {15, 50, 100000},
                                                        {16, 100, 500000},
                                                        {17, 250, 1000000},
                                                        {18, 500, 5000000}}};

inline std::optional<GemPack> gemPackOf(std::string_view productId) {
    for (const auto& p : kGemPacks)
        if (p.productId == productId) return p;
    return std::nullopt;
}
inline std::optional<CoinPack> coinPackOf(int index) {
    for (const auto& p : kCoinPacks)
        if (p.index == index) return p;
    return std::nullopt;
}

// The two kinds of packs bought with coins, and the record entry listing those owned.
enum class PackKind { Chat, Emoji };
inline constexpr const char* ownedListKey(PackKind k) { return k == PackKind::Chat ? "Chats" : "Emoji"; }
// The coin price of pack `index` (chat pack i, or emoji shop row i), or nullopt for no such pack.
inline std::optional<int> packPrice(PackKind k, int index) {
    if (index < 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(index);
    if (k == PackKind::Chat) {
        if (i >= StaticStrings::chatPrices.size()) return std::nullopt;
        return StaticStrings::chatPrices[i];
    }
    if (i >= StaticStrings::emojisPrices.size()) return std::nullopt;
    return StaticStrings::emojisPrices[i];
}
// Whether an owned list holds pack `index`: the decimal index between two apostrophes, so 1 never
// matches 11.
inline bool listOwns(std::string_view list, int index) {
    const std::string needle = "'" + std::to_string(index) + "'";
    return list.find(needle) != std::string_view::npos;
}

}  // namespace zelvo::shop
