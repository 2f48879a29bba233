// The game state's initial values and reset, the coin and gem store, the helper components and
// the preference keys' defaults.
#include <gtest/gtest.h>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "engine/app.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

// Each test that needs game state builds an App and enters it with App::Scope first, because
// GameManager::Instance() and the GameData functions work on the App whose scope was entered last.
// The match tests change fields of that App's manager and read them back after a reset. The coin
// and gem test runs two Apps one after the other over a single preferences file, to tell what
// lives in memory from what is stored. The key defaults and the player record are checked without
// an App, on a bare MemoryPrefs and on records built in place.
TEST(GameManager, FirstUseHasTheInitialValues) {
    App app;
    App::Scope scope(app);
    auto& gm = GameManager::Instance();
    EXPECT_EQ(&gm, &GameManager::Instance()) << "one per device";
    EXPECT_TRUE(gm.IsSingalPlayer);
    EXPECT_EQ(gm.requiredPlayers, 4);
    EXPECT_EQ(gm.playerTime, 20.f);
    EXPECT_EQ(gm.payoutCoins, 15000000);
    EXPECT_EQ(gm.readyPlayersCount, 1);
    EXPECT_EQ(gm.mode, MyGameMode::Classic);
    EXPECT_EQ(gm.type, MyGameType::TwoPlayer);
    EXPECT_EQ(gm.invitationID, "");
    EXPECT_FALSE(gm.myPlayerData.loaded()) << "starts with a record not loaded yet";
    EXPECT_FALSE(gm.miniGame);
    EXPECT_FALSE(gm.With_Out_Ads_For_Admin());
    // Matchmaking and bots write slots 0 to 2 by index: all three lists have three free slots.
    ASSERT_EQ(gm.opponentsAvatars.size(), 3u);
    // ASSERT stops the test on a wrong length, since the loop below indexes slots 0 to 2 and would
    // read past the end of a shorter list.
    ASSERT_EQ(gm.opponentsNames.size(), 3u);
    ASSERT_EQ(gm.opponentsIDs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gm.opponentsAvatars[i], nullptr);
        EXPECT_EQ(gm.opponentsIDs[i], "");
    }
    App other;
    // Scopes nest: while this one is alive Instance() answers for `other`, yet `gm` stays usable
    // because it refers to the first App's manager.
    App::Scope otherScope(other);
    EXPECT_NE(&GameManager::Instance(), &gm) << "another device has its own";
}

TEST(GameManager, ResetClearsTheMatchAndKeepsThePlayer) {
    App app;
    App::Scope scope(app);
    auto& gm = GameManager::Instance();
    // Every value set from here on differs from its initial one, so a field that the reset wrongly
    // clears, or wrongly keeps, shows up below.
    gm.DoTwoPlayerGame();
    gm.mode = MyGameMode::Master;
    gm.type = MyGameType::FourPlayer;
    gm.payoutCoins = 2000;
    gm.nameMy = "Layla";
    gm.gameSceneStarted = true;
    gm.readyPlayersCount = 4;
    // Each list gets its entry in a different slot (2, 1 and 0), so a reset that cleared just the
    // first slot would be noticed.
    gm.opponentsIDs[2] = "_BOT2";
    gm.opponentsNames[1] = "Omar";
    gm.opponentsAvatars[0] = makePicture("avatars/1");
    gm.currentPlayersCount = 3;
    gm.opponentDisconnected = true;
    gm.offlineMode = true;
    gm.roomOwner = true;
    gm.resetAllData();
    EXPECT_FALSE(gm.IsSingalPlayer) << "the offline choice survives";
    EXPECT_EQ(gm.mode, MyGameMode::Master);
    EXPECT_EQ(gm.type, MyGameType::FourPlayer);
    EXPECT_EQ(gm.payoutCoins, 2000);
    EXPECT_EQ(gm.nameMy, "Layla");
    EXPECT_TRUE(gm.roomOwner) << "not part of the reset";
    EXPECT_FALSE(gm.gameSceneStarted);
    EXPECT_EQ(gm.readyPlayersCount, 1);
    EXPECT_EQ(gm.currentPlayersCount, 0);
    EXPECT_FALSE(gm.opponentDisconnected);
    EXPECT_FALSE(gm.offlineMode);
    // Comparing with three empty strings checks length and content together; a reset that emptied
    // the list would fail here.
    EXPECT_EQ(gm.opponentsIDs, std::vector<std::string>(3));
    EXPECT_EQ(gm.opponentsNames, std::vector<std::string>(3));
    ASSERT_EQ(gm.opponentsAvatars.size(), 3u);
    EXPECT_EQ(gm.opponentsAvatars[0], nullptr);
    gm.opponentsIDs[2] = "_BOT2";  // a slot write after a reset stays in range
    gm.DoSingalGame();
    EXPECT_TRUE(gm.IsSingalPlayer);
}

