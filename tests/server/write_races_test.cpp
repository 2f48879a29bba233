// Account, recovery and friend writes racing each other, several connections of one database, and
// a process dying between the steps of an operation — on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <thread>

#include "server/core_fixture.hpp"
#include "server/store_proxy.hpp"
#include "server/test_database.hpp"

namespace zelvo::server {
namespace {

using test::CoreWorld;
using test::StoreProxy;

// Wedges other work into account, recovery, friend, grant and wallet writes, then reads the store
// back to see that nothing was lost, doubled or left half done. Two tests walk a StoreProxy hook
// through an operation one store call at a time, renaming the player or throwing there, until a
// pass ends with the hook unused. The others release eight threads from a latch, with a connection
// for each or one store shared by all, and compare each call's answer with the final state.
// Recovery codes come from the last mail the store lists, so a test reads its code right after
// asking for one.
std::string recoveryCode(Store& store) {
    auto mail = store.listMail(100);
    if (mail.empty()) return {};
    auto at = mail.back().body.find("code: ");
    // The marker is six characters long, hence the offset; up to 64 characters after it are taken.
    // A mail without the marker gives an empty code, as an empty mail list does.
    return at == std::string::npos ? std::string() : mail.back().body.substr(at + 6, 64);
}

class WriteRaces : public ::testing::TestWithParam<std::string> {
  protected:
    // A skip raised in SetUp keeps the test body from running, so no test opens a store that has a
    // reason to be skipped.
    void SetUp() override {
        db_ = std::make_unique<test::TestDatabase>(GetParam());
        if (!db_->skipReason().empty()) GTEST_SKIP() << db_->skipReason();
    }
    // Used by the tests with parallel threads. The two that walk through steps make a database of
    // their own for each pass, because a pass changes the accounts it starts from.
    std::unique_ptr<test::TestDatabase> db_;
};

// The credential writes hash the password between reading the account and writing it: a display
// name set at any of their steps must survive them.
TEST_P(WriteRaces, ADisplayNameSetMidwayThroughACredentialWriteIsKept) {
    for (bool reset : {false, true}) {
        // There is no upper bound because the number of store calls is not written down here: the
        // loop ends on the first pass whose step lies beyond the operation's last call. A step
        // added to either operation is therefore covered without touching the test.
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(reset ? "resetPassword" : "addUsernamePassword") +
                         ", renamed before step " + std::to_string(at));
            test::TestDatabase db(GetParam());  // a new one for each run
            auto own = db.open();
            // Taken before the pointer is moved into the world below. The move hands over
            // ownership but leaves the object where it is, so this reference and the proxy built
            // on it stay good while the world lives.
            SqlStore& store = *own;
            StoreProxy proxy(store);
            CoreWorld w(std::move(own), &proxy);
            std::string playerId, code;
            SignInResult guest;
            if (reset) {
                playerId = w.backend->registerWithEmail("ana@example.org", "oldpass1", "").value().playerId;
                ASSERT_TRUE(w.backend->sendRecoveryEmail("ana@example.org").ok());
                code = recoveryCode(store);
            } else {
                guest = w.guest("dev-1");
                playerId = guest.playerId;
            }
            // Another request of the same player, served beside the slow one.
            BackendService other(store, w.social, w.mailer, w.clock, test::testCoreConfig());
            // Counted from here so that the setup's own calls do not shift the step numbers.
            const int base = proxy.calls();
            bool renamed = false;
            // The rename goes through the second service, which sits on the store itself and not
            // on the proxy, so it neither re-enters this hook nor adds to the count. The flag lets
            // it happen once per pass and later tells whether the step was reached.
            proxy.before = [&](const char*) {
                if (renamed || proxy.calls() - base != at) return;
                renamed = true;
                // A failed assertion here leaves only the hook, not the test; the operation goes
                // on and the name check below still runs.
                ASSERT_TRUE(other.accounts().setDisplayName(playerId, "Renamed").ok());
            };
            auto done = reset ? w.backend->resetPassword(code, "newpass1")
                              : w.backend->addUsernamePassword(guest.sessionToken, "ana", "ana@example.org",
                                                               "newpass1");
            proxy.before = nullptr;
            ASSERT_TRUE(done.ok()) << done.error().message;
            if (!renamed) {
                // If the hook never fired even at step 1, the proxy saw no calls and the test
                // would have raced nothing.
                EXPECT_GT(at, 1);  // every step has had its turn
                break;
            }
            EXPECT_EQ(store.findAccount(AccountKey::PlayerId, playerId)->displayName, "Renamed");
            // Keeping the name must not cost the credential write: the new password has to work,
            // and for the same player.
            EXPECT_EQ(other.signInWithEmail("ana@example.org", "newpass1").value().playerId, playerId);
        }
    }
}

