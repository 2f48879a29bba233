/*
 * Small menu pieces: ad counting, special player names, the match panel, window animations and the
 * table buttons. What must reach the next screen is written into GameManager, which the handlers
 * look up when they run. A tap on a table flows through startGame, which records the choice,
 * checks the coins, and then either loads the game scene offline or passes control to the sign-in
 * controller for matchmaking. Ad counts sit in the prefs, so the pace does not depend on any one
 * screen.
 */
#include <string>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"

namespace zelvo {

// --- ads

void MenuAdHooks::ShowInterstitial() {
    // The request is counted even when no hook is set to show the ad.
    ++interstitialsAsked;
    if (showInterstitial) showInterstitial();
}

void MenuAdHooks::ShowVideoReward() {
    ++videoRewardsAsked;
    if (showVideoReward) showVideoReward();
}

MenuAdHooks& menuAds(App& app) {
    return app.single<MenuAdHooks>();
}

// Counts first, then decides on the new value: with EveryThird a stored 2 becomes 3 and gives
// true, while a stored 3 becomes 4 and gives false. Any other pace answers true on even counts.
// With noAds the counter is left as it was.
bool countAdOpening(Prefs& p, prefs::IntKey counter, AdPace pace, bool noAds) {
    if (noAds) return false;
    const int value = prefs::read(p, counter) + 1;
    prefs::write(p, counter, value);
    p.save();
    return pace == AdPace::EveryThird ? value % 3 == 0 : value % 2 == 0;
}

// --- hidden name codes

namespace {
// An empty code matches nothing, so a blank name is not taken for a code that was left unset.
bool equalsCode(const std::string& name, const std::string& code) {
    return !code.empty() && name == code;
}
}  // namespace

bool isHiddenNameCode(const std::string& name) {
    const auto& d = App::current().single<DeploymentSettings>();
    return equalsCode(name, d.adminHackString) || equalsCode(name, d.addCoinsHackString);
}

HiddenNameCode hiddenNameCodeOf(const std::string& name) {
    const auto& d = App::current().single<DeploymentSettings>();
    if (!d.hiddenNameCodesEnabled) return HiddenNameCode::None;
    if (equalsCode(name, d.adminHackString)) return HiddenNameCode::Admin;
    return HiddenNameCode::None;
}

// --- SetMyData

void SetMyData::MatchPlayer() {
    auto& gm = GameManager::Instance();
    if (!gm.controlAvatars) return;
    gm.controlAvatars->reset();
    gm.controlAvatars->showMyData();
}

void SetMyData::setBackButton(bool active) {
    if (auto& b = GameManager::Instance().backButtonMatchPlayers) b->setActive(active);
}

// --- WindowTransitionController

void WindowTransitionController::awake() {
    // Hiding depends on this connection: the object is switched off when the HideScreen clip
    // reports its end, not when that clip starts.
    if (animator)
        finished_ = animator->onClipFinished.connect([this](const std::string& clip) {
            if (clip == "HideScreen") hideAtEndOfAnimation();
        });
}

void WindowTransitionController::onEnable() {
    if (animator) animator->play("ShowScreen");
}

void WindowTransitionController::HideScreen() {
    // With no animator or no such clip there would be no finish signal to wait for, so the window
    // is switched off at once.
    if (animator && animator->clips.count("HideScreen"))
        animator->play("HideScreen");
    else
        hideAtEndOfAnimation();
}

void WindowTransitionController::hideAtEndOfAnimation() {
    object().setActive(false);
}

// --- SelectedTabluButtonClicked

void SelectedTabluButtonClicked::awake() {
    if (auto* b = object().getComponent<Button>()) {
        // Earlier handlers are dropped so that one tap runs startGame once.
        b->onClick.disconnectAll();
        // The button and this component live and die with the same object.
        b->onClick.connectForever([this] { startGame(); });
        log().write("start");
    }
}

void SelectedTabluButtonClicked::startGame() {
    auto& gm = GameManager::Instance();
    gm.GameScene = kGameSceneName;
    gm.requiredPlayers = tableNumber;
    const int coins = gm.myPlayerData.GetCoins();
    log().write("Fee: " + std::to_string(fee) + "  Coins: " + std::to_string(coins));
    // Coins equal to the fee are enough. The check comes before the offline branch, so it holds
    // for both kinds of game.
    if (coins < fee) {
        if (gm.dialog) gm.dialog->setActive(true);
        return;
    }
    if (gm.offlineMode) {
        gm.payoutCoins = fee;
        // The flag keeps a second tap from loading the scene again while the first load is under
        // way.
        if (!gm.gameSceneStarted) {
            engine().loadScene(gm.GameScene);
            gm.gameSceneStarted = true;
        }
        return;
    }
    gm.tableNumber = tableNumber;
    gm.payoutCoins = fee;
    if (gm.facebookManager)
        gm.facebookManager->startRandomGame();
    else
        log().write("Matchmaking needs the sign-in controller");
}

}  // namespace zelvo
