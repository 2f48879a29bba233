// The Store contract, run against SQLite and PostgreSQL alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "server/pg_cluster.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server {
namespace {

// Opens the same database again on each call, so a test can check what survives a reopen.
using Opener = std::function<std::unique_ptr<SqlStore>()>;

// Checks what a store promises its callers by running each TEST_P twice, once per backend. SetUp()
// turns the parameter into an opener for one new database and opens the first store with it; a
// test that asks what is durable calls the opener again and reads the rows through a second store.
// The tests share nothing but these fixture members, and each gets its own database. The plain
// TESTs after them build their own stores, because they need a hold on the SQLite driver, a
// database at an old schema version, or several PostgreSQL stores opening at once.
class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    // Leaves open_ bound to a single database and store_ open on it. When no PostgreSQL cluster is
    // available, GTEST_SKIP returns from here and the test body does not run, so store_ stays
    // null.
    void SetUp() override {
        if (GetParam() == "sqlite") {
            // The name of a parameterised test holds a slash, as in
            // "TokensExpireAndAreDeleted/sqlite", so this path is two levels deep and needs
            // create_directories rather than create_directory. The seed can repeat between runs,
            // which is why leftovers are removed first.
            dir_ = std::filesystem::temp_directory_path() /
                   ("zelvo-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::remove_all(dir_);
            std::filesystem::create_directories(dir_);
            std::string path = (dir_ / "zelvo.db").string();
            // The path is captured by value because the local variable is gone by the time a test
            // reopens the store.
            open_ = [path] { return std::make_unique<SqliteStore>(path); };
        } else {
            auto* pg = test::PgCluster::get();
            if (!pg) GTEST_SKIP() << test::PgCluster::skipReason();
            // The database is made once, outside the lambda. Making it inside would give every
            // reopen an empty database, and the tests of what survives would fail.
            std::string url = pg->freshDatabase();
            open_ = [url] { return std::make_unique<PostgresStore>(url); };
        }
        store_ = open_();
    }
    void TearDown() override {
        // The store is closed before its files are deleted. After a skipped SetUp() the pointer is
        // null and reset() does nothing.
        store_.reset();
        // An empty dir_ marks a PostgreSQL run, which has no directory to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Sets only what an account needs here. The other keys stay empty, which the store takes as
    // "none", and no player data is written, so a test that needs coins puts them itself.
    static AccountRecord account(const std::string& id) {
        AccountRecord a;
        a.playerId = id;
        a.displayName = id;
        a.createdAt = 1000;
        return a;
    }

    std::filesystem::path dir_;
    // Tests use it in two ways: after store_.reset(), so that the old store is closed first, or by
    // plain assignment, where the new store opens while the old one is still open.
    Opener open_;
    std::unique_ptr<SqlStore> store_;
};

// createAccount() and updateAccount() answer with the key that clashed, so std::nullopt means
// success.
TEST_P(StoreTest, AccountsAreFoundByEachUniqueKeyAndClashesAreNamed) {
    AccountRecord a = account("AAAA000000000001");
    a.customId = "device-1";
    a.email = "ana@example.org";
    a.username = "ana";
    a.passwordHash = "$argon2id$x";
    a.socialId = "fb-1";
    ASSERT_EQ(store_->createAccount(a), std::nullopt);

    // The first element spells out std::pair so that the type of the list can be deduced; the
    // braced elements after it then convert to that type.
    for (auto [key, value] : {std::pair{AccountKey::PlayerId, a.playerId},
                              {AccountKey::CustomId, a.customId},
                              {AccountKey::Email, a.email},
                              {AccountKey::Username, a.username},
                              {AccountKey::SocialId, a.socialId}}) {
        auto found = store_->findAccount(key, value);
        ASSERT_TRUE(found) << value;
        EXPECT_EQ(found->playerId, a.playerId);
        EXPECT_EQ(found->passwordHash, a.passwordHash);
        EXPECT_EQ(found->createdAt, 1000);
    }
    EXPECT_FALSE(store_->findAccount(AccountKey::Email, "nobody@example.org"));
    EXPECT_FALSE(store_->findAccount(AccountKey::CustomId, ""));

    // Empty fields are "none", not a value two accounts could clash on.
    AccountRecord b = account("BBBB000000000002");
    ASSERT_EQ(store_->createAccount(b), std::nullopt);
    // Account c shares its empty customId, username and socialId with b, yet the clash reported is
    // Email, the one key that holds a real value twice.
    AccountRecord c = account("CCCC000000000003");
    c.email = a.email;
    EXPECT_EQ(store_->createAccount(c), AccountKey::Email);
    EXPECT_EQ(store_->createAccount(account(a.playerId)), AccountKey::PlayerId);

    b.socialId = a.socialId;
    // A refused update must leave both accounts as they were. The same record is accepted once
    // clearSocialId() has taken "fb-1" from its holder, and the two lookups at the end show that
    // the id moved from a to b.
    EXPECT_EQ(store_->updateAccount(b), AccountKey::SocialId);
    store_->clearSocialId(a.socialId);
    EXPECT_EQ(store_->updateAccount(b), std::nullopt);
    EXPECT_EQ(store_->findAccount(AccountKey::SocialId, "fb-1")->playerId, b.playerId);
    EXPECT_EQ(store_->findAccount(AccountKey::PlayerId, a.playerId)->socialId, "");
}

// The entries of one put are value, time and public flag. A put replaces the entries it names and
// leaves the others alone.
TEST_P(StoreTest, PlayerDataUpsertsKeepsPermissionAndTakesAnyTextLiterally) {
    ASSERT_EQ(store_->createAccount(account("P1")), std::nullopt);
    store_->putPlayerData("P1", {{"Coins", {"500", 10, true}}, {"Secret", {"x", 10, false}}});
    // Text that would change a spliced statement must be stored as it is.
    const std::string nasty = "'); DROP TABLE player_data; -- \"$1\" ;'1'";
    // This map has no "Secret", so the entry from the first put must survive with its private
    // flag. Coins is replaced and Chats is new, which gives the three entries counted below.
    store_->putPlayerData("P1", {{"Coins", {"450", 20, true}}, {"Chats", {nasty, 20, true}}});
    // P2 has no account here: player data can be stored without one, and it stays apart from P1's
    // entry of the same name.
    store_->putPlayerData("P2", {{"Coins", {"7", 30, true}}});

    auto d = store_->getPlayerData("P1");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d["Coins"].value, "450");
    EXPECT_EQ(d["Coins"].updatedAt, 20);
    EXPECT_TRUE(d["Coins"].isPublic);
    EXPECT_FALSE(d["Secret"].isPublic);
    EXPECT_EQ(d["Chats"].value, nasty);
    EXPECT_EQ(store_->getPlayerData("P2").at("Coins").value, "7");
    EXPECT_TRUE(store_->getPlayerData("nobody").empty());
}

// The third argument is the time of the link and the fourth the most links the player may have.
// The list is sorted by time, not by the order of the calls: C is added first but at 2, B after it
// at 1, so B comes first.
TEST_P(StoreTest, FriendLinksAreDirectedOrderedAndRemovable) {
    EXPECT_EQ(store_->addFriend("A", "C", 2, 10), FriendAdd::Added);
    EXPECT_EQ(store_->addFriend("A", "B", 1, 10), FriendAdd::Added);
    // A repeat keeps the first link's time. Had it taken the 3, B would be listed after C.
    EXPECT_EQ(store_->addFriend("A", "B", 3, 10), FriendAdd::AlreadyFriend);
    // With a limit of 2 and two links present, a third is refused. The same call with the limit of
    // 10 used above would have gone through.
    EXPECT_EQ(store_->addFriend("A", "D", 4, 2), FriendAdd::ListFull);
    EXPECT_EQ(store_->listFriends("A"), (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(store_->listFriends("B").empty());
    EXPECT_TRUE(store_->removeFriend("A", "B"));
    EXPECT_FALSE(store_->removeFriend("A", "B"));
    EXPECT_EQ(store_->listFriends("A"), (std::vector<std::string>{"C"}));
}

// getToken() takes no time, so it hands back a token with its expiry and leaves the comparison to
// the caller. Rows go away only through the two delete calls.
TEST_P(StoreTest, TokensExpireAndAreDeleted) {
    store_->putToken("d1", {"P1", "session", 100});
    store_->putToken("d2", {"P1", "realtime", 200});
    auto t = store_->getToken("d1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, "session");
    EXPECT_EQ(t->expiresAt, 100);
    // At 150 the token that expired at 100 is removed and the one that expires at 200 is kept, so
    // the count is 1.
    EXPECT_EQ(store_->deleteExpiredTokens(150), 1u);
    EXPECT_FALSE(store_->getToken("d1"));
    store_->deleteToken("d2");
    EXPECT_FALSE(store_->getToken("d2"));
}

TEST_P(StoreTest, FeedbackAndOutboxKeepOrder) {
    store_->addFeedback({"P1", "bug", "the board froze", 5});
    store_->addFeedback({"P2", "idea", "more emoji", 6});
    auto f = store_->listFeedback(10);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].message, "the board froze");
    EXPECT_EQ(f[1].playerId, "P2");
    // The id in the record is 0 because the store chooses it; the one to use is the return value.
    // Later mail gets the larger id.
    auto id1 = store_->addMail({0, "a@example.org", "s1", "b1", 1});
    auto id2 = store_->addMail({0, "b@example.org", "s2", "b2", 2});
    EXPECT_LT(id1, id2);
    // A limit cuts from the far end: asked for one mail, the store gives the oldest.
    auto m = store_->listMail(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].to, "a@example.org");
}

TEST_P(StoreTest, FinishedMailLeavesThePendingListAndSurvivesAReopen) {
    auto a = store_->addMail({0, "a@example.org", "s1", "b1", 1});
    auto b = store_->addMail({0, "b@example.org", "s2", "b2", 2});
    store_->addMail({0, "c@example.org", "s3", "b3", 3});
    ASSERT_EQ(store_->pendingMail(2).size(), 2u);
    // Finishing a mail takes it out of pendingMail() but keeps its row. After the reopen two are
    // pending, with b now first, while listMail() still counts three.
    store_->finishMail(a, 10);
    store_.reset();
    store_ = open_();
    auto pending = store_->pendingMail(10);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, b);
    EXPECT_EQ(pending[0].body, "b2");
    EXPECT_EQ(store_->listMail(10).size(), 3u);
}