TEST(GameData, WritesAtOnceLoadsOnceAndSurvivesANewRun) {
    test::TempDir dir;
    // The path is shared by both runs, and the block below ends the first App before the second
    // opens the file.
    auto file = dir.path() / "prefs.json";
    {
        App app({.prefs = std::make_unique<FilePrefs>(file)});
        App::Scope scope(app);
        EXPECT_EQ(GameData::Coins(), 0);
        EXPECT_EQ(GameData::Gems(), 0);
        GameData::setCoins(250);
        // A second FilePrefs on the same path has to read the file, so it proves the write without
        // relying on the App's own copy.
        EXPECT_EQ(FilePrefs(file).getInt("Coins"), 250) << "written at once";
        GameData::setGems(7);
        // Deleting every preference later does not change the counts in memory.
        app.prefs().deleteAll();
        EXPECT_EQ(GameData::Coins(), 250);
        // Storing the same 250 again must still reach the file: the key was just deleted, and a
        // shortcut that skipped unchanged counts would make the next run start at 0.
        GameData::setCoins(250);
    }
    App next({.prefs = std::make_unique<FilePrefs>(file)});
    App::Scope scope(next);
    EXPECT_EQ(GameData::Coins(), 250);
    EXPECT_EQ(GameData::Gems(), 0) << "gems were deleted with all preferences";
}

TEST(PrefKeys, ReadDefaultsWithNothingStored) {
    MemoryPrefs p;
    for (auto k : {prefs::GamesPlayed, prefs::GamesStart, prefs::GamesPropertises, prefs::showAdStore,
                   prefs::showFacebookFriends, prefs::GameFinishWindow})
        EXPECT_EQ(prefs::read(p, k), 1) << k.key;
    for (auto k : {prefs::Coins, prefs::Gems, prefs::wining, prefs::GameRated, prefs::CurrentRewardIndex})
        EXPECT_EQ(prefs::read(p, k), 0) << k.key;
    for (auto k : {prefs::EnableSounds, prefs::EnableNotifications, prefs::EnableVibrations,
                   prefs::EnableFriendsRequestes, prefs::EnablePrivateRoomRequestes}) {
        EXPECT_EQ(prefs::read(p, k), 0) << k.key;
        // The switches are stored inverted: 0 means on and 1 means off, which is why writing 1
        // below turns the sounds off.
        EXPECT_TRUE(prefs::switchOn(p, k)) << "a missing switch reads as on";
    }
    EXPECT_EQ(prefs::read(p, prefs::LoggedType), "");
    EXPECT_EQ(prefs::read(p, prefs::locale, prefs::kSystemLanguageArabic), 1) << "locale defaults to the device";
    prefs::write(p, prefs::EnableSounds, 1);
    EXPECT_FALSE(prefs::switchOn(p, prefs::EnableSounds));
    EXPECT_TRUE(p.hasKey("EnableSounds")) << "the switch keys are the StaticStrings values";
    for (auto k : prefs::kIntKeys) EXPECT_FALSE(k.key.empty());
}

TEST(HelperComponents, DontDestroyKeepsItsObjectAndClearDeletesEverything) {
    App app;
    App::Scope scope(app);
    app.engine().registerScene("A", [](Engine& e) {
        e.createObject("keeper").addComponent<DontDestroyScript>();
        e.createObject("clearer").addComponent<ClearPlayerPrefs>();
    });
    // Scene B creates nothing, so a keeper found after loading it can only have come from scene A.
    app.engine().registerScene("B", [](Engine&) {});
    app.engine().loadScene("A");
    app.tick(0.01);
    auto clearer = app.engine().find("clearer");
    // One number and one text are stored, so that clearing is checked for both kinds of value.
    app.prefs().setInt("wining", 3);
    app.prefs().setString("LoggedType", "Guest");
    clearer->getComponent<ClearPlayerPrefs>()->clear();
    EXPECT_FALSE(app.prefs().hasKey("wining"));
    EXPECT_FALSE(app.prefs().hasKey("LoggedType"));
    app.engine().loadScene("B");
    app.tick(0.01);
    EXPECT_TRUE(app.engine().find("keeper"));
    EXPECT_FALSE(clearer.alive());
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// The record's numbers as the backend stores them, text: plain digits, and the texts the general
// conversion also takes or refuses. A value out of range or not wholly a number reads as 0, a
// missing one as its default.
TEST(PlayerRecord, NumbersReadFromTheirTextsWhateverTheirForm) {
    // The limits are tried from both sides: 2147483647 is kept while 2147483648, one more, reads
    // as 0. The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not
    // fit an int. A leading space or plus sign is taken, a trailing space is not.
    const std::pair<std::string, int> cases[] = {
        {"20000", 20000},     {"0", 0},           {"-350", -350},       {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", 0},
        {"99999999999999999999", 0}, {"", 0},     {"12abc", 0},         {"abc", 0},
        {" 42", 42},          {"+42", 42},        {"42 ", 0},           {"4.5", 0},
    };
    for (const auto& [text, expected] : cases) {
        MyPlayerData record({{MyPlayerData::CoinsKey, BackendEntry{text}}});
        EXPECT_EQ(record.GetCoins(), expected) << '"' << text << '"';
    }
    EXPECT_EQ(MyPlayerData{}.GetCoins(), 500);                                        // not loaded
    // The map type is spelled out so that this is a record built from an empty map, not the
    // default-constructed one above. A missing entry gives 500, while an entry with empty text
    // gives 0.
    EXPECT_EQ(MyPlayerData(std::map<std::string, BackendEntry>{}).GetCoins(), 500);  // missing
}

}  // namespace
}  // namespace zelvo
