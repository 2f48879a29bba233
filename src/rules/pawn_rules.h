// The rules of one pawn of the online board, as free functions over a plain board model: may a
// pawn move with a throw, the bot's value of a move, the start and the arrival of a move (hits,
// joints, the home lock, going out, a seat finishing) and sending a pawn home. No scene objects
// and no random source: every device that applies the same events to the same model gets the
// same board, and the simulator reads the model to check that it does.
//
// Squares keep their pawns in arrival order (front = the one that has stood there longest). A
// pawn is on a square's list only between its arrival there and the start of its next move.
#pragma once

#include <array>
#include <vector>

#include "config/game_types.h"

namespace zelvo::rules {

inline constexpr int kPawnsPerSeat = 4;
inline constexpr int kHomeStretch = 6;  // the last six squares of a route, home included

struct PawnId {
    int seat = -1;
    int pawn = -1;
    bool operator==(const PawnId&) const = default;
};

struct SquareState {
    std::vector<PawnId> pawns;  // arrival order
    bool safe = false;          // `isProtectedPlace`
};

struct PawnState {
    int currentPosition = -1;  // index on the seat's route; -1 in the start area
    bool isOnBoard = false;
    bool itsOut = false;
    int jointPartner = -1;  // pawn index of the other pawn of its joint, -1 when single
    bool mainInJoint = false;
    bool pawnIsProticted = false;
    bool MoveOne = false;
    bool moving = false;  // a move has started and not yet arrived
};

struct SeatState {
    std::vector<int> route;  // square ids, index 0 (start square) to the last (home)
    std::array<PawnState, kPawnsPerSeat> pawns{};
    bool canEnterHome = false;
    int finishedPawns = 0;
};

struct BoardModel {
    std::vector<SquareState> squares;  // index = square id
    std::vector<SeatState> seats;      // index = seat index
    MyGameMode mode = MyGameMode::Classic;
    bool needToKillOpponentToEnterHome = false;

    bool exists(PawnId p) const {
        return p.seat >= 0 && p.seat < static_cast<int>(seats.size()) && p.pawn >= 0 &&
               p.pawn < kPawnsPerSeat;
    }
    PawnState& pawn(PawnId p) {
        return seats[static_cast<std::size_t>(p.seat)].pawns[static_cast<std::size_t>(p.pawn)];
    }
    const PawnState& pawn(PawnId p) const {
        return seats[static_cast<std::size_t>(p.seat)].pawns[static_cast<std::size_t>(p.pawn)];
    }
    SeatState& seat(int s) { return seats[static_cast<std::size_t>(s)]; }
    const SeatState& seat(int s) const { return seats[static_cast<std::size_t>(s)]; }
};

// Route positions of every pawn, per seat, for comparing boards across devices.
struct PawnPosition {
    int position = -1;  // -1 in the start area
    bool out = false;   // home and out of play
    bool operator==(const PawnPosition&) const = default;
};
using SeatPositions = std::array<PawnPosition, kPawnsPerSeat>;
std::vector<SeatPositions> positionsOf(const BoardModel& board);

// The square id at `index` of the pawn's route, -1 off the route.
int squareOnRoute(const BoardModel& board, int seat, int index);
int lastIndex(const BoardModel& board, int seat);
bool inJoint(const BoardModel& board, PawnId p);
// The other pawn of p's joint (p itself when single).
PawnId partnerOf(const BoardModel& board, PawnId p);
// The move values a throw can have, and 1 for the one-step move.
bool isStepsValue(int steps);

// May the pawn move with a throw of `steps`? Sets the pawn's `MoveOne` (true only when a blocked
// 10 or 25 may instead move one square).
bool CheckIfCanMove(BoardModel& board, PawnId p, int steps);

// The bot's value of moving the pawn `steps` (1 for a one-step move).
int GetMoveScore(const BoardModel& board, PawnId p, int steps);

// Takes the pawn off its square and advances it `n` squares; it is then moving.
void beginSteps(BoardModel& board, PawnId p, int n);
// Enters the pawn from its start area on square 0, 10 or 25 (by `steps`); it is then moving.
void beginEntry(BoardModel& board, PawnId p, int steps);

struct Landing {
    bool waitingForPartner = false;  // the other pawn of the joint has not arrived yet
    bool landed = false;             // the landing (and what follows it) happened with this arrival
    PawnId lead;                     // the pawn whose rules did the landing
    bool safeSquare = false;
    bool jointFormed = false;
    bool jointSplit = false;
    bool reachedLast = false;      // arrived on the route's last square
    bool firstHit = false;         // the seat's first hit: its home lock opens
    std::vector<PawnId> sentHome;  // every pawn the landing sent home (partners included)
    int wentOut = 0;               // pawns put out of play
    bool seatFinished = false;     // the seat's finishedPawns reached its goal with this landing
};
// A moving pawn arrives on its square (its entry protection and one-step mark end). The two
// arrivals of a joint count once: the landing is done when both have arrived, by the main pawn's
// rules.
Landing arrive(BoardModel& board, PawnId p);

// Takes the pawn (and its joint partner) off the board to the start area. Returns the pawns
// sent (empty when it was already there and single).
std::vector<PawnId> sendHome(BoardModel& board, PawnId p);

// Pawns home before a seat has finished: 1 in Quick, 4 otherwise.
int pawnsToFinish(MyGameMode mode);

}  // namespace zelvo::rules
