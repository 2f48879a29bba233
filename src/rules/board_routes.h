// The online board as the rules see it: a common track of 52 squares round the cross, a home
// stretch of six squares per screen slot, and each slot's route over them (index 0 its start
// square, 10 and 25 its further entry squares, the last six its home stretch ending on its home).
// Square ids: 0..51 the track, then six per slot in slot order. Every slot's route is slot 0's
// turned a quarter, so a board built for any local seat plays the same as one built for seat 0.
#pragma once

#include <vector>

#include "config/game_types.h"
#include "rules/pawn_rules.h"

namespace zelvo::rules {

inline constexpr int kTrackSquares = 52;
inline constexpr int kRouteLength = 57;  // 51 squares of the track, then 6 of the home stretch
inline constexpr int kBoardSquares = kTrackSquares + 4 * kHomeStretch;

// Safe squares: every route's start square, and a star eight squares on from it.
constexpr bool isSafeSquare(int id) {
    return id >= 0 && id < kTrackSquares && (id % 13 == 1 || id % 13 == 9);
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
