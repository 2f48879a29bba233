// The contents of the match's room events: reading what another device sent, and building what
// this device sends. Every reader refuses a content of the wrong kind, a text with too few fields
// or a field that is not a number, so a handler can drop the event and change nothing.
//
// Text contents are fields joined with ";". A chat phrase may itself contain ";" (pack 1 has
// ";D"), so the phrase is everything before the last ";": the seat id that follows never holds
// one. The wire form stays the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/realtime.h"
#include "rules/throw_table.h"

namespace zelvo::match {

struct DiceRollContent {
    int steps = 0;
    int seat = 0;
};
struct PawnMoveContent {
    int pawn = 0;
    int seat = 0;
    int steps = 0;
};
struct PawnRemoveContent {
    int seat = 0;
    int pawn = 0;
};
struct ChatContent {
    std::string phrase;
    std::string seatId;
};
struct EmojiContent {
    int emoji = 0;
    std::string seatId;
};
struct AddFriendContent {
    std::string senderId;
    std::string senderName;
    std::string targetId;
};

// The fields of a text, split at every ";".
std::vector<std::string_view> splitFields(std::string_view text);
// A decimal integer that fits 32 bits (an optional sign, digits only), or nothing.
std::optional<int> parseNumber(std::string_view field);

std::optional<int> readSeatIndex(const EventContent& c);  // 172: an integer
std::optional<DiceRollContent> readDiceRoll(const EventContent& c);
std::optional<PawnMoveContent> readPawnMove(const EventContent& c);
std::optional<PawnRemoveContent> readPawnRemove(const EventContent& c);
std::optional<ChatContent> readChat(const EventContent& c);
std::optional<EmojiContent> readEmoji(const EventContent& c);
std::optional<AddFriendContent> readAddFriend(const EventContent& c);
std::optional<std::string> readSeatId(const EventContent& c);  // 178: the whole text, not empty

EventContent diceRollContent(int steps, int seat);
EventContent pawnMoveContent(int pawn, int seat, int steps);
EventContent pawnRemoveContent(int seat, int pawn);
EventContent chatContent(const std::string& phrase, const std::string& seatId);
EventContent emojiContent(int emoji, const std::string& seatId);
EventContent addFriendContent(const std::string& senderId, const std::string& senderName,
                              const std::string& targetId);

using rules::shellCountForSteps;

}  // namespace zelvo::match
