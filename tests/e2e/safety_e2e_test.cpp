// Chat safety and the operator's record tools against the real server process: blocks that stop a
// player's phrases, emoji, friend requests and invitations, reports, match records printed with
// --match and deleted after their keeping time, and the coin grant.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::test {
namespace {

// Text that does not parse as a JSON object is passed over rather than failing the test: parsing
// runs with exceptions off, and a bad or blank line gives a value that is not an object. The size
// checks on the result therefore count objects only, not lines printed.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto j = json::parse(line, nullptr, false); j.is_object()) out.push_back(std::move(j));
    return out;
}

// Wall-clock milliseconds since the epoch. The stamps have to come from the system clock, because
// the server judges a record's age by them and a steady clock has no fixed relation to the date.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The server on either store, and the same store opened by the test, as a recorder would write it.
class OperatorTools : public ::testing::TestWithParam<std::string> {
  protected:
    // A skip for want of PostgreSQL returns from here before the server is made, so server_ stays
    // null; GoogleTest then does not run the test body, which would use it.
    void SetUp() override {
        ServerProcess::Options o;
        // The clearing of old records is awaited through the server's log, so the log has to be
        // kept.
        o.captureLog = true;
        o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                           "store": {"matchRetentionDays": 1}})";
        if (GetParam() == "postgres") {
            auto* pg = PgCluster::get();
            if (!pg) GTEST_SKIP() << PgCluster::skipReason();
            url_ = pg->freshDatabase();
            o.postgresUrl = url_;
        }
        server_ = std::make_unique<ServerProcess>(o);
    }
    // Opens a second handle, owned by the caller, on the database the running server is using. For
    // SQLite the path comes from the server's data directory, so server_ must exist first.
    std::unique_ptr<server::SqlStore> openStore() const {
        if (!url_.empty()) return std::make_unique<server::PostgresStore>(url_);
        return std::make_unique<server::SqliteStore>(server_->dataDir() + "/zelvo.db");
    }
    // A tool run against the same records as the running server.
    ServerRun tool(const std::string& args) const {
        // The data directory is passed for both stores; the database URL is added only for
        // PostgreSQL, in quotes so that it stays one argument.
        std::string where = "--data " + server_->dataDir();
        if (!url_.empty()) where += " --postgres '" + url_ + "'";
        return runServerToEnd(where + " " + args);
    }
    // No player is named in the request, so the session decides whose record is read. The balance
    // comes back as a string, "20000", while the grant tool prints its result as a number.
    json coinsOf(const Device& d) {
        auto r = post(server_->port(), "/api/getPlayerData", {{"keys", {"Coins"}}}, d.session);
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body["data"]["Coins"]["value"];
    }

    // Empty means SQLite; openStore and tool both choose the store by this.
    std::string url_;
    std::unique_ptr<ServerProcess> server_;
};

// The grant runs in a process of its own while the server is up, so reading 20500 (20000 + 500)
// back over HTTP shows that the server does not go on answering with the balance it gave before.
TEST_P(OperatorTools, AGrantAddsCoinsInOneGoAndRefusesABadPlayerOrAmount) {
    auto d = signInDevice(server_->port(), "grant-device");
    ASSERT_EQ(coinsOf(d), "20000") << "a new account's starting coins";

    auto run = tool("--grant " + d.playerId + " 500");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto lines = jsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0]["playerId"], d.playerId);
    EXPECT_EQ(lines[0]["coins"], 20500);
    EXPECT_EQ(coinsOf(d), "20500") << "the running server reads the new balance";

    struct Case {
        std::string args;
        int exit;
        std::string says;
    };
    // Exit code 1 is for a well-formed grant that finds no such player, 2 for arguments that are
    // refused as they stand. "12x" must not be read as 12, and 1000000001 is refused as too large.
    for (const auto& c : {Case{"--grant NOSUCHPLAYER0000 500", 1, "no player has the id"},
                          Case{"--grant " + d.playerId + " 0", 2, "whole number from 1"},
                          Case{"--grant " + d.playerId + " -5", 2, "whole number from 1"},
                          Case{"--grant " + d.playerId + " 12x", 2, "whole number from 1"},
                          Case{"--grant " + d.playerId + " 1000000001", 2, "whole number from 1"},
                          Case{"--grant " + d.playerId, 2, "--grant needs PLAYER and COINS"}}) {
        SCOPED_TRACE(c.args);
        auto bad = tool(c.args);
        EXPECT_EQ(bad.exitCode, c.exit) << bad.output;
        EXPECT_NE(bad.output.find(c.says), std::string::npos) << bad.output;
    }
    EXPECT_EQ(coinsOf(d), "20500") << "a refused grant changes nothing";
}

