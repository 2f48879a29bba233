/*
 * Translates between room-event contents and typed values. Most contents are text with fields
 * parted by ";", which the readers take by position, so each writer at the end must keep the order
 * its reader expects. A reader answers nullopt for a wrong type or shape; whether a seat, pawn or
 * step count makes sense is left to the caller.
 */
#include "match/match_events.h"

#include <charconv>

namespace zelvo::match {

// Gives one field more than there are separators: "" yields one empty field and "5;" yields "5"
// and "". The views point into `text`, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(';', from);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

std::optional<int> parseNumber(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::string_view digits = field;
    if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes '-' but not '+'
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole field must be used up, so "12a" fails although 12 was read; a number too large for
    // int fails through `ec`.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

const std::string* text(const EventContent& c) { return std::get_if<std::string>(&c); }

// The numbers of a text with exactly `count` numeric fields.
std::optional<std::vector<int>> numbers(const EventContent& c, std::size_t count) {
    const std::string* t = text(c);
    if (!t) return std::nullopt;
    auto fields = splitFields(*t);
    // Only too few fields fail here. Later ones are not looked at: with a count of 2, "3;1;x"
    // gives 3 and 1.
    if (fields.size() < count) return std::nullopt;
    std::vector<int> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto n = parseNumber(fields[i]);
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

}  // namespace

// The seat index travels as a 32-bit integer, so a text such as "2" is refused.
std::optional<int> readSeatIndex(const EventContent& c) {
    if (auto* i = std::get_if<std::int32_t>(&c)) return *i;
    return std::nullopt;
}

std::optional<DiceRollContent> readDiceRoll(const EventContent& c) {
    auto n = numbers(c, 2);
    if (!n) return std::nullopt;
    return DiceRollContent{(*n)[0], (*n)[1]};
}

std::optional<PawnMoveContent> readPawnMove(const EventContent& c) {
    auto n = numbers(c, 3);
    if (!n) return std::nullopt;
    return PawnMoveContent{(*n)[0], (*n)[1], (*n)[2]};
}

std::optional<PawnRemoveContent> readPawnRemove(const EventContent& c) {
    auto n = numbers(c, 2);
    if (!n) return std::nullopt;
    return PawnRemoveContent{(*n)[0], (*n)[1]};
}

std::optional<ChatContent> readChat(const EventContent& c) {
    const std::string* t = text(c);
    if (!t) return std::nullopt;
    // Splitting at the last separator lets the phrase hold ";" itself: "a;b;7" gives the phrase
    // "a;b" and the id "7".
    std::size_t at = t->rfind(';');
    if (at == std::string::npos) return std::nullopt;
    return ChatContent{t->substr(0, at), t->substr(at + 1)};
}

std::optional<EmojiContent> readEmoji(const EventContent& c) {
    const std::string* t = text(c);
    if (!t) return std::nullopt;
    auto fields = splitFields(*t);
    if (fields.size() < 2) return std::nullopt;
    auto e = parseNumber(fields[0]);
    if (!e) return std::nullopt;
    return EmojiContent{*e, std::string(fields[1])};
}

std::optional<AddFriendContent> readAddFriend(const EventContent& c) {
    const std::string* t = text(c);
    if (!t) return std::nullopt;
    // The display name may hold ";": the ids on either side of it never do.
    std::size_t first = t->find(';');
    std::size_t last = t->rfind(';');
    // Equal positions mean a single separator, hence no room for a name. "u1;A;B;u2" passes and
    // gives the name "A;B".
    if (first == std::string::npos || first == last) return std::nullopt;
    return AddFriendContent{t->substr(0, first), t->substr(first + 1, last - first - 1), t->substr(last + 1)};
}

std::optional<std::string> readSeatId(const EventContent& c) {
    const std::string* t = text(c);
    if (!t || t->empty()) return std::nullopt;
    return *t;
}

EventContent diceRollContent(int steps, int seat) {
    return std::to_string(steps) + ";" + std::to_string(seat);
}
// Pawn comes before seat here, while pawnRemoveContent puts the seat first. Both are plain
// numbers, so a swap would still parse and name another pawn.
EventContent pawnMoveContent(int pawn, int seat, int steps) {
    return std::to_string(pawn) + ";" + std::to_string(seat) + ";" + std::to_string(steps);
}
EventContent pawnRemoveContent(int seat, int pawn) { return std::to_string(seat) + ";" + std::to_string(pawn); }
// The id must be free of ";", or readChat would cut it and count its front part to the phrase.
EventContent chatContent(const std::string& phrase, const std::string& seatId) { return phrase + ";" + seatId; }
EventContent emojiContent(int emoji, const std::string& seatId) { return std::to_string(emoji) + ";" + seatId; }
EventContent addFriendContent(const std::string& senderId, const std::string& senderName,
                              const std::string& targetId) {
    return senderId + ";" + senderName + ";" + targetId;
}

}  // namespace zelvo::match
