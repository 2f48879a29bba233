// A whole move of the online board, start to landing, for a player of the rules that has no
// animation to wait for (the server's referee): which pawns may move with a throw, which one a
// bot (or a forced single move) takes, and the move itself with the turn flags it changes.
// The game's board controller makes the same calls, spread over the pawns' hops.
#pragma once

#include <optional>
#include <vector>

#include "rules/pawn_rules.h"
#include "rules/turns.h"

namespace zelvo::rules {

// The seat's pawns that may move with a throw of `steps`, in pawn order (each one's `MoveOne` is
// set as CheckIfCanMove sets it).
std::vector<PawnId> movablePawns(BoardModel& board, int seat, int steps);

// The pawn that moves without a tap: the only movable one; for a joint that is the only choice,
// the pawn of it that does not lead; otherwise, for a bot, the first of the best by GetMoveScore.
// Nothing when a person must choose (or nothing can move).
std::optional<PawnId> forcedOrBotChoice(const BoardModel& board, const std::vector<PawnId>& movable,
                                        int steps, bool bot);

// The steps a move event of pawn `p` carries after a throw of `steps`: 1 for a one-step move.
int sentSteps(const BoardModel& board, PawnId p, int steps);

// Makes the move of pawn `p` after a throw of `steps` (CheckIfCanMove must have allowed it) and
// lands it, its joint partner too; an entry or a one-step move earns another throw in `flags`.
Landing applyMove(BoardModel& board, PawnId p, int steps, TurnFlags& flags);

}  // namespace zelvo::rules
