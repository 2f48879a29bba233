// The store's server operations over SQLite and PostgreSQL: each pays what it sells, at most once,
// and each tried without its condition is refused with the balances unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/core/shop.hpp"
#include "server/core_fixture.hpp"
#include "server/test_database.hpp"

namespace zelvo::server {
namespace {

using nlohmann::json;
using test::CoreWorld;

// The sandbox is switched on so that tests can obtain receipts. The key is fixed because restart()
// builds a second world from here, and receipts signed by the first must still verify there.
CoreConfig shopConfig() {
    CoreConfig cfg = test::testCoreConfig();
    cfg.sandboxStore = true;
    cfg.receiptKey = std::string(32, 'k');
    return cfg;
}

class Shop : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        db_ = std::make_unique<test::TestDatabase>(GetParam());
        // A skip in SetUp ends it at once and the test body does not run, so nothing touches the
        // world that was not built.
        if (!db_->skipReason().empty()) GTEST_SKIP() << db_->skipReason();
        world_ = std::make_unique<CoreWorld>(db_->open(), nullptr, shopConfig());
        me_ = world_->guest("shopper");
    }
    Result<json> call(const std::string& name, const json& params) {
        return world_->backend->callFunction(me_.sessionToken, name, params);
    }
    // The balances as the record holds them.
    std::pair<std::string, std::string> wallet() {
        auto d = world_->store.getPlayerData(me_.playerId);
        // The values stay as stored text, and a missing one gives an empty string, not "0".
        // Comparing two wallets therefore also shows a key that was newly created.
        return {d.count("Coins") ? d["Coins"].value : "", d.count("Gems") ? d["Gems"].value : ""};
    }
    // Gets a signed receipt without redeeming it. It uses EXPECT because an ASSERT cannot return
    // from a function with a result; on failure the caller receives a null json.
    json buy(const std::string& productId) {
        auto r = call("sandboxPurchase", {{"productId", productId}});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
        return r.ok() ? r.value()["receipt"] : json();
    }
    // A server process started afresh over the same database.
    void restart() {
        // The old world goes first, so two servers never hold the database at once. The same
        // custom id then signs the same player in, so me_.playerId stays valid and only the token
        // is replaced.
        world_.reset();
        world_ = std::make_unique<CoreWorld>(db_->open(), nullptr, shopConfig());
        me_.sessionToken = world_->backend->signInWithCustomId("shopper", false).value().sessionToken;
    }
    // Declared before world_, so it is destroyed after the world whose store it opened.
    std::unique_ptr<test::TestDatabase> db_;
    std::unique_ptr<CoreWorld> world_;
    SignInResult me_;
};

TEST_P(Shop, AReceiptGrantsItsGemsOnceSentTwiceOrAfterARestart) {
    const auto [coins, gems] = wallet();
    EXPECT_EQ(gems, "0") << "a new record starts with no gems";
    json receipt = buy("pool_150_gems");
    EXPECT_EQ(wallet().second, "0") << "buying in the store pays nothing until the receipt is redeemed";

    auto first = call("redeemPurchase", {{"receipt", receipt}});
    ASSERT_TRUE(first.ok()) << first.error().message;
    // "granted" is what this call added and "gems" is the balance after it. A repeat therefore
    // answers 0 and 150.
    EXPECT_EQ(first.value()["granted"], 150);
    EXPECT_EQ(first.value()["gems"], 150);
    EXPECT_EQ(first.value()["coins"], std::stoll(coins));
    auto again = call("redeemPurchase", {{"receipt", receipt}});
    ASSERT_TRUE(again.ok()) << "a redeemed purchase is answered as done, so the game can finish it";
    EXPECT_EQ(again.value()["granted"], 0);
    EXPECT_EQ(again.value()["gems"], 150);

    restart();
    // The new process still knows the receipt was used, so that memory lies in the database. A
    // fresh receipt is paid as usual: 150 + 14 = 164.
    EXPECT_EQ(call("redeemPurchase", {{"receipt", receipt}}).value()["granted"], 0);
    EXPECT_EQ(call("redeemPurchase", {{"receipt", buy("pool_14_gems")}}).value()["gems"], 164);
    EXPECT_EQ(wallet().second, "164");
}

