// The turn controller: bonus chain, notices, passing the turn, the end sequences, the speed-up,
// and the mended faults where a turn could never end.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace zelvo::offline {
namespace {

using testing::Board;
namespace cell = testing::cell;

enum class Next { NewThrow, KhalMove, TurnPasses };

TEST(BonusChain, WhatAFinishedMoveEarns) {
    struct Row {
        const char* what;
        int count;
        bool fromStorage;
        Next next;
    };
    const Row rows[] = {
        {"6 gives a new throw", 0, false, Next::NewThrow},
        {"12 gives a new throw", 6, false, Next::NewThrow},
        {"10 on the board gives the khal move", 1, false, Next::KhalMove},
        {"25 on the board gives the khal move", 5, false, Next::KhalMove},
        {"entering with 10 gives a new throw", 1, true, Next::NewThrow},
        {"entering with 25 gives a new throw", 5, true, Next::NewThrow},
        {"2 passes the turn", 2, false, Next::TurnPasses},
        {"3 passes the turn", 3, false, Next::TurnPasses},
        {"4 passes the turn", 4, false, Next::TurnPasses},
    };
    for (const auto& r : rows) {
        Board b;
        if (!r.fromStorage) b.place(b.p0(0), 20);
        b.throwCount(r.count);
        b.tap(b.p0(0));
        ASSERT_TRUE(b.sm->IsDoneClicking) << r.what;
        b.settle();
        switch (r.next) {
            case Next::NewThrow:
                EXPECT_EQ(b.sm->CurrentPlayerId, 0) << r.what;
                EXPECT_FALSE(b.sm->IsDoneRolling) << r.what;
                EXPECT_TRUE(b.shown(b.sm->LegalMovesAginPopup)) << r.what;
                b.app.advance(2.05);
                EXPECT_FALSE(b.shown(b.sm->LegalMovesAginPopup)) << r.what;
                break;
            case Next::KhalMove:
                EXPECT_EQ(b.sm->CurrentPlayerId, 0) << r.what;
                EXPECT_TRUE(b.sm->itsOneMoveOnly && b.sm->IsDoneRolling && !b.sm->IsDoneClicking) << r.what;
                EXPECT_EQ(b.sm->DiceToGo, 1) << r.what;
                EXPECT_TRUE(b.shown(b.sm->PlayAginPopup)) << r.what;
                // One step, then a new throw.
                {
                    const int at = b.p0(0).CurrentTile()->id;
                    b.tap(b.p0(0));
                    b.settle();
                    EXPECT_EQ(b.p0(0).CurrentTile()->id, at + 1) << r.what;
                    EXPECT_EQ(b.sm->CurrentPlayerId, 0) << r.what;
                    EXPECT_FALSE(b.sm->IsDoneRolling) << r.what;
                    EXPECT_FALSE(b.sm->itsOneMoveOnly) << r.what;
                    EXPECT_FALSE(b.sm->IsPlayingAgane) << r.what;
                }
                break;
            case Next::TurnPasses:
                EXPECT_EQ(b.sm->CurrentPlayerId, 1) << r.what;
                EXPECT_FALSE(b.sm->IsDoneRolling) << r.what;
                break;
        }
    }
}

TEST(BonusChain, NoSelectableStoneShowsTheNoticeAndPassesTheTurnEvenAfterASix) {
    for (int count : {3, 0}) {
        Board b;  // every stone in storage: only 10 and 25 can be used
        b.throwCount(count);
        EXPECT_TRUE(b.shown(b.sm->NoLegalMovesPopup));
        EXPECT_EQ(b.sm->CurrentPlayerId, 0);
        b.app.advance(1.9);
        EXPECT_EQ(b.sm->CurrentPlayerId, 0) << "the notice stays two seconds";
        b.app.advance(0.2);
        EXPECT_FALSE(b.shown(b.sm->NoLegalMovesPopup));
        EXPECT_EQ(b.sm->CurrentPlayerId, 1);
        EXPECT_FALSE(b.sm->IsDoneRolling);
    }
}

TEST(BonusChain, AKhalOnlyStoneStepsOnceAndTheChainGoesOn) {
    Board b;
    // Stone 0 two cells before home cannot move 10; it may step once.
    b.place(b.p0(0), cell::P0Home - 2);
    for (int i = 1; i < 4; ++i) b.place(b.p0(i), cell::P0Home);
    b.throwCount(1);
    EXPECT_EQ(b.p0(0).look(), StoneLook::KhalOnly);
    EXPECT_TRUE(b.p0(0).noMoveOnlyKhal);
    b.tap(b.p0(0));
    EXPECT_EQ(b.p0(0).CurrentTile()->id, cell::P0Home - 1);
    EXPECT_TRUE(b.sm->noMoveOnlyKhal);
    b.settle();
    // Its arrival with 10 set the khal flag, which the new throw keeps.
    EXPECT_EQ(b.sm->CurrentPlayerId, 0);
    EXPECT_FALSE(b.sm->IsDoneRolling);
    EXPECT_TRUE(b.sm->IsPlayingAgane);
    EXPECT_EQ(b.p0(0).look(), StoneLook::Normal);
    EXPECT_FALSE(b.p0(0).noMoveOnlyKhal);
}

TEST(BonusChain, AStoneWhoseOneStepIsBlockedIsNotMarkedForTheKhalMove) {
    Board b;
    // Stone 0 cannot move 10 (the path runs out) and its next cell is a safe cell held by the
    // opponent: it has no move at all, so the turn passes instead of waiting for a tap.
    b.place(b.p0(0), cell::SafeSide - 1);
    b.place(b.p1(0), cell::SafeSide);
    b.place(b.p1(1), cell::SafeSide - 1 + 10);
    b.tile(cell::SafeSide - 1 + 10).IsSideline = true;
    for (int i = 1; i < 4; ++i) b.place(b.p0(i), cell::P0Home);
    b.throwCount(1);
    EXPECT_EQ(b.p0(0).look(), StoneLook::Normal);
    EXPECT_TRUE(b.shown(b.sm->NoLegalMovesPopup));
    b.app.advance(2.1);
    EXPECT_EQ(b.sm->CurrentPlayerId, 1);
}

TEST(StoredStone, IsMarkedAgainstTheEntryCellItWouldUse) {
    // An opponent on the safe entry cell: the stone cannot enter whatever lies ahead of that
    // cell, so it is not marked, and the turn passes instead of abandoning every tap.
    Board b;
    b.place(b.p1(0), cell::P0Entry1);
    b.throwCount(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.p0(i).look(), StoneLook::Normal) << i;
    b.tap(b.p0(0));
    EXPECT_TRUE(b.p0(0).inStorage());
    b.app.advance(2.1);
    EXPECT_EQ(b.sm->CurrentPlayerId, 1);

    // With the entry cell free but the cell ten further held on a safe cell, the stone enters.
    Board c;
    c.place(c.p1(0), cell::SafeSide);  // 21 = entry 12 + 9: not the entry cell
    c.throwCount(1);
    EXPECT_EQ(c.p0(0).look(), StoneLook::CanMove);
    c.tap(c.p0(0));
    EXPECT_EQ(c.p0(0).CurrentTile()->id, cell::P0Entry1);
}

TEST(KhalMove, WithNoStoneAbleToStepTheTurnPassesWithTheNotice) {
    Board b;
    // Player 0: one stone on the board whose next cell is a safe cell held by the opponent and
    // the others home: no stone can make the one step.
    b.place(b.p0(0), cell::SafeSide - 1);
    b.place(b.p1(0), cell::SafeSide);
    for (int i = 1; i < 4; ++i) b.place(b.p0(i), cell::P0Home);
    b.sm->IsDoneRolling = true;
    b.sm->IsDoneClicking = true;
    b.sm->IsPlayingAgane = true;
    b.app.tick(1.0 / 60);  // resolves: the khal move would be granted
    EXPECT_TRUE(b.shown(b.sm->NoLegalMovesPopup));
    EXPECT_FALSE(b.shown(b.sm->PlayAginPopup));
    b.app.advance(2.1);
    EXPECT_EQ(b.sm->CurrentPlayerId, 1);
    EXPECT_FALSE(b.sm->itsOneMoveOnly);

    // With a stone in storage the khal entry is the step.
    Board c;
    c.sm->IsDoneRolling = true;
    c.sm->IsDoneClicking = true;
    c.sm->IsPlayingAgane = true;
    c.app.tick(1.0 / 60);
    EXPECT_TRUE(c.shown(c.sm->PlayAginPopup));
    EXPECT_FALSE(c.shown(c.sm->NoLegalMovesPopup));
}

TEST(KhalMove, ARefusedTapLeavesItAOneStepMove) {
    Board b;
    b.place(b.p0(0), cell::P0Home - 1);  // can step once, not twice
    for (int i = 1; i < 4; ++i) b.place(b.p0(i), cell::P0Home);
    b.sm->IsDoneRolling = true;
    b.sm->IsDoneClicking = true;
    b.sm->IsPlayingAgane = true;
    b.app.tick(1.0 / 60);
    ASSERT_TRUE(b.sm->itsOneMoveOnly);
    b.tap(b.p0(1));  // a stone at home: refused
    EXPECT_EQ(b.sm->DiceToGo, 1);
    b.tap(b.p0(0));
    ASSERT_TRUE(b.p0(0).scoreMe);
    EXPECT_EQ(b.sm->DiceToGo, 2) << "the stone arrives with the value of the khal move's count";
    b.settle();
    EXPECT_EQ(b.sm->CurrentPlayerId, 0);
}

TEST(Turns, PassZeroOneZeroOne) {
    Board b;
    std::vector<int> order;
    auto c = b.sm->turnPassed.connect([&](int p) { order.push_back(p); });
    for (int i = 0; i < 4; ++i) {
        b.throwCount(3);  // nothing can move 3 from storage
        b.app.advance(2.1);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 0, 1, 0}));
}