TEST_P(StoreTest, ReopenKeepsRowsAndSchemaVersion) {
    ASSERT_EQ(store_->createAccount(account("P1")), std::nullopt);
    store_->putPlayerData("P1", {{"Coins", {"1", 1, true}}});
    // The exact version is not fixed here, only that the same number comes back. A reopen that ran
    // the schema scripts again would change it or fail on existing tables.
    int version = store_->schemaVersion();
    EXPECT_GE(version, 1);
    store_.reset();
    store_ = open_();
    EXPECT_EQ(store_->schemaVersion(), version);
    EXPECT_EQ(store_->getPlayerData("P1").at("Coins").value, "1");
    EXPECT_TRUE(store_->healthy());
}

TEST_P(StoreTest, BlocksAreDirectedBoundedAndListedInTheOrderMade) {
    EXPECT_EQ(store_->addBlock("A", "B", 10, 2), BlockAdd::Added);
    // A repeat answers AlreadyBlocked and takes no place in the list. With the limit at 2, C still
    // fits after it and D is the first to be refused.
    EXPECT_EQ(store_->addBlock("A", "B", 11, 2), BlockAdd::AlreadyBlocked);
    EXPECT_EQ(store_->addBlock("A", "C", 12, 2), BlockAdd::Added);
    EXPECT_EQ(store_->addBlock("A", "D", 13, 2), BlockAdd::ListFull);
    EXPECT_EQ(store_->listBlocks("A"), (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(store_->listBlocks("B").empty()) << "a block is one-way";
    EXPECT_TRUE(store_->removeBlock("A", "B"));
    EXPECT_FALSE(store_->removeBlock("A", "B"));
    // Removing B freed a place, so D now fits. It was made at 14 and C at 12, which gives the
    // order C, D after the reopen.
    EXPECT_EQ(store_->addBlock("A", "D", 14, 2), BlockAdd::Added);
    store_.reset();
    store_ = open_();
    EXPECT_EQ(store_->listBlocks("A"), (std::vector<std::string>{"C", "D"}));
}

// Match 0 and an empty room stand for "none" and must come back as such, not as an error or a
// missing report. The line break in the second reason has to survive as well.
TEST_P(StoreTest, ReportsKeepTheirMatchAndRoomOrNone) {
    auto first = store_->addReport({0, "A", "B", "rude", 7, "ROOM1", 100});
    auto second = store_->addReport({0, "C", "B", "line one\nline two", 0, "", 200});
    EXPECT_LT(first, second);
    auto all = store_->listReports(10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, first);
    EXPECT_EQ(all[0].matchId, 7);
    EXPECT_EQ(all[0].room, "ROOM1");
    EXPECT_EQ(all[1].matchId, 0);
    EXPECT_EQ(all[1].room, "");
    EXPECT_EQ(all[1].reason, "line one\nline two");
    EXPECT_EQ(store_->listReports(1).size(), 1u);
}

TEST_P(StoreTest, AGrantAddsToTheCoinsOnceAndRefusesWhatItCannotAdd) {
    ASSERT_EQ(store_->createAccount(account("P1")), std::nullopt);
    ASSERT_EQ(store_->createAccount(account("P2")), std::nullopt);
    ASSERT_EQ(store_->createAccount(account("P3")), std::nullopt);
    store_->putPlayerData("P1", {{"Coins", {"20000", 1, true}}, {"Gems", {"5", 1, true}}});
    store_->putPlayerData("P3", {{"Coins", {"lots", 1, true}}});

    // 20000 + 500 = 20500, returned as the balance and stored as text. The entry also takes the
    // time of the grant, 50.
    CoinGrant g = store_->grantCoins("P1", 500, 50);
    EXPECT_EQ(g.outcome, CoinGrant::Done);
    EXPECT_EQ(g.balance, 20500);
    auto p1 = store_->getPlayerData("P1");
    EXPECT_EQ(p1.at("Coins").value, "20500");
    EXPECT_EQ(p1.at("Coins").updatedAt, 50);
    EXPECT_EQ(p1.at("Gems").value, "5") << "only the coins change";

    // No entry yet counts from zero; the entry is public as the game writes it.
    g = store_->grantCoins("P2", 7, 60);
    EXPECT_EQ(g.outcome, CoinGrant::Done);
    EXPECT_EQ(store_->getPlayerData("P2").at("Coins").value, "7");
    EXPECT_TRUE(store_->getPlayerData("P2").at("Coins").isPublic);

    struct Case {
        const char* player;
        std::int64_t amount;
        CoinGrant::Outcome outcome;
    };
    // Each refusal has its own cause: no such account; a balance, "lots", that is not a number;
    // 20500 - 30000, which is below zero; and 20500 plus the largest int64, which does not fit, so
    // the limit has to be checked before the sum is used.
    for (auto c : {Case{"NOBODY", 5, CoinGrant::NoAccount}, Case{"P3", 5, CoinGrant::BadBalance},
                   Case{"P1", -30000, CoinGrant::BadBalance},
                   Case{"P1", std::numeric_limits<std::int64_t>::max(), CoinGrant::BadBalance}}) {
        SCOPED_TRACE(std::string(c.player) + " " + std::to_string(c.amount));
        EXPECT_EQ(store_->grantCoins(c.player, c.amount, 70).outcome, c.outcome);
    }
    EXPECT_EQ(store_->getPlayerData("P1").at("Coins").value, "20500") << "a refused grant changes nothing";
    EXPECT_EQ(store_->getPlayerData("P3").at("Coins").value, "lots");
    // A grant to an unknown player must not leave a coins entry behind either.
    EXPECT_TRUE(store_->getPlayerData("NOBODY").empty());
}

TEST_P(StoreTest, AMatchRecordKeepsRosterStepsInOrderPlacesAndPrizes) {
    // The arguments after the roster are the first seat, the fee and the start time; each is read
    // back after the reopen. The id is above 0, so 0 is free to mean "no match".
    auto m = store_->matchStarted("ROOM1", {"P1", "P2", "P3_BOT"}, 1, 500, 1000);
    ASSERT_GT(m, 0);
    // The payloads differ in form on purpose: JSON objects, a bare number and an empty object.
    // They must come back as the same text.
    const std::vector<std::pair<std::string, std::string>> steps = {{"throw", R"({"shells":3,"value":3})"},
                                                                    {"move", R"({"pawn":2,"to":14})"},
                                                                    {"throw", "6"},
                                                                    {"turn", "{}"}};
    for (std::size_t i = 0; i < steps.size(); ++i)
        store_->matchEvent(m, static_cast<int>(i % 3), steps[i].first, steps[i].second,
                           1000 + static_cast<Millis>(i));
    store_->matchEvent(m + 1000, 0, "throw", "1", 2000);  // an unknown match takes nothing
    // Read before the end is written: an endedAt of 0 is how a match still in play is told from a
    // finished one.
    auto open = store_->getMatch(m);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->endedAt, 0) << "not ended yet";
    EXPECT_TRUE(open->places.empty());
    // Prizes line up with the first places only: P2 gets 900 and P1 300, and the third place has
    // no entry rather than a 0.
    store_->matchEnded(m, {"P2", "P1", "P3_BOT"}, {900, 300}, 5000);

    store_.reset();
    store_ = open_();
    auto r = store_->getMatch(m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->room, "ROOM1");
    EXPECT_EQ(r->roster, (std::vector<std::string>{"P1", "P2", "P3_BOT"}));
    EXPECT_EQ(r->firstSeat, 1);
    EXPECT_EQ(r->fee, 500);
    EXPECT_EQ(r->startedAt, 1000);
    EXPECT_EQ(r->endedAt, 5000);
    EXPECT_EQ(r->places, (std::vector<std::string>{"P2", "P1", "P3_BOT"}));
    EXPECT_EQ(r->prizes, (std::vector<std::int64_t>{900, 300}));
    // matchEvent() returns nothing, so this count is what shows that the step sent to the unknown
    // match did not land here. Numbering starts at 1, hence the i + 1 below.
    ASSERT_EQ(r->events.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(r->events[i].seq, static_cast<int>(i) + 1);
        EXPECT_EQ(r->events[i].seat, static_cast<int>(i % 3));
        EXPECT_EQ(r->events[i].kind, steps[i].first);
        EXPECT_EQ(r->events[i].payloadJson, steps[i].second);
        EXPECT_EQ(r->events[i].at, 1000 + static_cast<Millis>(i));
    }
    EXPECT_FALSE(store_->getMatch(m + 1000));
}

TEST_P(StoreTest, EntryFeesAreTakenFromEveryoneOrNobodyAndPrizesArePaidOnce) {
    for (const char* id : {"P1", "P2", "P3"}) ASSERT_FALSE(store_->createAccount(account(id)));
    store_->putPlayerData("P1", {{"Coins", {"1000", 1, true}}});
    store_->putPlayerData("P2", {{"Coins", {"400", 1, true}}});
    store_->putPlayerData("P3", {{"Coins", {"lots", 1, true}}});
    // Reads through store_ at the moment of the call, so the same lambda serves after the store
    // has been replaced.
    auto coins = [&](const char* id) { return store_->getPlayerData(id).at("Coins").value; };
    struct Case {
        std::vector<std::string> players;
        std::vector<std::string> shortOf;
    } cases[] = {
        {{"P1", "P2"}, {"P2"}},                  // too few coins
        {{"P3", "P1"}, {"P3"}},                  // a balance that is not a number
        {{"P1", "NOBODY"}, {"NOBODY"}},          // no such account
        {{"P2", "P3", "P1"}, {"P2", "P3"}},      // everyone short is named
    };
    // The fee is 500 against balances of 1000, 400 and "lots". One player who cannot pay stops the
    // charge for all, and shortOf names everyone who is short in the order they were passed, not
    // just the first.
    for (const auto& c : cases) {
        FeeCharge f = store_->chargeEntryFees("R", c.players, 500, 2);
        EXPECT_EQ(f.outcome, FeeCharge::Short);
        EXPECT_EQ(f.shortOf, c.shortOf);
    }
    EXPECT_EQ(coins("P1"), "1000") << "a refused start takes nothing from those who could pay";
    EXPECT_EQ(coins("P2"), "400");
    // The refused charges were made at 2, before the cut of 100, so any match they had recorded
    // would be listed here.
    EXPECT_TRUE(store_->refundUnsettled(100, 3).empty()) << "and records no match";

    store_->putPlayerData("P2", {{"Coins", {"500", 3, true}}});
    // A balance equal to the fee is enough: P2 goes from 500 to 0 and P1 from 1000 to 500.
    FeeCharge f = store_->chargeEntryFees("R", {"P2", "P1"}, 500, 4);
    ASSERT_EQ(f.outcome, FeeCharge::Done);
    EXPECT_EQ(f.balances, (std::map<std::string, std::int64_t>{{"P1", 500}, {"P2", 0}}));
    // Only those who paid into the match are paid from it; a second settlement pays nothing, even
    // after a reopen, and a settled match is never refunded.
    Settlement s = store_->payPrizes(f.moneyId, {{"P2", 1000}, {"P3", 1000}, {"P1", 0}}, 5);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.balances, (std::map<std::string, std::int64_t>{{"P2", 1000}}));
    EXPECT_FALSE(store_->payPrizes(f.moneyId, {{"P2", 1000}}, 6).done);
    store_ = open_();
    EXPECT_FALSE(store_->payPrizes(f.moneyId, {{"P2", 1000}}, 7).done);
    // The match was charged at 4, well before the cut of 100, so only its settled state keeps it
    // out of the refunds.
    EXPECT_TRUE(store_->refundUnsettled(100, 8).empty());
    EXPECT_FALSE(store_->payPrizes(f.moneyId + 99, {{"P2", 1000}}, 9).done) << "an unknown match pays nothing";
    EXPECT_EQ(coins("P1"), "500");
    EXPECT_EQ(coins("P2"), "1000");
    EXPECT_EQ(coins("P3"), "lots");
}

