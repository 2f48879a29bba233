// The rules of one pawn over the board model: entries, joints, barring, exact finish, safe
// squares, hits, the home lock, finishing, and the bot's scores.
#include <gtest/gtest.h>

#include <functional>

#include "rules_fixture.h"

namespace zelvo::test {
namespace {

using rules::PawnId;
// Each check builds a small BoardModel, sets pawns on it with place() and join(), asks
// CheckIfCanMove about a throw and, where the outcome matters, plays the throw with moveAndLand.
// Positions are indices on the pawn's own seat route, with kLast the final one, so an opponent's
// pawn is put on a shared square through sameSquare. CheckIfCanMove also leaves its verdict in
// MoveOne, which moveAndLand reads and clears; a test that relies on the one-step move must
// therefore ask first and move second.
constexpr int kLast = kRouteLength - 1;

// The throw that brings a pawn in is also its route index: 10 enters at index 10, not ten squares
// past a start square. The exception is 1, which enters at index 0.
TEST(PawnRules, EntersOnlyWithOneTenAndTwentyFive) {
    struct Case {
        int steps;
        int square;  // -1: may not enter
    };
    for (Case c : {Case{1, 0}, Case{10, 10}, Case{25, 25}, Case{2, -1}, Case{3, -1}, Case{4, -1}, Case{6, -1},
                   Case{12, -1}}) {
        auto m = boardModel(2);
        PawnId p{0, 0};
        EXPECT_EQ(rules::CheckIfCanMove(m, p, c.steps), c.square >= 0) << c.steps;
        // A pawn still in the start area gets no one-step substitute, unlike a pawn on the board
        // whose 10 is blocked. If the flag stayed set here, it would shorten the pawn's next real
        // move.
        EXPECT_FALSE(m.pawn(p).MoveOne);
        if (c.square < 0) continue;
        auto landing = moveAndLand(m, p, c.steps);
        EXPECT_TRUE(landing.landed);
        EXPECT_EQ(m.pawn(p).currentPosition, c.square);
        // Comparing the whole list shows that the arrival registered the pawn on its square
        // exactly once, so the position in the pawn and the list in the square agree.
        EXPECT_EQ(
            m.squares[static_cast<std::size_t>(m.seat(0).route[static_cast<std::size_t>(c.square)])].pawns,
            std::vector<PawnId>{p});
        EXPECT_FALSE(m.pawn(p).pawnIsProticted);  // the board clears it on arrival
    }
}

// Who holds a square is decided by the order of its pawn list: place() appends, so the first entry
// has stood there longest. Here the opponent is alone on our index 10, which refuses the 10, while
// the 25 leads to another square and stays open.
TEST(PawnRules, AnEntrySquareHeldLongestByAnOpponentCannotBeEntered) {
    auto m = boardModel(2);
    place(m, {1, 0}, sameSquare(m, 0, 10, 1));
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 10));
    EXPECT_FALSE(m.pawn({0, 0}).MoveOne);
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 25));

    // Our own pawn stood there first: the square may be entered.
    auto m2 = boardModel(2);
    // The order of these two calls is the point of the case. Swapping them would put the opponent
    // first in the list and turn this into the refused entry above.
    place(m2, {0, 1}, 10);
    place(m2, {1, 0}, sameSquare(m2, 0, 10, 1));
    EXPECT_TRUE(rules::CheckIfCanMove(m2, {0, 0}, 10));
}

