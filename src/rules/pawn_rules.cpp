/*
 * Decides whether a pawn may move and carries the move out on the board model. A move has two
 * halves: beginSteps or beginEntry sets the new position and marks the pawn moving, then arrive
 * puts it on its square's list and applies hits, joints and going home. Between the halves the
 * pawn stands on no list. The position on the route and the square lists describe the same thing
 * twice, so a change to one must keep the other in step. CheckIfCanMove also writes MoveOne, so
 * asking is not free of side effects.
 */
#include "rules/pawn_rules.h"

#include <algorithm>

namespace zelvo::rules {

namespace {

SquareState* squareAt(BoardModel& board, int seat, int index) {
    int id = squareOnRoute(board, seat, index);
    return id < 0 ? nullptr : &board.squares[static_cast<std::size_t>(id)];
}
const SquareState* squareAt(const BoardModel& board, int seat, int index) {
    int id = squareOnRoute(board, seat, index);
    return id < 0 ? nullptr : &board.squares[static_cast<std::size_t>(id)];
}

void takeOff(BoardModel& board, PawnId p) {
    // The square is found through currentPosition, so this must run before the position changes. A
    // pawn in the start area has position -1, finds no square and is left alone.
    if (auto* sq = squareAt(board, p.seat, board.pawn(p).currentPosition)) std::erase(sq->pawns, p);
}

// Two or more pawns whose longest-standing one is in a joint: the square holds a joint.
bool holdsJoint(const BoardModel& board, const SquareState& sq, std::size_t atLeast) {
    return sq.pawns.size() >= atLeast && inJoint(board, sq.pawns.front());
}

}  // namespace

std::vector<SeatPositions> positionsOf(const BoardModel& board) {
    std::vector<SeatPositions> out;
    for (const auto& seat : board.seats) {
        SeatPositions s{};
        for (std::size_t i = 0; i < seat.pawns.size(); ++i)
            s[i] = {seat.pawns[i].isOnBoard ? seat.pawns[i].currentPosition : -1, seat.pawns[i].itsOut};
        out.push_back(s);
    }
    return out;
}

int squareOnRoute(const BoardModel& board, int seat, int index) {
    if (seat < 0 || seat >= static_cast<int>(board.seats.size())) return -1;
    const auto& route = board.seat(seat).route;
    if (index < 0 || index >= static_cast<int>(route.size())) return -1;
    int id = route[static_cast<std::size_t>(index)];
    return id >= 0 && id < static_cast<int>(board.squares.size()) ? id : -1;
}

int lastIndex(const BoardModel& board, int seat) {
    return static_cast<int>(board.seat(seat).route.size()) - 1;
}

bool inJoint(const BoardModel& board, PawnId p) {
    return board.exists(p) && board.pawn(p).jointPartner >= 0;
}

PawnId partnerOf(const BoardModel& board, PawnId p) {
    return inJoint(board, p) ? PawnId{p.seat, board.pawn(p).jointPartner} : p;
}

bool isStepsValue(int steps) {
    switch (steps) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 10:
        case 12:
        case 25:
            return true;
        default:
            return false;
    }
}

int pawnsToFinish(MyGameMode mode) {
    return mode == MyGameMode::Quick ? 1 : kPawnsPerSeat;
}

namespace {
bool canMove(BoardModel& board, PawnId p, int s, bool homeLock);

// Whether the closed home stretch leaves the seat no move at all, whatever it throws, while an
// open one would not: then no hit can ever come (every pawn waits at or inside the closed
// stretch, in joints that may not take single steps), and the lock would end the game for good.
bool lockTrapsSeat(BoardModel& board, int seat) {
    static constexpr int kThrows[] = {6, 10, 2, 3, 4, 25, 12};
    bool freeMove = false;
    for (int pawn = 0; pawn < kPawnsPerSeat; ++pawn) {
        PawnState& st = board.pawn({seat, pawn});
        // canMove overwrites MoveOne on each trial. The value is saved here and put back on both
        // ways out, so probing other throws leaves no trace on the seat's pawns.
        const bool moveOne = st.MoveOne;
        for (int t : kThrows) {
            if (canMove(board, {seat, pawn}, t, true)) {
                st.MoveOne = moveOne;
                return false;
            }
            freeMove = freeMove || canMove(board, {seat, pawn}, t, false);
        }
        st.MoveOne = moveOne;
    }
    return freeMove;
}
}  // namespace

bool CheckIfCanMove(BoardModel& board, PawnId p, int s) {
    if (!board.exists(p)) return false;
    const bool lock = board.needToKillOpponentToEnterHome && !board.seat(p.seat).canEnterHome;
    if (!canMove(board, p, s, lock)) {
        if (!lock || !lockTrapsSeat(board, p.seat)) return false;
        // The trial is repeated with the lock off because the failed one left MoveOne false; this
        // call sets the flag that belongs to the answer given.
        return canMove(board, p, s, false);
    }
    return true;
}