// A charged match ends in one of two ways, settled or refunded, and each shuts out the other.
TEST_P(StoreTest, AMatchLeftUnsettledIsRefundedOnceAndThenPaysNoPrize) {
    for (const char* id : {"P1", "P2"}) {
        ASSERT_FALSE(store_->createAccount(account(id)));
        store_->putPlayerData(id, {{"Coins", {"800", 1, true}}});
    }
    auto coins = [&](const char* id) { return store_->getPlayerData(id).at("Coins").value; };
    FeeCharge early = store_->chargeEntryFees("A", {"P1", "P2"}, 500, 10);
    // P1 pays into both matches: 800 - 500 - 200 = 100. The charges at 10 and 50 lie on either
    // side of the cut of 20 used below.
    FeeCharge later = store_->chargeEntryFees("B", {"P1"}, 200, 50);
    ASSERT_EQ(early.outcome, FeeCharge::Done);
    ASSERT_EQ(later.outcome, FeeCharge::Done);
    EXPECT_EQ(coins("P1"), "100");
    // Only the match started before the cut goes back, once, reopen or not.
    EXPECT_EQ(store_->refundUnsettled(20, 60), (std::vector<std::int64_t>{early.moneyId}));
    EXPECT_EQ(coins("P1"), "600");
    EXPECT_EQ(coins("P2"), "800");
    EXPECT_TRUE(store_->refundUnsettled(20, 61).empty());
    store_ = open_();
    EXPECT_TRUE(store_->refundUnsettled(20, 62).empty());
    EXPECT_FALSE(store_->payPrizes(early.moneyId, {{"P1", 1000}}, 63).done) << "a refunded match pays no prize";
    // The later match was not touched by the refund, so it can still be settled: 600 + 400 = 1000.
    EXPECT_TRUE(store_->payPrizes(later.moneyId, {{"P1", 400}}, 64).done);
    EXPECT_EQ(coins("P1"), "1000");
    EXPECT_EQ(coins("P2"), "800");
}

