// A board model on the online board's geometry, and small moves over it, for the rule tests.
#pragma once

#include <gtest/gtest.h>

#include "rules/pawn_rules.h"
#include "scenes/game_board_layout.h"

namespace zelvo::test {

// Seats on the board's quadrants: with two seats they face each other (quadrants 0 and 2).
inline rules::BoardModel boardModel(int seats, MyGameMode mode = MyGameMode::Classic) {
    const auto& g = gameBoardGeometry();
    rules::BoardModel m;
    for (const auto& s : g.squares) m.squares.push_back({{}, s.safe});
    for (int s = 0; s < seats; ++s) {
        rules::SeatState seat;
        seat.route = g.routes[static_cast<std::size_t>(boardSlotOfSeat(s, 0, seats))];
        m.seats.push_back(seat);
    }
    m.mode = mode;
    m.needToKillOpponentToEnterHome = mode != MyGameMode::Classic;
    return m;
}

// Puts a pawn on route index `index` of its seat as if it had arrived there.
inline void place(rules::BoardModel& m, rules::PawnId p, int index) {
    auto& s = m.pawn(p);
    s.isOnBoard = true;
    s.currentPosition = index;
    m.squares[static_cast<std::size_t>(m.seat(p.seat).route[static_cast<std::size_t>(index)])]
        .pawns.push_back(p);
}

inline void join(rules::BoardModel& m, rules::PawnId main, rules::PawnId other) {
    m.pawn(main).jointPartner = other.pawn;
    m.pawn(main).mainInJoint = true;
    m.pawn(other).jointPartner = main.pawn;
}

// The route index of seat `to` that is the same square as index `index` of seat `from`.
inline int sameSquare(const rules::BoardModel& m, int from, int index, int to) {
    const int id = m.seat(from).route[static_cast<std::size_t>(index)];
    const auto& r = m.seat(to).route;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] == id) return static_cast<int>(i);
    return -1;
}

// Moves a pawn (or its joint) the way the board does, and lands it.
inline rules::Landing moveAndLand(rules::BoardModel& m, rules::PawnId p, int steps) {
    if (!m.pawn(p).isOnBoard) {
        rules::beginEntry(m, p, steps);
        return rules::arrive(m, p);
    }
    const bool joint = rules::inJoint(m, p);
    const rules::PawnId partner = rules::partnerOf(m, p);
    int n = m.pawn(p).MoveOne ? 1 : joint ? steps / 2 : steps;
    if (joint) rules::beginSteps(m, partner, n);
    rules::beginSteps(m, p, n);
    m.pawn(p).MoveOne = false;
    if (joint) rules::arrive(m, partner);
    return rules::arrive(m, p);
}

}  // namespace zelvo::test