namespace {
bool canMove(BoardModel& board, PawnId p, int s, bool homeLock) {
    if (!board.exists(p)) return false;
    PawnState& me = board.pawn(p);
    me.MoveOne = false;
    const int cur = me.currentPosition;
    const int last = lastIndex(board, p.seat);
    // A blocked 10 or 25 may move one square instead; never off the end of the route.
    auto blocked = [&] {
        // `s` is captured by reference, so for a joint this sees the halved value: a 10 has become
        // 5 and no longer matches. With 25 refused earlier as odd, a joint gets no one-step move.
        if ((s == 10 || s == 25) && cur + 1 <= last) {
            me.MoveOne = true;
            return true;
        }
        return false;
    };

    if (!me.isOnBoard) {
        if (s != 1 && s != 10 && s != 25) return false;
        // A throw of 1 enters on index 0, while 10 and 25 enter on the index of the same number.
        // The pawn that has stood there longest decides: an opponent at the front bars the entry,
        // an own pawn does not.
        const SquareState* entry = squareAt(board, p.seat, s == 1 ? 0 : s);
        if (!entry) return false;
        return entry->pawns.empty() || entry->pawns.front().seat == p.seat;
    }
    if (me.itsOut) return false;
    const bool joint = inJoint(board, p);
    if (joint) {
        if (s % 2 != 0) return false;
        s /= 2;
    }
    const int t = cur + s;
    // Exactly two pawns with a joint at the front bar a single pawn, whichever seat owns them.
    // Another joint may land there only when the standing one belongs to an opponent.
    if (const SquareState* target = squareAt(board, p.seat, t);
        target && target->pawns.size() == 2 && inJoint(board, target->pawns.front())) {
        if (!joint) return blocked();
        return target->pawns.front().seat != p.seat;
    }
    // The scan starts one past the pawn, so its own joint does not count, and it includes the
    // target. From 10 with a 6 it looks at 11 to 16. A joint of any seat on the way blocks, and
    // the cap at `last` keeps the scan on the route.
    for (int i = cur + 1; i <= std::min(t, last); ++i)
        if (const SquareState* passed = squareAt(board, p.seat, i); passed && holdsJoint(board, *passed, 2))
            return blocked();
    if (cur >= last || t > last) return blocked();
    // With a last index of 20 the limit is 20 + 1 - 6 = 15, so targets 15 to 20 are closed. Only
    // the target counts, so a pawn already inside the stretch is held as well.
    if (t >= last + 1 - kHomeStretch && homeLock) return blocked();
    const SquareState* target = squareAt(board, p.seat, t);
    if (!target) return false;
    if (target->safe) {
        bool opponent = std::any_of(target->pawns.begin(), target->pawns.end(),
                                    [&](PawnId o) { return o.seat != p.seat; });
        return opponent ? blocked() : true;
    }
    return true;
}

}  // namespace

// The first matching rule wins, so the order of the tests is part of the ranking. A step from an
// open square to a safe one scores 400 even if an own pawn stands there, because the 700 for
// joining is tested later. In Quick, once the seat has its hit, each pawn in play scores 500 and
// so beats an entry at 300.
int GetMoveScore(const BoardModel& board, PawnId p, int s) {
    if (!board.exists(p)) return 0;
    const PawnState& me = board.pawn(p);
    if (!me.isOnBoard && (s == 1 || s == 10 || s == 25)) return 300;
    if (!me.isOnBoard || me.itsOut) return 0;
    if (board.mode == MyGameMode::Quick && board.seat(p.seat).canEnterHome) return 500;
    if (inJoint(board, p)) s /= 2;
    const int cur = me.currentPosition;
    const int t = cur + s;
    if (t == lastIndex(board, p.seat)) return 1000;
    const SquareState* here = squareAt(board, p.seat, cur);
    const SquareState* target = squareAt(board, p.seat, t);
    if (!here || !target) return 0;
    if (!here->safe && target->safe) return 400;
    bool own = false, other = false;
    for (PawnId o : target->pawns) (o.seat == p.seat ? own : other) = true;
    if (own) return 700;
    if (other) return 500;
    if (target->pawns.empty() && here->safe) return -100;
    return 0;
}

void beginSteps(BoardModel& board, PawnId p, int n) {
    if (!board.exists(p)) return;
    takeOff(board, p);
    PawnState& me = board.pawn(p);
    // An overshoot stops on the last square. The inner max keeps the upper bound at 0 for an empty
    // route, since std::clamp needs its bounds in order.
    me.currentPosition = std::clamp(me.currentPosition + n, 0, std::max(0, lastIndex(board, p.seat)));
    me.moving = true;
}

void beginEntry(BoardModel& board, PawnId p, int steps) {
    if (!board.exists(p)) return;
    PawnState& me = board.pawn(p);
    // Nothing is taken off a square here, because a pawn in the start area is on no list. A throw
    // other than 10 or 25 enters on index 0, and a short route caps the entry at its last index.
    me.currentPosition = std::min(steps == 25   ? 25
                                  : steps == 10 ? 10
                                                : 0,
                                  std::max(0, lastIndex(board, p.seat)));
    me.pawnIsProticted = steps == 25;
    me.isOnBoard = true;
    me.moving = true;
}