TEST_P(StoreTest, ASharedResultAndEachLinkPayOnce) {
    for (const char* id : {"P1", "P2"}) {
        ASSERT_FALSE(store_->createAccount(account(id)));
        store_->putPlayerData(id, {{"Coins", {"1000", 1, true}}});
    }
    // The share reward depends on the player's latest settled match. Until there is one the answer
    // is NotDue, which is different from NoAccount for a player who does not exist.
    EXPECT_EQ(store_->rewardResultShare("P1", 50, 2).outcome, CoinGrant::NotDue) << "no match yet";
    FeeCharge m = store_->chargeEntryFees("R", {"P1", "P2"}, 500, 3);
    EXPECT_EQ(store_->rewardResultShare("P1", 50, 4).outcome, CoinGrant::NotDue) << "not over yet";
    ASSERT_TRUE(store_->payPrizes(m.moneyId, {{"P1", 1000}}, 5).done);
    // 1000 less the fee of 500, plus the prize of 1000, plus 50 for the share makes 1550.
    CoinGrant g = store_->rewardResultShare("P1", 50, 6);
    EXPECT_EQ(g.outcome, CoinGrant::Done);
    EXPECT_EQ(g.balance, 1550);
    EXPECT_EQ(store_->rewardResultShare("P1", 50, 7).outcome, CoinGrant::NotDue) << "once per result";
    // The reward is tracked per player, so P1's share does not use up P2's. A player who won
    // nothing still has a result: 500 + 50 = 550.
    EXPECT_EQ(store_->rewardResultShare("P2", 50, 8).balance, 550) << "the loser shares too";
    // A later match refunded is no result: the one before it was shared already.
    FeeCharge refunded = store_->chargeEntryFees("R", {"P1"}, 500, 9);
    ASSERT_EQ(store_->refundUnsettled(10, 10), (std::vector<std::int64_t>{refunded.moneyId}));
    EXPECT_EQ(store_->rewardResultShare("P1", 50, 11).outcome, CoinGrant::NotDue);
    EXPECT_EQ(store_->rewardResultShare("NOBODY", 50, 11).outcome, CoinGrant::NoAccount);

    struct Case {
        const char* player;
        const char* kind;
        CoinGrant::Outcome outcome;
    } links[] = {
        {"P1", "linkEmail", CoinGrant::Done},   {"P1", "linkEmail", CoinGrant::NotDue},
        {"P1", "linkSocial", CoinGrant::Done},  {"P2", "linkEmail", CoinGrant::Done},
        {"NOBODY", "linkEmail", CoinGrant::NoAccount},
    };
    // The cases run in order and build on each other. A grant is spent per player and kind: P1's
    // second linkEmail is NotDue, but P1's linkSocial and P2's linkEmail still pay. P1 ends with
    // 1550 + 2 * 15000 = 31550.
    for (const auto& c : links)
        EXPECT_EQ(store_->grantOnce(c.player, c.kind, 15000, 12).outcome, c.outcome) << c.player << " " << c.kind;
    EXPECT_EQ(store_->getPlayerData("P1").at("Coins").value, "31550");
}

