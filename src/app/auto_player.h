// An automated player for one device: it signs in as a guest, starts a quick game from the menu,
// throws and picks pawns in the match as a person would (each after a thinking time within the
// turn timer), and leaves from the results window. It only taps what a person could tap, so the
// match runs exactly as it does for people.
//
// `step()` runs after each tick of the device; it reads the scene and, when it is time, taps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/game_types.h"
#include "engine/app.h"
#include "engine/signal.h"

namespace zelvo {

struct AutoPlayerOptions {
    MyGameMode mode = MyGameMode::Classic;
    MyGameType type = MyGameType::TwoPlayer;
    int fee = 500;              // the cheapest table
    double thinkMin = 0.3;      // seconds before each tap, drawn in [thinkMin, thinkMax]
    double thinkMax = 3.0;
    bool stayAfterResults = false;  // leave the results window open instead of leaving
};

class AutoPlayer {
  public:
    enum class Phase { SigningIn, Menu, Matching, Playing, Results, Left };

    AutoPlayer(App& app, AutoPlayerOptions options);
    void step();
    // The game time before which step() does nothing for as long as the device stays as it is:
    // waiting in a match for its turn, thinking about its next tap, waiting for a button to tap or
    // for its match to be found, or gone from the match.
    // -infinity when it may act at the next step.
    double quietUntil() const;

    Phase phase() const { return phase_; }
    bool done() const { return phase_ == Phase::Left; }
    // True from the tap that leaves the results window: the device has left its match and only
    // goes back to the menu (done() once the menu is shown).
    bool leftMatch() const { return leftMatch_; }
    // Filled when the results window opens: the local player's place (0 when not placed) and the
    // coins of the record before the match and after the results.
    int place() const { return place_; }
    std::optional<int> coinsBefore() const { return coinsBefore_; }
    std::optional<int> coinsAfter() const { return coinsAfter_; }
    int taps() const { return taps_; }
    // Also from the results window, for comparing devices of one match: the ids it lists, first
    // place first; the local player's id; the room; and the final board, each seat's pawn
    // positions keyed by its player id ("id:p,p,p,p;" in id order, "*" after a pawn out of play).
    const std::vector<std::string>& placesShown() const { return placesShown_; }
    const std::string& myId() const { return myId_; }
    const std::string& room() const { return room_; }
    const std::string& finalBoard() const { return finalBoard_; }
    // True once the results window's figures above are noted (with stayAfterResults the player
    // then stays on the window; otherwise it leaves, and done() follows).
    bool resultsNoted() const { return resultsNoted_; }

  private:
    // The menu button the next tap goes to: the game mode's while another is chosen, then the
    // quick start of the table size.
    const char* menuButton() const;
    bool thinking(double now);
    void tapRandomPawn();
    void noteResults(const class GameGUIController& gui);
    bool movesUnderWay();
    App& app_;
    AutoPlayerOptions options_;
    Phase phase_ = Phase::SigningIn;
    double readyAt_ = -1;
    int place_ = 0;
    std::vector<std::string> placesShown_;
    std::string myId_, room_, finalBoard_;
    std::optional<int> coinsBefore_, coinsAfter_;
    int taps_ = 0;
    bool resultsNoted_ = false;
    bool leftMatch_ = false;
    double resultsAt_ = -1;
    bool walletAsked_ = false;
    std::optional<int> walletRead_;  // the balance the server answered after the results
    Connection walletListener_;
};

}  // namespace zelvo