Landing arrive(BoardModel& board, PawnId p) {
    Landing result;
    if (!board.exists(p)) return result;
    PawnState& me = board.pawn(p);
    me.moving = false;
    // The protection of an entry on 25 and the one-step mark last until the move arrives.
    me.pawnIsProticted = false;
    me.MoveOne = false;
    SquareState* q = squareAt(board, p.seat, me.currentPosition);
    if (!q) return result;
    // The search keeps a repeated arrival from listing the pawn twice. Adding at the back keeps
    // the arrival order that the joint tests rely on when they read the front.
    if (std::find(q->pawns.begin(), q->pawns.end(), p) == q->pawns.end()) q->pawns.push_back(p);

    PawnId lead = p;
    if (inJoint(board, p)) {
        PawnId partner = partnerOf(board, p);
        // The first pawn of a joint to arrive only joins the list and reports that it waits. The
        // second finds its partner no longer moving and does the landing for both, with the main
        // pawn as lead.
        if (board.pawn(partner).moving) {
            result.waitingForPartner = true;
            return result;
        }
        if (!me.mainInJoint) lead = partner;
    }
    result.landed = true;
    result.lead = lead;
    SeatState& seat = board.seat(lead.seat);
    PawnState& main = board.pawn(lead);

    // Home is the end of the race, not a square to meet on: pawns that arrive there go out of
    // play and leave the square, so home never forms a joint and never bars the seat's own
    // last pawns (a joint of finished pawns there would block them for ever).
    const bool home = main.currentPosition == lastIndex(board, lead.seat);
    if (home) {
        // Nothing to land on.
    } else if (q->safe) {
        result.safeSquare = true;
        if (inJoint(board, lead)) {
            PawnState& other = board.pawn(partnerOf(board, lead));
            main.jointPartner = other.jointPartner = -1;
            main.mainInJoint = other.mainInJoint = false;
            result.jointSplit = true;
        }
    } else {
        // The walk uses a copy because sendHome erases from the live list. The search in that list
        // then skips a pawn already gone as the partner of one sent home before it. The newest
        // arrival is looked at first.
        const std::vector<PawnId> others = q->pawns;
        for (auto it = others.rbegin(); it != others.rend(); ++it) {
            const PawnId o = *it;
            if (o == lead || std::find(q->pawns.begin(), q->pawns.end(), o) == q->pawns.end()) continue;
            if (o.seat == lead.seat) {
                // A joint is two pawns: a third pawn of the seat on the square stays single.
                if (board.mode == MyGameMode::Master && !inJoint(board, lead) && !inJoint(board, o)) {
                    // The links must be set on both pawns, as partnerOf reads only one side. The
                    // arriving pawn leads. From here on inJoint(lead) is true, so a further own
                    // pawn on the square stays single.
                    main.jointPartner = o.pawn;
                    main.mainInJoint = true;
                    board.pawn(o).jointPartner = lead.pawn;
                    board.pawn(o).mainInJoint = false;
                    result.jointFormed = true;
                }
                continue;
            }
            if (board.pawn(o).pawnIsProticted) continue;
            // The count comes from the live list. Outside Master an opponent is hit only when it
            // stands alone: with two pawns of seat 1 and one of seat 2, only seat 2's goes home.
            auto ofSeat =
                std::count_if(q->pawns.begin(), q->pawns.end(), [&](PawnId x) { return x.seat == o.seat; });
            if (ofSeat == 1 || board.mode == MyGameMode::Master) {
                if (!seat.canEnterHome) result.firstHit = true;
                seat.canEnterHome = true;
                for (PawnId sent : sendHome(board, o)) result.sentHome.push_back(sent);
            }
        }
    }

    if (home) {
        result.reachedLast = true;
        const int before = seat.finishedPawns;
        // For a single pawn both entries are the same pawn; the itsOut test skips the second, so
        // it is counted once.
        for (PawnId x : {lead, partnerOf(board, lead)}) {
            if (board.pawn(x).itsOut) continue;
            board.pawn(x).itsOut = true;
            ++seat.finishedPawns;
            ++result.wentOut;
            std::erase(q->pawns, x);
        }
        const int goal = pawnsToFinish(board.mode);
        // Comparing before and after reports the finish once. In Master a joint taking the count
        // from 2 to 4 finishes the seat; in Quick a second pawn home starts from 1 and does not
        // report again.
        result.seatFinished = before < goal && seat.finishedPawns >= goal;
    }
    return result;
}

std::vector<PawnId> sendHome(BoardModel& board, PawnId p) {
    std::vector<PawnId> sent;
    if (!board.exists(p) || board.pawn(p).itsOut) return sent;
    // The partner is read before the loop, because the reset to PawnState{} wipes the joint link.
    // Inside the loop takeOff likewise comes before the reset, while the position is still known.
    PawnId partner = partnerOf(board, p);
    for (PawnId x : {p, partner}) {
        if (!sent.empty() && x == sent.front()) continue;
        PawnState& s = board.pawn(x);
        if (!s.isOnBoard && s.currentPosition < 0 && !s.moving && s.jointPartner < 0) continue;
        takeOff(board, x);
        s = PawnState{};
        sent.push_back(x);
    }
    return sent;
}

}  // namespace zelvo::rules