// Steps are the throw and moves the squares travelled: 12 takes the joint from 30 to 36. The odd
// 25 is refused outright, with MoveOne left false, although a single pawn may turn a 25 into one
// step.
TEST(PawnRules, AJointMovesHalfTheThrowAndNeverAnOddOne) {
    struct Case {
        int steps;
        int moves;  // -1: may not move
    };
    for (Case c : {Case{6, 3}, Case{10, 5}, Case{12, 6}, Case{2, 1}, Case{4, 2}, Case{1, -1}, Case{3, -1},
                   Case{25, -1}}) {
        auto m = boardModel(2, MyGameMode::Master);
        place(m, {0, 0}, 30);
        place(m, {0, 1}, 30);
        join(m, {0, 0}, {0, 1});
        // The question and the move both go through {0, 1}, the pawn that does not lead, to show
        // that either half of a joint stands for the pair.
        ASSERT_EQ(rules::CheckIfCanMove(m, {0, 1}, c.steps), c.moves >= 0) << c.steps;
        EXPECT_FALSE(m.pawn({0, 1}).MoveOne);
        if (c.moves < 0) continue;
        auto landing = moveAndLand(m, {0, 1}, c.steps);
        EXPECT_TRUE(landing.landed);
        EXPECT_EQ(landing.lead, (PawnId{0, 0}));  // the main pawn lands for both
        EXPECT_EQ(m.pawn({0, 0}).currentPosition, 30 + c.moves);
        EXPECT_EQ(m.pawn({0, 1}).currentPosition, 30 + c.moves);
        // The joint survives because it left the safe square 30 and stopped on ordinary ones, 31
        // to 36. Landing on a safe square would have split it, so a change to the board's safe
        // squares can break this line.
        EXPECT_TRUE(rules::inJoint(m, {0, 0}));
    }
}

TEST(PawnRules, AJointsArrivalsCountOnceAndItSplitsOnASafeSquare) {
    auto m = boardModel(2, MyGameMode::Master);
    place(m, {0, 0}, 28);
    place(m, {0, 1}, 28);
    join(m, {0, 0}, {0, 1});
    ASSERT_TRUE(m.squares[static_cast<std::size_t>(m.seat(0).route[30])].safe);
    // The two pawns are stepped by hand because moveAndLand drops the partner's Landing, and the
    // first arrival is what is being looked at. beginSteps takes squares, not the throw, so 2 here
    // means 28 to 30 for both pawns.
    rules::beginSteps(m, {0, 0}, 2);
    rules::beginSteps(m, {0, 1}, 2);
    auto first = rules::arrive(m, {0, 0});
    EXPECT_TRUE(first.waitingForPartner);
    EXPECT_FALSE(first.landed);
    auto second = rules::arrive(m, {0, 1});
    EXPECT_TRUE(second.landed);
    EXPECT_TRUE(second.jointSplit);
    EXPECT_FALSE(rules::inJoint(m, {0, 0}));
    EXPECT_FALSE(rules::inJoint(m, {0, 1}));
}

// With the joint on 15 and our pawn on 12, a 4 would pass it and a 3 would land on it, and both
// are refused. The 10 is blocked too but falls back to a single step, 12 to 13, and the 2 stops on
// 14. The 2 is asked last to show that a new check clears the MoveOne left by the 10.
TEST(PawnRules, JointsBarTheWayOfEveryPawn) {
    auto m = boardModel(2, MyGameMode::Master);
    const int barred = 15;
    place(m, {1, 0}, sameSquare(m, 0, barred, 1));
    place(m, {1, 1}, sameSquare(m, 0, barred, 1));
    join(m, {1, 0}, {1, 1});
    place(m, {0, 0}, 12);
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 4));  // passes the joint
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 3));  // a single never lands on a joint
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 10));  // the blocked 10 moves one square
    EXPECT_TRUE(m.pawn({0, 0}).MoveOne);
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 2));  // stops short of it
    EXPECT_FALSE(m.pawn({0, 0}).MoveOne);

    // Our joint may land on theirs, not on our own.
    place(m, {0, 2}, 9);
    place(m, {0, 3}, 9);
    join(m, {0, 2}, {0, 3});
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 2}, 12));  // 9 + 6 = 15
    auto own = boardModel(1, MyGameMode::Master);
    place(own, {0, 0}, 15);
    place(own, {0, 1}, 15);
    join(own, {0, 0}, {0, 1});
    place(own, {0, 2}, 9);
    place(own, {0, 3}, 9);
    join(own, {0, 2}, {0, 3});
    EXPECT_FALSE(rules::CheckIfCanMove(own, {0, 2}, 12));
}

