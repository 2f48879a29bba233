/*
 * Plays one move from choice to landing on top of the pawn rules. movablePawns tests each pawn of
 * the seat, forcedOrBotChoice picks from that list, and applyMove starts the chosen pawn and lands
 * it. The pawn's MoveOne flag links the steps: the test writes it, the choice, sentSteps and
 * applyMove read it, and applyMove clears it. So sentSteps has to be asked after the test and
 * before applyMove.
 */
#include "rules/moves.h"

namespace zelvo::rules {

std::vector<PawnId> movablePawns(BoardModel& board, int seat, int steps) {
    std::vector<PawnId> out;
    if (seat < 0 || seat >= static_cast<int>(board.seats.size())) return out;
    for (int i = 0; i < kPawnsPerSeat; ++i)
        if (CheckIfCanMove(board, {seat, i}, steps)) out.push_back({seat, i});
    return out;
}

std::optional<PawnId> forcedOrBotChoice(const BoardModel& board, const std::vector<PawnId>& movable,
                                        int steps, bool bot) {
    if (movable.empty()) return std::nullopt;
    if (movable.size() == 1) return movable.front();
    if (movable.size() == 2 && inJoint(board, movable.back())) {
        std::optional<PawnId> led;  // the last that does not lead
        for (PawnId p : movable)
            if (!board.pawn(p).mainInJoint) led = p;
        return led ? *led : movable.back();
    }
    if (!bot) return std::nullopt;
    std::optional<PawnId> chosen;
    int best = 0;
    for (PawnId p : movable) {
        const int score = GetMoveScore(board, p, board.pawn(p).MoveOne ? 1 : steps);
        // Testing `chosen` lets the first pawn in even with a negative score, which best = 0 alone
        // would refuse. The strict comparison keeps the earlier pawn on a tie: scores -100, 0, 0
        // pick the second pawn.
        if (!chosen || score > best) {
            chosen = p;
            best = score;
        }
    }
    return chosen;
}

int sentSteps(const BoardModel& board, PawnId p, int steps) {
    return board.exists(p) && board.pawn(p).MoveOne ? 1 : steps;
}

Landing applyMove(BoardModel& board, PawnId p, int steps, TurnFlags& flags) {
    Landing landing;
    if (!board.exists(p)) return landing;
    const bool joint = inJoint(board, p);
    const PawnId partner = partnerOf(board, p);
    // A joint shares the throw: 6 moves both pawns 3 squares. canMove refuses odd throws for
    // joints, so nothing is lost in the division.
    const int each = joint ? steps / 2 : steps;
    PawnState& me = board.pawn(p);
    if (me.isOnBoard) {
        if (joint) beginSteps(board, partner, each);
        if (me.MoveOne) {
            beginSteps(board, p, 1);
            afterEntryOrStep(flags);
        } else {
            beginSteps(board, p, each);
        }
    } else {
        afterEntryOrStep(flags);
        beginEntry(board, p, each);
    }
    board.pawn(p).MoveOne = false;
    board.pawn(p).isOnBoard = true;
    // The partner set off first, so it arrives first.
    if (joint) {
        landing = arrive(board, partner);
        if (landing.landed) return landing;
    }
    return arrive(board, p);
}

}  // namespace zelvo::rules
