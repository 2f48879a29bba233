// The player record: getters and their defaults, the update rule, owned lists, bots' records.
#include <gtest/gtest.h>

#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "online_fixture.h"

namespace zelvo::test {
namespace {

// Checks the local copy of a player record: how its getters read absent, empty and malformed
// values, and how changes pass between it and the backend. The first tests work on literal records
// built by recordOf or on the initial forms, with no device. The others sign a device in, change
// the copy through the game manager, step the clock so that the calls are answered, and compare
// the copy with the server's store. Updates reach the copy at once and the store later, so the
// order of change, step and check matters.
MyPlayerData recordOf(std::map<std::string, std::string> values) {
    std::map<std::string, BackendEntry> data;
    for (auto& [k, v] : values) data[k] = BackendEntry{v, 0, "public"};
    return MyPlayerData(std::move(data));
}

TEST(PlayerRecord, GettersReadDefaultsForAnEmptyRecordAndValuesOtherwise) {
    MyPlayerData empty;
    // These are the answers for absent keys, not balances of any account: a new account holds
    // 20000 coins, so reading 500 means that the record or its key is missing.
    EXPECT_EQ(empty.GetCoins(), 500);
    EXPECT_EQ(empty.GetGems(), 1);
    EXPECT_EQ(empty.GetTotalEarnings(), 1000);
    EXPECT_EQ(empty.GetPlayerName(), "Error");
    EXPECT_EQ(empty.GetEmoji(), "error");
    EXPECT_EQ(empty.GetLastFortuneTime(), "error");

    auto r = recordOf({{"Coins", "-250"},
                       {"Gems", ""},
                       {"TotalEarnings", "12x"},
                       {"PlayerName", "Rana"},
                       {"GamesPlayed", "7"},
                       {"Chats", ";'3';'11'"}});
    EXPECT_EQ(r.GetCoins(), -250);
    // A new account's "Gems" is empty: it reads as none, not as the missing-key default.
    EXPECT_EQ(r.GetGems(), 0);
    // The whole text has to be a number: "12x" gives 0, not 12, and not the 1000 of a missing key
    // either.
    EXPECT_EQ(r.GetTotalEarnings(), 0);
    EXPECT_EQ(r.GetPlayerName(), "Rana");
    EXPECT_EQ(r.GetPlayedGamesCount(), 7);
    EXPECT_EQ(r.GetTwoPlayerWins(), 0);
    // Ids are matched whole, between their quotes: the list holds 3 and 11, and the digit 1 inside
    // '11' does not count as pack 1.
    EXPECT_FALSE(MyPlayerData::owns(r.GetChats(), 1));
    EXPECT_TRUE(MyPlayerData::owns(r.GetChats(), 11));
}

TEST(PlayerRecord, InitialRecordsHaveTheSameKeysInBothForms) {
    App app;
    App::Scope s(app);
    auto guest = InitialUserData(false), social = InitialUserData(true);
    EXPECT_EQ(guest.size(), 7u);
    for (const auto& [k, v] : guest) EXPECT_TRUE(social.count(k)) << k;
    // The balances and the owned packs are the server's: the game's first write names none of them.
    for (const char* k : {"Coins", "Gems", "Chats", "Emoji"}) EXPECT_FALSE(guest.count(k) || social.count(k)) << k;
    // A number names one of the built-in pictures, while "fb" stands for the picture of the social
    // account.
    EXPECT_EQ(guest["AvatarIndex"], "0");
    EXPECT_EQ(social["AvatarIndex"], "fb");
    EXPECT_EQ(social["TitleFirstLogin"], "1");
    EXPECT_FALSE(guest.count("PlayerName"));
    // Tick time: 100 ns steps since year 1, so today is past 6.3e17.
    EXPECT_GT(std::stoll(social["FortuneWheelLastFreeTime"]), 630000000000000000LL);
}

class RecordWrites : public OnlineTest {
  protected:
    // A signed-in device: the backend kit has a session, so writes reach the store.
    Device& signedIn() {
        auto& d = startDevice();
        d.tap("GuestLoginButton");
        // EXPECT is used because ASSERT returns without a value and so cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        return d;
    }
};

TEST_F(RecordWrites, UpdateAddsKeysTheLocalCopyLacksAndTheServerAppendsOwnedPacks) {
    auto& d = signedIn();
    // The scope stays open for the whole test, since the game manager is looked up and called
    // directly here and not through a tap, which opens its own.
    App::Scope s(*d.app);
    auto& gm = GameManager::Instance();
    auto* om = d.online();
    ASSERT_TRUE(om);
    // If the key were already there, the update below would only show an overwrite and not the
    // adding of a new key.
    ASSERT_FALSE(gm.myPlayerData.has("Medal"));
    gm.myPlayerData.UpdateUserData({{"Medal", "gold"}});
    EXPECT_EQ(gm.myPlayerData.data->at("Medal").value, "gold");
    EXPECT_TRUE(d.app->log().contains("SAVE: Medal"));

    // The server's list holds only pack 11: pack 1 is not owned until bought, and the purchase is
    // the server's, which answers the list and the coins left.
    services_.store().putPlayerData(om->BackendId, {{"Chats", {";'11'", 1, true}}});
    // With both lists gone from the local copy, whatever is read from it later can only have come
    // from the server's answers.
    gm.myPlayerData.data->erase("Chats");
    gm.myPlayerData.data->erase("Emoji");
    EXPECT_FALSE(MyPlayerData::owns(";'11'", 1));
    std::vector<OnlineManager::ShopAnswer> answers;
    auto keep = [&](const OnlineManager::ShopAnswer& a) { answers.push_back(a); };
    om->updateBoughtChats(1, keep);
    om->UpdateBoughtEmojis(4, keep);  // 100 000 coins: more than a new player has
    ASSERT_TRUE(d.runUntil([&] { return answers.size() == 2; }, 1));
    EXPECT_TRUE(answers[0].ok) << answers[0].message;
    // The new pack is appended to the server's list, so 11 stays in front and 1 follows.
    EXPECT_EQ(gm.myPlayerData.GetChats(), ";'11';'1'");
    EXPECT_TRUE(MyPlayerData::owns(gm.myPlayerData.GetChats(), 1));
    // The 20000 coins of a new account less the 5000 that pack 1 costs; the refused second
    // purchase takes nothing.
    EXPECT_EQ(gm.myPlayerData.GetCoins(), 20000 - 5000);
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].code, "NotEnoughCoins");
    EXPECT_FALSE(gm.myPlayerData.has("Emoji"));

