#include "rules/board_routes.h"

namespace zelvo::rules {

std::vector<int> routeOfSlot(int slot) {
    std::vector<int> route;
    if (slot < 0 || slot > 3) return route;
    for (int i = 0; i < kRouteLength - kHomeStretch; ++i)
        route.push_back((1 + i + 13 * slot) % kTrackSquares);
    for (int j = 0; j < kHomeStretch; ++j) route.push_back(kTrackSquares + kHomeStretch * slot + j);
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
    for (int s = 0; s < seats; ++s) board.seat(s).route = routeOfSlot(boardSlotOfSeat(s, 0, seats));
    return board;
}

}  // namespace zelvo::rules