// From kLast - 3 a 3 fits exactly, while a 4 overshoots by one and is refused. The 25 overshoots
// as well but is turned into one step, to kLast - 2, so true from CheckIfCanMove does not mean
// that the whole throw is played.
TEST(PawnRules, TheLastSquareIsReachedOnlyByAnExactCount) {
    auto m = boardModel(1);
    place(m, {0, 0}, kLast - 3);
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 2));
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 3));
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 4));
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 25));  // one square instead
    EXPECT_TRUE(m.pawn({0, 0}).MoveOne);

    // On the last square even the one-step move would leave the route.
    auto home = boardModel(1);
    place(home, {0, 0}, kLast);
    EXPECT_FALSE(rules::CheckIfCanMove(home, {0, 0}, 10));
    EXPECT_FALSE(home.pawn({0, 0}).MoveOne);
}

TEST(PawnRules, ASafeSquareHoldingAnOpponentCannotBeLandedOnAndNothingIsHitThere) {
    auto m = boardModel(2);
    const int safe = 30;
    ASSERT_TRUE(m.squares[static_cast<std::size_t>(m.seat(0).route[safe])].safe);
    place(m, {1, 0}, sameSquare(m, 0, safe, 1));
    // 20 + 10 is the held safe square, so the 10 shrinks to one step and would end on 21. The
    // other pawn's 3 from 27 aims at the same square and has no such fallback.
    place(m, {0, 0}, safe - 10);
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 10));
    EXPECT_TRUE(m.pawn({0, 0}).MoveOne);
    place(m, {0, 1}, safe - 3);
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 1}, 3));

    // Our own pawn on it does not block.
    auto own = boardModel(2);
    place(own, {0, 1}, safe);
    place(own, {0, 0}, safe - 3);
    EXPECT_TRUE(rules::CheckIfCanMove(own, {0, 0}, 3));

    // A pawn that arrives there anyway hits nothing.
    rules::beginSteps(m, {0, 1}, 3);
    auto landing = rules::arrive(m, {0, 1});
    EXPECT_TRUE(landing.safeSquare);
    EXPECT_TRUE(landing.sentHome.empty());
    EXPECT_EQ(m.pawn({1, 0}).currentPosition, sameSquare(m, 0, safe, 1));
}

// In Classic and Quick a lone opponent is hit, and two or more on one square protect each other.
// In Master the two are both sent home; they are placed without join(), so they are two singles
// and not a joint.
TEST(PawnRules, HitsByModeAndByHowManyOpponentPawnsStandThere) {
    struct Case {
        MyGameMode mode;
        int opponents;
        int hit;
    };
    for (Case c :
         {Case{MyGameMode::Classic, 1, 1}, Case{MyGameMode::Classic, 2, 0}, Case{MyGameMode::Classic, 4, 0},
          Case{MyGameMode::Quick, 1, 1}, Case{MyGameMode::Quick, 2, 0}, Case{MyGameMode::Master, 2, 2}}) {
        auto m = boardModel(2, c.mode);
        const int at = 40;
        for (int i = 0; i < c.opponents; ++i) place(m, {1, i}, sameSquare(m, 0, at, 1));
        place(m, {0, 0}, at - 4);
        auto landing = moveAndLand(m, {0, 0}, 4);
        EXPECT_EQ(static_cast<int>(landing.sentHome.size()), c.hit)
            << static_cast<int>(c.mode) << " " << c.opponents;
        // A hit sets canEnterHome in Classic as well, where the home stretch is not locked. With
        // no pawn sent home the flag has to stay false, otherwise a mere landing would open the
        // stretch.
        EXPECT_EQ(m.seat(0).canEnterHome, c.hit > 0);
        EXPECT_EQ(landing.firstHit, c.hit > 0);
        for (PawnId o : landing.sentHome) {
            EXPECT_EQ(m.pawn(o).currentPosition, -1);
            EXPECT_FALSE(m.pawn(o).isOnBoard);
        }
        const auto& square = m.squares[static_cast<std::size_t>(m.seat(0).route[at])].pawns;
        // The square keeps the mover and whoever was not hit: two opponents in Classic leave 1 + 2
        // - 0 = 3 pawns, two in Master leave 1 + 2 - 2 = 1.
        EXPECT_EQ(static_cast<int>(square.size()), 1 + c.opponents - c.hit);
    }
}