// SIGKILL between two steps: whatever ran, a forced link has moved or not, and a reset has
// changed the password, spent the code and ended the sessions, or done none of it.
TEST_P(WriteRaces, AKillBetweenStepsLeavesALinkOrAResetWholeOrUndone) {
    // Step numbers run on through the forced link and into the reset, so low values stop the link
    // and higher ones the reset. The loop ends with the pass in which nothing was killed.
    for (int dieAt = 1;; ++dieAt) {
        SCOPED_TRACE("killed before step " + std::to_string(dieAt));
        test::TestDatabase db(GetParam());
        auto own = db.open();
        StoreProxy proxy(*own);
        CoreWorld w(std::move(own), &proxy);
        ASSERT_TRUE(w.social.createUser("fb-ana", "Ana", "", "pw-ana-1").ok());
        std::string token = w.social.login("fb-ana", "pw-ana-1", {}).value()["accessToken"];
        // The social account starts out with this player, and the forced link below tries to move
        // it to the guest.
        auto holder = w.backend->signInWithSocial(token, true).value();
        auto taker = w.guest("dev-2");
        auto reg = w.backend->registerWithEmail("bo@example.org", "oldpass1", "").value();
        ASSERT_TRUE(w.backend->sendRecoveryEmail("bo@example.org").ok());
        std::string code = recoveryCode(w.store);

        const int base = proxy.calls();
        bool killed = false;
        proxy.before = [&](const char*) {
            // Every call from the chosen one on throws, not just that one: a dead process does no
            // more work, so code that catches the first error must not be able to repair or finish
            // anything through the store.
            if (proxy.calls() - base < dieAt) return;
            killed = true;
            throw StoreError("the process is gone");
        };
        // Both operations share one try block, so a kill during the link means the reset never
        // starts, and the old password must then still work.
        try {
            (void)w.backend->linkSocial(taker.sessionToken, token, true);
            (void)w.backend->resetPassword(code, "newpass1");
        } catch (const StoreError&) {
        }
        // Without this the checks below would be killed as well, since the hook keeps throwing
        // once its step is passed.
        proxy.before = nullptr;
        // Tokens are cached per process, so the session check has to be made after a restart to
        // say anything about what the store kept.
        w.restart();

        auto linked = w.store.findAccount(AccountKey::SocialId, "fb-ana");
        ASSERT_TRUE(linked) << "the social account is linked to nobody";
        EXPECT_TRUE(linked->playerId == holder.playerId || linked->playerId == taker.playerId);
        bool newPassword = w.backend->signInWithEmail("bo@example.org", "newpass1").ok();
        bool oldPassword = w.backend->signInWithEmail("bo@example.org", "oldpass1").ok();
        // Exactly one of the two passwords may work. Whether the old one does then stands for "the
        // reset did not happen" in the checks that follow.
        EXPECT_NE(newPassword, oldPassword);
        EXPECT_EQ(w.backend->whoAmI(reg.sessionToken).ok(), oldPassword) << "sessions end with the reset";
        // This has to come last: if the code is still good, the call spends it and changes the
        // password again.
        EXPECT_EQ(w.backend->resetPassword(code, "another1").ok(), oldPassword)
            << "the code is spent with it";
        // The pass that ran to its end must show both operations done, not merely consistent.
        if (!killed) {
            EXPECT_EQ(linked->playerId, taker.playerId);
            EXPECT_TRUE(newPassword);
            break;
        }
    }
}

// Several server processes on one database: each thread below is one, with its own connection.
constexpr int kNodes = 8;

TEST_P(WriteRaces, ARecoveryCodeWorksOnceUnderParallelResets) {
    CoreWorld first(db_->open());
    auto reg = first.backend->registerWithEmail("cy@example.org", "oldpass1", "").value();
    ASSERT_TRUE(first.backend->sendRecoveryEmail("cy@example.org").ok());
    std::string code = recoveryCode(first.store);
    std::vector<std::unique_ptr<CoreWorld>> nodes;
    // The connections are opened before any thread starts, so the race is between the resets and
    // not between the openings.
    for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<CoreWorld>(db_->open()));

    // Each thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed. An empty slot means the call succeeded.
    std::vector<std::optional<ErrorCode>> failed(kNodes);
    std::latch go(kNodes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            // Each node tries a password of its own, so the one that works afterwards shows whose
            // reset was kept.
            auto r = nodes[static_cast<std::size_t>(i)]->backend->resetPassword(
                code, "newpass" + std::to_string(i));
            if (!r) failed[static_cast<std::size_t>(i)] = r.error().code;
        });
    for (auto& t : threads) t.join();

    int winners = 0;
    // The winner's password first: the losers' failed sign-ins soon make the account back off.
    std::vector<int> order;
    for (int i = 0; i < kNodes; ++i)
        if (!failed[static_cast<std::size_t>(i)]) order.push_back(i);
    for (int i = 0; i < kNodes; ++i)
        if (failed[static_cast<std::size_t>(i)]) order.push_back(i);
    for (int i : order) {
        auto f = failed[static_cast<std::size_t>(i)];
        bool signsIn = first.backend->signInWithEmail("cy@example.org", "newpass" + std::to_string(i)).ok();
        // The answer and the stored password must agree both ways: a node told it won can sign in,
        // and a node told it lost cannot.
        EXPECT_EQ(signsIn, !f) << "node " << i;
        if (!f)
            ++winners;
        else
            EXPECT_EQ(*f, ErrorCode::Unauthorized);
    }
    EXPECT_EQ(winners, 1);
    // On a node that has not cached it (tokens are cached per process).
    EXPECT_FALSE(CoreWorld(db_->open()).backend->whoAmI(reg.sessionToken).ok());
}

