// The words of the boards' turn, throw and win lines. Arabic is the game's own language for them
// (the fixed texts stay with the components that show them); a player who chose another language
// reads these, from the text tables, with the throw names written out in Latin letters.
#pragma once

#include <string>

namespace zelvo::offline {

// True when the board lines show their Arabic words: the player chose Arabic, or no tables are
// loaded on this device.
bool boardSpeaksArabic();

// The throw's name for `shellsUp` (0..6) in Latin letters, e.g. "Dast".
std::string throwNameLatin(int shellsUp);
// "Move: <name> = <step>", or "Move: khal" while the one-step khal move is due.
std::string moveLine(int shellsUp, int step, bool khal);
// "= <count>" after the throw, "= ?" before it, "= khal" during the khal move.
std::string countLine(bool thrown, int count, bool khal);
// "Current player: White" or "... Black".
std::string turnLine(int playerId);
// "Wins: <n>".
std::string winsLine(int wins);
// Who won the game `winner` (0 white, 1 black): against the computer the player is told "You
// won!" or "You lost"; two people on one device are told which colour won.
std::string resultLine(bool againstComputer, int winner);

}  // namespace zelvo::offline
