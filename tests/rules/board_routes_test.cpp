#include "rules/board_routes.h"

#include <set>

#include <gtest/gtest.h>

namespace zelvo::rules {
namespace {

TEST(NewBoard, SeatRoutesAreTurnsOfEachOtherAndShareOnlyTheTrack) {
    for (int seats : {2, 3, 4}) {
        const BoardModel b = newBoard(seats, MyGameMode::Classic, false);
        ASSERT_EQ(static_cast<int>(b.seats.size()), seats);
        ASSERT_EQ(static_cast<int>(b.squares.size()), kBoardSquares);
        std::set<int> homes;
        for (int s = 0; s < seats; ++s) {
            const auto& r = b.seat(s).route;
            ASSERT_EQ(static_cast<int>(r.size()), kRouteLength);
            EXPECT_TRUE(b.squares[static_cast<std::size_t>(r[0])].safe) << "start square of seat " << s;
            for (int i = kRouteLength - kHomeWay; i < kRouteLength; ++i)
                EXPECT_TRUE(homes.insert(r[static_cast<std::size_t>(i)]).second) << "a lane shared";
            for (const auto& p : b.seat(s).pawns) EXPECT_FALSE(p.isOnBoard);
        }
        // Two seats face each other: the second seat's start is half the ring on.
        if (seats == 2) {
            EXPECT_EQ(b.seat(1).route[0], (b.seat(0).route[0] + kTrackSquares / 2) % kTrackSquares);
        }
    }
}

TEST(NewBoard, AMoveFromEveryDevicesLayoutLandsAlike) {
    // A board laid out for local seat 1 is a rotation of the one for seat 0: the same pawn moved
    // the same steps ends on the same route index with the same hit.
    BoardModel a = newBoard(4, MyGameMode::Classic, false);
    BoardModel b = newBoard(4, MyGameMode::Classic, false);
    for (int s = 0; s < 4; ++s) b.seat(s).route = routeOfSlot(boardSlotOfSeat(s, 1, 4));
    for (BoardModel* m : {&a, &b}) {
        beginEntry(*m, {0, 0}, 10);
        arrive(*m, {0, 0});
        beginEntry(*m, {1, 0}, 6);
        arrive(*m, {1, 0});
        beginSteps(*m, {0, 0}, 4);
        arrive(*m, {0, 0});
    }
    EXPECT_EQ(positionsOf(a), positionsOf(b));
}

}  // namespace
}  // namespace zelvo::rules
