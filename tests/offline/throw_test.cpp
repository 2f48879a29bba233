// The throw table, the two throw controls and the two displays.
#include <gtest/gtest.h>

#include <array>

#include "board_fixture.h"
#include "engine/random.h"
#include "engine/text_shaping.h"

namespace zelvo::offline {
namespace {

using testing::Board;

// The number of shells that fell mouth up is not itself a distance: a count of 5 moves 25 on the
// board but has entry value 2. The lookup returns an empty result outside 0 to 6.
TEST(ThrowTable, EveryCountGivesItsMoveEntryAndName) {
    struct Row {
        int count, move, entry;
        const char* name;
    };
    const Row rows[] = {{0, 6, 6, "شكة"},   {1, 10, 1, "دست"}, {2, 2, 5, "دواق"},  {3, 3, 3, "ثلاثة"},
                        {4, 4, 4, "أربعة"}, {5, 25, 2, "بنج"}, {6, 12, 12, "بارا"}};
    for (const auto& r : rows) {
        auto v = throwValuesFor(r.count);
        ASSERT_TRUE(v) << r.count;
        EXPECT_EQ(v->moveValue, r.move) << r.count;
        EXPECT_EQ(v->entryValue, r.entry) << r.count;
        EXPECT_EQ(v->name, r.name) << r.count;
    }
    EXPECT_FALSE(throwValuesFor(-1));
    EXPECT_FALSE(throwValuesFor(7));
}

// The fixed seed makes every run draw the same throws, so the result cannot vary from run to run.
TEST(ThrowTable, ShellsFallMouthUpHalfTheTimeAndCountsFollowTheBinomial) {
    Random random(42);
    std::array<int, 7> counts{};
    const int throws = 64000;
    for (int i = 0; i < throws; ++i) {
        int up = 0;
        for (int s : throwShells(random)) {
            ASSERT_TRUE(s == 0 || s == 1);
            up += s;
        }
        ++counts[static_cast<std::size_t>(up)];
    }
    // Six shells give 64 equally likely outcomes, so 64000 throws give about 1000 for each. Three
    // mouth up has 20 outcomes: 20000 expected, with 20 * 150 + 60 = 3060 allowed either way.
    const int binomial[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(counts[static_cast<std::size_t>(k)], binomial[k] * 1000, binomial[k] * 150 + 60) << k;
}

TEST(ReallyDiceToGo, SetsMoveAndEntryTogetherAndIgnoresCountsOffTheTable) {
    Board b;
    b.sm->DiceTotal = 5;
    b.sm->ReallyDiceToGo();
    EXPECT_EQ(b.sm->DiceToGo, 25);
    EXPECT_EQ(b.sm->DiceToStart, 2);
    // The table has no row for 9, so both values stay as the 5 left them, 25 and 2, and never mix
    // two throws.
    b.sm->DiceTotal = 9;
    b.sm->ReallyDiceToGo();
    EXPECT_EQ(b.sm->DiceToGo, 25);
    EXPECT_EQ(b.sm->DiceToStart, 2);
}

// After the first throw IsDoneRolling is set, and a second press must leave the values, the total
// and the pictures alone.
TEST(RollTheDices, ThrowsOnceAndASecondPressChangesNothing) {
    Board b;
    auto* roll = b.app.engine().findComponent<RollTheDice>(true);
    ASSERT_TRUE(roll);
    EXPECT_EQ(roll->DiceValues, (std::array<int, 6>{}));
    roll->RollTheDices();
    EXPECT_TRUE(b.sm->IsDoneRolling);
    int sum = 0;
    for (int v : roll->DiceValues) sum += v;
    EXPECT_EQ(b.sm->DiceTotal, sum);
    // Six values of 0 or 1 add up to 0 to 6, so the table has a row for every sum that can occur
    // here.
    EXPECT_EQ(b.sm->DiceToGo, throwValuesFor(sum)->moveValue);
    std::vector<PictureRef> pictures;
    // The pictures are read in child order, since child i shows DiceValues[i].
    for (auto& shell : roll->object().children()) pictures.push_back(shell->getComponent<Image>()->picture);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& expected = roll->DiceValues[i] ? roll->DiceImageOne : roll->DiceImageZero;
        // A side may have several pictures, so the check asks only that the one shown belongs to
        // the right list.
        EXPECT_NE(std::find(expected.begin(), expected.end(), pictures[i]), expected.end()) << i;
    }
    const auto values = roll->DiceValues;
    const int total = b.sm->DiceTotal;
    roll->RollTheDices();
    EXPECT_EQ(roll->DiceValues, values);
    EXPECT_EQ(b.sm->DiceTotal, total);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(roll->object().children()[i]->getComponent<Image>()->picture, pictures[i]);
}

// Player 1 is the computer in a single-player game. The same button is clicked twice with only the
// turn changed, so the turn alone decides whether it throws.
TEST(RollTheDices, TheThrowButtonIsThePlayersOnlyInTheComputersTurn) {
    Board b(/*singalPlayer=*/true);
    b.sm->CurrentPlayerId = 1;
    auto* button = b.app.engine().find("Hud/RollButton")->getComponent<Button>();
    button->click();
    EXPECT_FALSE(b.sm->IsDoneRolling);
    b.sm->CurrentPlayerId = 0;
    button->click();
    EXPECT_TRUE(b.sm->IsDoneRolling);
}

// Before the throw the total is hidden behind a question mark, while the move text already follows
// the current values. A khal move replaces both texts, whether or not the throw is done.
TEST(Displays, ShowTheMoveAndTheCountAsWritten) {
    Board b;
    const auto& words = b.app.engine().findComponent<CurrintValueDisplay>(true)->numberWords;
    struct Row {
        int count;
        bool rolled, khal;
        const char* move;
        const char* total;
    };
    const Row rows[] = {
        {0, true, false, "أسم الحركة: شكة = 6", "0= "},    {6, true, false, "أسم الحركة: بارا = 12", "6= "},
        {1, true, false, "أسم الحركة: دست = 10", "1= "},   {3, false, false, "أسم الحركة: ثلاثة = 3", " ? ="},
        {5, true, true, "أسم الحركة:  خال ", " خال  =  "}, {2, false, true, "أسم الحركة:  خال ", " خال  =  "},
    };
    for (const auto& r : rows) {
        b.sm->DiceTotal = r.count;
        // Has to follow the new DiceTotal, since the move text shows the value derived from it,
        // such as 12 for a count of 6.
        b.sm->ReallyDiceToGo();
        b.sm->IsDoneRolling = r.rolled;
        b.sm->itsOneMoveOnly = r.khal;
        EXPECT_EQ(CurrintValueDisplay::textFor(*b.sm, words), r.move) << r.count;
        EXPECT_EQ(DiceTotaleDesplay::textFor(*b.sm), r.total) << r.count;
    }
    // The scene's text elements show them, shaped for right-to-left display.
    b.app.tick(1.0 / 60);
    // The last row left the khal move on, so the scene must show its text. text() keeps the string
    // as written; only displayText() holds the shaped form.
    auto* text = b.app.engine().find("Hud/DiceTotaleDesplay")->getComponent<Text>();
    EXPECT_TRUE(text->arabicShaping);
    EXPECT_EQ(text->text(), " خال  =  ");
    EXPECT_EQ(text->displayText(), shapeArabic(" خال  =  "));
}

}  // namespace
}  // namespace zelvo::offline