    // Time for the "Medal" write to reach the store as well; so far only the local copy has been
    // checked for it.
    d.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(value(om->BackendId, "Medal"), "gold");
    EXPECT_EQ(value(om->BackendId, "Chats"), ";'11';'1'");
    EXPECT_EQ(value(om->BackendId, "Coins"), "15000");
    EXPECT_FALSE(record(om->BackendId).count("Emoji"));
    EXPECT_EQ(record(om->BackendId).at("Coins").isPublic, true);

    // A balance the server changed behind the local copy is read back, and only the balances.
    gm.myPlayerData.data->at("Coins").value = "1";
    gm.myPlayerData.data->at("Medal").value = "local";
    // The grant goes straight to the store, so the device is not told: 15000 + 250 gives the 15250
    // expected below, while the local "1" shows that the read replaces the value and does not add
    // to it.
    ASSERT_EQ(services_.store().grantCoins(om->BackendId, 250, 1).outcome, server::CoinGrant::Done);
    // No balance in this test is negative, so -1 means that the answer has not come yet.
    int read = -1;
    auto listening = om->walletRead.connect([&](int coins) { read = coins; });
    om->refreshWallet();
    ASSERT_TRUE(d.runUntil([&] { return read >= 0; }, 1));
    EXPECT_EQ(read, 15250);
    EXPECT_EQ(gm.myPlayerData.GetCoins(), 15250);
    EXPECT_EQ(gm.myPlayerData.data->at("Medal").value, "local");
}