// From kLast - 8 a 4 ends at kLast - 4, inside the stretch, and a 2 at kLast - 6, still outside.
// The hit is made by another pawn of the seat, 37 to 40, which shows that the lock belongs to the
// seat and not to the pawn that wants to go in.
TEST(PawnRules, TheHomeStretchStaysClosedUntilTheSeatsFirstHit) {
    for (MyGameMode mode : {MyGameMode::Quick, MyGameMode::Master}) {
        auto m = boardModel(2, mode);
        place(m, {0, 0}, kLast - 8);
        EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 4));  // into the stretch
        EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 2));   // just short of it
        // A hit opens it.
        place(m, {1, 0}, sameSquare(m, 0, 40, 1));
        place(m, {0, 1}, 37);
        EXPECT_EQ(moveAndLand(m, {0, 1}, 3).sentHome.size(), 1u);
        EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 4));
    }
    auto classic = boardModel(2);
    place(classic, {0, 0}, kLast - 8);
    EXPECT_TRUE(rules::CheckIfCanMove(classic, {0, 0}, 4));
}

TEST(PawnRules, ASeatFinishesWithOnePawnHomeInQuickAndFourOtherwise) {
    struct Case {
        MyGameMode mode;
        int alreadyHome;
        bool finished;
    };
    for (Case c : {Case{MyGameMode::Quick, 0, true}, Case{MyGameMode::Classic, 0, false},
                   Case{MyGameMode::Classic, 3, true}, Case{MyGameMode::Master, 2, false}}) {
        auto m = boardModel(2, c.mode);
        // No hit is played here, so the lock is opened by hand for Quick and Master. finishedPawns
        // is likewise set directly, without putting the earlier pawns on the route: Classic with 3
        // home becomes 4 and finishes, Master with 2 becomes 3 and does not.
        m.seat(0).canEnterHome = true;
        m.seat(0).finishedPawns = c.alreadyHome;
        place(m, {0, 0}, kLast - 3);
        auto landing = moveAndLand(m, {0, 0}, 3);
        EXPECT_TRUE(landing.reachedLast);
        EXPECT_TRUE(m.pawn({0, 0}).itsOut);
        EXPECT_EQ(m.seat(0).finishedPawns, c.alreadyHome + 1);
        EXPECT_EQ(landing.seatFinished, c.finished) << static_cast<int>(c.mode) << " " << c.alreadyHome;
        EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 0}, 1));  // out of play
    }
    // A joint that comes home counts two.
    auto m = boardModel(1, MyGameMode::Master);
    m.seat(0).canEnterHome = true;
    place(m, {0, 0}, kLast - 2);
    place(m, {0, 1}, kLast - 2);
    join(m, {0, 0}, {0, 1});
    // The throw is 4 because a joint travels half of it: kLast - 2 + 2 is the last square.
    auto landing = moveAndLand(m, {0, 0}, 4);
    EXPECT_EQ(landing.wentOut, 2);
    EXPECT_EQ(m.seat(0).finishedPawns, 2);
}