TEST_P(WriteRaces, TheFriendCapHoldsUnderParallelAdds) {
    CoreConfig cfg = test::testCoreConfig();
    // Three friends are added before the race, which leaves room for two of the eight newcomers;
    // the other six must be refused. Every node gets this same configuration, so all of them work
    // to one cap.
    cfg.maxFriends = 5;
    CoreWorld first(db_->open(), nullptr, cfg);
    auto owner = first.guest("owner");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            first.backend->addFriend(owner.sessionToken, first.guest("old-" + std::to_string(i)).playerId)
                .ok());
    std::vector<std::string> newcomers;
    std::vector<std::unique_ptr<CoreWorld>> nodes;
    for (int i = 0; i < kNodes; ++i) {
        newcomers.push_back(first.guest("new-" + std::to_string(i)).playerId);
        nodes.push_back(std::make_unique<CoreWorld>(db_->open(), nullptr, cfg));
    }

    std::vector<std::optional<ErrorCode>> failed(kNodes);
    std::latch go(kNodes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i)
        threads.emplace_back([&, i] {
            auto n = static_cast<std::size_t>(i);
            go.arrive_and_wait();
            auto r = nodes[n]->backend->addFriend(owner.sessionToken, newcomers[n]);
            if (!r) failed[n] = r.error().code;
        });
    for (auto& t : threads) t.join();

    int added = 0;
    for (auto f : failed) {
        if (!f)
            ++added;
        else
            EXPECT_EQ(*f, ErrorCode::LimitExceeded);
    }
    EXPECT_EQ(added, 2);
    // Counted in the store as well, since the answers alone would not show an add that was refused
    // and yet written.
    EXPECT_EQ(first.store.listFriends(owner.playerId).size(), 5u);
}

// Operator grants from several processes at once: every grant counts, none overwrites another.
TEST_P(WriteRaces, ParallelGrantsAllCount) {
    auto own = db_->open();
    CoreWorld first(std::move(own));
    auto player = first.guest("granted");
    // Totals are measured from whatever the new guest already holds, not from zero.
    const long long start = std::stoll(first.store.getPlayerData(player.playerId).at("Coins").value);
    std::vector<std::unique_ptr<SqlStore>> nodes;
    for (int i = 0; i < kNodes; ++i) nodes.push_back(db_->open());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch go(kNodes);
        std::vector<std::thread> threads;
        // Filled with a failure, so a thread that never stored its result cannot pass for a grant
        // that was done.
        std::vector<CoinGrant::Outcome> outcomes(kNodes, CoinGrant::NoAccount);
        for (int i = 0; i < kNodes; ++i)
            threads.emplace_back([&, i] {
                auto n = static_cast<std::size_t>(i);
                go.arrive_and_wait();
                outcomes[n] = nodes[n]->grantCoins(player.playerId, 10, 1).outcome;
            });
        for (auto& t : threads) t.join();
        for (auto o : outcomes) EXPECT_EQ(o, CoinGrant::Done);
        // Eight grants of 10 add 80 a round: start + 80 after the first, start + 160 after the
        // second. A lost update would leave less.
        EXPECT_EQ(first.store.getPlayerData(player.playerId).at("Coins").value,
                  std::to_string(start + round * kNodes * 10));
    }
}

