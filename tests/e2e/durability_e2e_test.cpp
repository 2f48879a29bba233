// A write acknowledged before the server is killed with SIGKILL is there after a restart, and an
// operation the kill interrupted is whole or undone, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"

namespace zelvo::test {
namespace {

// The writes and the checks both build a key from its index, so what must be in the store can be
// worked out from a count alone: key(12) is "K12".
std::string key(int i) {
    std::string k = "K";
    k += std::to_string(i);
    return k;
}

// The parameter names the store, "sqlite" or "postgres". The first test fills its own options and
// so runs on the default configuration; the second takes options(), with the raised mail limit its
// last writer counts on.
class Durability : public ::testing::TestWithParam<std::string> {
  protected:
    // Each call takes a fresh PostgreSQL database, so call it once per test and restart the same
    // ServerProcess on it. Without a cluster postgresUrl stays unset, which is why skip() has to
    // be asked first.
    ServerProcess::Options options() {
        ServerProcess::Options opts;
        // Recovery mails are limited per address; the mail writer asks for more than the default.
        opts.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                               "mail": {"recoveryMailsPerHour": 100}})";
        if (GetParam() == "postgres") {
            auto* pg = PgCluster::get();
            if (pg) opts.postgresUrl = pg->freshDatabase();
        }
        return opts;
    }
    // Only answers the question: GTEST_SKIP returns from the function it stands in, so it has to
    // be written in the test body itself.
    bool skip() {
        if (GetParam() == "postgres" && !PgCluster::get()) return true;
        return false;
    }
};

bool ok(const HttpAnswer& a) {
    return a.status == 200;
}

// The JSON lines a --outbox or --feedback run prints.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    // Parsing with exceptions off turns a line that is not JSON into a discarded value, which is
    // no object, so log lines and blank lines are passed over.
    for (std::string line; std::getline(in, line);)
        if (auto j = json::parse(line, nullptr, false); j.is_object()) out.push_back(std::move(j));
    return out;
}

// One kind of write, sent over and over by its own thread until the server dies under it. step(i)
// sends write i and answers whether it was acknowledged; check(acked, inFlight) looks, after the
// restart, at what must have survived: steps below `acked` were acknowledged, and step `acked`
// was under way at the kill when `inFlight` is set.
struct Writer {
    std::string kind;
    // The most steps the writer sends. One that gets through them all stops with inFlight unset.
    int limit;
    std::function<bool(int)> step;
    std::function<void(int acked, bool inFlight)> check;
    // Both the count of acknowledged steps and the index of the next one. Guarded by the test's
    // mutex while the threads run, read freely once they are joined.
    int acked = 0;
    // Set when step `acked` threw or was not acknowledged. The store may then hold that write or
    // not, so a check has to accept both.
    bool inFlight = false;
};

// One client writes in sequence and the kill falls between requests, so nothing is in flight and
// the expected state is exact: every value, the friend, the account and the session.
TEST_P(Durability, AcknowledgedWritesSurviveSigkill) {
    ServerProcess::Options opts;
    if (GetParam() == "postgres") {
        auto* pg = PgCluster::get();
        if (!pg) GTEST_SKIP() << PgCluster::skipReason();
        opts.postgresUrl = pg->freshDatabase();
    }
    ServerProcess server(opts);
    auto d = signInDevice(server.port(), "device-durable");
    const int n = 30;
    for (int i = 0; i < n; ++i) {
        auto r = post(server.port(), "/api/updatePlayerData", {{"data", {{key(i), std::to_string(i * 7)}}}},
                      d.session);
        ASSERT_EQ(r.status, 200) << r.raw;
    }
    ASSERT_EQ(post(server.port(), "/api/addFriend",
                   {{"playerId", signInDevice(server.port(), "friend").playerId}}, d.session)
                  .status,
              200);
    server.kill9();  // straight after the last acknowledgement
    server.start();

    // Signing in with the same id would make a new account if the old one were lost, so the player
    // id and newlyCreated together show that it survived.
    auto again = post(server.port(), "/api/signInWithCustomId", {{"customId", "device-durable"}});
    EXPECT_EQ(again.body["playerId"], d.playerId);
    EXPECT_FALSE(again.body["newlyCreated"].get<bool>());
    // The session token from before the kill still works: tokens are durable too.
    auto data = post(server.port(), "/api/getPlayerData", json::object(), d.session);
    ASSERT_EQ(data.status, 200) << data.raw;
    ASSERT_EQ(data.body["data"].size(), static_cast<std::size_t>(n) + 2);  // and the starting "Coins" and "Gems"
    for (int i = 0; i < n; ++i) EXPECT_EQ(data.body["data"][key(i)]["value"], std::to_string(i * 7));
    EXPECT_EQ(post(server.port(), "/api/getFriends", json::object(), d.session).body["friends"].size(), 1u);
}

