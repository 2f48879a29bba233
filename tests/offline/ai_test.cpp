// The computer opponent: candidates, the danger map, the goodness table and its choice.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board_fixture.h"

namespace zelvo::offline {
namespace {

using testing::Board;
namespace cell = testing::cell;

TEST(Danger, CellsOneToFourAheadOfEachOpponentStone) {
    Board b(/*singalPlayer=*/true);
    AIPlayer_UtilityAI ai(*b.sm);
    b.sm->CurrentPlayerId = 1;
    b.place(b.p0(0), 26);  // ahead: 27 (0.2), 28 (0.3), 29 safe, 30 (0.2)
    b.place(b.p0(1), 25);  // ahead: 26 (0.2), 27 (0.3), 28 (0.2), 29 safe
    b.sm->DiceTotal = 3;   // no entry: stones in storage threaten nothing
    b.sm->ReallyDiceToGo();
    ai.CalcTileDanger(1);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(26)], 0.2f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(27)], 0.5f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(28)], 0.5f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(29)], 0.f) << "safe cell";
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(30)], 0.2f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(31)], 0.f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::P0Entry1)], 0.f);
    // Roll-again cells and scoring spaces never carry danger.
    b.place(b.p0(0), 14);  // ahead: 15, 16 safe, 17 roll-again, 18
    b.place(b.p0(1), cell::P0Home - 2);
    ai.CalcTileDanger(1);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::RollAgainOpen)], 0.f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(18)], 0.2f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::P0Home)], 0.f);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::P0Home - 1)], 0.2f);
    // With an entry allowed, the opponent's stones in storage threaten its entry cell's way on.
    b.place(b.p0(0), -1);
    b.place(b.p0(1), -1);
    b.sm->DiceTotal = 1;
    b.sm->ReallyDiceToGo();
    ai.CalcTileDanger(1);
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::P0Entry1)], 0.f) << "the entry cell is safe";
    EXPECT_FLOAT_EQ(ai.tileDanger[&b.tile(cell::P0Entry1 + 1)], 4 * 0.3f);
}

TEST(Goodness, TheTableAddsUp) {
    Board b(true);
    AIPlayer_UtilityAI ai(*b.sm);
    ai.tileDanger.reset(b.sm->tileCount());
    auto& s = b.p1(0);
    struct Row {
        const char* what;
        int current, future;  // -1: none
        float expected;
    };
    b.place(b.p0(0), 30);  // an opponent on 30
    const Row rows[] = {
        {"from storage onto a plain cell", -1, 44, 0.6f},
        {"from an open roll-again cell", cell::RollAgainOpen, 20, 0.1f},
        {"from a safe roll-again cell", cell::RollAgainSafe, 27, 0.f},
        {"onto a roll-again cell", 20, cell::RollAgainOpen, 0.53f},
        {"onto home", 80, cell::P1Home, 0.8f + 0.5f},
        {"a hit", 27, 30, 0.7f},
        {"nothing special", 20, 22, 0.f},
    };
    for (const auto& r : rows) {
        const Tile* current = r.current < 0 ? nullptr : &b.tile(r.current);
        const Tile* future = r.future < 0 ? nullptr : &b.tile(r.future);
        EXPECT_FLOAT_EQ(ai.GetStoneGoodness(s, current, future), r.expected) << r.what;
    }
    ai.tileDanger.add(&b.tile(20), 0.5f);
    ai.tileDanger.add(&b.tile(22), 0.2f);
    EXPECT_FLOAT_EQ(ai.GetStoneGoodness(s, &b.tile(20), &b.tile(22)), 0.3f) << "leaving danger for less";
}

// Runs the computer's turn up to its choice with a throw of `count`, and returns who moved.
int computerMovesWith(Board& b, int count) {
    b.sm->CurrentPlayerId = 1;
    b.sm->DiceTotal = count;
    b.sm->IsDoneRolling = true;
    b.sm->CheckLegalMoves();
    auto positions = [&] {
        std::vector<int> at;
        for (int i = 4; i < 8; ++i)
            at.push_back(b.stone(i).CurrentTile() ? b.stone(i).CurrentTile()->id : -1);
        return at;
    };
    const auto before = positions();
    b.sm->PlayerAIs[1]->DoAI();
    const auto after = positions();
    for (int i = 0; i < 4; ++i)
        if (before[static_cast<std::size_t>(i)] != after[static_cast<std::size_t>(i)]) return i;
    return -1;
}

TEST(ComputerChoice, EqualGoodnessMovesTheFirstListed) {
    Board b(true);
    b.place(b.p1(1), 55);
    b.place(b.p1(2), 60);
    b.place(b.p1(0), -1);
    b.place(b.p1(3), cell::P1Home);
    EXPECT_EQ(computerMovesWith(b, 3), 1);
}