// Each move changes both balances or neither; a once key pays one move for anyone, across a reopen.
TEST_P(StoreTest, AWalletMoveChangesBothBalancesOrNeitherAndAOnceKeyPaysOnce) {
    ASSERT_FALSE(store_->createAccount(account("P1")));
    ASSERT_FALSE(store_->createAccount(account("P2")));
    store_->putPlayerData("P1", {{"Coins", {"100", 1, true}}, {"Gems", {"", 1, true}}});  // empty: none yet
    // The largest int32, which a balance may reach but not pass. The amounts themselves are int64,
    // so a sum over the limit can be formed and refused.
    constexpr std::int64_t kMax = 2147483647;
    struct Case {
        const char* player;
        std::int64_t coins, gems;
        const char* once;
        WalletMove::Outcome outcome;
        std::int64_t coinsAfter, gemsAfter;
    } cases[] = {
        {"P1", 0, 14, "purchase:A", WalletMove::Done, 100, 14},
        {"P1", 0, 14, "purchase:A", WalletMove::AlreadyDone, 100, 14},
        {"P2", 0, 14, "purchase:A", WalletMove::AlreadyDone, 0, 0},  // a key is spent for everyone
        {"P1", 1000, -5, "", WalletMove::Done, 1100, 9},
        {"P1", 1000, -10, "", WalletMove::Short, 1100, 9},    // gems short: the coins stay too
        {"P1", -1101, 0, "", WalletMove::Short, 1100, 9},
        {"P1", kMax, 0, "", WalletMove::Short, 1100, 9},      // over the int32 limit
        {"P1", 0, -10, "box:P1:1", WalletMove::Short, 1100, 9},
        {"P1", 0, 1, "box:P1:1", WalletMove::Done, 1100, 10},  // a refused move does not spend its key
        {"P1", -1100, -10, "", WalletMove::Done, 0, 0},
        {"P2", kMax, kMax, "", WalletMove::Done, kMax, kMax},
        {"NOBODY", 1, 1, "", WalletMove::NoPlayer, 0, 0},
    };
    // The order of the cases matters, since each starts from the balances the one before it left.
    // The result carries the player's own current balances even when the move is refused, which is
    // why P2 sees 0 and 0 on a key that P1 spent.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.player) + " " + std::to_string(c.coins) + " " + std::to_string(c.gems) + " " +
                     c.once);
        WalletMove m = store_->moveWallet(c.player, c.coins, c.gems, c.once, 7);
        EXPECT_EQ(m.outcome, c.outcome);
        EXPECT_EQ(m.coins, c.coinsAfter);
        EXPECT_EQ(m.gems, c.gemsAfter);
    }
    auto p1 = store_->getPlayerData("P1");
    EXPECT_EQ(p1.at("Coins").value, "0");
    EXPECT_EQ(p1.at("Gems").value, "0");
    EXPECT_EQ(p1.at("Gems").updatedAt, 7);

    store_ = open_();
    EXPECT_EQ(store_->moveWallet("P1", 0, 14, "purchase:A", 8).outcome, WalletMove::AlreadyDone) << "after a reopen";
    // A new key pays again: the gems were at 0, so this gives 14.
    EXPECT_EQ(store_->moveWallet("P1", 0, 14, "purchase:B", 8).gems, 14);

    // A balance that is not a whole number is never overwritten by a move.
    store_->putPlayerData("P1", {{"Gems", {"lots", 9, true}}});
    // The move asks for no change in gems, yet the unreadable gems entry fails it as a whole, and
    // the 5 coins are not added.
    EXPECT_EQ(store_->moveWallet("P1", 5, 0, "", 9).outcome, WalletMove::Failed);
    EXPECT_EQ(store_->getPlayerData("P1").at("Coins").value, "0");
    EXPECT_EQ(store_->getPlayerData("P1").at("Gems").value, "lots");
}

