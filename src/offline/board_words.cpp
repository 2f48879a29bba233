/*
 * Builds the board's text lines from translated templates, each with an English fallback, by
 * replacing marks in braces with names and numbers. The functions keep no state and leave the
 * display to their callers. boardSpeaksArabic tells those callers whether to use these lines or
 * their own Arabic wording.
 */
#include "offline/board_words.h"

#include <array>

#include "engine/app.h"
#include "platform/localization.h"
#include "platform/localized_text.h"

namespace zelvo::offline {

// With no Localization object the board counts as Arabic.
bool boardSpeaksArabic() {
    auto* loc = App::current().findSingle<Localization>();
    return !loc || loc->isArabic();
}

std::string throwNameLatin(int shellsUp) {
    static constexpr std::array<const char*, 7> kNames = {"Shakka", "Dast", "Duwaq", "Thalatha",
                                                          "Arba'a", "Banj", "Bara"};
    // A count outside 0 to 6 gives an empty name and never reaches the table.
    if (shellsUp < 0 || shellsUp >= static_cast<int>(kNames.size())) return {};
    const std::string n = std::to_string(shellsUp);
    return localizedWords("throw.name" + n, kNames[static_cast<std::size_t>(shellsUp)]);
}

// With khal set, the count and step are ignored. Otherwise the name goes in first, then the step:
// 2 shells and step 2 give "Move: Duwaq = 2" in the fallback text.
std::string moveLine(int shellsUp, int step, bool khal) {
    if (khal) return localizedWords("board.move_khal", "Move: khal");
    return fillIn(
        fillIn(localizedWords("board.move", "Move: {name} = {step}"), "{name}", throwNameLatin(shellsUp)),
        "{step}", std::to_string(step));
}

// khal is tested before thrown, so it wins even when no throw is recorded.
std::string countLine(bool thrown, int count, bool khal) {
    if (khal) return localizedWords("board.count_khal", "= khal");
    if (!thrown) return localizedWords("board.count_before", "= ?");
    return fillIn(localizedWords("board.count", "= {count}"), "{count}", std::to_string(count));
}

std::string turnLine(int playerId) {
    const std::string who =
        playerId == 1 ? localizedWords("board.black", "Black") : localizedWords("board.white", "White");
    return fillIn(localizedWords("board.turn", "Current player: {who}"), "{who}", who);
}

std::string winsLine(int wins) {
    return fillIn(localizedWords("board.wins", "Wins: {wins}"), "{wins}", std::to_string(wins));
}

// Against the computer, player 0 is the person at the device, so winner 1 reads as a loss. Between
// two people the line names the colour, with 1 as black and any other id as white.
std::string resultLine(bool againstComputer, int winner) {
    if (againstComputer)
        return winner == 0 ? localizedWords("board.won", "You won!") : localizedWords("board.lost", "You lost");
    return winner == 1 ? localizedWords("board.winner_black", "Black wins!")
                       : localizedWords("board.winner_white", "White wins!");
}

}  // namespace zelvo::offline
