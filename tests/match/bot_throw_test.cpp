// A bot's throw drawn from the room's shared data: the same on every device, each shell count
// with its chance C(6,k)/64.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "rules/bot_throw.h"

namespace zelvo::test {
namespace {

int count(const std::array<int, 6>& shells) {
    int n = 0;
    for (int s : shells) n += s;
    return n;
}

TEST(BotThrow, EachShellCountKeepsItsChance) {
    const std::array<double, 7> ways{1, 6, 15, 20, 15, 6, 1};
    // Rooms with different texts, each over many throws; chi-square with 6 degrees of freedom stays
    // far below 22.5 (the 0.1 % tail) for a fair throw.
    for (std::string text : {"3,1,6,2;2.1,2.4,2.0", "1,1,1,1;2.5,2.5,2.5", ""}) {
        std::array<int, 7> seen{};
        const int throws = 64000;
        for (int c = 0; c < throws; ++c) ++seen[static_cast<std::size_t>(count(rules::botShells(text, c)))];
        double chi = 0;
        for (std::size_t k = 0; k < 7; ++k) {
            const double expected = throws * ways[k] / 64.0;
            chi += (seen[k] - expected) * (seen[k] - expected) / expected;
        }
        EXPECT_LT(chi, 22.5) << '"' << text << '"';
    }
}

TEST(BotThrow, EveryDeviceDrawsTheSameShellsAndRoomsDiffer) {
    const std::string room = "4,2,6,1,5;2.31,2.02,2.44,2.18,2.27";
    int differ = 0;
    for (int c = 0; c < 200; ++c) {
        EXPECT_EQ(rules::botShells(room, c), rules::botShells(std::string(room), c));
        if (rules::botShells(room, c) != rules::botShells(room + "0", c)) ++differ;
    }
    EXPECT_GT(differ, 150);
    // The lists stand for the text when it is not kept, alike on every device.
    const std::vector<int> values{4, 2, 6};
    const std::vector<float> delays{2.31f, 2.02f, 2.44f};
    EXPECT_EQ(rules::botShells(values, delays, 7), rules::botShells(values, delays, 7));
}

}  // namespace
}  // namespace zelvo::test