// A batch goes on numbering a match that already has steps, writes under a match it starts
// itself, and drops the steps of an unknown match; all of it lands in one piece.
TEST_P(StoreTest, AMatchBatchContinuesNumberingAndDropsStepsOfUnknownMatches) {
    auto old = store_->matchStarted("ROOM1", {"P1", "P2"}, 0, 0, 1000);
    store_->matchEvent(old, 0, "throw", "1", 1001);
    store_->matchEvent(old, 1, "throw", "2", 1002);
    // A step finds its match in one of two ways: by matchId when the match exists already, with
    // startedBy at -1, or by startedBy, the index in the batch of the Start that creates it.
    auto step = [](std::int64_t id, int startedBy, const std::string& payload) {
        MatchWrite w;
        w.kind = MatchWrite::Step;
        w.matchId = id;
        w.startedBy = startedBy;
        w.stepKind = "move";
        w.payloadJson = payload;
        w.at = 2000;
        return w;
    };
    // This write takes index 1 in the batch below, the number that the steps "a" and "b" and the
    // End refer to. Moving it in the list means changing those numbers too.
    MatchWrite start;
    start.kind = MatchWrite::Start;
    start.room = "ROOM2";
    start.names = {"P3", "P4"};
    start.seat = 1;
    start.at = 1500;
    MatchWrite end;
    end.kind = MatchWrite::End;
    end.startedBy = 1;
    end.names = {"P4", "P3"};
    end.at = 3000;
    // Steps of the old match, the new match and an unknown one are mixed. Each match counts for
    // itself: "3" and "4" follow the two steps already stored, "a" and "b" become 1 and 2, and "x"
    // is dropped without failing the batch.
    std::vector<MatchWrite> batch = {step(old, -1, "3"), start,          step(0, 1, "a"), step(old + 1000, -1, "x"),
                                     step(old, -1, "4"), step(0, 1, "b"), end};
    ASSERT_TRUE(store_->writeMatchBatch(batch));
    // The store writes the id of a match it started back into the batch, which is the only way for
    // the caller to learn it.
    ASSERT_GT(batch[1].madeId, 0);

    store_.reset();
    store_ = open_();
    auto first = store_->getMatch(old);
    ASSERT_EQ(first->events.size(), 4u);
    // The payloads are the numbers the steps should get, so a step out of place fails on its text
    // as well as on its seq.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first->events[static_cast<std::size_t>(i)].seq, i + 1);
        EXPECT_EQ(first->events[static_cast<std::size_t>(i)].payloadJson, std::to_string(i + 1));
    }
    auto second = store_->getMatch(batch[1].madeId);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->roster, (std::vector<std::string>{"P3", "P4"}));
    ASSERT_EQ(second->events.size(), 2u);
    EXPECT_EQ(second->events[0].payloadJson, "a");
    EXPECT_EQ(second->events[1].seq, 2);
    EXPECT_EQ(second->endedAt, 3000);
    EXPECT_EQ(second->places, (std::vector<std::string>{"P4", "P3"}));
    EXPECT_FALSE(store_->getMatch(old + 1000));
}

// Long runs of steps are written many to a statement: whatever the run's length, around the
// sizes a statement takes, every step lands once, under its own match, numbered in order.
TEST_P(StoreTest, RunsOfStepsOfAnyLengthLandInOrderUnderTheirMatches) {
    // The store is not emptied between runs. Each run starts two new matches instead, so the steps
    // of earlier runs must not show up in its counts.
    for (const std::size_t run : {std::size_t{1}, std::size_t{3}, std::size_t{21}, std::size_t{64},
                                  std::size_t{65}, std::size_t{150}}) {
        SCOPED_TRACE(run);
        const auto a = store_->matchStarted("RUN-A", {"P1", "P2"}, 0, 0, 1000);
        const auto b = store_->matchStarted("RUN-B", {"P3", "P4"}, 0, 0, 1000);
        // Match b gets one step before the batch, so its batched steps must start at 2 while those
        // of a start at 1.
        store_->matchEvent(b, 1, "throw", "\"first\"", 1001);
        std::vector<MatchWrite> batch;
        for (std::size_t i = 0; i < run; ++i) {
            MatchWrite w;
            w.kind = MatchWrite::Step;
            // Every third step goes to b, which breaks the run between the two matches: of 21
            // steps, 14 belong to a and 7 to b. The payload is the index in the batch, so a step
            // can be traced back to where it came from.
            w.matchId = i % 3 == 2 ? b : a;
            w.seat = static_cast<int>(i % 2);
            w.stepKind = i % 2 ? "move" : "throw";
            w.payloadJson = std::to_string(i);
            w.at = 2000 + static_cast<Millis>(i);
            batch.push_back(w);
        }
        ASSERT_TRUE(store_->writeMatchBatch(batch));
        // Both matches are entered up front. In the run of one step nothing goes to b, and it must
        // still be checked to hold its first step alone.
        std::map<std::int64_t, std::vector<std::size_t>> expected{{a, {}}, {b, {}}};
        for (std::size_t i = 0; i < run; ++i) expected[batch[i].matchId].push_back(i);
        for (const auto& [id, steps] : expected) {
            const auto m = store_->getMatch(id);
            ASSERT_TRUE(m);
            // Shifts the comparison past the step that b already had: for b the first batched step
            // is events[1] with seq 2, for a it is events[0] with seq 1.
            const std::size_t before = id == b ? 1 : 0;
            ASSERT_EQ(m->events.size(), before + steps.size());
            for (std::size_t k = 0; k < steps.size(); ++k) {
                const auto& e = m->events[before + k];
                EXPECT_EQ(e.seq, static_cast<int>(before + k + 1));
                EXPECT_EQ(e.payloadJson, std::to_string(steps[k]));
                EXPECT_EQ(e.seat, static_cast<int>(steps[k] % 2));
                EXPECT_EQ(e.kind, steps[k] % 2 ? "move" : "throw");
                EXPECT_EQ(e.at, 2000 + static_cast<Millis>(steps[k]));
            }
        }
    }
}