// Wallet moves from several connections at once: a once key pays one of them, and spends never
// take a balance below 0 however they interleave.
TEST_P(WriteRaces, ParallelWalletMovesPayAOnceKeyOnceAndNeverOverspend) {
    auto own = db_->open();
    CoreWorld first(std::move(own));
    auto player = first.guest("spender");
    std::vector<std::unique_ptr<SqlStore>> nodes;
    for (int i = 0; i < kNodes; ++i) nodes.push_back(db_->open());
    // Sends the same move from every connection at once and returns how many answered Done. Slots
    // start as Failed, so only real answers count.
    auto race = [&](std::int64_t gems, const std::string& once) {
        std::latch go(kNodes);
        std::vector<std::thread> threads;
        std::vector<WalletMove::Outcome> outcomes(kNodes, WalletMove::Failed);
        for (int i = 0; i < kNodes; ++i)
            threads.emplace_back([&, i] {
                auto n = static_cast<std::size_t>(i);
                go.arrive_and_wait();
                outcomes[n] = nodes[n]->moveWallet(player.playerId, 0, gems, once, 1).outcome;
            });
        for (auto& t : threads) t.join();
        return static_cast<int>(std::count(outcomes.begin(), outcomes.end(), WalletMove::Done));
    };
    // All eight carry one key, so a single move pays and the balance is 10, not 80.
    EXPECT_EQ(race(10, "purchase:race"), 1);
    EXPECT_EQ(first.store.getPlayerData(player.playerId).at("Gems").value, "10");
    // The balance goes from 10 to 6 to 2, and a third spend would make it -2. Which two
    // connections win is left open.
    EXPECT_EQ(race(-4, ""), 2) << "10 gems pay two spends of 4";
    EXPECT_EQ(first.store.getPlayerData(player.playerId).at("Gems").value, "2");
}

// Calls made at once may share one commit: a call that takes its own writes back (a clash, a full
// list) or fails must leave the others' writes whole, and each call that answered must be kept.
TEST_P(WriteRaces, CallsAtOnceKeepEveryAnsweredWriteAndNoneTakenBack) {
    {
        // The store is closed at the end of this block, before the final checks open the database
        // again.
        auto own = db_->open();
        SqlStore& store = *own;
        AccountRecord pal;
        pal.playerId = "00000000000000FF";
        pal.customId = "taken";
        pal.displayName = "pal";
        ASSERT_FALSE(store.createAccount(pal));
        const int threads = 8, each = 40;
        std::latch go(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                go.arrive_and_wait();
                for (int i = 0; i < each; ++i) {
                    const std::string n = std::to_string(t) + "-" + std::to_string(i);
                    AccountRecord a;
                    char id[17];
                    // Sixteen hex digits plus the terminator fill the buffer. Ids stay distinct
                    // while each thread makes fewer than 1000: thread 2, turn 5 gives 2006, or 7D6
                    // in hex. None equals the pal's FF (255), as thread 0 stops at 40 and thread 1
                    // starts at 1001.
                    std::snprintf(id, sizeof id, "%016X", t * 1000 + i + 1);
                    a.playerId = id;
                    a.customId = "device-" + n;
                    a.displayName = n;
                    EXPECT_FALSE(store.createAccount(a)) << n;
                    // Refused inside its transaction: rolls back only itself.
                    AccountRecord clash = a;
                    // The leading F gives the clash a player id of its own, so the device id is
                    // the only thing that can refuse it, and the final checks can look for the
                    // account that must not be there.
                    clash.playerId = "F" + a.playerId.substr(1);
                    clash.customId = "taken";
                    EXPECT_EQ(store.createAccount(clash), AccountKey::CustomId) << n;
                    store.putToken("digest-" + n, TokenRecord{a.playerId, "session", 1000 + i});
                    // A list of one: the second add finds it full and takes nothing.
                    EXPECT_EQ(store.addFriend(a.playerId, pal.playerId, i, 1), FriendAdd::Added);
                    EXPECT_EQ(store.addFriend(a.playerId, "00000000000000FE", i, 1), FriendAdd::ListFull);
                    PlayerDataMap data;
                    data["n"] = DataEntry{n, i, true};
                    store.putPlayerData(a.playerId, data);
                }
            });
        for (auto& th : pool) th.join();
    }
    auto again = db_->open();  // a fresh connection sees only what was committed
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(t) + "-" + std::to_string(i);
            SCOPED_TRACE(n);
            auto a = again->findAccount(AccountKey::CustomId, "device-" + n);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->displayName, n);
            // The refused account must have left nothing behind, though its transaction may have
            // shared a commit with others that were kept.
            EXPECT_FALSE(again->findAccount(AccountKey::PlayerId, "F" + a->playerId.substr(1)));
            auto tok = again->getToken("digest-" + n);
            ASSERT_TRUE(tok);
            EXPECT_EQ(tok->playerId, a->playerId);
            EXPECT_EQ(again->listFriends(a->playerId), std::vector<std::string>{"00000000000000FF"});
            EXPECT_EQ(again->getPlayerData(a->playerId)["n"].value, n);
        }
    // The 320 refused attempts on this device id must not have moved it away from its first owner.
    EXPECT_EQ(again->findAccount(AccountKey::CustomId, "taken")->playerId, "00000000000000FF");
}

// Becomes the last part of each test's name, so a failure tells which store it came from.
// GoogleTest takes only letters, digits and underscores there, and a new parameter must keep to
// that.
std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, WriteRaces, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::server