TEST(Turns, TapsThatAreNotForThisMoveChangeNothing) {
    Board b;
    b.place(b.p0(0), 20);
    b.place(b.p1(0), 30);
    b.tap(b.p0(0));  // before the throw
    EXPECT_EQ(b.p0(0).CurrentTile()->id, 20);
    b.throwCount(3);
    b.tap(b.p1(0));  // not the player in turn
    EXPECT_EQ(b.p1(0).CurrentTile()->id, 30);
    b.tap(b.p0(0));
    EXPECT_EQ(b.p0(0).CurrentTile()->id, 23);
    b.tap(b.p0(1));  // the move's stone is chosen
    EXPECT_TRUE(b.p0(1).inStorage());
}

TEST(Movement, HopsAtTravelHeightAndComesDownOnlyOnTheLastCell) {
    Board b;
    b.place(b.p0(0), 20);
    b.throwCount(3);
    b.tap(b.p0(0));
    float lowestBetween = 1;
    float highest = 0;
    bool passedSecond = false;
    while (b.sm->IsDoneClicking) {
        b.app.tick(1.0 / 60);
        const Vec3 at = b.p0(0).object().worldPosition();
        highest = std::max(highest, at.z);
        if (std::abs(at.x - b.tile(22).position().x) < 0.01f &&
            std::abs(at.y - b.tile(22).position().y) < 0.01f)
            passedSecond = true;
        if (passedSecond && b.p0(0).moveQueueIndex < 3) lowestBetween = std::min(lowestBetween, at.z);
        ASSERT_LT(b.app.engine().time(), 30);
    }
    EXPECT_NEAR(highest, b.p0(0).smoothHeight, 0.011f);
    EXPECT_GT(lowestBetween, b.p0(0).smoothHeight - 0.011f) << "no coming down on the cells passed";
    EXPECT_EQ(b.p0(0).object().worldPosition(), b.tile(23).position());
    EXPECT_EQ(b.p0(0).AS->timesPlayed(), 1);
}