TEST_P(Shop, EachOperationWithoutItsConditionIsRefusedAndChangesNothing) {
    // 14 gems and the starting coins to begin with.
    ASSERT_TRUE(call("redeemPurchase", {{"receipt", buy("pool_14_gems")}}).ok());
    // Gives the player emoji row 0, so that buying it again below meets AlreadyExists.
    ASSERT_TRUE(call("buyPack", {{"kind", "emoji"}, {"index", 0}}).ok());
    auto other = world_->guest("someone-else");
    // Properly signed by the same server but for another player, so only the owner can be the
    // reason to refuse it.
    json othersReceipt = world_->backend->callFunction(other.sessionToken, "sandboxPurchase",
                                                       {{"productId", "pool_50_gems"}})
                             .value()["receipt"];
    // The product is swapped for a dearer one under the old signature, which must no longer fit.
    json forged = buy("pool_14_gems");
    forged["productId"] = "pool_1500_gems";
    json unsigned_ = buy("pool_14_gems");
    unsigned_.erase("signature");
    json replayedKey = buy("pool_14_gems");
    replayedKey["signature"] = std::string(64, '0');

    // Taken after the setup and shared by all the cases, so a refusal that moved a balance fails
    // at its own trace.
    const auto before = wallet();
    // The codes tell the reasons apart: InvalidInput for a malformed request or an unknown pack,
    // product or row, Forbidden for too few gems or a receipt that does not hold for this player,
    // and NotEnoughCoins for a pack the coins do not cover.
    struct Case {
        const char* name;
        json params;
        ErrorCode code;
    } cases[] = {
        {"exchangeGems", {{"pack", 15}}, ErrorCode::Forbidden},  // 50 gems, 14 held
        {"exchangeGems", {{"pack", 10}}, ErrorCode::InvalidInput},
        {"exchangeGems", {{"pack", "11"}}, ErrorCode::InvalidInput},
        {"exchangeGems", json::object(), ErrorCode::InvalidInput},
        {"buyPack", {{"kind", "chat"}, {"index", 5}}, ErrorCode::NotEnoughCoins},  // 250000 coins
        {"buyPack", {{"kind", "emoji"}, {"index", 0}}, ErrorCode::AlreadyExists},
        {"buyPack", {{"kind", "emoji"}, {"index", 5}}, ErrorCode::InvalidInput},  // rows 0 to 4
        {"buyPack", {{"kind", "chat"}, {"index", -1}}, ErrorCode::InvalidInput},
        {"buyPack", {{"kind", "hat"}, {"index", 0}}, ErrorCode::InvalidInput},
        {"redeemPurchase", {{"receipt", forged}}, ErrorCode::Forbidden},
        {"redeemPurchase", {{"receipt", unsigned_}}, ErrorCode::Forbidden},
        {"redeemPurchase", {{"receipt", replayedKey}}, ErrorCode::Forbidden},
        {"redeemPurchase", {{"receipt", othersReceipt}}, ErrorCode::Forbidden},
        {"redeemPurchase", {{"receipt", "pool_14_gems"}}, ErrorCode::InvalidInput},
        {"sandboxPurchase", {{"productId", "pool_2_gems"}}, ErrorCode::InvalidInput},
        {"inviteReward", {{"invited", "fb-friend"}}, ErrorCode::Forbidden},  // not a social player
        {"inviteReward", json::object(), ErrorCode::InvalidInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.params.dump());
        auto r = call(c.name, c.params);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
        EXPECT_FALSE(r.error().message.empty());
        EXPECT_EQ(wallet(), before);
    }
    // Each owned row is added to the list as ;'n'. One entry shows that the refused second
    // purchase of row 0 added nothing.
    EXPECT_EQ(world_->store.getPlayerData(me_.playerId).at("Emoji").value, ";'0'");
}

TEST_P(Shop, ExchangesAndPacksPayWhatTheCatalogSays) {
    ASSERT_TRUE(call("redeemPurchase", {{"receipt", buy("pool_50_gems")}}).ok());
    const long long coins = std::stoll(wallet().first);
    // Pack 11 turns 5 gems into 1000 coins, so 50 gems become 45. Pack 14 below takes 25 more,
    // leaving 20, and pays 50000 coins.
    auto ex = call("exchangeGems", {{"pack", 11}});
    ASSERT_TRUE(ex.ok());
    EXPECT_EQ(ex.value()["gems"], 45);
    EXPECT_EQ(ex.value()["coins"], coins + 1000);
    ASSERT_TRUE(call("exchangeGems", {{"pack", 15}}).ok() == false) << "45 gems do not buy the 50-gem pack";
    EXPECT_EQ(call("exchangeGems", {{"pack", 14}}).value()["gems"], 20);

    // Packs 1 and 11 are told apart in the owned list.
    auto chat = call("buyPack", {{"kind", "chat"}, {"index", 1}});
    ASSERT_TRUE(chat.ok()) << chat.error().message;
    EXPECT_EQ(chat.value()["chats"], ";'1'");
    EXPECT_EQ(chat.value()["coins"], coins + 1000 + 50000 - 5000);
    auto emoji = call("buyPack", {{"kind", "emoji"}, {"index", 3}});
    ASSERT_TRUE(emoji.ok()) << emoji.error().message;
    EXPECT_EQ(emoji.value()["emoji"], ";'3'");
    // Rows are appended in the order they were bought, not sorted, so row 0 comes after row 1.
    EXPECT_EQ(call("buyPack", {{"kind", "chat"}, {"index", 0}}).value()["chats"], ";'1';'0'");
    auto d = world_->store.getPlayerData(me_.playerId);
    // The two exchanges add 1000 and 50000. Chat row 1 takes 5000, and emoji row 3 and chat row 0
    // take 51000 between them.
    EXPECT_EQ(d.at("Coins").value, std::to_string(coins + 1000 + 50000 - 5000 - 50000 - 1000));
    // Neither the balances nor the owned lists can be written by the game.
    for (const char* key : {"Coins", "Gems", "Chats", "Emoji"})
        EXPECT_EQ(world_->backend->updatePlayerData(me_.sessionToken, {{key, ";'2'"}}, true).error().code,
                  ErrorCode::Forbidden)
            << key;
}

