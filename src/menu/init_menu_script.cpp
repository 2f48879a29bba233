/*
 * Drives the main menu: on opening it hands its screen objects to the shared game state, applies
 * stored settings to the widgets and decides on the rate prompt and the opening interstitial.
 * After that it repaints the coin counters when the record changes and otherwise only reacts to
 * buttons. The button methods mostly put their choice into the game state first and then call the
 * sign-in controller, the backend or a scene load, which read it from there. Counters in local
 * preferences pace the prompts and ads, so they carry on across openings.
 */
#include <string>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/audio.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "online/login_controllers.h"
#include "online/wallet_counter.h"
#include "online/online_manager.h"
#include "platform/backend.h"
#include "platform/credentials.h"
#include "platform/device.h"
#include "platform/localization.h"
#include "platform/localized_text.h"
#include "platform/notifications.h"

namespace zelvo {

void InitMenuScript::awake() {
    auto& gm = GameManager::Instance();
    Prefs& p = app().prefs();
    if (auto* loc = app().findSingle<Localization>()) gm.Ar_Lang = loc->isArabic();

    // The stored setting is 1 for off, so 1 gives volume 0 and 0 gives full volume.
    if (auto* audio = app().findSingle<AudioOut>())
        audio->setMasterVolume(prefs::read(p, prefs::EnableSounds) != 0 ? 0.f : 1.f);
    if (linkRewardText) linkRewardText->setText(formatGain(StaticStrings::CoinsForLinkToFacebook));
    if (videoRewardText) videoRewardText->setText(formatGain(StaticStrings::rewardForVideoAd));
    if (!StaticStrings::isFourPlayerModeEnabled) show(fourPlayersButton, false);

    // Other controllers reach the menu's objects through these fields; the game configuration
    // screen, for one, shows gm.dialog when coins are short. They are set anew on each opening
    // because the objects belong to the scene.
    gm.FacebookLinkButton = facebookLinkButton;
    gm.dialog = shortageDialog;
    gm.matchPlayerObject = matchPlayers;
    gm.backButtonMatchPlayers = matchPlayersBackButton;
    gm.myAvatarObject = myAvatarObject;
    gm.myNameObject = myNameObject;
    gm.initMenuScript = refOf(*this);
    gm.GameConfiguration = gameConfiguration;

    showName(gm.nameMy);
    const std::string logged = prefs::read(p, prefs::LoggedType);
    if (logged == "Facebook" || logged == "EmailAccount") show(facebookLinkButton, false);
    // Restored before the interstitial check below, which depends on it. With nothing stored, the
    // flag in the game state is left alone.
    if (prefs::has(p, prefs::Admin)) gm.setWith_Out_Ads_For_Admin(prefs::read(p, prefs::Admin) == 1);
    if (gm.avatarMy && avatarImage) avatarImage->picture = gm.avatarMy;
    if (StaticStrings::hideCoinsTabInShop) show(shopCoinsTab, false);
    if (rewardDialogText)
        showWords(*rewardDialogText, fillIn(localizedWords("online.video_reward", "1 Video = {coins} Coins"),
                                            "{coins}", formatAmount(StaticStrings::rewardForVideoAd)));

    // Once per opening: "GamesPlayed" and "GamesStart" move on when the player leaves a game.
    const int played = prefs::read(p, prefs::GamesPlayed);
    // Due at 0, 8, 16 and so on until the game is rated. Moving the counter on, say from 8 to 9,
    // keeps the prompt from returning if the menu reopens before another game is counted.
    if (played % 8 == 0 && prefs::read(p, prefs::GameRated) == 0) {
        show(ratePrompt, true);
        prefs::write(p, prefs::GamesPlayed, played + 1);
        p.save();
    }
    const int starts = prefs::read(p, prefs::GamesStart);
    // The same pacing with a step of 3: at 3 the ad is asked for and 4 is stored, so reopening the
    // menu at once asks for none. In no-ads mode the counter does not move here.
    if (!gm.With_Out_Ads_For_Admin() && starts % 3 == 0) {
        menuAds(app()).ShowInterstitial();
        prefs::write(p, prefs::GamesStart, starts + 1);
        p.save();
    }
}

void InitMenuScript::start() {
    if (coinsText) coinsText->setText(formatCounter(GameManager::Instance().myPlayerData.GetCoins()));
}

void InitMenuScript::update() {
    // The record's coins change under the menu (rewards, payouts, hidden codes).
    const std::string coins = formatCounter(GameManager::Instance().myPlayerData.GetCoins());
    // The text is set only when it differs, so an unchanged balance costs a comparison and no
    // widget change. quietTicks makes the same comparison and the two must agree.
    if (coinsText && coinsText->text() != coins) coinsText->setText(coins);
    if (shopCoinsText && shopCoinsText->text() != coins) shopCoinsText->setText(coins);
}

// Returns 0 while a counter is out of date, so update is not put off, and the full limit once both
// match. A missing counter counts as up to date.
long long InitMenuScript::quietTicks(double, long long limit) {
    const std::string coins = formatCounter(GameManager::Instance().myPlayerData.GetCoins());
    if ((coinsText && coinsText->text() != coins) || (shopCoinsText && shopCoinsText->text() != coins)) return 0;
    return limit;
}

void InitMenuScript::showName(const std::string& name) {
    if (nameText) nameText->setText(name);
}

void InitMenuScript::countInterstitial(prefs::IntKey counter, AdPace pace) {
    if (countAdOpening(app().prefs(), counter, pace, GameManager::Instance().With_Out_Ads_For_Admin()))
        menuAds(app()).ShowInterstitial();
}

void InitMenuScript::ShowGameConfiguration(int index) {
    auto& gm = GameManager::Instance();
    // The type is set before the screen is activated because its onEnable picks the title from it.
    // An index outside 0 to 3 keeps the earlier type.
    if (index >= 0 && index <= 3) gm.type = static_cast<MyGameType>(index);
    if (gameConfiguration) gameConfiguration->object().setActive(true);
    countInterstitial(prefs::GamesPropertises, AdPace::EveryThird);
}

void InitMenuScript::startQuickGame() {
    auto& gm = GameManager::Instance();
    if (gm.facebookManager)
        gm.facebookManager->startRandomGame();
    else
        log().write("Matchmaking needs the sign-in controller");
}

void InitMenuScript::startQuickGameTableNumer(int tableNumer, int fee) {
    auto& gm = GameManager::Instance();
    // Fee and table are stored first, since startRandomGame is given neither as an argument.
    gm.payoutCoins = fee;
    gm.tableNumber = tableNumer;
    startQuickGame();
}

void InitMenuScript::showSelectTableScene(bool) {
    // Offline the button is not shown but not hidden either, so its state is whatever the scene or
    // an earlier call left.
    if (!GameManager::Instance().offlineMode) show(theMillButton, true);
    show(menuPanel, false);
    show(gameTitle, false);
    show(tableSelectScreen, true);
}

void InitMenuScript::backToMenuFromTableSelect() {
    GameManager::Instance().offlineMode = false;
    show(tableSelectScreen, false);
    show(menuPanel, true);
    show(gameTitle, true);
}

void InitMenuScript::playOffline() {
    auto& gm = GameManager::Instance();
    // Must come before showSelectTableScene, which reads the flag to decide on theMillButton.
    gm.offlineMode = true;
    gm.roomOwner = true;
    showSelectTableScene(false);
    engine().loadScene(kOfflineMenuScene);
}

void InitMenuScript::showChangeDialog() {
    if (newNameInput) newNameInput->setText("");
    show(nameTooShortText, false);
    show(nameNotAllowedText, false);
    show(changeNameDialog, true);
}

// Checks the typed name, then changes it in two chained steps: the backend's display name first,
// the record only if that succeeds. The local preference, the game state and the label follow only
// after the record accepts the name, so a failure at either step leaves the old name in place on
// this device.
void InitMenuScript::changeUserName() {
    auto& gm = GameManager::Instance();
    const std::string name = newNameInput ? newNameInput->text() : std::string();
    show(nameTooShortText, false);
    show(nameNotAllowedText, false);
    switch (hiddenNameCodeOf(name)) {
        case HiddenNameCode::Admin:
            // A code ends the call here: the dialog stays open and no name is sent.
            gm.setWith_Out_Ads_For_Admin(true);
            prefs::write(app().prefs(), prefs::Admin, 1);
            app().prefs().save();
            return;
        case HiddenNameCode::None:
            break;
    }
    // With the codes switched off a code is still no name: it would show the code to everyone.
    if (isHiddenNameCode(name)) {
        show(nameNotAllowedText, true);
        return;
    }
    if (name.empty()) {
        show(nameTooShortText, true);
        return;
    }
    auto* backend = app().findSingle<Backend>();
    auto& om = gm.onlineManager;
    if (!backend || !om) {
        log().write("Name change needs the backend");
        return;
    }
    // The replies may arrive after the menu is gone, so the callbacks hold a reference they can
    // test, and the name is copied into them.
    Ref<InitMenuScript> self = refOf(*this);
    App* device = &app();
    // The account's display name is always the player id; the shown name is the record's.
    backend->setDisplayName(
        om->BackendId,
        [self, device, name] {
            GameManager::Instance().myPlayerData.UpdateUserData(
                {{MyPlayerData::PlayerName, name}}, [self, device, name](bool ok) {
                    if (!ok) return;
                    prefs::write(device->prefs(), prefs::GuestPlayerName, name);
                    device->prefs().save();
                    GameManager::Instance().nameMy = name;
                    if (self) self->showName(name);
                });
        },
        [device](const BackendError& e) { device->log().write("Display name not changed: " + e.code); });
    // Closes whatever the outcome; a failed display name is only logged.
    show(changeNameDialog, false);
}

// Leaves the current account and returns to the sign-in scene. The connection is closed while the
// online manager still exists, then the stored and in-memory data are cleared, and the scene is
// loaded last so that it starts from empty state.
void InitMenuScript::switchUser() {
    auto& gm = GameManager::Instance();
    App& device = app();
    Engine& e = engine();
    if (gm.onlineManager) {
        gm.onlineManager->DisconnectFromRealtime();
        gm.onlineManager->destroy();
    }
    if (gm.facebookManager) gm.facebookManager->destroy();
    if (gm.connectionLost) gm.connectionLost->destroy();
    gm.avatarMy = nullptr;
    device.prefs().deleteAll();
    device.prefs().save();
    // The stored e-mail password belongs to the account being left.
    if (auto* creds = device.findSingle<Credentials>()) creds->erase(std::string(prefs::kPasswordCredential));
    gm.resetAllData();
    // Nothing of the previous player may reach the next one's record or screens.
    gm.myPlayerData = MyPlayerData();
    gm.nameMy.clear();
    gm.logged = false;
    if (auto* n = device.findSingle<Notifications>()) n->clearAll();
    e.loadScene(kLoginSplashScene);
}

// Does not close the app: it records the game as rated, which stops the prompt in awake, and opens
// the store page.
void InitMenuScript::QuitApp() {
    prefs::write(app().prefs(), prefs::GameRated, 1);
    app().prefs().save();
    show(ratePrompt, false);
    if (auto* device = app().findSingle<Device>()) device->openUrl(storePageAddress());
}

// GameRated stays unset, so the prompt comes back at the next multiple of 8.
void InitMenuScript::closeRatePrompt() {
    show(ratePrompt, false);
}

void InitMenuScript::LinkToFacebook() {
    auto& gm = GameManager::Instance();
    // The form's fields are handed over before linking starts. Without an online manager this step
    // is skipped and linking is still tried.
    if (auto& om = gm.onlineManager) {
        om->AddregiterEmail = linkEmail;
        om->AddregisterPassword = linkPassword;
        om->AddregisterNickname = linkNickname;
        om->AddregisterInvalidInput = linkInvalidInput;
        om->AddregisterCanvas = linkCanvas;
    }
    if (gm.facebookManager)
        gm.facebookManager->FBLinkAccount();
    else
        log().write("Linking needs the sign-in controller");
}

void InitMenuScript::sendFeedback() {
    auto& gm = GameManager::Instance();
    gm.Tobic = feedbackTopic ? feedbackTopic->text() : std::string();
    gm.feedbackMassage = feedbackMessage ? feedbackMessage->text() : std::string();
    // Hidden first, so a confirmation from an earlier message is not taken for this one.
    show(feedbackSentText, false);
    auto* backend = app().findSingle<Backend>();
    if (!backend) {
        log().write("Feedback needs the backend");
        return;
    }
    // Held as a reference and tested in the reply, because the menu may have closed by then.
    Ref<SceneObject> sent = feedbackSentText;
    App* device = &app();
    backend->callFunction(
        "sendFeedback", {{"topic", gm.Tobic}, {"message", gm.feedbackMassage}},
        [sent, device](const nlohmann::json&) {
            device->log().write("Feedback sent");
            if (sent) sent->setActive(true);
        },
        [device](const BackendError& e) { device->log().write("Feedback not sent: " + e.code); });
}

void InitMenuScript::showAdStore() {
    // Due when the raised counter is a multiple of 3: going from 2 to 3 asks for an ad, from 3 to
    // 4 does not.
    countInterstitial(prefs::showAdStore, AdPace::EveryThird);
}

void InitMenuScript::openFriendList() {
    // Due on even values, so 1 to 2 asks for an ad. The opening is counted even when no friend
    // list is set.
    countInterstitial(prefs::showFacebookFriends, AdPace::EveryOther);
    auto& open = GameManager::Instance().openFriendsList;
    if (open)
        open();
    else
        log().write("The friend list is not available");
}

void InitMenuScript::showFacebookFriends() {
    openFriendList();
}

void InitMenuScript::showFriends() {
    // Set before the list opens, so the list can already see that inviting is allowed.
    GameManager::Instance().setCanIviteFriend(true);
    openFriendList();
}

void InitMenuScript::ShowRewardedAd() {
    menuAds(app()).ShowVideoReward();
}

void InitMenuScript::setTableNumber() {
    auto o = engine().find("TextTableNumber");
    Text* t = o ? o->getComponent<Text>() : nullptr;
    auto n = t ? parseInteger(t->text()) : std::nullopt;
    // The range check also makes the cast to int below lossless. On missing, unreadable or
    // out-of-range text the earlier table number stays.
    if (!n || *n < 0 || *n > 1000000) {
        log().write("No table number in TextTableNumber");
        return;
    }
    GameManager::Instance().tableNumber = static_cast<int>(*n);
}

void InitMenuScript::TakeScreenshot() {
    log().write("Screenshots are not available on this device: TestScreenshot.png not written");
}

}  // namespace zelvo
