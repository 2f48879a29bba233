/*
 * Checks the turn rules with small tables of inputs and expected results: who plays next, what a
 * throw does to the running turn, what follows a move, and how prizes and places are shared out.
 * The throw and move checks meet in TurnFlags, which afterThrow and afterEntryOrStep change in
 * place and afterMove reads to pick the next step. The tests share no state, so they can run in
 * any order.
 */
#include "rules/turns.h"

#include <gtest/gtest.h>

namespace zelvo::rules {
namespace {

TEST(NextActiveSeat, SkipsSeatsThatLeftOrFinishedAndWraps) {
    struct Case {
        std::vector<bool> active;
        int from, next;
    };
    const Case cases[] = {
        {{true, true, true, true}, 0, 1},
        {{true, true, true, true}, 3, 0},
        {{true, false, false, true}, 0, 3},
        {{true, false, false, true}, 3, 0},
        {{false, true, false, false}, 1, 1},  // the only seat left keeps the turn
        {{false, false}, 1, 1},
        {{}, 0, -1},
    };
    // The search starts behind `from` and wraps: with seats 0 and 3 active, 0 leads to 3 and 3
    // leads back to 0. An empty table gives -1.
    for (const auto& c : cases) EXPECT_EQ(nextActiveSeat(c.active, c.from), c.next) << c.from;
}

TEST(AfterThrow, GrantsExtraThrowsKhalAndEndsTheTwentiethThrowInARow) {
    struct Case {
        int steps;
        bool nextShot, khal;
        int sixCount;
    };
    // From flags {nextShot, khal, 5 in a row}.
    const Case cases[] = {
        {1, true, true, 6},  {6, true, true, 6},   {12, true, true, 6},  {10, true, true, 5},
        {25, true, true, 5}, {2, false, false, 0}, {3, false, false, 0}, {4, false, false, 0},
    };
    for (const auto& c : cases) {
        // Each row needs fresh flags because afterThrow changes them. Starting from true, true, 5
        // shows clearing as well as counting: 6 raises the count to 6, 10 leaves it at 5, 2 resets
        // everything.
        TurnFlags f{true, true, 5};
        EXPECT_TRUE(afterThrow(f, c.steps));
        EXPECT_EQ(f.nextShotPossible, c.nextShot) << c.steps;
        EXPECT_EQ(f.khal, c.khal) << c.steps;
        EXPECT_EQ(f.sixStepsCount, c.sixCount) << c.steps;
    }
    TurnFlags f;
    for (int i = 1; i < kMaxThrowsInRow; ++i) ASSERT_TRUE(afterThrow(f, 6));
    EXPECT_FALSE(afterThrow(f, 12));
    EXPECT_FALSE(f.nextShotPossible);
    // EndTurn also proves that khal was cleared, since a khal left standing would give Khal here.
    EXPECT_EQ(afterMove(f), NextStep::EndTurn);
}

TEST(AfterMove, ThrowBeforeKhalBeforeEnd) {
    EXPECT_EQ(afterMove({true, true, 0}), NextStep::Throw);
    EXPECT_EQ(afterMove({false, true, 0}), NextStep::Khal);
    EXPECT_EQ(afterMove({false, false, 0}), NextStep::EndTurn);
    TurnFlags f{false, true, 0};
    afterEntryOrStep(f);
    EXPECT_EQ(afterMove(f), NextStep::Throw);
}

TEST(Prizes, BySeatsAndPlace) {
    struct Case {
        int seats, first, second;
    };
    for (const auto& c : {Case{2, 200, 0}, Case{3, 200, 100}, Case{4, 300, 100}, Case{1, 100, 0}}) {
        EXPECT_EQ(prizesForSeats(c.seats, 100).first, c.first) << c.seats;
        EXPECT_EQ(prizesForSeats(c.seats, 100).second, c.second) << c.seats;
        // The prizes add up to the stakes: four seats at 100 give 300 + 100.
        EXPECT_EQ(prizeForPlace(1, c.seats, 100), c.first);
        EXPECT_EQ(prizeForPlace(2, c.seats, 100), c.second);
        EXPECT_EQ(prizeForPlace(3, c.seats, 100), 0);
    }
}

TEST(Places, FinishedThenPlayingThenLeftEachOnce) {
    EXPECT_EQ(placesOf({2, 0}, {1, 3}, {}), (std::vector<int>{2, 0, 1, 3}));
    // A seat that left after finishing keeps its finishing place.
    EXPECT_EQ(placesOf({1}, {3}, {1, 0}), (std::vector<int>{1, 3, 0}));
    EXPECT_EQ(placesOf({}, {}, {0, 1}), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace zelvo::rules