// Accounts, codes and friendships are made first, then one thread per writer loads the server
// until it is killed. The threads are joined before the restart, and each writer's check then
// compares the store with its own count of acknowledged steps.
TEST_P(Durability, AKillDuringWritesOfEveryKindLosesNoAcknowledgedOneAndLeavesNoneHalfDone) {
    if (skip()) GTEST_SKIP() << PgCluster::skipReason();
    ServerProcess server(options());
    auto port = [&] { return server.port(); };
    auto call = [&](const std::string& op, const json& body, const std::string& session = "") {
        return post(port(), "/api/" + op, body, session);
    };

    // Everyone the writers write for, made before the load.
    auto watcher = signInDevice(port(), "watcher");
    auto namer = signInDevice(port(), "namer");
    auto keeper = signInDevice(port(), "keeper");
    auto befriender = signInDevice(port(), "befriender");
    auto stayer = signInDevice(port(), "stayer");
    const Device linkers[2] = {signInDevice(port(), "linker-1"), signInDevice(port(), "linker-2")};
    std::vector<Device> pals;
    for (int i = 0; i < 6; ++i) pals.push_back(signInDevice(port(), "pal-" + std::to_string(i)));
    // The display name and the social link are read back from the watcher's friend list, so these
    // three must be its friends before the load starts.
    for (const std::string& id : {namer.playerId, linkers[0].playerId, linkers[1].playerId})
        ASSERT_TRUE(ok(call("addFriend", {{"playerId", id}}, watcher.session)));
    ASSERT_TRUE(ok(
        post(port(), "/social/users", {{"id", "s-durable"}, {"name", "Dura"}, {"password", "pw-durable"}})));
    auto login = post(port(), "/social/login", {{"userId", "s-durable"}, {"password", "pw-durable"}});
    ASSERT_TRUE(ok(login)) << login.raw;
    std::string socialToken = login.body["accessToken"];
    // A code works once, so every reset step needs its own account and code, all prepared here.
    // That makes this number the writer's limit too.
    const int resets = 16;
    auto resetEmail = [](int i) { return "reset" + std::to_string(i) + "@example.org"; };
    std::vector<std::string> resetSessions;
    for (int i = 0; i < resets; ++i) {
        auto r = call("register", {{"email", resetEmail(i)}, {"password", "old-pass-" + std::to_string(i)}});
        ASSERT_TRUE(ok(r)) << r.raw;
        resetSessions.push_back(r.body["sessionToken"]);
        ASSERT_TRUE(ok(call("sendRecoveryEmail", {{"email", resetEmail(i)}})));
    }
    ASSERT_TRUE(ok(call("register", {{"email", "mailbox@example.org"}, {"password", "mailbox-pass"}})));
    std::map<std::string, std::string> codes;
    for (const auto& m : jsonLines(server.runTool("--outbox"))) {
        std::string body = m["body"];
        // Skips the six characters of "code: " and takes the 64 that follow.
        codes[m["to"].get<std::string>()] = body.substr(body.find("code: ") + 6, 64);
    }
    // One code per reset address. The mailbox account has only registered so far and must not have
    // a mail yet.
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(resets));

    auto friendsOf = [&](const Device& d) {
        std::map<std::string, json> out;
        auto answer = call("getFriends", json::object(), d.session);
        for (const auto& f : answer.body["friends"]) out[f["playerId"].get<std::string>()] = f;
        return out;
    };
    // The friend set of `befriender` after steps 0..n-1: each pal added, then all removed, and again.
    auto palsAfter = [&](int n) {
        // Replays the friends writer's steps. With six pals, steps 0 to 5 add, 6 to 11 remove, and
        // so on: palsAfter(8) has added all six and removed the first two, leaving four.
        std::set<std::string> s;
        for (int i = 0; i < n; ++i) {
            const auto& id = pals[static_cast<std::size_t>(i) % pals.size()].playerId;
            if ((i / static_cast<int>(pals.size())) % 2 == 0)
                s.insert(id);
            else
                s.erase(id);
        }
        return s;
    };
    // Sized to the logout writer's limit up front, so step i just fills slot i. Only that writer's
    // thread touches it during the load, and the check reads it after the join.
    std::vector<std::string> roamerSessions(1000);

    // The functions hold the locals above by reference and ask for the port at each call, so the
    // same ones serve before and after the restart. The last two fields of each entry start as 0
    // and false.
    std::vector<Writer> writers = {
        {"register", 1000,
         [&](int i) {
             return ok(call("register", {{"email", "new" + std::to_string(i) + "@example.org"},
                                         {"password", "pass-" + std::to_string(i) + "-x"}}));
         },
         [&](int acked, bool) {
             for (int i = 0; i < acked; ++i)
                 EXPECT_TRUE(
                     ok(call("signInWithEmail", {{"email", "new" + std::to_string(i) + "@example.org"},
                                                 {"password", "pass-" + std::to_string(i) + "-x"}})))
                     << i;
         }},
        {"first sign-in", 1000,
         [&](int i) {
             auto r = call("signInWithCustomId", {{"customId", "fresh-" + std::to_string(i)}});
             // An account that already existed would not count as a first sign-in, and would end
             // this writer.
             return ok(r) && r.body["newlyCreated"].get<bool>();
         },
         [&](int acked, bool) {
             // With create off, a lost account makes the sign-in fail instead of being quietly
             // made again by the check.
             for (int i = 0; i < acked; ++i)
                 EXPECT_TRUE(ok(call("signInWithCustomId",
                                     {{"customId", "fresh-" + std::to_string(i)}, {"create", false}})))
                     << i;
         }},
        {"display name", 1000,
         [&](int i) {
             return ok(call("setDisplayName", {{"displayName", "name-" + std::to_string(i)}}, namer.session));
         },
         [&](int acked, bool inFlight) {
             // Each name overwrites the one before, so only the last can be seen. With 7
             // acknowledged it is name-6, or name-7 if that step was in flight.
             std::string name = friendsOf(watcher)[namer.playerId]["displayName"];
             EXPECT_TRUE(name == "name-" + std::to_string(acked - 1) ||
                         (inFlight && name == "name-" + std::to_string(acked)))
                 << name;
         }},
        {"player data", 200,
         [&](int i) {
             return ok(
                 call("updatePlayerData", {{"data", {{key(i), "v" + std::to_string(i)}}}}, keeper.session));
         },
         [&](int acked, bool inFlight) {
             // The size is an upper bound that catches stray keys: 9 acknowledged and one in
             // flight allow at most 12 entries. The loop below finds lost ones, a missing key
             // reading as an empty value.
             const json data = call("getPlayerData", json::object(), keeper.session).body["data"];
             // and the starting "Coins" and "Gems" the server gave the account
             EXPECT_LE(data.size(), static_cast<std::size_t>(acked + (inFlight ? 1 : 0)) + 2);
             for (int i = 0; i < acked; ++i)
                 EXPECT_EQ(data.value(key(i), json::object()).value("value", ""), "v" + std::to_string(i))
                     << i;
         }},
        {"friends", 1000,
         [&](int i) {
             const auto& pal = pals[static_cast<std::size_t>(i) % pals.size()];
             // The same rule as in palsAfter; change both together.
             bool add = (i / static_cast<int>(pals.size())) % 2 == 0;
             return ok(
                 call(add ? "addFriend" : "removeFriend", {{"playerId", pal.playerId}}, befriender.session));
         },
         [&](int acked, bool inFlight) {
             std::set<std::string> now;
             for (const auto& [id, f] : friendsOf(befriender)) now.insert(id);
             // The set must match the state before or after the interrupted step exactly, so a
             // friend half added or half removed fits neither.
             EXPECT_TRUE(now == palsAfter(acked) || (inFlight && now == palsAfter(acked + 1)));
         }},
        {"forced link", 1000,
         [&](int i) {
             // The two linkers take the one social account from each other in turn, so every step
             // after the first both unlinks and links.
             return ok(
                 call("linkSocial", {{"accessToken", socialToken}, {"force", true}}, linkers[i % 2].session));
         },
         [&](int acked, bool inFlight) {
             auto seen = friendsOf(watcher);
             std::vector<int> holders;
             for (int k = 0; k < 2; ++k)
                 if (seen[linkers[k].playerId]["socialId"] == "s-durable") holders.push_back(k);
             // A move cut in half would show as no holder or as two.
             ASSERT_EQ(holders.size(), 1u) << "a social account is linked to exactly one player";
             // With 7 acknowledged the last was step 6, so linker 0 holds the account, or linker 1
             // if step 7 was in flight.
             EXPECT_TRUE(holders[0] == (acked - 1) % 2 || (inFlight && holders[0] == acked % 2));
         }},
        {"password reset", resets,
         [&](int i) {
             return ok(call("resetPassword",
                            {{"code", codes[resetEmail(i)]}, {"password", "new-pass-" + std::to_string(i)}}));
         },
         [&](int acked, bool) {
             // Goes over all the accounts, not just the acknowledged ones: a reset that was
             // interrupted may have happened or not, but its parts must agree.
             for (int i = 0; i < resets; ++i) {
                 SCOPED_TRACE("reset " + std::to_string(i) + " of " + std::to_string(acked) +
                              " acknowledged");
                 auto signIn = [&](const std::string& pw) {
                     return ok(call("signInWithEmail", {{"email", resetEmail(i)}, {"password", pw}}));
                 };
                 // Whether the new password works decides what the rest must show: old password
                 // refused, old session ended and code spent, or none of the three.
                 bool done = signIn("new-pass-" + std::to_string(i));
                 if (i < acked) {
                     EXPECT_TRUE(done);
                 }
                 EXPECT_NE(signIn("old-pass-" + std::to_string(i)), done);
                 EXPECT_EQ(
                     ok(call("getPlayerData", json::object(), resetSessions[static_cast<std::size_t>(i)])),
                     !done)
                     << "the sessions end with the reset";
                 // Has to come last: where the reset had not happened, this call performs it and
                 // would change the answers above.
                 EXPECT_EQ(
                     ok(call("resetPassword", {{"code", codes[resetEmail(i)]}, {"password", "third-pass"}})),
                     !done)
                     << "the code is spent with it";
             }
         }},
        {"logout", 1000,
         [&](int i) {
             auto in = call("signInWithCustomId", {{"customId", "roamer"}});
             if (!ok(in)) return false;
             // Kept before the logout is sent, since the check needs the token of a session that
             // should be dead.
             roamerSessions[static_cast<std::size_t>(i)] = in.body["sessionToken"];
             return ok(call("logout", json::object(), roamerSessions[static_cast<std::size_t>(i)]));
         },
         [&](int acked, bool) {
             for (int i = 0; i < acked; ++i)
                 EXPECT_EQ(call("getPlayerData", json::object(), roamerSessions[static_cast<std::size_t>(i)])
                               .status,
                           401)
                     << i;
             // A session that never logged out still works, so the 401s above come from the
             // logouts and not from sessions being lost altogether.
             EXPECT_TRUE(ok(call("getPlayerData", json::object(), stayer.session)));
         }},
        {"feedback and mail", 1000,
         [&](int i) {
             // The mail is asked for only after the feedback is acknowledged, and the step counts
             // only when both are. An interrupted step may therefore leave a note without a mail,
             // which the check allows.
             return ok(call("callFunction",
                            {{"name", "sendFeedback"},
                             {"params", {{"topic", "t"}, {"message", "note-" + std::to_string(i)}}}},
                            keeper.session)) &&
                    ok(call("sendRecoveryEmail", {{"email", "mailbox@example.org"}}));
         },
         [&](int acked, bool) {
             std::set<std::string> notes;
             for (const auto& f : jsonLines(server.runTool("--feedback")))
                 notes.insert(f["message"].get<std::string>());
             for (int i = 0; i < acked; ++i) EXPECT_TRUE(notes.count("note-" + std::to_string(i))) << i;
             // A lower bound, since an unacknowledged request may have left a mail too: 40 steps
             // need at least 40 mails, 130 need at least 100.
             int mails = 0;
             for (const auto& m : jsonLines(server.runTool("--outbox")))
                 if (m["to"] == "mailbox@example.org") ++mails;
             // Beyond the hourly limit a request is answered as if sent and sends nothing.
             EXPECT_GE(mails, std::min(acked, 100));
         }},
    };

    // Every writer runs until a write gets no answer; the kill comes once each has a few
    // acknowledged, so that each is in the middle of its run.
    const int enough = 6;
    // Guards acked and inFlight of all the writers.
    std::mutex mu;
    std::condition_variable progressed;
    std::vector<std::thread> threads;
    for (auto& w : writers)
        threads.emplace_back([&w, &mu, &progressed] {
            for (int i = 0; i < w.limit; ++i) {
                bool acked = false;
                try {
                    // Runs without the lock, so the writers really overlap and a slow request
                    // holds up no other. An exception must not leave the thread, as that would end
                    // the whole test program.
                    acked = w.step(i);
                } catch (const std::exception&) {  // refused: the server is gone
                }
                std::lock_guard lock(mu);
                if (!acked) {
                    w.inFlight = true;
                    break;
                }
                w.acked = i + 1;
                progressed.notify_all();
            }
        });
    {
        std::unique_lock lock(mu);
        // A writer that has already stopped counts as ready, since it will make no more progress;
        // whether it got far enough is asserted after the join.
        bool ready = progressed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& w : writers)
                if (w.acked < std::min(enough, w.limit) && !w.inFlight) return false;
            return true;
        });
        // Not an ASSERT: returning here would destroy threads that are not joined, which
        // terminates the program.
        EXPECT_TRUE(ready) << "the writers did not get going";
    }
    // The lock is released by now, so the writers are still sending when the kill lands.
    server.kill9();
    for (auto& t : threads) t.join();
    // Tells a writer that failed by itself from one the kill stopped. It also ensures at least six
    // steps each, so the checks may use acked - 1.
    for (const auto& w : writers) ASSERT_GE(w.acked, std::min(enough, w.limit)) << w.kind << " stopped early";

    // Only after the join: a writer still running could otherwise reach the new process and go on
    // writing while the checks read.
    server.start();
    for (const auto& w : writers) {
        SCOPED_TRACE(w.kind + ": " + std::to_string(w.acked) + " acknowledged");
        w.check(w.acked, w.inFlight);
    }
}

// Becomes the end of the test's name, as in
// Stores/Durability.AcknowledgedWritesSurviveSigkill/sqlite. GoogleTest takes only letters, digits
// and underscores there, so a new store's name has to keep to these.
std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, Durability, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::test
