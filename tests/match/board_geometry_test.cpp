// The online board's geometry: four routes of the same shape round a shared track, and a seating
// that puts every seat's route in the same place relative to the others on every device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "scenes/game_board_layout.h"
#include "scenes/offline_board_scene.h"

namespace zelvo::test {
namespace {

TEST(GameBoardGeometry, FourRoutesOfOneShapeShareTheRing) {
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
        // Ring first, then the slot's own lane, which ends by the centre.
        for (int i = 0; i < kRouteLength; ++i) {
            const auto& s = g.squares[static_cast<std::size_t>(route[static_cast<std::size_t>(i)])];
            EXPECT_EQ(s.homeOfSlot, i < kRouteLength - rules::kHomeWay ? -1 : slot);
            // Turned by a quarter per slot: a quarter of the ring on from slot 0's square i.
            if (i < kRouteLength - rules::kHomeWay) {
                EXPECT_EQ(route[static_cast<std::size_t>(i)],
                          (g.routes[0][static_cast<std::size_t>(i)] + rules::kArmSquares * slot) % kTrackSquares);
            }
        }
        const auto& home = g.squares[static_cast<std::size_t>(route.back())];
        EXPECT_EQ(std::abs(home.col - 9) + std::abs(home.row - 9), 1.f) << "home beside the centre, slot " << slot;
        EXPECT_TRUE(g.squares[static_cast<std::size_t>(route[0])].safe);  // the start square
        EXPECT_FALSE(g.squares[static_cast<std::size_t>(route[10])].safe);
        // The start area lies in the quarter beside the start square.
        const auto& start = g.squares[static_cast<std::size_t>(route[0])];
        for (const Vec2& p : g.startPlaces[static_cast<std::size_t>(slot)]) {
            EXPECT_LT(std::max(std::abs(p.x - start.col), std::abs(p.y - start.row)), 5.f) << slot;
            EXPECT_TRUE(std::abs(p.x - 9) > 1.5f && std::abs(p.y - 9) > 1.5f) << "off the cross, slot " << slot;
        }
        homes.insert(route.back());
    }
    EXPECT_EQ(homes.size(), 4u);
    int safe = 0;
    for (const auto& s : g.squares) safe += s.safe;
    EXPECT_EQ(safe, 12);
}

// One board look: the online ring is the offline board's ring (seen in a mirror, so that pawns go
// round the way the turn passes), and every safe square of it is a safe cell there too.
TEST(GameBoardGeometry, TheRingIsTheOfflineBoardsRingWithItsSafeCells) {
    const auto& g = gameBoardGeometry();
    const auto& offline = offlineBoardLayout();
    for (int id = 0; id < kTrackSquares; ++id) {
        const auto& s = g.squares[static_cast<std::size_t>(id)];
        const auto& c = offline.cells[static_cast<std::size_t>(id)];
        EXPECT_EQ(s.col, static_cast<float>(kBoardGrid - 1 - c.col)) << id;
        EXPECT_EQ(s.row, static_cast<float>(c.row)) << id;
        if (s.safe) {
            EXPECT_TRUE(c.IsSideline) << id;
        }
    }
    // Slot 0 enters where the offline game's first player does, and turns home at its fork.
    const auto& route = g.routes[0];
    EXPECT_EQ(route[0], offline.storages[0].entries[0]);
    EXPECT_EQ(route[static_cast<std::size_t>(kRouteLength - rules::kHomeWay - 1)], offline.forks[0]);
    // Pawns go round clockwise on the screen (y down): from the bottom arm to the left one.
    const auto& first = g.squares[static_cast<std::size_t>(route[0])];
    const auto& later = g.squares[static_cast<std::size_t>(route[12])];
    EXPECT_LT(later.col, first.col);
    EXPECT_LT(later.row, first.row);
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
