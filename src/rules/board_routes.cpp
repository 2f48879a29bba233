/*
 * Builds each seat's route by turning slot 0's path, and sets up a fresh board whose squares and
 * seats share those ids.
 */
#include "rules/board_routes.h"

namespace zelvo::rules {

std::vector<int> routeOfSlot(int slot) {
    std::vector<int> route;
    if (slot < 0 || slot > 3) return route;
    // Round the ring to the tip of the slot's own arm, then up its lane.
    for (int i = 0; i < kRouteLength - kHomeWay; ++i)
        route.push_back((kFirstStartSquare + i + kArmSquares * slot) % kTrackSquares);
    // Slot 1 starts at 29, wraps after 67, leaves the ring at 25 and takes lane squares 76 to 83.
    for (int j = 0; j < kHomeWay; ++j) route.push_back(kTrackSquares + kHomeWay * slot + j);
    return route;
}

BoardModel newBoard(int seats, MyGameMode mode, bool needToKillOpponentToEnterHome) {
    BoardModel board;
    board.mode = mode;
    board.needToKillOpponentToEnterHome = needToKillOpponentToEnterHome;
    board.squares.resize(kBoardSquares);
    for (int id = 0; id < kBoardSquares; ++id)
        board.squares[static_cast<std::size_t>(id)].safe = isSafeSquare(id);
    board.seats.resize(static_cast<std::size_t>(seats > 0 ? seats : 0));
    // Two seats get slots 0 and 2, facing each other.
    for (int s = 0; s < seats; ++s) board.seat(s).route = routeOfSlot(boardSlotOfSeat(s, 0, seats));
    return board;
}

}  // namespace zelvo::rules