// A step's kind and payload come back exactly as given, whatever bytes they hold, and steps
// written one at a time and in batches read back as one list, in the order of their numbers.
TEST_P(StoreTest, StepsComeBackByteForByteWhicheverWayTheyWereWritten) {
    struct Step {
        int seat;
        std::string kind, payload;
        bool inBatch;
    };
    // Written singly and in batches by turns, with the awkward values in both: a seat of -1, an
    // empty kind and payload, quotes with an escape and a tab, text outside ASCII, and a payload
    // of 5000 bytes.
    const std::vector<Step> steps = {
        {0, "throw", R"({"byServer":true,"content":"12;0"})", false},
        {-1, "", "", true},
        {1, "event7", "1,2,3,4:5", true},  // looks like the numbers a batch keeps per step
        {1, "move", "\"line\\nbreak\" \t:,", false},
        {0, "event9", "\"\u0630\u0647\u0628 \xf0\x9f\x90\x9a\"", true},
        {1, "x", std::string(5000, 'p'), true},
        {0, "finish", "3", false},
    };
    const auto id = store_->matchStarted("BYTES", {"P1", "P2"}, 0, 0, 1000);
    std::vector<MatchWrite> batch;
    // Sends what has been collected and starts over; with nothing collected it does not call the
    // store. ASSERT_TRUE returns from the lambda only, so after a failure the test goes on to its
    // later checks.
    auto writeBatch = [&] {
        if (!batch.empty()) {
            ASSERT_TRUE(store_->writeMatchBatch(batch));
        }
        batch.clear();
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const Millis at = 2000 + static_cast<Millis>(i);
        if (!s.inBatch) {
            // Waiting steps are sent before a single one is written, or the single one would take
            // a lower number than steps listed ahead of it. Here the batches hold steps 2 and 3,
            // then 5 and 6, with 1, 4 and 7 written singly.
            writeBatch();
            store_->matchEvent(id, s.seat, s.kind, s.payload, at);
            continue;
        }
        MatchWrite w;
        w.kind = MatchWrite::Step;
        w.matchId = id;
        w.seat = s.seat;
        w.stepKind = s.kind;
        w.payloadJson = s.payload;
        w.at = at;
        batch.push_back(w);
    }
    // Sends steps still waiting when the list ends with a batched one. As the list stands its last
    // step is a single one, and this call finds nothing to send.
    writeBatch();
    store_.reset();
    store_ = open_();
    const auto m = store_->getMatch(id);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->events.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& e = m->events[i];
        EXPECT_EQ(e.seq, static_cast<int>(i + 1));
        EXPECT_EQ(e.seat, steps[i].seat);
        EXPECT_EQ(e.kind, steps[i].kind);
        EXPECT_EQ(e.payloadJson, steps[i].payload);
        EXPECT_EQ(e.at, 2000 + static_cast<Millis>(i));
    }
}

TEST_P(StoreTest, TheLatestMatchOfARoomIsFoundAndOldRecordsAreDeletedWithTheirSteps) {
    auto old = store_->matchStarted("ROOM1", {"P1", "P2"}, 0, 100, 1000);
    store_->matchEvent(old, 0, "throw", "1", 1001);
    // The newer match is created before the one in ROOM2 but starts later. The three starts, 1000,
    // 9000 and 5000, are what the cut below is measured against.
    auto newer = store_->matchStarted("ROOM1", {"P1", "P2"}, 1, 100, 9000);
    auto other = store_->matchStarted("ROOM2", {"P3", "P4"}, 0, 100, 5000);
    store_->matchEvent(other, 0, "throw", "2", 5001);
    {
        // Steps the record writer wrote in a batch go with their matches too.
        std::vector<MatchWrite> batch(2);
        for (auto& w : batch) w.kind = MatchWrite::Step;
        batch[0].matchId = old;
        batch[1].matchId = other;
        ASSERT_TRUE(store_->writeMatchBatch(batch));
    }
    EXPECT_EQ(store_->latestMatchOfRoom("ROOM1"), newer);
    EXPECT_EQ(store_->latestMatchOfRoom("ROOM2"), other);
    EXPECT_EQ(store_->latestMatchOfRoom("ROOM3"), std::nullopt);

    // The cut is exclusive: the match that started at exactly 5000 stays, and only the one from
    // 1000 goes. The second call with the same cut therefore finds nothing.
    EXPECT_EQ(store_->deleteMatchesBefore(5000), 1u);
    EXPECT_FALSE(store_->getMatch(old));
    EXPECT_EQ(store_->latestMatchOfRoom("ROOM1"), newer);
    ASSERT_TRUE(store_->getMatch(other));
    // One of the two steps was written singly and one in a batch, so deleting the old match must
    // spare both forms for the match that is kept.
    EXPECT_EQ(store_->getMatch(other)->events.size(), 2u) << "a kept match keeps its steps";
    EXPECT_EQ(store_->deleteMatchesBefore(5000), 0u);
    // A match that starts under an id whose steps were deleted must not inherit any.
    auto fresh = store_->matchStarted("ROOM3", {"P1"}, 0, 0, 10000);
    EXPECT_TRUE(store_->getMatch(fresh)->events.empty());
}

// A SQLite store whose one connection the test holds too, to turn it read-only as a disk
// remounted read-only would.
struct HeldSqlite : SqlStore {
    // The pointer is passed by reference and set when the store opens its connection. The store
    // owns the driver, so the pointer must not be used once the store is gone.
    HeldSqlite(const std::string& path, SqlDriver*& held)
        : SqlStore(
              [path, &held] {
                  auto d = openSqliteDriver(path);
                  held = d.get();
                  return d;
              },
              1, 0) {
        migrate();
    }
};

