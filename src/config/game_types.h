// Types every part of the game shares: mode and table type of an online game, the codes of the
// room events, and the interface through which the match drives its board.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo {

enum class MyGameMode : int { Classic = 0, Master = 1, Quick = 2 };
enum class MyGameType : int { TwoPlayer = 0, FourPlayer = 1, Private = 2, Offline = 3 };

// Room events of matchmaking and of the match controller.
enum class EnumNetwork : std::uint8_t {
    SpeackerOn = 160,   // declared only: the speaker switch travels as a chat message
    SpeackerOff = 161,  // declared only
    AddVoice = 170,     // declared only
    BeginPrivateGame = 171,
    NextPlayerTurn = 172,
    StartWithBots = 173,
    StartGame = 174,
    SendChatMessage = 175,
    SendChatEmojiMessage = 176,
    AddFriend = 177,
    FinishedGame = 178,
    ReadyToPlay = 179,
};

// Room events of the board.
enum class EnumGame : std::uint8_t {
    DiceRoll = 50,
    PawnMove = 51,
    PawnRemove = 52,  // handled, never raised
};

// In a refereed room a seat asks the server for its throw with this code (content: the seat
// index); the server answers every member with the throw event (50) it drew.
inline constexpr std::uint8_t kThrowRequest = 180;

constexpr std::uint8_t code(EnumNetwork e) { return static_cast<std::uint8_t>(e); }
constexpr std::uint8_t code(EnumGame e) { return static_cast<std::uint8_t>(e); }

// The member for a received code, or nothing for a code this system does not know.
std::optional<EnumNetwork> networkEventFromCode(std::uint8_t c);
std::optional<EnumGame> gameEventFromCode(std::uint8_t c);
std::string_view nameOf(EnumNetwork e);
std::string_view nameOf(EnumGame e);
std::string_view nameOf(MyGameMode m);
std::string_view nameOf(MyGameType t);

// How the match controller drives the board controller of a running match.
class IMiniGame {
public:
    virtual ~IMiniGame() = default;
    virtual void setMyTurn() = 0;
    virtual void setOpponentTurn() = 0;
    virtual void CheckShot() = 0;  // declared for the interface; boards report it as not implemented
    virtual void BotTurn(bool first) = 0;
};

}  // namespace zelvo