TEST_P(Shop, AnInvitationTheNetworkSentIsRewardedOncePerPerson) {
    ASSERT_TRUE(world_->social.createUser("fb-ana", "Ana", "", "pw-ana-1").ok());
    for (const char* id : {"fb-bo", "fb-cy"}) ASSERT_TRUE(world_->social.createUser(id, id, "", "pw-x-123").ok());
    const std::string token = world_->social.login("fb-ana", "pw-ana-1", {}).value()["accessToken"];
    // The player has to come in through the social sign-in, because inviteReward refuses one who
    // signed in with a custom id, as the table of refusals shows.
    auto ana = world_->backend->signInWithSocial(token, true).value();
    auto invite = [&](const std::string& to) {
        return world_->backend->callFunction(ana.sessionToken, "inviteReward", {{"invited", to}});
    };
    EXPECT_EQ(invite("fb-bo").error().code, ErrorCode::Forbidden) << "no invitation sent yet";
    // Sent twice on purpose: the reward is bound to the invited person and not to the single
    // request.
    ASSERT_TRUE(world_->social.appRequest(token, {"fb-bo"}, "Come and play").ok());
    ASSERT_TRUE(world_->social.appRequest(token, {"fb-bo"}, "Come and play").ok());
    auto paid = invite("fb-bo");
    ASSERT_TRUE(paid.ok()) << paid.error().message;
    const long long after = paid.value()["coins"].get<long long>();
    EXPECT_EQ(paid.value()["rewarded"], 250);
    EXPECT_EQ(invite("fb-bo").error().code, ErrorCode::AlreadyExists) << "two invitations, one reward";
    // Ana sent herself no invitation, so this is refused just as fb-bo was before the first
    // request.
    EXPECT_EQ(invite("fb-ana").error().code, ErrorCode::Forbidden);
    ASSERT_TRUE(world_->social.appRequest(token, {"fb-cy"}, "Come and play").ok());
    // A second person earns a second 250. The sum also shows that the refused calls in between
    // left the coins alone.
    EXPECT_EQ(invite("fb-cy").value()["coins"], after + 250);
}

// Only a server with the sandbox on sells without payment; a server without a key redeems nothing.
TEST(ShopSettings, TheSandboxIsOffByDefaultAndNoKeyRedeemsNothing) {
    CoreWorld plain;  // production defaults
    auto me = plain.guest("plain");
    // With the sandbox off the operation answers NotFound, as if it did not exist.
    EXPECT_EQ(plain.backend->callFunction(me.sessionToken, "sandboxPurchase", {{"productId", "pool_14_gems"}})
                  .error()
                  .code,
              ErrorCode::NotFound);
    json receipt = signReceipt("", "p1", "pool_14_gems", me.playerId, 1);
    // Unavailable, not the Forbidden that a bad signature gets, says that this server cannot
    // redeem at all.
    EXPECT_EQ(plain.backend->callFunction(me.sessionToken, "redeemPurchase", {{"receipt", receipt}}).error().code,
              ErrorCode::Unavailable);
}

TEST(ShopSettings, TheReceiptKeyIsMadeOnceKeptPrivateAndReadBack) {
    auto dir = std::filesystem::temp_directory_path() /
               ("zelvo-key-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Clears what an earlier run may have left, so the first call below finds no file and has to
    // make the key.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "receipt.key").string();
    const std::string key = keepReceiptKey(path);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(keepReceiptKey(path), key);
    // Compares the whole permission set, so any bit for the group or for others fails, as would a
    // missing owner bit.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    json r = signReceipt(key, "p1", "pool_14_gems", "P", 5);
    EXPECT_TRUE(receiptSigned(key, r));
    EXPECT_FALSE(receiptSigned(randomReceiptKey(), r));
    // The temporary stream is closed at the end of this statement, so the damaged text is on disk
    // before the file is read again.
    std::ofstream(path) << "not a key\n";
    // The damaged file must raise an error and not be replaced by a new key, since receipts signed
    // with the old key would not verify under another, as the check above shows.
    try {
        keepReceiptKey(path);
        ADD_FAILURE() << "a damaged key file must stop the start";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("receipt key"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// The store's name becomes the suffix of each test name. GoogleTest accepts only letters, digits
// and underscores there, so a new value must keep to them.
std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
// Runs every Shop test once for each store. A store whose database gives a skip reason is reported
// as skipped, not failed.
INSTANTIATE_TEST_SUITE_P(Stores, Shop, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::server
