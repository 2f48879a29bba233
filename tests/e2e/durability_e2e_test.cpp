// A write acknowledged before the server is killed with SIGKILL is there after a restart, on
// SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"

namespace zelvo::test {
namespace {

std::string key(int i) {
    std::string k = "K";
    k += std::to_string(i);
    return k;
}

class Durability : public ::testing::TestWithParam<std::string> {};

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
        auto r = post(server.port(), "/api/updatePlayerData",
                      {{"data", {{key(i), std::to_string(i * 7)}}}}, d.session);
        ASSERT_EQ(r.status, 200) << r.raw;
    }
    ASSERT_EQ(post(server.port(), "/api/addFriend",
                   {{"playerId", signInDevice(server.port(), "friend").playerId}}, d.session)
                  .status,
              200);
    server.kill9();  // straight after the last acknowledgement
    server.start();

    auto again = post(server.port(), "/api/signInWithCustomId", {{"customId", "device-durable"}});
    EXPECT_EQ(again.body["playerId"], d.playerId);
    EXPECT_FALSE(again.body["newlyCreated"].get<bool>());
    // The session token from before the kill still works: tokens are durable too.
    auto data = post(server.port(), "/api/getPlayerData", json::object(), d.session);
    ASSERT_EQ(data.status, 200) << data.raw;
    ASSERT_EQ(data.body["data"].size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(data.body["data"][key(i)]["value"], std::to_string(i * 7));
    EXPECT_EQ(post(server.port(), "/api/getFriends", json::object(), d.session).body["friends"].size(), 1u);
}

std::string storeName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}
INSTANTIATE_TEST_SUITE_P(Stores, Durability, ::testing::Values("sqlite", "postgres"), storeName);

}  // namespace
}  // namespace zelvo::test
