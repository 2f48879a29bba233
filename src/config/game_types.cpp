/*
 * Turns received event bytes into enum members and enum members into fixed texts. The two code
 * ranges do not overlap, so a byte yields a member from at most one of the two lookups. Names
 * point to string literals and stay valid for the whole run.
 */
#include "config/game_types.h"

namespace zelvo {

std::optional<EnumNetwork> networkEventFromCode(std::uint8_t c) {
    switch (c) {
        // The codes are listed because they have a gap: 161 is accepted, 162 to 169 are not, and
        // 170 is again. 180, the throw request, also gives nothing. A cast alone would accept any
        // byte, so a new member must be added here too.
        case 160: case 161: case 170: case 171: case 172: case 173: case 174: case 175: case 176: case 177:
        case 178: case 179:
            return static_cast<EnumNetwork>(c);
        default:
            return std::nullopt;
    }
}

std::optional<EnumGame> gameEventFromCode(std::uint8_t c) {
    // These codes have no gap, so a range check is enough: 52 gives `PawnRemove`, 53 nothing.
    if (c >= 50 && c <= 52) return static_cast<EnumGame>(c);
    return std::nullopt;
}

std::string_view nameOf(EnumNetwork e) {
    switch (e) {
        case EnumNetwork::SpeackerOn: return "SpeackerOn";
        case EnumNetwork::SpeackerOff: return "SpeackerOff";
        case EnumNetwork::AddVoice: return "AddVoice";
        case EnumNetwork::BeginPrivateGame: return "BeginPrivateGame";
        case EnumNetwork::NextPlayerTurn: return "NextPlayerTurn";
        case EnumNetwork::StartWithBots: return "StartWithBots";
        case EnumNetwork::StartGame: return "StartGame";
        case EnumNetwork::SendChatMessage: return "SendChatMessage";
        case EnumNetwork::SendChatEmojiMessage: return "SendChatEmojiMessage";
        case EnumNetwork::AddFriend: return "AddFriend";
        case EnumNetwork::FinishedGame: return "FinishedGame";
        case EnumNetwork::ReadyToPlay: return "ReadyToPlay";
    }
    return "?";
}

std::string_view nameOf(EnumGame e) {
    switch (e) {
        case EnumGame::DiceRoll: return "DiceRoll";
        case EnumGame::PawnMove: return "PawnMove";
        case EnumGame::PawnRemove: return "PawnRemove";
    }
    return "?";
}

std::string_view nameOf(MyGameMode m) {
    switch (m) {
        case MyGameMode::Classic: return "Classic";
        case MyGameMode::Master: return "Master";
        case MyGameMode::Quick: return "Quick";
    }
    // Reached only by a value outside the enum, such as 7 cast to `MyGameMode`.
    return "?";
}

std::string_view nameOf(MyGameType t) {
    switch (t) {
        case MyGameType::TwoPlayer: return "TwoPlayer";
        case MyGameType::FourPlayer: return "FourPlayer";
        case MyGameType::Private: return "Private";
        case MyGameType::Offline: return "Offline";
    }
    return "?";
}

}  // namespace zelvo
