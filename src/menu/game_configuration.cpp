/*
 * Runs the screen where a player picks a mode and an entry fee, and starts the game from it. The
 * toggles and bid buttons write their choice straight into the game state, and the start methods
 * read it back from there, check the player's coins against the fee, then pass control to the
 * sign-in controller or the online manager. The table type has to be in the game state before the
 * screen is shown, because the title and the private room controls are chosen from it at that
 * moment.
 */
#include <string>

#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"

namespace zelvo {

namespace {
constexpr int kLastBid = static_cast<int>(StaticStrings::bidValues.size()) - 1;
constexpr int kFriendGameFee = 500;

struct Title {
    MyGameType type;
    const char* english;
    const char* arabic;  // stored ready for display, like the other fixed tables
};
constexpr Title kTitles[] = {
    {MyGameType::TwoPlayer, "Two Players", "ﻦﻴﺒﻋﻻ"},
    {MyGameType::FourPlayer, "Four Players", "Four Players"},
    {MyGameType::Private, "Private Room", "ﺔﺻﺎﺧ ﺔﻓﺮﻏ"},
    {MyGameType::Offline, "Offline", "ﻦﻳﻻ فوأ"},
};

}  // namespace

void GameConfigrationController::onEnable() {
    auto& gm = GameManager::Instance();
    // Connections left from an earlier showing are dropped first, so one toggle change is not
    // handled twice.
    toggleListeners_.clear();
    for (std::size_t i = 0; i < Toggles.size(); ++i) {
        Toggle* t = Toggles[i].get();
        if (!t) continue;
        // Switching on toggle 1 while 0 is on silently turns 0 and 2 off and stores modes[1],
        // Quick. The silent setter matters: a notifying one would run this listener again for each
        // toggle it changes.
        toggleListeners_.push_back(t->onValueChanged.connect([this, i](bool on) {
            // The toggles form a group: one is always on.
            if (on) {
                for (std::size_t k = 0; k < Toggles.size(); ++k)
                    if (k != i && Toggles[k]) Toggles[k]->setIsOnWithoutNotify(false);
            } else {
                bool any = false;
                for (auto& other : Toggles) any = any || (other && other->isOn());
                if (!any && Toggles[i]) {
                    // The last toggle that is on cannot be switched off: it is put back silently
                    // and the mode stays as it was.
                    Toggles[i]->setIsOnWithoutNotify(true);
                    return;
                }
            }
            // Toggles past the end of modes still take part in the group but select no mode. A
            // toggle going off passes false, which ChangeGameMode ignores.
            if (i < modes.size()) ChangeGameMode(on, modes[i]);
        }));
    }
    currentBidIndex = 0;
    // Writes the lowest bid to the game state too, replacing a fee left there by an earlier game
    // or a table button.
    UpdateBid(true);
    for (std::size_t k = 0; k < Toggles.size(); ++k)
        if (Toggles[k]) Toggles[k]->setIsOnWithoutNotify(k == 0);
    gm.mode = MyGameMode::Classic;
    for (const auto& t : kTitles) {
        if (t.type != gm.type) continue;
        if (TitleText) TitleText->setText(gm.Ar_Lang ? t.arabic : t.english);
        if (t.type == MyGameType::Private) show(privateRoomJoin, true);
    }
}

void GameConfigrationController::onDisable() {
    toggleListeners_.clear();
    show(privateRoomJoin, false);
    currentBidIndex = 0;
    // False resets only the label and buttons. The chosen fee stays in payoutCoins, so a game
    // started from this screen keeps it after the screen is hidden.
    UpdateBid(false);
    for (std::size_t k = 0; k < Toggles.size(); ++k)
        if (Toggles[k]) Toggles[k]->setIsOnWithoutNotify(k == 0);
}

void GameConfigrationController::IncreaseBid() {
    if (currentBidIndex >= kLastBid) return;
    ++currentBidIndex;
    UpdateBid(true);
}

void GameConfigrationController::DecreaseBid() {
    if (currentBidIndex <= 0) return;
    --currentBidIndex;
    UpdateBid(true);
}

// Needs currentBidIndex between 0 and kLastBid, since it indexes the bid table unchecked; the two
// bid buttons stop at those ends. At 0 the minus button is disabled, at kLastBid the plus button.
void GameConfigrationController::UpdateBid(bool changeBidInGM) {
    const auto i = static_cast<std::size_t>(currentBidIndex);
    // Written as every other coin amount is ("2 000", "1 000 000"), not in the compact labels.
    if (bidText) bidText->setText(formatAmount(StaticStrings::bidValues[i]));
    if (changeBidInGM) GameManager::Instance().payoutCoins = StaticStrings::bidValues[i];
    if (MinusButton) MinusButton->interactable = currentBidIndex != 0;
    if (PlusButton) PlusButton->interactable = currentBidIndex != kLastBid;
}

void GameConfigrationController::ChangeGameMode(bool isActive, MyGameMode mode) {
    if (isActive) GameManager::Instance().mode = mode;
}

void GameConfigrationController::startGame() {
    auto& gm = GameManager::Instance();
    // Having exactly the fee is enough. Nothing is deducted here.
    if (gm.myPlayerData.GetCoins() < gm.payoutCoins) {
        log().write("Not enough coins for the entry fee " + std::to_string(gm.payoutCoins));
        show(gm.dialog, true);
        return;
    }
    switch (gm.type) {
        case MyGameType::TwoPlayer:
        case MyGameType::FourPlayer:
        case MyGameType::Offline:
            if (gm.facebookManager)
                gm.facebookManager->startRandomGame();
            else
                log().write("Matchmaking needs the sign-in controller");
            break;
        case MyGameType::Private:
            startPrivate();
            break;
    }
}

// Callers check the coins first. A player who joined by id already has a room to go to, so only
// the seats are prepared and no room is created.
void GameConfigrationController::startPrivate() {
    auto& gm = GameManager::Instance();
    if (gm.JoinedByID) {
        log().write("Joined by id!");
        if (setMyData) setMyData->MatchPlayer();
        return;
    }
    auto& om = gm.onlineManager;
    if (!om) return;
    // A second start while a room is being made or held would leave the seat it has.
    if (om->isMatchmaking()) {
        log().write("Already in a room or looking for one: no new private room");
        return;
    }
    log().write("Joined and created");
    if (setMyData) setMyData->MatchPlayer();
    om->CreatePrivateRoom();
}

void GameConfigrationController::startGameWithFriend() {
    auto& gm = GameManager::Instance();
    // The fixed fee replaces the chosen bid before the check, so 499 coins open the shortage
    // dialog and 500 go on.
    gm.payoutCoins = kFriendGameFee;
    gm.type = MyGameType::Private;
    if (gm.myPlayerData.GetCoins() < gm.payoutCoins) {
        log().write("Not enough coins for the entry fee " + std::to_string(gm.payoutCoins));
        show(gm.dialog, true);
        return;
    }
    startPrivate();
}

void GameConfigrationController::setCreatedProvateRoom() {
    // With the flag cleared, the next private start creates a room instead of taking the joined
    // path.
    GameManager::Instance().JoinedByID = false;
}

void GameConfigrationController::HideThisScreen() {
    object().setActive(false);
}

}  // namespace zelvo
