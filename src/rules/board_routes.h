// The online board as the rules see it: the cross-and-circle board of the offline game for four
// seats. A ring of 68 squares round the cross (17 per arm: out along one column, across the tip,
// back along the other), a lane of eight squares per screen slot up the middle of its arm to its
// home by the centre, and each slot's route over them (index 0 its start square, 10 and 25 its
// further entry squares, the last six the stretch the home lock closes, ending on its home).
// Square ids: 0..67 the ring in the direction pawns travel, then eight per slot in slot order.
// Every slot's route is slot 0's turned a quarter, so a board built for any local seat plays the
// same as one built for seat 0.
#pragma once

#include <vector>

#include "config/game_types.h"
#include "rules/pawn_rules.h"

namespace zelvo::rules {

inline constexpr int kTrackSquares = 68;
inline constexpr int kArmSquares = kTrackSquares / 4;  // a quarter turn moves a ring id by this
inline constexpr int kHomeWay = 8;                      // a slot's own lane, its home included
inline constexpr int kRouteLength = 73;                 // 65 squares of the ring, then the lane
inline constexpr int kBoardSquares = kTrackSquares + 4 * kHomeWay;
// Slot 0's start square: the fourth square of its arm's outward column.
inline constexpr int kFirstStartSquare = 12;
static_assert(kHomeStretch <= kHomeWay, "the locked stretch lies within the slot's own lane");

// Safe squares: on every arm its tip and the fourth square from the tip on both columns, so every
// route's start square is one.
constexpr bool isSafeSquare(int id) {
    return id >= 0 && id < kTrackSquares && (id % kArmSquares == 4 || id % kArmSquares == 8 || id % kArmSquares == 12);
}
// Square ids of a screen slot's route (slot 0..3).
std::vector<int> routeOfSlot(int slot);

// The screen slot (0 bottom, then clockwise) of `seat` on the device whose own seat is
// `localSeat`: a rotation of the seat order, so every seat's route keeps its place relative to the
// others on every device (two seats face each other). -1 when there are no seats.
inline int boardSlotOfSeat(int seat, int localSeat, int seatCount) {
    if (seatCount <= 0) return -1;
    const int offset = ((seat - localSeat) % seatCount + seatCount) % seatCount;
    if (seatCount == 2) return offset * 2;
    return ((seat - localSeat) % 4 + 4) % 4;
}

// A fresh board of `seats` seats (every pawn in its start area), laid out as the device of seat
// 0 lays it out.
BoardModel newBoard(int seats, MyGameMode mode, bool needToKillOpponentToEnterHome);

}  // namespace zelvo::rules