TEST(Movement, TheSpeedUpButtonHalvesTheGlideUntilTheMoveEnds) {
    auto glideSeconds = [](bool speedUp) {
        Board b;
        b.place(b.p0(0), 20);
        b.throwCount(2);
        b.tap(b.p0(0));
        EXPECT_TRUE(b.shown(b.sm->speedBTN));
        if (speedUp) b.app.engine().find("Hud/speedBTN")->getComponent<Button>()->click();
        EXPECT_FLOAT_EQ(b.sm->smothTime, speedUp ? 0.1f : 0.2f);
        const double start = b.app.engine().time();
        while (b.sm->IsDoneClicking) b.app.tick(1.0 / 240);
        EXPECT_FLOAT_EQ(b.sm->smothTime, 0.2f);
        EXPECT_FALSE(b.shown(b.sm->speedBTN));
        return b.app.engine().time() - start;
    };
    const double normal = glideSeconds(false), fast = glideSeconds(true);
    // Rising and coming down take the same time; only the two glides are halved.
    EXPECT_LT(fast, normal * 0.7);
    EXPECT_GT(fast, normal * 0.4);
}

TEST(EndSequences, TheFourthStoneWinsOnceCountsTheWinAndShowsTheEndPanel) {
    Board b;
    // The counter is read when the board starts: store one and start the board again.
    b.app.prefs().setInt("wining", 2);
    b.app.engine().loadScene(kOfflineBoardScene);
    b.app.tick(0);
    b.app.tick(0);
    b.sm = b.app.engine().findComponent<StateManager>(true);
    EXPECT_EQ(b.sm->winCounter, 2);
    for (int i = 1; i < 4; ++i) b.place(b.p0(i), cell::P0Home);
    b.sm->P1_winnigStone = 3;
    b.place(b.p0(0), cell::P0Home - 3);
    b.throwCount(3);
    b.tap(b.p0(0));
    b.app.tick(1.0 / 60);
    EXPECT_TRUE(b.shown(b.sm->winpup));
    EXPECT_EQ(b.sm->winner, 0);
    EXPECT_EQ(b.app.prefs().getInt("wining"), 3);
    b.app.advance(3.9);
    EXPECT_FALSE(b.shown(b.sm->menuPanil));
    b.app.advance(0.2);
    EXPECT_FALSE(b.shown(b.sm->winpup));
    EXPECT_TRUE(b.shown(b.sm->menuPanil));
    EXPECT_EQ(b.app.prefs().getInt("wining"), 3) << "the win is counted once";
    EXPECT_EQ(b.sm->winCounter, 3);
}

TEST(EndSequences, TheOpponentsFourthStoneShowsTheLossAndCountsNothing) {
    Board b;
    for (int i = 0; i < 4; ++i) b.place(b.p1(i), cell::P1Home);
    b.sm->P2_winnigStone = 4;
    b.app.tick(1.0 / 60);
    EXPECT_TRUE(b.shown(b.sm->lostpupup));
    EXPECT_EQ(b.sm->winner, 1);
    EXPECT_EQ(b.sm->P2_winnigStone, 0);
    EXPECT_FALSE(b.app.prefs().hasKey("wining"));
    b.app.advance(4.1);
    EXPECT_FALSE(b.shown(b.sm->lostpupup));
    EXPECT_TRUE(b.shown(b.sm->menuPanil));
}

}  // namespace
}  // namespace zelvo::offline