TEST_F(RecordWrites, AFailedWriteIsLoggedAndTheLocalCopyKeepsTheNewValue) {
    auto& d = signedIn();
    App::Scope s(*d.app);
    auto& gm = GameManager::Instance();
    auto& backend = d.kit<LocalBackend, Backend>();
    // Only this device's kit is cut off; the test itself can still read the store.
    backend.setUnreachable(true);
    gm.myPlayerData.UpdateUserData({{"TotalEarnings", "42"}});
    d.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(d.app->log().contains("Data updated error "));
    EXPECT_EQ(gm.myPlayerData.GetTotalEarnings(), 42);
    // The store keeps the 0 it had before, so after a failed write the two copies differ and the
    // local one is not rolled back.
    EXPECT_EQ(value(d.online()->BackendId, "TotalEarnings"), "0");
}

TEST_F(RecordWrites, FortuneTimeIsWrittenWhenMissingOrOffline) {
    auto& d = signedIn();
    App::Scope s(*d.app);
    auto& gm = GameManager::Instance();
    std::string kept = gm.myPlayerData.GetLastFortuneTime();
    // Two reads in a row agree, so the getter does not make a new time on each call.
    EXPECT_EQ(gm.myPlayerData.GetLastFortuneTime(), kept);
    gm.myPlayerData.data->at("FortuneWheelLastFreeTime").value = "5";
    EXPECT_EQ(gm.myPlayerData.GetLastFortuneTime(), "5");
    // Offline the stored "5" is passed over: the getter makes a new time, returns it and also puts
    // it into the local copy.
    gm.offlineMode = true;
    std::string now = gm.myPlayerData.GetLastFortuneTime();
    EXPECT_NE(now, "5");
    EXPECT_EQ(gm.myPlayerData.data->at("FortuneWheelLastFreeTime").value, now);
}

TEST_F(RecordWrites, BotSeatsNeverCallTheBackendAndHumanSeatsLoadTheirRecord) {
    auto& me = signedIn();
    // Each device starts with its own preferences and so its own guest id, which makes this a
    // second account on the same server core.
    auto& other = signedIn();
    std::string otherId = other.online()->BackendId;
    App::Scope s(*me.app);
    auto& backend = me.kit<LocalBackend, Backend>();
    // Taken after the sign-ins, whose calls are already counted, so only the bot could move the
    // number.
    int before = backend.callCount();
    auto bot = makePlayerObject("Guest123456", "_BOT1", nullptr);
    EXPECT_TRUE(bot->isBot);
    EXPECT_TRUE(bot->isActive);
    bot->data.UpdateUserData({{"Coins", "1"}});
    EXPECT_EQ(backend.callCount(), before);
    for (const char* k : {"PlayerName", "Gems", "Chats", "Emoji", "AvatarIndex"})
        EXPECT_FALSE(bot->data.has(k)) << k;
    // A bot's figures do not come from the server but still keep to ranges: 500 to 999 games, and
    // earnings in whole hundreds.
    EXPECT_GE(bot->data.GetPlayedGamesCount(), 500);
    EXPECT_LT(bot->data.GetPlayedGamesCount(), 1000);
    EXPECT_EQ(bot->data.GetTotalEarnings() % 100, 0);

    auto human = makePlayerObject("x", otherId, nullptr);
    EXPECT_FALSE(human->isBot);
    // The object is handed out before its record has arrived. Until loaded() is true the getters
    // can only give their defaults, 500 coins where the account has 20000.
    EXPECT_FALSE(human->data.loaded());
    me.runUntil([&] { return human->data.loaded(); }, 1);
    EXPECT_EQ(human->data.GetCoins(), 20000);
}

}  // namespace
}  // namespace zelvo::test