// Health has to be judged by writing: the lookup still answers while the connection refuses
// writes, so a check that only read would report a healthy store.
TEST(StoreHealth, AStoreThatReadsButCannotWriteIsUnhealthyAndSaysWhy) {
    auto path = std::filesystem::temp_directory_path() /
                ("zelvo-health-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".db");
    std::filesystem::remove(path);
    SqlDriver* held = nullptr;
    {
        HeldSqlite store(path.string(), held);
        AccountRecord a;
        a.playerId = a.displayName = "P1";
        ASSERT_EQ(store.createAccount(a), std::nullopt);
        EXPECT_TRUE(store.health().ok);
        // query_only makes SQLite refuse changes on this connection while reads go on. It has to
        // be set through the store's own connection, as the setting does not reach other
        // connections to the same file.
        held->execScript("PRAGMA query_only = 1");
        EXPECT_TRUE(store.findAccount(AccountKey::PlayerId, "P1"));  // reads still answer
        StoreHealth h = store.health();
        EXPECT_FALSE(h.ok);
        EXPECT_EQ(h.fault, StoreFault::ReadOnly);
        EXPECT_NE(h.reason.find("readonly"), std::string::npos) << h.reason;
        held->execScript("PRAGMA query_only = 0");
        // The fault is not remembered: once writes work again the next check is good, without a
        // reopen.
        EXPECT_TRUE(store.health().ok);
    }
    // The store is closed by the end of the block above, so its files can go. In write-ahead mode
    // SQLite keeps the two side files next to the database; removing one that does not exist is
    // not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// A database made by the previous version of the server gains the new tables on open and keeps
// every row it had.
TEST(StoreSchema, AnOlderDatabaseIsMigratedAndKeepsItsRows) {
    auto dir = std::filesystem::temp_directory_path() /
               ("zelvo-migrate-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string path = (dir / "zelvo.db").string();
    {
        // Opens the bare driver instead of a store, since a store would bring the schema up to
        // date at once and leave no old database to test.
        auto d = openSqliteDriver(path);
        d->exec("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
        auto scripts = schemaScripts("sqlite");
        // Two scripts are applied by hand, so a third must exist for the store to have anything
        // left to migrate.
        ASSERT_GE(scripts.size(), 3u);
        // Version v is script v - 1, as versions count from 1. Each one applied is recorded in a
        // row of its own, which is where the store finds out how far this database has come.
        for (int v = 1; v <= 2; ++v) {
            d->execScript(scripts[static_cast<std::size_t>(v - 1)]);
            d->exec("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t{v}});
        }
        d->exec("INSERT INTO accounts (player_id, display_name, created_at) VALUES ('P1', 'Ana', 1)", {});
        d->exec("INSERT INTO player_data VALUES ('P1', 'Coins', '40', 1, 1)", {});
    }
    {
        // Opening the store runs the remaining scripts. The version then equals the number of
        // scripts, and the old coins are usable at once: 40 + 2 = 42.
        SqliteStore store(path);
        EXPECT_EQ(store.schemaVersion(), static_cast<int>(schemaScripts("sqlite").size()));
        EXPECT_EQ(store.findAccount(AccountKey::PlayerId, "P1")->displayName, "Ana");
        EXPECT_EQ(store.grantCoins("P1", 2, 5).balance, 42);
        EXPECT_EQ(store.addBlock("P1", "P2", 5, 10), BlockAdd::Added);
        EXPECT_GT(store.matchStarted("R", {"P1"}, 0, 0, 5), 0);
    }
    std::filesystem::remove_all(dir);
}

// A match recorded by a server that kept one row per step reads as it did once the database is
// migrated, and the steps written since follow its own in number.
TEST(StoreSchema, AMatchRecordedOneRowPerStepStillReadsAndGoesOn) {
    auto dir = std::filesystem::temp_directory_path() /
               ("zelvo-steps-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "zelvo.db").string();
    {
        auto d = openSqliteDriver(path);
        d->exec("CREATE TABLE schema_version (version INTEGER NOT NULL)", {});
        const auto scripts = schemaScripts("sqlite");
        ASSERT_GE(scripts.size(), 7u);
        // Stops one version short of the seventh script, so match_events still takes one row per
        // step, the form that the inserts below use.
        for (int v = 1; v <= 6; ++v) {
            d->execScript(scripts[static_cast<std::size_t>(v - 1)]);
            d->exec("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t{v}});
        }
        // The id is fixed at 7 so that the steps below and the batch written after the migration
        // can name the match without reading it back.
        d->exec("INSERT INTO matches (id, room, roster, first_seat, fee, started_at) VALUES"
                " (7, 'OLD', '[\"P1\",\"P2\"]', 1, 0, 100)",
                {});
        d->exec("INSERT INTO match_events VALUES (7, 1, 1, 'throw', '{\"byServer\":true,\"content\":\"12;1\"}', 101)",
                {});
        d->exec("INSERT INTO match_events VALUES (7, 2, 1, 'move', '{\"byServer\":false,\"content\":\"0;1;12\"}', 102)",
                {});
    }
    {
        SqliteStore store(path);
        // One new step on the old match. It must be numbered 3, after the two old rows, and the
        // old and new steps must read back as a single list.
        std::vector<MatchWrite> batch(1);
        batch[0].kind = MatchWrite::Step;
        batch[0].matchId = 7;
        batch[0].seat = 1;
        batch[0].stepKind = "endTurn";
        batch[0].payloadJson = R"({"byServer":false,"content":"1"})";
        batch[0].at = 103;
        ASSERT_TRUE(store.writeMatchBatch(batch));
        const auto m = store.getMatch(7);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->roster, (std::vector<std::string>{"P1", "P2"}));
        ASSERT_EQ(m->events.size(), 3u);
        const std::vector<std::string> kinds = {"throw", "move", "endTurn"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m->events[i].seq, static_cast<int>(i + 1));
            EXPECT_EQ(m->events[i].kind, kinds[i]);
            // The old rows hold 101 and 102 and the batch 103, so the times run on without a gap
            // across the two ways of storing.
            EXPECT_EQ(m->events[i].at, 101 + static_cast<Millis>(i));
        }
        EXPECT_EQ(m->events[1].payloadJson, R"({"byServer":false,"content":"0;1;12"})");
    }
    std::filesystem::remove_all(dir);
}

// The nodes of a cluster may all start at once on a new PostgreSQL database: every one of them
// must come up on the one schema, none failing on a table another is making at that moment.
TEST(StoreSchema, ServersStartingTogetherOnANewPostgresDatabaseAllComeUp) {
    auto* pg = test::PgCluster::get();
    if (!pg) GTEST_SKIP() << test::PgCluster::skipReason();
    // Each round needs its own empty database, because the servers compete only while the schema
    // does not exist yet. Several rounds give an unlucky timing more chances to show.
    for (int round = 0; round < 3; ++round) {
        const std::string url = pg->freshDatabase();
        // Each thread writes only its own element and the vectors are not resized while the
        // threads run, so no lock is needed.
        std::vector<std::string> errors(4);
        std::vector<int> versions(4, 0);
        std::vector<std::thread> starts;
        for (std::size_t i = 0; i < errors.size(); ++i)
            starts.emplace_back([&, i] {
                // An exception that left the thread's function would end the whole test program
                // through std::terminate. Its text is kept instead and reported by the main
                // thread.
                try {
                    PostgresStore store(url);
                    versions[i] = store.schemaVersion();
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        // All threads are joined before any result is read; until then a thread may still be
        // writing its element.
        for (auto& t : starts) t.join();
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i], "") << "round " << round << ", server " << i;
            EXPECT_EQ(versions[i], static_cast<int>(schemaScripts("postgres").size()));
        }
    }
}

// Names the runs by backend, as in "/sqlite", instead of by index. GoogleTest accepts only
// letters, digits and underscores in such a name, so a new parameter value has to keep to these.
std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
// SetUp() compares with "sqlite" and treats any other value as PostgreSQL, so a third backend
// needs a branch there as well as a value here.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::server