TEST(ComputerChoice, AHitBeatsARollAgainCell) {
    Board b(true);
    b.place(b.p1(0), 64);  // 64 + 3 = 67, an open roll-again cell
    b.place(b.p1(1), 54);  // 54 + 3 = 57, where player 0 stands
    b.place(b.p0(0), 57);
    b.place(b.p1(2), cell::P1Home);
    b.place(b.p1(3), cell::P1Home);
    EXPECT_EQ(computerMovesWith(b, 3), 1);
    b.settle();
    EXPECT_TRUE(b.p0(0).inStorage());
}

// A stone in storage is valued by the cell its move value reaches counting on from its entry
// cell, although the entry itself stops on that cell.
TEST(ComputerChoice, AStoneInStorageIsValuedByTheCellItsMoveValueReachesFromItsEntry) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> p0, p1;  // (stone, cell); -1: in storage
        int count;
        int moves;  // which of the computer's stones moves
    };
    const Case cases[] = {
        {"a 25: the stored stone's way on ends on 6, four cells ahead of player 0's stone on 2 "
         "(0.6 - 0.2), so the stone on 8 going to the roll-again cell 33 (0.53) wins",
         {{0, 2}, {1, 26}, {2, -1}, {3, 20}},
         {{0, cell::P1Home}, {1, 8}, {2, cell::P1Entry1}, {3, -1}},
         5,
         1},
        {"a 10: the stored stone's way on ends on 55, where player 0 stands (0.6 + 0.7), which "
         "beats the stone on 57 going to the roll-again cell 67 and out of danger (0.53 + 0.3)",
         {{0, 55}},
         {{0, -1}, {1, 57}, {2, cell::P1Home}, {3, cell::P1Home}},
         1,
         0},
    };
    for (const auto& c : cases) {
        Board b(true);
        for (auto [i, at] : c.p0) b.place(b.p0(i), at);
        for (auto [i, at] : c.p1) b.place(b.p1(i), at);
        EXPECT_EQ(computerMovesWith(b, c.count), c.moves) << c.what;
    }
}

TEST(ComputerChoice, LeavesADangerousCell) {
    Board b(true);
    b.place(b.p1(0), 44);  // 44 + 2 = 46, a safe cell: nothing gained
    b.place(b.p1(1), 32);  // 32 + 2 = 34: from danger 0.3 to 0.2
    b.place(b.p0(0), 30);  // threatens 31 (0.2), 32 (0.3), 34 (0.2)
    b.place(b.p1(2), cell::P1Home);
    b.place(b.p1(3), cell::P1Home);
    EXPECT_EQ(computerMovesWith(b, 2), 1);
}

TEST(ComputerChoice, MovesAKhalOnlyStoneWhenNothingElseIsSelectable) {
    Board b(true);
    b.place(b.p1(0), cell::P1Home - 2);  // cannot move 25, may step once
    b.place(b.p1(1), cell::P1Home - 3);
    for (int i = 2; i < 4; ++i) b.place(b.p1(i), cell::P1Home);
    EXPECT_TRUE(b.sm->PlayerAIs[1]->GetLegalMoves().empty());
    EXPECT_EQ(computerMovesWith(b, 5), 0) << "equal goodness: the first listed steps once";
    EXPECT_EQ(b.p1(0).CurrentTile()->id, cell::P1Home - 1);
    b.settle();
    EXPECT_EQ(b.sm->CurrentPlayerId, 1) << "a new throw follows";
}

TEST(ComputerChoice, NoCandidatesIsLoggedAndPicksNothing) {
    Board b(true);
    AIPlayer_UtilityAI ai(*b.sm);
    EXPECT_EQ(ai.PickStoneToMove({}), nullptr);
    EXPECT_TRUE(b.app.log().contains("Why are we being asked to pick from no stones?"));
}

TEST(ComputerChoice, TheComputerThrowsInOneFrameAndChoosesInTheNext) {
    Board b(true);
    b.place(b.p1(0), 55);
    b.sm->CurrentPlayerId = 1;
    b.app.tick(1.0 / 60);
    ASSERT_TRUE(b.sm->IsDoneRolling);
    auto* roller = b.app.engine().findComponent<DiceRoller>(true);
    int sum = 0;
    for (int v : roller->DiceValues) sum += v;
    EXPECT_EQ(b.sm->DiceTotal, sum);
    if (!b.shown(b.sm->NoLegalMovesPopup)) {
        b.app.tick(1.0 / 60);
        EXPECT_TRUE(b.sm->IsDoneClicking);
    }
    // The player's taps never move the computer's stones.
    Board c(true);
    c.place(c.p1(0), 55);
    c.sm->CurrentPlayerId = 1;
    c.sm->DiceTotal = 3;
    c.sm->IsDoneRolling = true;
    c.sm->CheckLegalMoves();
    c.p1(0).onTap();
    EXPECT_EQ(c.p1(0).CurrentTile()->id, 55);
    EXPECT_FALSE(c.sm->IsDoneClicking);
}

}  // namespace
}  // namespace zelvo::offline