TEST_P(OperatorTools, MatchPrintsTheRoomsLatestRecordAndOldRecordsAreDeleted) {
    // Two days are 172,800,000 ms, twice the one-day keeping time set in SetUp, so OLDROOM is due
    // for deletion while both ROOM1 matches, at most a minute old, stay.
    const std::int64_t now = nowMs(), twoDaysAgo = now - 2LL * 24 * 3600 * 1000;
    {
        // The block closes the test's own handle on the store before the server's log is awaited
        // and the tools are run.
        auto store = openStore();
        auto old = store->matchStarted("OLDROOM", {"P1", "P2"}, 0, 100, twoDaysAgo);
        store->matchEvent(old, 0, "throw", "3", twoDaysAgo + 1);
        store->matchStarted("ROOM1", {"P1", "P2"}, 0, 100, now - 60'000);  // an earlier match of the room
        auto m = store->matchStarted("ROOM1", {"P1", "P2_BOT"}, 1, 500, now);
        // The payload is handed over as JSON text and must be printed as a nested object, not as a
        // quoted string.
        store->matchEvent(m, 1, "throw", R"({"shells":5,"value":25})", now + 1);
        store->matchEvent(m, 1, "move", R"({"pawn":0,"to":25})", now + 2);
        store->matchEnded(m, {"P2_BOT", "P1"}, {900}, now + 3);
    }
    // The server clears what is past the keeping time soon after it starts, then hourly.
    ASSERT_TRUE(server_->waitForLog("match records older than 1 days deleted", std::chrono::seconds(10)))
        << server_->log();
    auto gone = tool("--match OLDROOM");
    EXPECT_EQ(gone.exitCode, 1) << gone.output;
    EXPECT_NE(gone.output.find("no match record for the room OLDROOM"), std::string::npos) << gone.output;

    auto run = tool("--match ROOM1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto lines = jsonLines(run.output);
    // One line for the match itself, then one for each of its two events. The earlier ROOM1 match,
    // started 60 seconds before, adds none.
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_EQ(lines[0]["room"], "ROOM1");
    EXPECT_EQ(lines[0]["roster"], json({"P1", "P2_BOT"}));
    EXPECT_EQ(lines[0]["firstSeat"], 1);
    EXPECT_EQ(lines[0]["fee"], 500);
    EXPECT_EQ(lines[0]["startedAt"], now);
    EXPECT_EQ(lines[0]["endedAt"], now + 3);
    EXPECT_EQ(lines[0]["places"], json({"P2_BOT", "P1"}));
    EXPECT_EQ(lines[0]["prizes"], json({900}));
    EXPECT_EQ(lines[1]["seq"], 1);
    EXPECT_EQ(lines[1]["kind"], "throw");
    EXPECT_EQ(lines[1]["payload"], json({{"shells", 5}, {"value", 25}}));
    EXPECT_EQ(lines[2]["kind"], "move");
    EXPECT_EQ(lines[2]["at"], now + 2);
}

TEST_P(OperatorTools, ReportsArePrintedWithTheMatchTheyConcern) {
    auto a = signInDevice(server_->port(), "reporter"), b = signInDevice(server_->port(), "reported");
    // Written straight to the store, as no game is played here. The report names only the room,
    // and the server has to find this match's id from it.
    std::int64_t match = openStore()->matchStarted("ROOM9", {a.playerId, b.playerId}, 0, 100, nowMs());
    auto r =
        post(server_->port(), "/api/reportPlayer",
             {{"playerId", b.playerId}, {"reason", "insults in every phrase"}, {"room", "ROOM9"}}, a.session);
    ASSERT_EQ(r.status, 200) << r.raw;
    // One character past a thousand is refused, and the single line expected from --reports below
    // shows that it was not stored either.
    auto bad = post(server_->port(), "/api/reportPlayer",
                    {{"playerId", b.playerId}, {"reason", std::string(1001, 'x')}}, a.session);
    EXPECT_EQ(bad.status, 400) << bad.raw;

    auto run = tool("--reports");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto lines = jsonLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0]["id"], r.body["reportId"]);
    EXPECT_EQ(lines[0]["reporterId"], a.playerId);
    EXPECT_EQ(lines[0]["reportedId"], b.playerId);
    EXPECT_EQ(lines[0]["reason"], "insults in every phrase");
    EXPECT_EQ(lines[0]["matchId"], match);
    EXPECT_EQ(lines[0]["room"], "ROOM9");
}

// Makes the store's name the suffix of each test's name; GoogleTest allows only letters, digits
// and underscores there.
std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, OperatorTools, ::testing::Values("sqlite", "postgres"), storeName);

