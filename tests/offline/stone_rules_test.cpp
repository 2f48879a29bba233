// Entering, legality, hitting, safe cells, exact finish, forks and the khal mark.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace zelvo::offline {
namespace {

using testing::Board;
namespace cell = testing::cell;

// Each row gets a new board with every stone in storage. Only counts 1 and 5 bring a stone in by a
// throw, each at its own cell; the khal move uses a third cell and is the only way in that sets
// itsKhal.
TEST(Entering, TheCountPicksTheEntryCellAndOnlyTheKhalEntryMarksTheStone) {
    struct Row {
        int count;
        bool khalMove;
        int entry;  // -1: cannot enter
    };
    const Row rows[] = {{1, false, cell::P0Entry1},
                        {5, false, cell::P0Entry2},
                        {0, false, -1},
                        {2, false, -1},
                        {3, false, -1},
                        {4, false, -1},
                        {6, false, -1},
                        {2, true, cell::P0KhalEntry}};
    for (const auto& r : rows) {
        Board b;
        auto& s = b.p0(0);
        // The khal move is granted through PlayAgain instead of a throw, so the count in that row
        // serves only as a label in the messages.
        if (r.khalMove) {
            b.sm->IsDoneRolling = false;
            b.sm->PlayAgain();
        } else {
            b.throwCount(r.count);
        }
        // The marking has to agree with what the tap then does: a stone shown as able to move
        // enters, and the others stay in storage.
        if (!r.khalMove) {
            EXPECT_EQ(s.look() == StoneLook::CanMove, r.entry >= 0) << r.count;
        }
        b.tap(s);
        if (r.entry < 0) {
            EXPECT_TRUE(s.inStorage()) << r.count;
            continue;
        }
        ASSERT_FALSE(s.inStorage()) << r.count;
        EXPECT_EQ(s.CurrentTile()->id, r.entry) << r.count;
        EXPECT_EQ(s.movethestone, 1) << r.count;
        EXPECT_EQ(s.itsKhal, r.khalMove) << r.count;
        // The other stones looked at the same move but did not make it.
        for (int i = 1; i < 8; ++i) EXPECT_FALSE(b.stone(i).itsKhal) << r.count << " stone " << i;
        // The cell, the move counter and the mark are checked right after the tap, since they
        // change at once. The position is compared only after the stone has come to rest.
        b.settle();
        EXPECT_EQ(s.object().worldPosition(), b.tile(r.entry).position());
    }
}

// The counts used here, 2, 3 and 4, are those whose move value equals the count, so each row's
// count can be read as steps. From SafeSide - 1, three steps end on SafeSide + 2: the opponent is
// only passed. From P0Home - 3, four steps would end one past home, so the move is refused.
TEST(Legality, LandingRules) {
    struct Row {
        const char* what;
        int from;          // player 0 stone's cell
        int count;         // the throw
        int blocker;       // cell of a stone in the way, -1 none
        int blockerOwner;  // 0 or 1
        bool legal;
    };
    const Row rows[] = {
        {"plain cell", cell::PlainA, 3, -1, 0, true},
        {"own stone on the landing cell", cell::PlainA - 3, 3, cell::PlainA, 0, true},
        {"opponent on a plain cell is hit", cell::PlainA - 3, 3, cell::PlainA, 1, true},
        {"opponent on a safe cell", cell::SafeSide - 3, 3, cell::SafeSide, 1, false},
        {"own stone on a safe cell", cell::SafeSide - 3, 3, cell::SafeSide, 0, true},
        {"opponent passed over on a safe cell", cell::SafeSide - 1, 3, cell::SafeSide, 1, true},
        {"exact count onto home", cell::P0Home - 4, 4, -1, 0, true},
        {"three cells before the end cannot move four", cell::P0Home - 3, 4, -1, 0, false},
        {"one before home cannot move two", cell::P0Home - 1, 2, -1, 0, false},
    };
    for (const auto& r : rows) {
        Board b;
        b.place(b.p0(0), r.from);
        // Without a blocker the owner column is ignored. Otherwise it decides whether the second
        // stone belongs to the mover or to the opponent.
        if (r.blocker >= 0) b.place(r.blockerOwner == 0 ? b.p0(1) : b.p1(0), r.blocker);
        b.sm->ReallyDiceToGo();
        b.sm->DiceTotal = r.count;
        // This call turns the row's count into DiceToGo, so it has to follow the new DiceTotal.
        b.sm->ReallyDiceToGo();
        EXPECT_EQ(b.p0(0).CanLegallyMoveAhead(b.sm->DiceToGo), r.legal) << r.what;
    }
}

TEST(Legality, AStoneOnAScoringSpaceNeverMovesAgain) {
    Board b;
    b.place(b.p0(0), cell::P0Home);
    EXPECT_TRUE(b.tile(cell::P0Home).stones().empty()) << "a scoring space never records its stone";
    // Runs from 0 to 25, the largest move value of the throw table, so no throw can free a stone
    // that is home.
    for (int n = 0; n <= 25; ++n) EXPECT_FALSE(b.p0(0).CanLegallyMoveAhead(n)) << n;
    // The throw state is set by hand so that MoveMe has a finished throw to work with and the
    // refusal comes from the stone's place, not from a missing throw.
    b.sm->IsDoneRolling = true;
    b.sm->DiceToGo = 2;
    EXPECT_FALSE(b.p0(0).MoveMe());
}

// Each player has a home and a counter of its own. The score is counted at the tap, before the
// stone has finished moving.
TEST(Moving, ExactFinishScoresAndCountsForThePlayer) {
    Board b;
    b.place(b.p0(0), cell::P0Home - 4);
    b.place(b.p1(0), cell::P1Home - 3);
    b.throwCount(4);
    b.tap(b.p0(0));
    EXPECT_TRUE(b.p0(0).scoreMe);
    EXPECT_EQ(b.sm->P1_winnigStone, 1);
    // The first move has to finish before the next throw: a 4 earns no bonus, so the turn then
    // passes to player 1, whose stone is tapped below.
    b.settle();
    b.throwCount(3);
    b.tap(b.p1(0));
    EXPECT_EQ(b.sm->P2_winnigStone, 1);
}

// A hit happens in two stages: the cell's record changes at the tap, while the hit stone stays
// visible on the board until the attacker comes down.
TEST(Moving, AHitSendsTheOpponentToTheFirstFreePlaceholderAsTheAttackerComesDown) {
    Board b;
    b.place(b.p0(0), cell::PlainA - 3);
    // Player 1's first two places are taken by stones 4 and 5; free them both.
    b.place(b.p1(0), cell::PlainA);
    b.place(b.p1(1), 30);
    // Both the hit stone's place and its neighbour's are free by now, so the first free
    // placeholder is the storage's first child.
    auto* storage = b.p1(0).MyStoneStorage.get();
    auto* firstPlace = storage->object().children()[0].get();
    b.throwCount(3);
    b.tap(b.p0(0));
    EXPECT_TRUE(b.p1(0).inStorage()) << "the hit takes the stone off its cell at once";
    EXPECT_TRUE(b.tile(cell::PlainA).stones().size() == 1 && b.tile(cell::PlainA).lastArrived() == &b.p0(0));
    // It stays on the board until the attacker starts to come down on the landing cell.
    bool attackerAboveLanding = false;
    // The flag is overwritten each frame, so after the loop it tells where the attacker was in the
    // frame the hit stone began to move. Height is left out of the distance because the attacker
    // is still above the cell. The time limit ends the test should the hit stone never start.
    while (!b.p1(0).isAnimating) {
        b.app.tick(1.0 / 60);
        const Vec3 at = b.p0(0).object().worldPosition();
        const Vec3 landing = b.tile(cell::PlainA).position();
        attackerAboveLanding = std::hypot(at.x - landing.x, at.y - landing.y) < 0.01f;
        ASSERT_LT(b.app.engine().time(), 30);
    }
    EXPECT_TRUE(attackerAboveLanding);
    b.settle();
    EXPECT_EQ(b.p1(0).object().parent(), firstPlace);
    EXPECT_EQ(b.p1(0).object().worldPosition(), firstPlace->worldPosition());
}

TEST(Moving, ACellKeepsEveryStoneAndLosesOnlyTheOneThatLeaves) {
    Board b;
    b.place(b.p0(0), cell::PlainA);
    b.place(b.p0(1), cell::PlainA - 2);
    b.throwCount(2);
    b.tap(b.p0(1));
    b.settle();
    ASSERT_EQ(b.tile(cell::PlainA).stones().size(), 2u);
    EXPECT_EQ(b.tile(cell::PlainA).lastArrived(), &b.p0(1)) << "the newcomer is the one recorded last";
    // Stone 1 moves on; stone 0 must still be there to be hit.
    b.sm->CurrentPlayerId = 0;
    // A 2 passes the turn to the opponent, so the turn is given back to player 0 by hand and the
    // throw state is cleared for another throw.
    b.sm->IsDoneRolling = false;
    b.throwCount(2);
    b.tap(b.p0(1));
    b.settle();
    ASSERT_EQ(b.tile(cell::PlainA).stones().size(), 1u);
    EXPECT_EQ(b.tile(cell::PlainA).lastArrived(), &b.p0(0));
    // The attacker starts three cells back and lands on the cell where only stone 0 is left. The
    // hit succeeds only if stone 1's departure left stone 0's record in place.
    b.place(b.p1(0), cell::PlainA - 3);
    b.sm->CurrentPlayerId = 1;
    b.sm->IsDoneRolling = false;
    b.throwCount(3);
    b.tap(b.p1(0));
    b.settle();
    EXPECT_TRUE(b.p0(0).inStorage());
    ASSERT_EQ(b.tile(cell::PlainA).stones().size(), 1u);
    EXPECT_EQ(b.tile(cell::PlainA).lastArrived(), &b.p1(0));
}

TEST(Moving, TwoStonesOnOneCellAreBothSentBack) {
    Board b;
    b.place(b.p1(0), cell::PlainA);
    b.place(b.p1(1), cell::PlainA);
    b.place(b.p0(0), cell::PlainA - 3);
    b.throwCount(3);
    b.tap(b.p0(0));
    b.settle();
    EXPECT_TRUE(b.p1(0).inStorage());
    EXPECT_TRUE(b.p1(1).inStorage());
    // Each stone needs a placeholder of its own; the second must not be put where the first has
    // just gone.
    EXPECT_NE(b.p1(0).object().parent(), b.p1(1).object().parent());
}

// The stone starts one cell before the fork: the first step lands on it and the second takes a
// branch, so the expected id is the first cell of that branch. nextTileFor must give the same
// answer for the fork alone.
TEST(Forks, EachPlayerTakesItsWayAndTheKhalMarkTakesTheOther) {
    Board b;
    struct Row {
        int player;
        bool khal;
        int expected;
    };
    const Row rows[] = {{0, false, cell::P0HomeWay},
                        {0, true, cell::P0Fork + 1},
                        {1, false, cell::P0Fork + 1},
                        {1, true, cell::P0HomeWay}};
    for (const auto& r : rows) {
        auto& s = r.player == 0 ? b.p0(0) : b.p1(0);
        b.place(s, cell::P0Fork - 1);
        s.itsKhal = r.khal;
        EXPECT_EQ(s.GetTileAhead(2)->id, r.expected) << r.player << r.khal;
        EXPECT_EQ(nextTileFor(b.tile(cell::P0Fork), r.player, r.khal)->id, r.expected);
        // The place and the mark are undone after each row, so that the next row starts with
        // neither.
        b.place(s, -1);
        s.itsKhal = false;
    }
    EXPECT_EQ(nextTileFor(b.tile(cell::P0Fork), 2, false), nullptr) << "no way for a third player";
}

TEST(KhalMark, AZoneOnTheWayClearsItAndLookingAheadNeverSetsIt) {
    Board b;
    // The khal entry marks the stone; its way round passes a zone that clears the mark.
    b.sm->IsDoneRolling = false;
    // The khal entry is used because it sets the mark through a real move, leaving the zone
    // something to clear.
    b.sm->PlayAgain();
    b.tap(b.p0(0));
    b.settle();
    EXPECT_TRUE(b.p0(0).itsKhal);
    b.sm->CurrentPlayerId = 0;
    b.throwCount(5);  // 25 steps: past the fork on the ring and through the zone
    // The ring has 68 cells, so the id wraps around. The look ahead is taken while the mark is
    // still set, and the move must end on the same cell although the mark is cleared on the way.
    EXPECT_EQ(b.p0(0).GetTileAhead(25)->id, (cell::P0KhalEntry + 25) % 68);
    b.tap(b.p0(0));
    b.settle();
    EXPECT_EQ(b.p0(0).CurrentTile()->id, (cell::P0KhalEntry + 25) % 68);
    EXPECT_FALSE(b.p0(0).itsKhal);

    // A throw's check, the khal grant and the computer's danger scan look at stones in storage
    // with the khal entry in mind; none of that marks them.
    Board c(/*singalPlayer=*/true);
    c.sm->IsDoneRolling = false;
    c.sm->PlayAgain();
    // The danger scan is run for both players, so the stones of either side are examined while in
    // storage.
    AIPlayer_UtilityAI ai(*c.sm);
    ai.CalcTileDanger(1);
    ai.CalcTileDanger(0);
    (void)ai.GetLegalMoves();
    for (int i = 0; i < 8; ++i) {
        (void)c.stone(i).GetTilesAhead(4);
        EXPECT_FALSE(c.stone(i).itsKhal) << i;
        EXPECT_FALSE(c.stone(i).itsfirstStone) << i;
    }
    // Shows that the scan did take the khal entry into account; without this, unmarked stones
    // could also mean it was never considered.
    EXPECT_GT(ai.tileDanger[&c.tile(cell::P1KhalEntry + 1)], 0.f)
        << "the opponent's khal entry way is threatened";
}

}  // namespace
}  // namespace zelvo::offline
