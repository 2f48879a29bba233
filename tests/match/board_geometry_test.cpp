// The online board's geometry: four routes of the same shape round a shared track, and a seating
// that puts every seat's route in the same place relative to the others on every device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "scenes/game_board_layout.h"

namespace zelvo::test {
namespace {

TEST(GameBoardGeometry, FourRoutesOfOneShapeShareTheTrack) {
    const auto& g = gameBoardGeometry();
    std::set<int> homes;
    for (int slot = 0; slot < 4; ++slot) {
        const auto& route = g.routes[static_cast<std::size_t>(slot)];
        ASSERT_EQ(static_cast<int>(route.size()), kRouteLength);
        for (std::size_t i = 0; i + 1 < route.size(); ++i) {
            const auto& a = g.squares[static_cast<std::size_t>(route[i])];
            const auto& b = g.squares[static_cast<std::size_t>(route[i + 1])];
            // Neighbours, across a corner where an arm meets the next.
            EXPECT_EQ(std::max(std::abs(a.col - b.col), std::abs(a.row - b.row)), 1.f) << slot << " " << i;
        }
        // Track first, then the slot's own home stretch.
        for (int i = 0; i < kRouteLength; ++i) {
            const auto& s = g.squares[static_cast<std::size_t>(route[static_cast<std::size_t>(i)])];
            EXPECT_EQ(s.homeOfSlot, i < kRouteLength - 6 ? -1 : slot);
            // Turned by a quarter per slot: slot 0's square i is 13 track squares on from slot 1's.
            if (i < kRouteLength - 6) {
                EXPECT_EQ(route[static_cast<std::size_t>(i)],
                          (g.routes[0][static_cast<std::size_t>(i)] + 13 * slot) % kTrackSquares);
            }
        }
        EXPECT_TRUE(g.squares[static_cast<std::size_t>(route[0])].safe);  // the start square
        EXPECT_FALSE(g.squares[static_cast<std::size_t>(route[10])].safe);
        homes.insert(route.back());
    }
    EXPECT_EQ(homes.size(), 4u);
    int safe = 0;
    for (const auto& s : g.squares) safe += s.safe;
    EXPECT_EQ(safe, 8);
}

TEST(GameBoardGeometry, EverySeatKeepsItsPlaceRelativeToTheOthersOnEveryDevice) {
    for (int seats = 2; seats <= 4; ++seats) {
        for (int a = 0; a < seats; ++a)
            for (int b = 0; b < seats; ++b) {
                std::set<int> offsets;
                std::set<int> used;
                for (int local = 0; local < seats; ++local) {
                    offsets.insert((boardSlotOfSeat(b, local, seats) - boardSlotOfSeat(a, local, seats) + 4) %
                                   4);
                    EXPECT_EQ(boardSlotOfSeat(local, local, seats), 0);
                }
                EXPECT_EQ(offsets.size(), 1u) << seats << " seats, " << a << " and " << b;
            }
        EXPECT_EQ(boardSlotOfSeat(1, 0, 2), 2);  // two seats face each other
    }
}

}  // namespace
}  // namespace zelvo::test