// The codes of the room events that reached `ws` in `window`, and the private messages.
struct Arrived {
    std::vector<int> events;
    std::vector<std::string> privates;
};
// Codes and messages keep their order of arrival, and other kinds of message are dropped. An empty
// result means only that nothing came within the window, so a shorter window weakens the checks
// that something was blocked.
Arrived arrivals(Ws& ws, std::chrono::milliseconds window = 400ms) {
    Arrived out;
    for (auto& m : ws.drain(window)) {
        if (m["ev"] == "event") out.events.push_back(m["code"].get<int>());
        if (m["ev"] == "private") out.privates.push_back(m["message"].get<std::string>());
    }
    return out;
}

// The same five messages are sent before the block, during it, after the blocker reconnects and
// after the unblock. Code 50 is the control: it must arrive each time, which shows that the room
// still delivers and that the missing 175, 176 and 177 are the block's doing.
TEST(Blocks, ABlockedPlayersPhrasesEmojiFriendRequestsAndInvitationsNeverArrive) {
    ServerProcess server;
    const auto port = server.port();
    auto a = signInDevice(port, "sender"), b = signInDevice(port, "blocker");
    auto ra = connectRealtime(port, a), rb = connectRealtime(port, b);
    auto ca = connectChat(port, a), cb = connectChat(port, b);
    ra->send({{"op", "createRoom"}, {"name", "ROOMB1"}, {"maxPlayers", 2}});
    ra->waitFor("joinedRoom");
    rb->send({{"op", "joinRoom"}, {"name", "ROOMB1"}});
    rb->waitFor("joinedRoom");
    ra->waitFor("playerJoined");

    auto sendAll = [&] {
        ra->send({{"op", "raiseEvent"}, {"code", 175}, {"content", "Hello;" + a.playerId}});
        ra->send({{"op", "raiseEvent"}, {"code", 176}, {"content", "3;" + a.playerId}});
        ra->send({{"op", "raiseEvent"}, {"code", 177}, {"content", a.playerId + ";Ana;" + b.playerId}});
        // This room was made without the "rf" property, so a client's own 50 is passed on; at a
        // refereed table it would be refused.
        ra->send({{"op", "raiseEvent"}, {"code", 50}, {"content", "6;0"}});
        ca->send({{"op", "sendPrivate"},
                  {"to", b.playerId},
                  {"message", "INVITE_TO_PLAY_PRIVATE;Ana;500;04719263"}});
    };
    sendAll();
    auto before = arrivals(*rb);
    EXPECT_EQ(before.events, (std::vector<int>{175, 176, 177, 50})) << "before the block everything arrives";
    EXPECT_EQ(arrivals(*cb).privates, (std::vector<std::string>{"INVITE_TO_PLAY_PRIVATE;Ana;500;04719263"}));

    // The blocker's two sockets stay open here, so the block has to take effect on connections
    // made before it.
    auto blocked = post(port, "/api/blockPlayer", {{"playerId", a.playerId}}, b.session);
    ASSERT_EQ(blocked.status, 200) << blocked.raw;
    auto list = post(port, "/api/getBlocks", json::object(), b.session);
    EXPECT_EQ(list.body["blocked"], json({a.playerId}));
    // The generic record write is no side door: a key of that name is only data.
    ASSERT_EQ(post(port, "/api/updatePlayerData", {{"data", {{"blocked", "[]"}}}}, b.session).status, 200);

    // This also tests the write just above: had "[]" emptied the real block list, the phrases
    // would arrive again.
    sendAll();
    EXPECT_EQ(arrivals(*rb).events, (std::vector<int>{50})) << "the match's own events still arrive";
    EXPECT_TRUE(arrivals(*cb).privates.empty()) << "the invitation is dropped";

    // A new connection of the blocker is given the block when it signs in.
    rb.reset();
    // Both sockets are replaced because room events and private messages come over separate
    // connections, and each must learn of the block. The sender stays in the room, so the blocker
    // can join it again by name.
    cb.reset();
    rb = connectRealtime(port, b);
    cb = connectChat(port, b);
    rb->send({{"op", "joinRoom"}, {"name", "ROOMB1"}});
    rb->waitFor("joinedRoom");
    sendAll();
    EXPECT_EQ(arrivals(*rb).events, (std::vector<int>{50}));
    EXPECT_TRUE(arrivals(*cb).privates.empty());

    // No reconnection follows, so lifting the block must also reach the open connections.
    ASSERT_EQ(post(port, "/api/unblockPlayer", {{"playerId", a.playerId}}, b.session).status, 200);
    sendAll();
    EXPECT_EQ(arrivals(*rb).events, (std::vector<int>{175, 176, 177, 50})) << "unblocked, all arrives again";
    EXPECT_EQ(arrivals(*cb).privates.size(), 1u);
}

}  // namespace
}  // namespace zelvo::test
