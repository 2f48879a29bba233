// The custom properties of a real-time room, shared by matchmaking (which writes them) and the
// match (which reads them).
#pragma once

namespace zelvo::room_keys {

inline constexpr const char* MatchKey = "m";     // mode + table type + entry fee, the join filter
inline constexpr const char* Version = "v";      // listed in the lobby, never given a value
inline constexpr const char* BotMoves = "bt";    // the bot throws and delays of the room
inline constexpr const char* FirstPlayer = "fp"; // the seat index that plays first
inline constexpr const char* PrivateFee = "pc";  // the entry fee of a private table
// The seat ids of the match, joined with ";", written by the master just before it starts the
// board scene (together with a new "fp" drawn against their number). Every device seats from
// it, so the seat list is the same everywhere whatever order joins and bots reached each device.
inline constexpr const char* Roster = "rs";
// true: the server referees the match started in this room (draws the throws, checks the moves
// and the turns). Written by the master with the roster.
inline constexpr const char* Refereed = "rf";
// The mode of the match (`MyGameMode` as an integer), written by the master with the roster: the
// referee plays by it (a private room has no match key to read it from).
inline constexpr const char* Mode = "md";

}  // namespace zelvo::room_keys
