// The wallet against the real server process: balances only the server writes, the entry fee
// taken once when a match starts and the prizes paid once when it ends, whatever kill comes
// between the two.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"

namespace zelvo::test {
namespace {

constexpr int kStart = 20000, kFee = 500;
constexpr const char* kRefunded = "matches left unfinished by the last run, their entry fees refunded: ";

int coinsOf(std::uint16_t port, const Device& d) {
    auto r = post(port, "/api/getPlayerData", {{"keys", {"Coins"}}}, d.session);
    EXPECT_EQ(r.status, 200) << r.raw;
    if (!r.body["data"].contains("Coins")) return -1;
    return std::stoi(r.body["data"]["Coins"]["value"].get<std::string>());
}

// How often the log holds `text`, once it holds it at least `n` times (or the time is up).
std::size_t waitForCount(const ServerProcess& s, const std::string& text, std::size_t n) {
    auto count = [&] {
        const std::string log = s.log();
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found;
    };
    for (int i = 0; i < 100 && count() < n; ++i) std::this_thread::sleep_for(50ms);
    return count();
}

// Two devices at a refereed two-seat table of `fee`; answers their sockets once the start is in.
std::pair<std::unique_ptr<Ws>, std::unique_ptr<Ws>> startMatch(std::uint16_t port, const Device& a,
                                                                const Device& b, const std::string& room) {
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b);
    wa->send({{"op", "createRoom"},
              {"name", room},
              {"maxPlayers", 2},
              {"props", {{"m", "ClassicTwoPlayer" + std::to_string(kFee)}}}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "joinRoom"}, {"name", room}});
    wb->waitFor("joinedRoom");
    wa->send({{"op", "setRoomProperties"},
              {"props", {{"rs", a.playerId + ";" + b.playerId}, {"fp", 0}, {"rf", true}}}});
    wa->send({{"op", "raiseEvent"}, {"code", 174}});
    EXPECT_EQ(wb->waitFor("event")["code"], 174) << "the start went through";
    return {std::move(wa), std::move(wb)};
}

TEST(WalletE2e, TheGameCannotWriteABalance) {
    ServerProcess server;
    const auto d = signInDevice(server.port(), "wallet-writer");
    EXPECT_EQ(coinsOf(server.port(), d), kStart) << "a new account's coins come from the server";
    for (const json& data : {json{{"Coins", "999999"}}, json{{"Gems", "9"}}, json{{"Emoji", ";'0';'1'"}},
                             json{{"Chats", ";'5'"}}, json{{"Coins", "1"}, {"PlayerName", "Mallory"}}}) {
        SCOPED_TRACE(data.dump());
        auto r = post(server.port(), "/api/updatePlayerData", {{"data", data}}, d.session);
        EXPECT_EQ(r.status, 403) << r.raw;
        EXPECT_EQ(r.body["error"]["code"], "Forbidden");
        EXPECT_NE(r.raw.find("kept by the server"), std::string::npos) << r.raw;
    }
    auto all = post(server.port(), "/api/getPlayerData", json::object(), d.session).body["data"];
    EXPECT_EQ(all["Gems"]["value"], "0") << "a new account's gems come from the server too";
    EXPECT_FALSE(all.contains("Emoji") || all.contains("Chats"));
    EXPECT_FALSE(all.contains("PlayerName")) << "a refused write changes nothing";
    EXPECT_EQ(coinsOf(server.port(), d), kStart);
    EXPECT_EQ(post(server.port(), "/api/updatePlayerData", {{"data", {{"PlayerName", "Ana"}}}}, d.session).status,
              200)
        << "every other key is written as before";
}

class WalletKill : public ::testing::TestWithParam<std::string> {};

TEST_P(WalletKill, AKillBetweenFeeAndPrizesLeavesEveryBalanceWholeAndNothingIsPaidTwice) {
    ServerProcess::Options o;
    if (GetParam() == "postgres") {
        auto* pg = PgCluster::get();
        if (!pg) GTEST_SKIP() << PgCluster::skipReason();
        o.postgresUrl = pg->freshDatabase();
    }
    o.captureLog = true;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                       "realtime": {"reconnectGraceMs": 300}})";
    ServerProcess server(o);
    ASSERT_EQ(waitForCount(server, kRefunded + std::string("0"), 1), 1u);
    const auto a = signInDevice(server.port(), "wallet-a"), b = signInDevice(server.port(), "wallet-b");
    auto both = [&] { return std::pair{coinsOf(server.port(), a), coinsOf(server.port(), b)}; };

    // The fee is taken at the start; the server dies before the end: the next run gives it back,
    // once, however often it starts again.
    {
        auto sockets = startMatch(server.port(), a, b, "table-1");
        EXPECT_EQ(both(), std::pair(kStart - kFee, kStart - kFee));
        server.kill9();
    }
    server.start();
    EXPECT_EQ(waitForCount(server, kRefunded + std::string("1"), 1), 1u);
    EXPECT_EQ(both(), std::pair(kStart, kStart));
    server.kill9();
    server.start();
    EXPECT_EQ(waitForCount(server, kRefunded + std::string("0"), 2), 2u);
    EXPECT_EQ(both(), std::pair(kStart, kStart)) << "refunded once";

    // A match played to its end: B leaves, A is first and takes twice the fee, once; a kill right
    // after the end neither refunds nor pays it again.
    {
        auto [wa, wb] = startMatch(server.port(), a, b, "table-2");
        EXPECT_EQ(both(), std::pair(kStart - kFee, kStart - kFee));
        wb->send({{"op", "leaveRoom"}});
        wa->waitFor("playerLeft");
        EXPECT_EQ(both(), std::pair(kStart + kFee, kStart - kFee));
        // The result's share reward, once for the match.
        auto share = post(server.port(), "/api/callFunction", {{"name", "rewardResultShare"}, {"params", json::object()}},
                          a.session);
        ASSERT_EQ(share.status, 200) << share.raw;
        EXPECT_EQ(share.body["result"]["coins"], kStart + kFee + 50);
        EXPECT_EQ(post(server.port(), "/api/callFunction", {{"name", "rewardResultShare"}, {"params", json::object()}},
                       a.session)
                      .status,
                  403);
        server.kill9();
    }
    server.start();
    EXPECT_EQ(waitForCount(server, kRefunded + std::string("0"), 3), 3u);
    EXPECT_EQ(both(), std::pair(kStart + kFee + 50, kStart - kFee));
}

std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, WalletKill, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::test
