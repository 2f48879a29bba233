// The room events' contents: what a device builds reads back the same, and what is malformed is
// refused, so a handler can drop it and change nothing.
#include <gtest/gtest.h>

#include "config/static_strings.h"
#include "match/match_events.h"

namespace zelvo::match {
namespace {

// The whole text must be one number: a single leading sign passes, while a space, a letter, a
// second sign or a decimal point gives no value. 2147483648 is one more than a 32-bit int holds,
// so it must come back empty and not wrapped to a negative.
TEST(MatchEvents, NumbersAreDecimalFieldsThatFitAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {{"0", 0},     {"25", 25},       {"-3", -3},       {"+4", 4},          {"", std::nullopt},
                 {"1a", std::nullopt}, {" 1", std::nullopt}, {"2147483648", std::nullopt}, {"--1", std::nullopt},
                 {"++1", std::nullopt}, {"1.5", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

TEST(MatchEvents, BoardContentsRoundTripAndMalformedOnesAreRefused) {
    auto roll = readDiceRoll(diceRollContent(25, 0));
    // ASSERT ends the test here when the content was refused, so the lines below never dereference
    // an empty optional.
    ASSERT_TRUE(roll);
    EXPECT_EQ(roll->steps, 25);
    EXPECT_EQ(roll->seat, 0);
    auto move = readPawnMove(pawnMoveContent(2, 1, 10));
    ASSERT_TRUE(move);
    EXPECT_EQ(std::tie(move->pawn, move->seat, move->steps), std::make_tuple(2, 1, 10));
    auto remove = readPawnRemove(pawnRemoveContent(3, 1));
    ASSERT_TRUE(remove);
    // Here the seat comes before the pawn, the reverse of the move above, so a swapped pair would
    // show as 1, 3.
    EXPECT_EQ(std::tie(remove->seat, remove->pawn), std::make_tuple(3, 1));
    // In turn: no content, a number where text is due, a missing second field, a step count that
    // is no number, and two empty fields.
    for (const EventContent& bad : {EventContent{}, EventContent{std::int32_t{5}}, EventContent{std::string("10")},
                                    EventContent{std::string("x;1")}, EventContent{std::string(";")}})
        EXPECT_FALSE(readDiceRoll(bad));
    EXPECT_FALSE(readPawnMove(std::string("1;2")));
    EXPECT_EQ(readSeatIndex(std::int32_t{2}), 2);
    // A seat index travels as an int32, so the same digit sent as text is refused.
    EXPECT_FALSE(readSeatIndex(std::string("2")));
    EXPECT_FALSE(readSeatId(std::string()));
}

TEST(MatchEvents, EveryChatPhraseOfEveryPackAndNamesWithSemicolonsSurvive) {
    std::vector<std::string_view> all(StaticStrings::chatMessages.begin(), StaticStrings::chatMessages.end());
    all.insert(all.end(), StaticStrings::chatMessagesAR.begin(), StaticStrings::chatMessagesAR.end());
    for (const auto& pack : StaticStrings::chatMessagesExtended) all.insert(all.end(), pack.begin(), pack.end());
    for (const auto& pack : StaticStrings::chatMessagesExtendedAR) all.insert(all.end(), pack.begin(), pack.end());
    for (const auto& phrase : all) {
        auto c = readChat(chatContent(std::string(phrase), "ABC123"));
        ASSERT_TRUE(c) << phrase;
        EXPECT_EQ(c->phrase, phrase);
        EXPECT_EQ(c->seatId, "ABC123");
    }
    // This phrase begins with the character that separates fields, so cutting at the first
    // semicolon would leave it empty.
    auto wink = readChat(chatContent(";D", "id"));
    ASSERT_TRUE(wink);
    EXPECT_EQ(wink->phrase, ";D");
    auto friendReq = readAddFriend(addFriendContent("A1", "Sam;Lee", "B2"));
    ASSERT_TRUE(friendReq);
    EXPECT_EQ(friendReq->senderName, "Sam;Lee");
    EXPECT_EQ(friendReq->targetId, "B2");
    EXPECT_FALSE(readAddFriend(std::string("A1;B2")));
    auto emoji = readEmoji(emojiContent(7, "id"));
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->emoji, 7);
}

TEST(MatchEvents, ReceivedThrowsAreLabelledByTheirShellCount) {
    // Zero shells is a real throw worth 6 steps, and one step maps to 7, above the six shells'
    // highest count.
    const std::pair<int, int> table[] = {{1, 7}, {6, 0}, {10, 1}, {2, 2}, {3, 3}, {4, 4}, {25, 5}, {12, 6}};
    for (auto [steps, shells] : table) EXPECT_EQ(shellCountForSteps(steps), shells) << steps;
    // No throw is worth 5 steps, so the result is empty, which differs from a count of 0.
    EXPECT_FALSE(shellCountForSteps(5));
}

}  // namespace
}  // namespace zelvo::match
