// The online main menu on the real scene, with guest players signed in on one in-process server
// core: the opening counters, the rate prompt, the configuration screen, starts that the coins do
// not cover, the name dialogs and their hidden codes, switching user and the settings switches.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/deployment.h"
#include "config/pref_keys.h"
#include "menu/menu.h"
#include "online/login_controllers.h"
#include "online/online_fixture.h"
#include "engine/paths.h"
#include "platform/localization.h"
#include "platform/localized_text.h"
#include "platform/notifications.h"

namespace zelvo::test {
namespace {

// Plays the online main menu by tapping its buttons on simulated devices, then checks the result
// on the screen, in the device's preferences, in the game manager and in the server's records.
// Each test gets its guest from player(), or starts a device itself when it needs another set-up,
// so tests share no player state. Screens and labels are looked up by object name. Calls made
// straight into a controller or GameManager::Instance() run inside an App::Scope for that device,
// because several devices can exist at once, while d.tap is used without one. Work that finishes
// later needs a settle() before its result is read.
class Menu : public OnlineTest {
  protected:
    // A guest in the menu. `prefs` are stored before the game starts; `codesOn` is the
    // deployment's switch of the hidden name codes.
    Device& player(const std::map<std::string, int>& prefs = {}, bool codesOn = false) {
        // The callback seeds the app before the guest button is tapped, so the menu already sees
        // the preferences when it first opens. MemoryNotifications replaces the notification
        // service so that tests can read its pending list and its counts of clears and cancels.
        Device& d = startDevice(true, nullptr, false, false, [&](App& app) {
            for (const auto& [k, v] : prefs) app.prefs().setInt(k, v);
            app.single<DeploymentSettings>().hiddenNameCodesEnabled = codesOn;
            app.provide<Notifications>(std::make_unique<MemoryNotifications>());
        });
        d.tap("GuestLoginButton");
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        settle(d);
        return d;
    }
    static void settle(Device& d, double seconds = 0.1) {
        // The condition is never true, so the device runs for the whole time given. This is for
        // letting pending work finish when there is no single state to wait for.
        d.runUntil([] { return false; }, seconds);
    }
    static int pref(Device& d, std::string_view key, int dflt = -1) {
        // The default of -1 tells a key that was never written from one stored as 0, and several
        // tests rely on that difference.
        return d.prefs->getInt(std::string(key), dflt);
    }
    static MenuAdHooks& ads(Device& d) { return menuAds(*d.app); }
    static InitMenuScript& menu(Device& d) { return *d.engine().findComponent<InitMenuScript>(); }
    static GameConfigrationController& config(Device& d) {
        // The shortage test calls startGameWithFriend() through this lookup without opening the
        // configuration screen first, so it has to work for a screen that was not shown.
        return *d.engine().findComponent<GameConfigrationController>(true);
    }
    static Toggle& toggleOf(Device& d, const std::string& name) {
        return *d.find(name)->getComponent<Toggle>();
    }
    static void tapToggle(Device& d, const std::string& name) {
        App::Scope s(*d.app);
        // Calls the switch's own handler rather than going through d.tap, so nothing here checks
        // whether the switch is on screen or accepts a tap.
        toggleOf(d, name).onTap();
    }
    static Button& buttonOf(Device& d, const std::string& name) {
        return *d.find(name)->getComponent<Button>();
    }
    void setCoins(Device& d, int coins) {
        // Overwrites only the copy of the player's data held by the game, as text like the other
        // values; no server record is written here. The data must already be loaded, which is so
        // once player() has returned.
        App::Scope s(*d.app);
        (*GameManager::Instance().myPlayerData.data)[MyPlayerData::CoinsKey].value = std::to_string(coins);
    }
    std::string playerId(Device& d) { return d.online()->BackendId; }
    void reopenMenu(Device& d) {
        {
            App::Scope s(*d.app);
            // Loading the same scene again runs the menu's opening logic a second time with the
            // preferences and hooks of the same app, which is how the tests imitate coming back to
            // the menu.
            d.engine().loadScene(kMenuScene);
        }
        settle(d);
    }
};

TEST_F(Menu, OpeningShowsTheRatePromptAndTheInterstitialByTheirCounters) {
    struct Case {
        int gamesPlayed, gameRated, gamesStart, admin;  // admin -1: key absent
        bool rate;
        int playedAfter;
        int interstitials;
        int startAfter;
    };
    // In these rows the prompt is due at 8 and 16 games played while GameRated is 0, and the
    // interstitial at 3 and 6 in GamesStart. Showing one moves its counter on by one: the second
    // row goes from 16 to 17 and from 3 to 4. When nothing is due the counter stays, as 8 does for
    // a player who has rated. Admin 1 suppresses the interstitial and leaves GamesStart at 3,
    // while a stored 0 acts like an absent key.
    const Case cases[] = {
        {8, 0, 1, -1, true, 9, 0, 1},  {16, 0, 3, -1, true, 17, 1, 4}, {8, 1, 1, -1, false, 8, 0, 1},
        {7, 0, 6, -1, false, 7, 1, 7}, {1, 0, 3, 1, false, 1, 0, 3},   {1, 0, 3, 0, false, 1, 1, 4},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> p{
            {"GamesPlayed", c.gamesPlayed}, {"GameRated", c.gameRated}, {"GamesStart", c.gamesStart}};
        // The key is left out for -1 rather than stored, so that an absent key and a stored 0 are
        // tried as separate cases.
        if (c.admin >= 0) p["Admin"] = c.admin;
        Device& d = player(p);
        SCOPED_TRACE("GamesPlayed " + std::to_string(c.gamesPlayed) + " GamesStart " +
                     std::to_string(c.gamesStart) + " Admin " + std::to_string(c.admin));
        EXPECT_EQ(active(d, "RatePrompt"), c.rate);
        EXPECT_EQ(pref(d, "GamesPlayed"), c.playedAfter);
        EXPECT_EQ(ads(d).interstitialsAsked, c.interstitials);
        EXPECT_EQ(pref(d, "GamesStart"), c.startAfter);
        // Evaluated once per opening: coming back without playing shows neither again.
        reopenMenu(d);
        EXPECT_FALSE(active(d, "RatePrompt") && !c.rate) << "a prompt that was not due stays hidden";
        // The count is a running total for the app, so an unchanged value means that the second
        // opening asked for nothing. The step from 3 to 4 is what takes the counter off the value
        // that was due.
        EXPECT_EQ(ads(d).interstitialsAsked, c.interstitials);
    }
}

TEST_F(Menu, RatingOpensTheStorePageAndThePromptNeverComesBack) {
    Device& d = player({{"GamesPlayed", 8}});
    ASSERT_TRUE(active(d, "RatePrompt"));
    d.tap("RateButton");
    EXPECT_EQ(pref(d, "GameRated"), 1);
    EXPECT_FALSE(active(d, "RatePrompt"));
    EXPECT_EQ(d.device->lastOpenedUrl(), "https://zelvo.example.org/app/com.zelvo.online.game");
    // 16 is a value at which an unrated player would be prompted, so only GameRated can keep the
    // prompt away here. The counter staying at 16 confirms that the prompt was not even counted.
    d.prefs->setInt("GamesPlayed", 16);
    reopenMenu(d);
    EXPECT_FALSE(active(d, "RatePrompt"));
    EXPECT_EQ(pref(d, "GamesPlayed"), 16);

    Device& later = player({{"GamesPlayed", 8}});
    later.tap("RateLaterButton");
    EXPECT_FALSE(active(later, "RatePrompt"));
    // With 0 as the default, both an absent key and a stored 0 pass: putting the rating off must
    // not count as having rated.
    EXPECT_EQ(pref(later, "GameRated", 0), 0);
}

TEST_F(Menu, ScreenOpeningsAreCountedForInterstitials) {
    Device& d = player();
    int friendsOpened = 0;
    // The friends button hands over to this hook. The admin device further down has none set, and
    // there the same tap ends in a log line instead.
    d.gm().openFriendsList = [&] { ++friendsOpened; };
    // Configuration screen and store: the second, fifth, eighth opening; friend lists: every other.
    std::vector<int> configAds, storeAds, friendAds;
    for (int i = 1; i <= 5; ++i) {
        // All three kinds of opening add to one total, so it is read again before each tap to tell
        // which of them asked for the interstitial.
        int before = ads(d).interstitialsAsked;
        d.tap("TwoPlayersGameButton");
        if (ads(d).interstitialsAsked > before) configAds.push_back(i);
        {
            App::Scope s(*d.app);
            // The screen is hidden again so that the tap in the next round counts as a new
            // opening.
            config(d).HideThisScreen();
        }
        before = ads(d).interstitialsAsked;
        d.tap("StoreButton");
        if (ads(d).interstitialsAsked > before) storeAds.push_back(i);
        before = ads(d).interstitialsAsked;
        d.tap("FriendsButton");
        if (ads(d).interstitialsAsked > before) friendAds.push_back(i);
    }
    EXPECT_EQ(configAds, (std::vector<int>{2, 5}));
    EXPECT_EQ(storeAds, (std::vector<int>{2, 5}));
    EXPECT_EQ(friendAds, (std::vector<int>{1, 3, 5}));
    // Five openings leave 6, which fits a counter that begins at 1 and takes one step each time.
    // After the second and fifth openings it stands at 3 and 6, the multiples of three, and that
    // is where the interstitials fall. The friend counter takes the same steps but is due at even
    // values: 2, 4 and 6 after openings one, three and five.
    EXPECT_EQ(pref(d, "GamesPropertises"), 6);
    EXPECT_EQ(pref(d, "showFacebookFriends"), 6);
    EXPECT_EQ(friendsOpened, 5);
    {
        App::Scope s(*d.app);
        // showFriends() shares its counter with the friends button, hence the step from 6 to 7,
        // and it leaves the game manager allowing invitations.
        menu(d).showFriends();
    }
    EXPECT_TRUE(d.gm().canIviteFriend());
    EXPECT_EQ(pref(d, "showFacebookFriends"), 7);

    // The no-ads mode counts nothing at all.
    Device& admin = player({{"Admin", 1}});
    admin.tap("TwoPlayersGameButton");
    admin.tap("StoreButton");
    admin.tap("FriendsButton");
    EXPECT_EQ(ads(admin).interstitialsAsked, 0);
    // -1 is the default of pref(), so the key was never written: in this mode the counting itself
    // is skipped, not just the interstitial.
    EXPECT_EQ(pref(admin, "GamesPropertises"), -1);
    EXPECT_EQ(pref(admin, "showAdStore"), -1);
    EXPECT_TRUE(admin.app->log().contains("The friend list is not available"));

    int videos = 0;
    // Setting this hook alone is enough for the watch button to play a video; videoReady is left
    // unset here.
    ads(d).showVideoReward = [&] { ++videos; };
    d.tap("VideoRewardButton");
    EXPECT_EQ(text(d, "RewardDialogText"), "1 Video = 250 Coins");
    d.tap("WatchVideoButton");
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(text(d, "VideoRewardAmountText"), "+250");
    EXPECT_EQ(text(d, "LinkRewardAmountText"), "+15 000");
}

TEST_F(Menu, TheBidStepperStopsAtBothEndsAndHidingLeavesTheFeeAlone) {
    Device& d = player();
    d.tap("TwoPlayersGameButton");
    ASSERT_TRUE(active(d, "GameConfigurationScreen"));
    EXPECT_EQ(text(d, "BidText"), "500");
    EXPECT_EQ(d.gm().payoutCoins, 500);
    EXPECT_FALSE(buttonOf(d, "BidMinusButton").interactable);
    d.tap("BidMinusButton");  // refused at the lowest bid
    EXPECT_EQ(config(d).currentBidIndex, 0);
    // The bids form a list of eight with 500 at index 0, so seven steps up reach the last one at
    // index 7. The labels group thousands with a space, whereas payoutCoins holds the plain
    // number.
    const char* labels[] = {"2 000", "10 000", "50 000", "250 000", "1 000 000", "2 000 000", "5 000 000"};
    for (const char* l : labels) {
        App::Scope s(*d.app);
        config(d).IncreaseBid();
        EXPECT_EQ(text(d, "BidText"), l);
    }
    EXPECT_EQ(d.gm().payoutCoins, 5000000);
    EXPECT_FALSE(buttonOf(d, "BidPlusButton").interactable);
    EXPECT_TRUE(buttonOf(d, "BidMinusButton").interactable);
    {
        App::Scope s(*d.app);
        // Calling the method directly gets past the disabled plus button, so this tests the limit
        // inside IncreaseBid() itself. At the lower end it is the tap on the disabled minus button
        // that is refused.
        config(d).IncreaseBid();  // an eighth step changes nothing
    }
    EXPECT_EQ(text(d, "BidText"), "5 000 000");
    EXPECT_EQ(config(d).currentBidIndex, 7);
    d.tap("BidMinusButton");
    EXPECT_EQ(text(d, "BidText"), "2 000 000");
    EXPECT_EQ(d.gm().payoutCoins, 2000000);

    {
        App::Scope s(*d.app);
        config(d).HideThisScreen();
    }
    EXPECT_EQ(text(d, "BidText"), "500");
    // After hiding, the label and the fee differ on purpose: the text is back at 500 while
    // payoutCoins keeps the 2 000 000 chosen last, so the label of a hidden screen does not tell
    // the fee in force.
    EXPECT_EQ(d.gm().payoutCoins, 2000000) << "hiding resets the controls only";
}

TEST_F(Menu, ModeTogglesFormAGroupAndTheTitleFollowsTheTableTypeAndLanguage) {
    Device& d = player();
    d.tap("TwoPlayersGameButton");
    EXPECT_EQ(d.gm().mode, MyGameMode::Classic);
    tapToggle(d, "MasterModeToggle");
    EXPECT_EQ(d.gm().mode, MyGameMode::Master);
    EXPECT_FALSE(toggleOf(d, "ClassicModeToggle").isOn());
    tapToggle(d, "MasterModeToggle");  // the chosen one stays on
    EXPECT_TRUE(toggleOf(d, "MasterModeToggle").isOn());
    EXPECT_EQ(d.gm().mode, MyGameMode::Master);
    tapToggle(d, "QuickModeToggle");
    EXPECT_EQ(d.gm().mode, MyGameMode::Quick);
    EXPECT_FALSE(toggleOf(d, "MasterModeToggle").isOn());

    struct Case {
        int index;
        bool arabic;
        const char* title;
        bool joinEntry;
        MyGameType type;
    };
    // The Arabic titles are written in shaped letter forms and in display order, so they must
    // match character for character and should not be retyped as ordinary text. Four Players has
    // the same title in both languages. The last row depends on the one before it, which left the
    // type at Offline, so a new row must not be put between them without thought.
    const Case cases[] = {
        {0, false, "Two Players", false, MyGameType::TwoPlayer},
        {0, true, "ﻦﻴﺒﻋﻻ", false, MyGameType::TwoPlayer},
        {1, true, "Four Players", false, MyGameType::FourPlayer},
        {2, false, "Private Room", true, MyGameType::Private},
        {2, true, "ﺔﺻﺎﺧ ﺔﻓﺮﻏ", true, MyGameType::Private},
        {3, false, "Offline", false, MyGameType::Offline},
        {3, true, "ﻦﻳﻻ فوأ", false, MyGameType::Offline},
        {9, false, "Offline", false, MyGameType::Offline},  // no such type: the type stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        {
            App::Scope s(*d.app);
            config(d).HideThisScreen();
            // The language has to be set before the screen is shown, because the title is chosen
            // during the showing.
            GameManager::Instance().Ar_Lang = c.arabic;
            menu(d).ShowGameConfiguration(c.index);
        }
        EXPECT_EQ(text(d, "ConfigTitleText"), c.title);
        EXPECT_EQ(active(d, "ConfigJoinByCodeButton"), c.joinEntry);
        EXPECT_EQ(d.gm().type, c.type);
        // The first row proves the reset, since Quick was still chosen from the taps above; the
        // screen does not remember the mode from its last showing.
        EXPECT_EQ(d.gm().mode, MyGameMode::Classic) << "each showing starts at the first mode";
        EXPECT_TRUE(toggleOf(d, "ClassicModeToggle").isOn());
    }
}

TEST_F(Menu, AStartTheCoinsDoNotCoverShowsTheShortageDialogAndNothingElse) {
    struct Case {
        int coins;
        bool starts;
    };
    // The two amounts sit on either side of the lowest fee of 500: one coin short is refused,
    // while having exactly the fee is enough.
    for (const auto& c : {Case{499, false}, Case{500, true}}) {
        SCOPED_TRACE(c.coins);
        Device& d = player();
        setCoins(d, c.coins);
        d.tap("TwoPlayersGameButton");
        d.tap("ConfigStartButton");
        EXPECT_EQ(active(d, "ShortageDialog"), !c.starts);
        // The dialog is checked straight after the tap, but matchmaking needs time to begin.
        // Waiting here also gives a start that should have been refused the chance to show itself.
        settle(d, 0.5);
        EXPECT_EQ(d.online()->isMatchmaking(), c.starts);
        EXPECT_EQ(active(d, "MatchPlayersCanvas"), c.starts);
    }

    Device& d = player();
    setCoins(d, 5000);
    d.tap("TablesButton");
    d.tap("Table2Seats10kButton");
    EXPECT_TRUE(active(d, "ShortageDialog"));
    EXPECT_TRUE(d.app->log().contains("Fee: 10000  Coins: 5000"));
    // The table's player count is set although the start was refused, so a changed requiredPlayers
    // does not mean that a game began.
    EXPECT_EQ(d.gm().requiredPlayers, 2);
    // The dialog must be closed first, or the next check would find this one still open and prove
    // nothing about the friend game.
    d.tap("ShortageDialogOkButton");
    setCoins(d, 499);
    {
        App::Scope s(*d.app);
        // The friend game sets the private type and the lowest fee of 500 before it compares the
        // coins, so both are seen even though 499 coins do not cover it.
        config(d).startGameWithFriend();
    }
    EXPECT_TRUE(active(d, "ShortageDialog"));
    EXPECT_EQ(d.gm().payoutCoins, 500);
    EXPECT_EQ(d.gm().type, MyGameType::Private);
    EXPECT_FALSE(d.online()->isMatchmaking());
    // This is the line logged when a private room is created, as the next test shows, so its
    // absence means that the refusal came before any room was made.
    EXPECT_FALSE(d.app->log().contains("Joined and created"));
}

TEST_F(Menu, APrivateRoomFromTheConfigurationScreenIsCreatedAtTheChosenFee) {
    Device& d = player();
    d.tap("PrivateGameButton");
    d.tap("BidPlusButton");
    d.tap("ConfigStartButton");
    EXPECT_TRUE(d.app->log().contains("Joined and created"));
    // The room's id arrives some time after the tap, so the test waits up to five seconds for all
    // eight characters. One step of the plus button has raised the fee from 500 to 2000, and
    // JoinedByID stays false for the player who creates the room.
    ASSERT_TRUE(d.runUntil([&] { return d.gm().privateRoomID.size() == 8; }, 5));
    EXPECT_EQ(d.gm().payoutCoins, 2000);
    EXPECT_FALSE(d.gm().JoinedByID);
    EXPECT_TRUE(active(d, "MatchPlayersCanvas"));
}

// The change-name dialog and the profile editor, with the codes off (the default) and on.
TEST_F(Menu, HiddenNameCodesActOnlyWhenEnabledAndAreNeverStoredAsAName) {
    for (bool codesOn : {false, true}) {
        SCOPED_TRACE(codesOn ? "codes on" : "codes off");
        Device& d = player({}, codesOn);
        const std::string id = playerId(d);
        // The name is read from the server's record before anything is typed, so every later
        // comparison is with what was really stored.
        const std::string oldName = value(id, "PlayerName");
        const std::string admin = "TallowKeepers", coins = "quilt7morn";

        d.tap("ChangeNameButton");
        d.type("NewNameInput", admin);
        d.tap("ChangeNameConfirmButton");
        settle(d);
        EXPECT_TRUE(active(d, "ChangeNameDialog")) << "the dialog stays open";
        // With codes on, the first code switches on the no-ads mode and stores Admin as 1 without
        // any complaint about the name. With codes off it is turned down like a forbidden name and
        // the Admin key is never written. In both cases the dialog stays open and the stored name
        // is untouched.
        EXPECT_EQ(d.gm().With_Out_Ads_For_Admin(), codesOn);
        EXPECT_EQ(pref(d, "Admin"), codesOn ? 1 : -1);
        EXPECT_EQ(active(d, "NameNotAllowedText"), !codesOn);
        EXPECT_EQ(value(id, "PlayerName"), oldName);

        // The coin code grants nothing in the game either way, and is no name.
        d.type("NewNameInput", coins);
        d.tap("ChangeNameConfirmButton");
        settle(d);
        // 20000 is the balance a new guest starts with, so an unchanged value means that nothing
        // was credited on the server.
        EXPECT_EQ(value(id, "Coins"), "20000");
        EXPECT_TRUE(active(d, "ChangeNameDialog"));
        EXPECT_TRUE(active(d, "NameNotAllowedText"));
        EXPECT_EQ(value(id, "PlayerName"), oldName);
        EXPECT_EQ(d.gm().nameMy, oldName);

        // The profile editor saves the picture but never a code as the name.
        d.tap("MyAvatarButton");
        settle(d);
        d.type("ProfileNameInput", admin);
        d.tap("AvatarChoice5");
        d.tap("ProfileSaveButton");
        settle(d);
        // The editor treats the picture and the name separately: the code is dropped from the
        // save, the avatar is still written and the screen closes as after a normal save.
        EXPECT_EQ(value(id, "AvatarIndex"), "5");
        EXPECT_EQ(value(id, "PlayerName"), oldName);
        EXPECT_EQ(text(d, "PlayerNameText"), oldName);
        EXPECT_FALSE(active(d, "EditProfileScreen"));
    }
}

TEST_F(Menu, ChangingTheNameWritesTheRecordThenThePreferenceAndAnEmptyNameIsRefused) {
    Device& d = player();
    const std::string id = playerId(d);
    d.tap("ChangeNameButton");
    // The field was left empty, so this tap must be refused on the spot, with the dialog still
    // open for another try.
    d.tap("ChangeNameConfirmButton");
    EXPECT_TRUE(active(d, "NameTooShortText"));
    EXPECT_TRUE(active(d, "ChangeNameDialog"));

    d.type("NewNameInput", "Q");  // one character is a name
    d.tap("ChangeNameConfirmButton");
    EXPECT_FALSE(active(d, "ChangeNameDialog")) << "closes as soon as the request is sent";
    settle(d);
    EXPECT_EQ(value(id, "PlayerName"), "Q");
    EXPECT_EQ(d.prefs->getString("GuestPlayerName", ""), "Q");
    EXPECT_EQ(d.gm().nameMy, "Q");
    EXPECT_EQ(text(d, "PlayerNameText"), "Q");
    // A change of name goes into the PlayerName record only; the account's display name remains
    // the player's id.
    EXPECT_EQ(services_.store().findAccount(server::AccountKey::PlayerId, id)->displayName, id);

    // A failed request leaves the shown name as it was.
    d.kit<LocalBackend, Backend>().setUnreachable(true);
    d.tap("ChangeNameButton");
    d.type("NewNameInput", "Rana");
    d.tap("ChangeNameConfirmButton");
    settle(d);
    // The dialog closes when the request is sent, not when it succeeds, so the label and the
    // preference may change only after the server has answered. Updating them earlier would leave
    // a name on screen that the record does not hold.
    EXPECT_EQ(text(d, "PlayerNameText"), "Q");
    EXPECT_EQ(d.prefs->getString("GuestPlayerName", ""), "Q");
}

TEST_F(Menu, TheProfileEditorMarksTheChosenAvatarAndKeepsTheOldNameForAnEmptyField) {
    Device& d = player();
    const std::string id = playerId(d);
    d.tap("MyAvatarButton");
    settle(d);
    EXPECT_EQ(d.find("ProfileNameInput")->getComponent<InputField>()->text(), d.gm().nameMy);
    EXPECT_FALSE(active(d, "AvatarChoiceFb")) << "a guest has no social-network picture";
    // The mark of the chosen avatar is the colour of the choice's own image: green for the chosen
    // one and white for the others. Choosing 7 after 3 must therefore also turn 3 back to white.
    auto border = [&](const std::string& n) { return d.find(n)->getComponent<Image>()->color; };
    d.tap("AvatarChoice3");
    EXPECT_EQ(border("AvatarChoice3"), Color::rgb(0x2e9d3a));
    d.tap("AvatarChoice7");
    EXPECT_EQ(border("AvatarChoice3"), Color::white());
    d.type("ProfileNameInput", "Layla");
    d.tap("ProfileSaveButton");
    settle(d);
    EXPECT_EQ(value(id, "PlayerName"), "Layla");
    EXPECT_EQ(value(id, "AvatarIndex"), "7");
    EXPECT_EQ(d.find("MyAvatarImage")->getComponent<Image>()->picture->name, "avatars/7");

    d.tap("MyAvatarButton");
    settle(d);
    EXPECT_EQ(border("AvatarChoice7"), Color::rgb(0x2e9d3a)) << "the stored avatar is marked";
    // The field opens filled with the current name, so it has to be emptied explicitly. Unlike the
    // change-name dialog, the editor accepts the empty field, saves and keeps the old name.
    d.type("ProfileNameInput", "");
    d.tap("ProfileSaveButton");
    settle(d);
    EXPECT_EQ(value(id, "PlayerName"), "Layla");
}

TEST_F(Menu, FeedbackGoesToTheServerFunction) {
    Device& d = player();
    d.tap("FeedbackButton");
    d.type("FeedbackTopicInput", "Bug");
    d.type("FeedbackMessageInput", "The dice stuck");
    d.tap("FeedbackSendButton");
    settle(d);
    EXPECT_EQ(d.gm().Tobic, "Bug");
    EXPECT_TRUE(active(d, "FeedbackSentText"));
    auto all = services_.store().listFeedback(10);
    // Exactly one entry is expected, so a tap that sent the message twice would fail here as well.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].topic, "Bug");
    EXPECT_EQ(all[0].message, "The dice stuck");
    EXPECT_EQ(all[0].playerId, playerId(d));

    d.kit<LocalBackend, Backend>().setUnreachable(true);
    d.tap("FeedbackSendButton");
    settle(d);
    // The confirmation from the first send was still showing, so the second attempt has to take it
    // down; otherwise a failed send would look like a successful one.
    EXPECT_FALSE(active(d, "FeedbackSentText"));
    EXPECT_TRUE(d.app->log().contains("Feedback not sent"));
}

TEST_F(Menu, SwitchUserClearsPreferencesAndTheStoredPasswordAndSignsOut) {
    Device& d = player({{"GamesPlayed", 5}, {"EnableSounds", 1}});
    // The password is kept apart from the preferences, so clearing those would not remove it. It
    // is stored here so that the later check has something to find gone.
    d.app->findSingle<Credentials>()->store("password", "secret-pw");
    auto& notices = dynamic_cast<MemoryNotifications&>(*d.app->findSingle<Notifications>());
    // A notice is scheduled first so that the empty list at the end shows a real removal.
    notices.schedule(1, "t", "x", 60);
    ASSERT_FALSE(d.prefs->values().empty());
    d.tap("SwitchUserButton");
    EXPECT_TRUE(d.runUntilScene(kLoginSplashScene));
    settle(d);
    // The first two keys were seeded by this test, while the other three belong to the guest's
    // sign-in. If those survived, the next user would start with traces of the last one.
    for (const char* key :
         {"GamesPlayed", "EnableSounds", "LoggedType", "unique_identifier", "GuestPlayerName"})
        EXPECT_FALSE(d.prefs->hasKey(key)) << key;
    EXPECT_FALSE(d.app->findSingle<Credentials>()->load("password"));
    EXPECT_TRUE(notices.pending.empty());
    EXPECT_EQ(notices.clears, 1);
    EXPECT_EQ(d.gm().avatarMy, nullptr);
    EXPECT_FALSE(d.gm().myPlayerData.loaded());
    EXPECT_FALSE(d.app->findSingle<Realtime>()->isConnected());
    // The online object must exist again once the sign-in scene has opened, but without an id:
    // switching user ends the session and does not sign anyone in.
    ASSERT_TRUE(d.online()) << "the sign-in scene makes a new one";
    EXPECT_TRUE(d.online()->BackendId.empty()) << "nobody is signed in";
}

TEST_F(Menu, SettingsSwitchesStoreTheNegationOfTheirState) {
    Device& fresh = player();
    fresh.tap("SettingsButton");
    settle(fresh);
    const char* toggles[] = {"SoundsToggle", "VibrationsToggle", "NotificationsToggle",
                             "FriendsRequestsToggle", "PrivateRoomRequestsToggle"};
    const char* keys[] = {"EnableSounds", "EnableVibrations", "EnableNotifications", "EnableFriendsRequestes",
                          "EnablePrivateRoomRequestes"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(toggleOf(fresh, toggles[i]).isOn()) << toggles[i];
        EXPECT_FALSE(fresh.prefs->hasKey(keys[i])) << "nothing stored until touched";
    }
    for (int i = 0; i < 5; ++i) {
        tapToggle(fresh, toggles[i]);
        // The stored number means "switched off": the first tap turns the switch off and stores 1,
        // the second turns it on and stores 0. Reading such a key as "enabled" would reverse every
        // setting.
        EXPECT_EQ(pref(fresh, keys[i]), 1) << keys[i];
        tapToggle(fresh, toggles[i]);
        EXPECT_EQ(pref(fresh, keys[i]), 0) << keys[i] << ": switched on again is 0, not a deletion";
    }
    auto& notices = dynamic_cast<MemoryNotifications&>(*fresh.app->findSingle<Notifications>());
    // The notifications switch was tapped twice in the loop, off and then on, and only the first
    // tap may cancel, which gives one and not two.
    EXPECT_EQ(notices.cancels, 1) << "only turning notifications off cancels the spin notice";
    EXPECT_EQ(fresh.app->log().count("Clear notifications!"), 1u);

    // Stored values: 1 is off; anything else leaves the switch on; start-up writes nothing.
    Device& stored = player({{"EnableSounds", 1}, {"EnableNotifications", 1}, {"EnableVibrations", 2}});
    stored.tap("SettingsButton");
    settle(stored);
    EXPECT_FALSE(toggleOf(stored, "SoundsToggle").isOn());
    EXPECT_FALSE(toggleOf(stored, "NotificationsToggle").isOn());
    EXPECT_TRUE(toggleOf(stored, "VibrationsToggle").isOn());
    EXPECT_EQ(pref(stored, "EnableVibrations"), 2);
    EXPECT_FALSE(stored.prefs->hasKey("EnableFriendsRequestes"));
    auto& storedNotices = dynamic_cast<MemoryNotifications&>(*stored.app->findSingle<Notifications>());
    // Showing a switch that was stored as off is not the same as turning it off, so opening the
    // settings must not cancel anything.
    EXPECT_EQ(storedNotices.cancels, 0);
}

TEST_F(Menu, TheFirstScreenKeepsItsQuickStartsAndOfflineLeadsToTheOfflineMenu) {
    Device& d = player();
    // The same starting balance that the server stores as 20000, here with the thousands grouped
    // for display.
    EXPECT_EQ(text(d, "CoinsText"), "20 000");
    EXPECT_EQ(text(d, "PlayerNameText"), d.gm().nameMy);
    EXPECT_TRUE(active(d, "LinkAccountButton")) << "a guest may link an account";
    d.tap("ModeMasterButton");
    EXPECT_EQ(d.gm().mode, MyGameMode::Master);
    d.tap("TablesButton");
    EXPECT_TRUE(active(d, "TableSelectScreen"));
    EXPECT_TRUE(active(d, "TheMillButton"));
    EXPECT_FALSE(active(d, "MenuPanel"));
    d.tap("TablesBackButton");
    EXPECT_TRUE(active(d, "MenuPanel"));
    d.tap("OfflineButton");
    EXPECT_TRUE(d.runUntilScene("MainMenu"));
    // Going offline sets both flags: the mode itself and this device as the owner of the room.
    EXPECT_TRUE(d.gm().offlineMode);
    EXPECT_TRUE(d.gm().roomOwner);
}

TEST_F(Menu, ButtonsWhoseFeatureIsNotThereYetSayWhyAndTheGroupsReadApart) {
    auto inLanguage = [&](int language) -> Device& {
        // The device is started directly instead of through player(), because the text service for
        // the chosen language has to be in place before the menu builds its labels.
        Device& d = startDevice(true, nullptr, false, false, [language](App& app) {
            app.provide<Localization>(
                std::make_unique<Localization>(defaultAssetsDir() / "text", app.prefs(), app.log(), language));
        });
        d.tap("GuestLoginButton");
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        settle(d);
        return d;
    };
    // The starts read apart in either language.
    for (int language : {kLanguageEnglish, kLanguageArabic}) {
        Device& d = inLanguage(language);
        std::vector<std::string> labels;
        for (const char* b : {"QuickGameButtonText", "FourPlayersButtonText", "TwoPlayersGameButtonText",
                              "FourPlayersGameButtonText", "PrivateRoomButtonText", "PrivateGameButtonText",
                              "JoinByCodeEntryButtonText", "TablesButtonText", "OfflineButtonText"}) {
            labels.push_back(text(d, b));
            // The placeholder is rejected along with an empty text, since a single missing label
            // would still differ from all the others and pass the comparison below.
            EXPECT_FALSE(labels.back().empty() || labels.back() == "<none>") << b;
        }
        for (std::size_t i = 0; i < labels.size(); ++i)
            for (std::size_t k = i + 1; k < labels.size(); ++k)
                EXPECT_NE(labels[i], labels[k]) << "language " << language;
    }

    Device& d = inLanguage(kLanguageEnglish);
    // localizedWords() is given only a key and no device, so the scope decides which app's
    // language it reads. The expected text thus follows the text files instead of being repeated
    // here.
    auto words = [&](const char* key) {
        App::Scope s(*d.app);
        return localizedWords(key);
    };
    struct Case {
        std::vector<std::string> taps;
        const char* key;
    };
    // Neither video hook is set on this device yet, so watching a video has nothing to play and
    // must give its reason in the notice.
    const Case cases[] = {
        {{"VideoRewardButton", "WatchVideoButton"}, "ads.no_video"},
        {{"LinkAccountButton"}, "online.soon_link"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(active(d, "MenuNoticePlate"));
        for (const auto& t : c.taps) d.tap(t);
        settle(d);
        EXPECT_TRUE(active(d, "MenuNoticePlate")) << c.key;
        EXPECT_EQ(text(d, "MenuNoticeText"), words(c.key));
        // Three seconds are enough for the notice to hide itself. The wait also prepares the next
        // round, which begins by checking that no notice is showing.
        settle(d, 3);
        EXPECT_FALSE(active(d, "MenuNoticePlate")) << "the notice goes away by itself";
    }
    // With a video to show, watching plays it and says nothing.
    int videos = 0;
    ads(d).showVideoReward = [&] { ++videos; };
    ads(d).videoReady = [] { return true; };
    d.tap("VideoRewardButton");
    d.tap("WatchVideoButton");
    settle(d);
    EXPECT_EQ(videos, 1);
    EXPECT_FALSE(active(d, "MenuNoticePlate")) << text(d, "MenuNoticeText");

    // The modes stand in one order on the menu and on the configuration screen.
    auto x = [&](const char* name) { return d.find(name)->transform.position.x; };
    EXPECT_LT(x("ModeClassicButton"), x("ModeQuickButton"));
    EXPECT_LT(x("ModeQuickButton"), x("ModeMasterButton"));
    auto y = [&](const char* name) { return d.find(name)->transform.position.y; };
    EXPECT_LT(y("ClassicModeToggle"), y("QuickModeToggle"));
    EXPECT_LT(y("QuickModeToggle"), y("MasterModeToggle"));
    EXPECT_EQ(text(d, "PlayNowHeading"), "Play now · entry 500 coins");
}

}  // namespace
}  // namespace zelvo::test
