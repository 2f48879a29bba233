// Turn order, extra throws, places and prizes of an online match, as pure functions over plain
// values. The game's match controller and the server's referee call these alike.
//
//   nextActiveSeat  — whose turn follows a seat's
//   afterThrow      — what a throw earns: another throw, the "khal" move, or the end of the turn
//   afterMove       — how a turn goes on once a move has landed
//   prizesForSeats  — the coins of first and second place for a table of n seats
//   placesOf        — the final places from the finishing order and the seats still playing
#pragma once

#include <vector>

#include "config/game_types.h"

namespace zelvo::rules {

// Extra throws in a row that end a turn without a move.
inline constexpr int kMaxThrowsInRow = 20;

// The next seat after `from` (wrapping from the last seat to seat 0) whose `active` flag is set;
// `from` itself when no other seat is active, -1 when there are no seats.
int nextActiveSeat(const std::vector<bool>& active, int from);

// The bonus flags of a turn, as the board keeps them between a throw and the move that follows.
struct TurnFlags {
    bool nextShotPossible = false;  // another throw after this move
    bool khal = false;              // the automatic one-step "khal" move after this move
    int sixStepsCount = 0;          // extra throws granted in a row in this turn
};

// Applies a throw of `steps` to the flags. Returns false when this throw ends the turn at once
// (the twentieth extra throw in a row), with no move.
bool afterThrow(TurnFlags& flags, int steps);

// What comes after a move has landed.
enum class NextStep { Throw, Khal, EndTurn };
NextStep afterMove(const TurnFlags& flags);

// A move that enters a pawn or replaces a blocked 10 or 25 by one step earns another throw.
void afterEntryOrStep(TurnFlags& flags);

struct Prizes {
    int first = 0;
    int second = 0;
};
// 2 seats: 2 × fee and nothing; 3: 2 × fee and fee; 4: 3 × fee and fee; otherwise fee and nothing.
Prizes prizesForSeats(int seats, int fee);

// The places of a match: the seats in `finished` (finishing order) first, then the seats in
// `stillPlaying` (seat order) after them, then the seats in `left` (in the order they left).
// Each seat appears once, at its first mention. Index = place - 1.
std::vector<int> placesOf(const std::vector<int>& finished, const std::vector<int>& stillPlaying,
                          const std::vector<int>& left);

// Modes in which a seat's home stays locked until it has sent an opponent's pawn home.
constexpr bool homeLockedUntilFirstHit(MyGameMode mode) {
    return mode == MyGameMode::Quick || mode == MyGameMode::Master;
}

// The prize of a place (1-based) at a table of `seats` seats.
int prizeForPlace(int place, int seats, int fee);

}  // namespace zelvo::rules
