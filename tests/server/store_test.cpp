// The Store contract, run against SQLite and PostgreSQL alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "server/pg_cluster.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server {
namespace {

// Opens the same database again on each call, so a test can check what survives a reopen.
using Opener = std::function<std::unique_ptr<SqlStore>()>;

class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            dir_ = std::filesystem::temp_directory_path() /
                   ("zelvo-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::remove_all(dir_);
            std::filesystem::create_directories(dir_);
            std::string path = (dir_ / "zelvo.db").string();
            open_ = [path] { return std::make_unique<SqliteStore>(path); };
        } else {
            auto* pg = test::PgCluster::get();
            if (!pg) GTEST_SKIP() << test::PgCluster::skipReason();
            std::string url = pg->freshDatabase();
            open_ = [url] { return std::make_unique<PostgresStore>(url); };
        }
        store_ = open_();
    }
    void TearDown() override {
        store_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    static AccountRecord account(const std::string& id) {
        AccountRecord a;
        a.playerId = id;
        a.displayName = id;
        a.createdAt = 1000;
        return a;
    }

    std::filesystem::path dir_;
    Opener open_;
    std::unique_ptr<SqlStore> store_;
};

TEST_P(StoreTest, AccountsAreFoundByEachUniqueKeyAndClashesAreNamed) {
    AccountRecord a = account("AAAA000000000001");
    a.customId = "device-1";
    a.email = "ana@example.org";
    a.username = "ana";
    a.passwordHash = "$argon2id$x";
    a.socialId = "fb-1";
    ASSERT_EQ(store_->createAccount(a), std::nullopt);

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
    AccountRecord c = account("CCCC000000000003");
    c.email = a.email;
    EXPECT_EQ(store_->createAccount(c), AccountKey::Email);
    EXPECT_EQ(store_->createAccount(account(a.playerId)), AccountKey::PlayerId);

    b.socialId = a.socialId;
    EXPECT_EQ(store_->updateAccount(b), AccountKey::SocialId);
    store_->clearSocialId(a.socialId);
    EXPECT_EQ(store_->updateAccount(b), std::nullopt);
    EXPECT_EQ(store_->findAccount(AccountKey::SocialId, "fb-1")->playerId, b.playerId);
    EXPECT_EQ(store_->findAccount(AccountKey::PlayerId, a.playerId)->socialId, "");
}

TEST_P(StoreTest, PlayerDataUpsertsKeepsPermissionAndTakesAnyTextLiterally) {
    ASSERT_EQ(store_->createAccount(account("P1")), std::nullopt);
    store_->putPlayerData("P1", {{"Coins", {"500", 10, true}}, {"Secret", {"x", 10, false}}});
    // Text that would change a spliced statement must be stored as it is.
    const std::string nasty = "'); DROP TABLE player_data; -- \"$1\" ;'1'";
    store_->putPlayerData("P1", {{"Coins", {"450", 20, true}}, {"Chats", {nasty, 20, true}}});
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

TEST_P(StoreTest, FriendLinksAreDirectedOrderedAndRemovable) {
    EXPECT_EQ(store_->addFriend("A", "C", 2, 10), FriendAdd::Added);
    EXPECT_EQ(store_->addFriend("A", "B", 1, 10), FriendAdd::Added);
    EXPECT_EQ(store_->addFriend("A", "B", 3, 10), FriendAdd::AlreadyFriend);
    EXPECT_EQ(store_->addFriend("A", "D", 4, 2), FriendAdd::ListFull);
    EXPECT_EQ(store_->listFriends("A"), (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(store_->listFriends("B").empty());
    EXPECT_TRUE(store_->removeFriend("A", "B"));
    EXPECT_FALSE(store_->removeFriend("A", "B"));
    EXPECT_EQ(store_->listFriends("A"), (std::vector<std::string>{"C"}));
}

TEST_P(StoreTest, TokensExpireAndAreDeleted) {
    store_->putToken("d1", {"P1", "session", 100});
    store_->putToken("d2", {"P1", "realtime", 200});
    auto t = store_->getToken("d1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, "session");
    EXPECT_EQ(t->expiresAt, 100);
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
    auto id1 = store_->addMail({0, "a@example.org", "s1", "b1", 1});
    auto id2 = store_->addMail({0, "b@example.org", "s2", "b2", 2});
    EXPECT_LT(id1, id2);
    auto m = store_->listMail(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].to, "a@example.org");
}

TEST_P(StoreTest, FinishedMailLeavesThePendingListAndSurvivesAReopen) {
    auto a = store_->addMail({0, "a@example.org", "s1", "b1", 1});
    auto b = store_->addMail({0, "b@example.org", "s2", "b2", 2});
    store_->addMail({0, "c@example.org", "s3", "b3", 3});
    ASSERT_EQ(store_->pendingMail(2).size(), 2u);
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
    int version = store_->schemaVersion();
    EXPECT_GE(version, 1);
    store_.reset();
    store_ = open_();
    EXPECT_EQ(store_->schemaVersion(), version);
    EXPECT_EQ(store_->getPlayerData("P1").at("Coins").value, "1");
    EXPECT_TRUE(store_->healthy());
}

// A SQLite store whose one connection the test holds too, to turn it read-only as a disk
// remounted read-only would.
struct HeldSqlite : SqlStore {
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
        held->execScript("PRAGMA query_only = 1");
        EXPECT_TRUE(store.findAccount(AccountKey::PlayerId, "P1"));  // reads still answer
        StoreHealth h = store.health();
        EXPECT_FALSE(h.ok);
        EXPECT_EQ(h.fault, StoreFault::ReadOnly);
        EXPECT_NE(h.reason.find("readonly"), std::string::npos) << h.reason;
        held->execScript("PRAGMA query_only = 0");
        EXPECT_TRUE(store.health().ok);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::server