TEST(PawnRules, TwoPawnsOfASeatFormAJointOnlyInMasterModeAndAJointIsTwo) {
    auto m = boardModel(1, MyGameMode::Master);
    place(m, {0, 0}, 40);
    place(m, {0, 1}, 37);
    auto landing = moveAndLand(m, {0, 1}, 3);
    EXPECT_TRUE(landing.jointFormed);
    EXPECT_TRUE(m.pawn({0, 1}).mainInJoint);  // the one that arrived leads
    EXPECT_EQ(rules::partnerOf(m, {0, 1}), (PawnId{0, 0}));
    place(m, {0, 2}, 39);
    // moveAndLand does not ask CheckIfCanMove, so this single can be put on the joint's square, 39
    // to 40. It stays a single there, which keeps a joint at two pawns and gives sendHome below a
    // bystander that must remain on the square.
    EXPECT_FALSE(moveAndLand(m, {0, 2}, 1).jointFormed);
    EXPECT_FALSE(rules::inJoint(m, {0, 2}));

    auto classic = boardModel(1);
    place(classic, {0, 0}, 40);
    place(classic, {0, 1}, 37);
    EXPECT_FALSE(moveAndLand(classic, {0, 1}, 3).jointFormed);

    // Sending one of a joint home sends both.
    auto sent = rules::sendHome(m, {0, 0});
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(m.pawn({0, 1}).currentPosition, -1);
    EXPECT_EQ(m.squares[static_cast<std::size_t>(m.seat(0).route[40])].pawns,
              std::vector<PawnId>{(PawnId{0, 2})});
}

TEST(PawnRules, PawnsHomeNeverFormAJointThatWouldBarTheSeatsLastPawns) {
    // Master mode, home lock open: two pawns come home one after the other, then the last two
    // still get there. Had the two at home formed a joint, home would bar the seat for ever.
    auto m = boardModel(2, MyGameMode::Master);
    m.seat(0).canEnterHome = true;
    const int last = rules::lastIndex(m, 0);
    place(m, {0, 0}, last - 2);
    place(m, {0, 1}, last - 3);
    place(m, {0, 2}, last - 4);
    place(m, {0, 3}, last - 6);
    ASSERT_TRUE(rules::CheckIfCanMove(m, {0, 0}, 2));
    EXPECT_EQ(moveAndLand(m, {0, 0}, 2).wentOut, 1);
    ASSERT_TRUE(rules::CheckIfCanMove(m, {0, 1}, 3));
    auto second = moveAndLand(m, {0, 1}, 3);
    EXPECT_EQ(second.wentOut, 1);
    EXPECT_FALSE(second.jointFormed);
    EXPECT_FALSE(rules::inJoint(m, {0, 1}));
    // The remaining throws are 4 and 6, computed from where the pawns stand. MoveOne must stay
    // false, since a one-step fallback would also pass the check but leave the pawn short of home.
    for (int pawn : {2, 3}) {
        const int steps = last - m.pawn({0, pawn}).currentPosition;
        SCOPED_TRACE(pawn);
        ASSERT_TRUE(rules::CheckIfCanMove(m, {0, pawn}, steps));
        EXPECT_FALSE(m.pawn({0, pawn}).MoveOne);
        EXPECT_EQ(moveAndLand(m, {0, pawn}, steps).wentOut, 1);
    }
    EXPECT_EQ(m.seat(0).finishedPawns, 4);
}

TEST(PawnRules, AClosedHomeStretchThatLeavesASeatNoMoveAtAllLetsItIn) {
    // Master mode, no hit yet: two pawns crept home by single steps, the other two are a joint
    // inside the closed stretch. Joints take no single steps, so every throw would be refused
    // for ever and the match could not end: the closed stretch then lets the seat in.
    auto m = boardModel(2, MyGameMode::Master);
    const int last = rules::lastIndex(m, 0);
    for (int pawn : {0, 1}) {
        place(m, {0, pawn}, last);
        m.pawn({0, pawn}).itsOut = true;
        // place() has listed the pawn on the last square. Pawns that are out of play must not
        // stand there, so the entry is removed by hand to match itsOut.
        std::erase(m.squares[static_cast<std::size_t>(m.seat(0).route[static_cast<std::size_t>(last)])].pawns,
                   rules::PawnId{0, pawn});
    }
    m.seat(0).finishedPawns = 2;
    place(m, {0, 2}, last - 5);
    place(m, {0, 3}, last - 5);
    join(m, {0, 2}, {0, 3});
    EXPECT_TRUE(rules::CheckIfCanMove(m, {0, 2}, 2)) << "the joint steps one square";
    EXPECT_FALSE(rules::CheckIfCanMove(m, {0, 2}, 3)) << "odd throws still never move a joint";
    // A seat that still has a move somewhere keeps the stretch closed.
    place(m, {1, 0}, 5);
    auto open = m;
    // The pawn is reset before it is placed again because place() sets just isOnBoard and
    // currentPosition; itsOut would otherwise survive and keep it out of play. At index 10 it
    // gives the seat a move outside the stretch, so the joint's 2 is refused again.
    open.pawn({0, 0}) = {};
    open.seat(0).finishedPawns = 1;
    place(open, {0, 0}, 10);
    EXPECT_FALSE(rules::CheckIfCanMove(open, {0, 2}, 2));
}

// GetMoveScore is asked directly, with no CheckIfCanMove before it. Some cases are meant to be
// read in pairs: 36 to 38 is worth 0 in Classic but 500 in Quick once the seat has hit, and index
// 9 earns 400 when reached from 6 but costs 100 when left for 11.
TEST(PawnRules, TheBotsScoreTable) {
    struct Case {
        const char* name;
        std::function<void(rules::BoardModel&)> setUp;
        MyGameMode mode;
        int steps;
        int score;
    };
    const PawnId me{0, 0};
    const std::vector<Case> cases = {
        {"entry", [](auto&) {}, MyGameMode::Classic, 10, 300},
        {"in the start area, no entry", [](auto&) {}, MyGameMode::Classic, 6, 0},
        {"out of play",
         [&](auto& m) {
             place(m, me, kLast);
             m.pawn(me).itsOut = true;
         },
         MyGameMode::Classic, 2, 0},
        {"quick after a hit",
         [&](auto& m) {
             place(m, me, 36);
             m.seat(0).canEnterHome = true;
         },
         MyGameMode::Quick, 2, 500},
        {"home", [&](auto& m) { place(m, me, kLast - 3); }, MyGameMode::Classic, 3, 1000},
        {"joint home on half the throw",
         [&](auto& m) {
             // Half of 12 is 6, exactly the distance to the last square. Scoring the full throw
             // would overshoot and miss the 1000.
             place(m, me, kLast - 6);
             place(m, {0, 1}, kLast - 6);
             join(m, me, {0, 1});
         },
         MyGameMode::Master, 12, 1000},
        {"to safety", [&](auto& m) { place(m, me, 6); }, MyGameMode::Classic, 3, 400},
        {"onto our own",
         [&](auto& m) {
             place(m, me, 36);
             place(m, {0, 1}, 39);
         },
         MyGameMode::Classic, 3, 700},
        {"onto theirs",
         [&](auto& m) {
             place(m, me, 36);
             place(m, {1, 0}, sameSquare(m, 0, 39, 1));
         },
         MyGameMode::Classic, 3, 500},
        {"leaving safety for nothing", [&](auto& m) { place(m, me, 9); }, MyGameMode::Classic, 2, -100},
        {"plain", [&](auto& m) { place(m, me, 36); }, MyGameMode::Classic, 2, 0},
    };
    for (const auto& c : cases) {
        auto m = boardModel(2, c.mode);
        c.setUp(m);
        EXPECT_EQ(rules::GetMoveScore(m, me, c.steps), c.score) << c.name;
    }
}

}  // namespace
}  // namespace zelvo::test
