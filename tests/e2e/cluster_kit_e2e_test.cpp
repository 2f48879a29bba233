// The game's side of a cluster: two zelvo-server nodes, one nats-server, one PostgreSQL and one
// HAProxy on loopback, and the game's own network kit (and the game program) knowing only the
// balancer's address. A room request that lands on a node without the room is followed to the
// room's node without the player seeing it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/autoplay_game.hpp"
#include "e2e/client.hpp"
#include "e2e/cluster_processes.hpp"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "platform/net/net_kits_impl.h"
#include "platform/net/net_transport.h"
#include "server/pg_cluster.hpp"
#include "test_support/temp_dir.h"

namespace zelvo::test {
namespace {

// Nodes behind a balancer that can be stopped and started again on the same port, as a restart of
// the balancer (or a network cut in front of it) would drop every player's connection.
struct Nodes {
    TempDir dir;
    std::unique_ptr<NatsProcess> nats;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<std::string> addresses;
    std::uint16_t front = static_cast<std::uint16_t>(freeLoopbackPort());
    ChildProcess balancer;

    explicit Nodes(int count) {
        const std::string db = PgCluster::get()->freshDatabase();
        nats = std::make_unique<NatsProcess>();
        std::vector<HaproxyProcess::Node> list;
        for (int i = 0; i < count; ++i) {
            ServerProcess::Options o;
            o.postgresUrl = db;
            o.port = static_cast<std::uint16_t>(freeLoopbackPort());
            addresses.push_back("127.0.0.1:" + std::to_string(o.port));
            o.extraArgs = {"--cluster", nats->url(), "--node-address", addresses.back()};
            servers.push_back(std::make_unique<ServerProcess>(o));
            list.push_back({"n" + std::to_string(i + 1), addresses.back()});
        }
        // The tested configuration, with each request logged as soon as it is routed: which
        // server each URL went to is what the tests check.
        std::string cfg = HaproxyProcess::config(front, list);
        cfg.replace(cfg.find("defaults\n"), 9,
                    "    log stdout format raw local0\n\ndefaults\n    log global\n    option httplog\n"
                    "    option logasap\n");
        std::ofstream(dir.path() / "haproxy.cfg") << cfg;
        startBalancer();
        const std::string all = "zelvo_cluster_nodes " + std::to_string(count - 1) + "\n";
        for (const auto& s : servers)
            EXPECT_TRUE(eventually([&] {
                return httpRequest(s->port(), "GET", "/metrics", "").raw.find(all) != std::string::npos;
            }, 10s)) << "the nodes did not hear each other";
    }
    void startBalancer() {
        balancer.start({findProgram("haproxy"), "-db", "-f", (dir.path() / "haproxy.cfg").string()},
                       (dir.path() / "haproxy.log").string());
        EXPECT_TRUE(eventually([&] {
            try {
                return httpRequest(front, "GET", "/readyz", "").status == 200;
            } catch (const std::exception&) {
                return false;  // not listening yet
            }
        }, 10s)) << "the balancer did not start";
    }
    std::uint16_t port(int node) const { return servers[static_cast<std::size_t>(node)]->port(); }
    int realtimeConnections(int node) const {
        return httpRequest(port(node), "GET", "/healthz", "").body.value("realtimeConnections", -1);
    }
    int rooms(int node) const {
        return httpRequest(port(node), "GET", "/healthz", "").body.value("rooms", -1);
    }
    // The requests the balancer sent to `node` for `target` (path and query), as it logged them.
    int routed(int node, const std::string& target) const {
        std::ifstream in(dir.path() / "haproxy.log");
        const std::string server = "zelvo_nodes/n" + std::to_string(node + 1) + " ";
        const std::string request = "\"GET " + target + " HTTP/1.1\"";
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(server) != std::string::npos && line.find(request) != std::string::npos) ++n;
        return n;
    }
};

struct Seen : RealtimeListener {
    int master = 0, lobby = 0, joined = 0;
    std::vector<DisconnectCause> disconnects;
    std::vector<std::string> failures;
    void OnConnectedToMaster() override { ++master; }
    void OnJoinedLobby() override { ++lobby; }
    void OnJoinedRoom() override { ++joined; }
    void OnDisconnected(DisconnectCause c) override { disconnects.push_back(c); }
    void OnJoinRoomFailed(const std::string& m) override { failures.push_back(m); }
};

template <class Pred>
bool tickUntil(App& app, Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        app.engine().tick(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

class ClusterKitE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = clusterMissingPiece(); !why.empty()) GTEST_SKIP() << why;
    }
};

// The player's kit lands on one node and picks a room of the other from the lobby: it joins
// there, seeing one join and no lost connection. When every connection through the balancer is
// cut, the game's reconnect comes back to the room's node and takes the seat back; the other
// player never sees it leave.
TEST_F(ClusterKitE2e, AJoinOnAnotherNodeIsFollowedAndAReconnectTakesTheSeatBackThere) {
    Nodes c(2);
    const Device host = signInDevice(c.front, "kit-host"), guest = signInDevice(c.front, "kit-guest");

    App app;
    Seen seen;
    net::NetRealtime rt(app.engine(),
                        std::make_shared<net::NetIo>(net::Endpoint{"127.0.0.1", std::to_string(c.front)}));
    rt.setListener(&seen);
    rt.setAuthValues({guest.playerId, {{"Token", guest.rtToken}}});
    const RealtimeSettings settings{"rt-app", "1.4"};
    rt.connect(settings);
    ASSERT_TRUE(tickUntil(app, [&] { return seen.master == 1; }));
    rt.joinLobby();
    ASSERT_TRUE(tickUntil(app, [&] { return seen.lobby == 1; }));
    // The room goes on the node the guest is not on.
    ASSERT_TRUE(eventually([&] { return c.realtimeConnections(0) + c.realtimeConnections(1) == 1; }, 10s));
    const int roomNode = c.realtimeConnections(0) == 1 ? 1 : 0;
    auto hostWs = connectRealtime(c.port(roomNode), host);
    hostWs->send({{"op", "createRoom"}, {"name", "far-table"}, {"maxPlayers", 2}});
    ASSERT_EQ(hostWs->waitFor("joinedRoom")["room"]["name"], "far-table");
    ASSERT_TRUE(tickUntil(app, [&] {
        for (const auto& r : rt.roomList())
            if (r.name == "far-table") return true;
        return false;
    })) << "the room never reached the other node's lobby";

    rt.joinRoom("far-table");
    ASSERT_TRUE(tickUntil(app, [&] { return seen.joined == 1 || !seen.failures.empty(); }));
    ASSERT_TRUE(seen.failures.empty()) << seen.failures.front();
    EXPECT_EQ(seen.master, 1);
    EXPECT_EQ(seen.lobby, 1);
    EXPECT_TRUE(seen.disconnects.empty());
    EXPECT_EQ(rt.node(), c.addresses[static_cast<std::size_t>(roomNode)]);
    EXPECT_EQ(hostWs->waitFor("playerJoined")["player"]["playerId"], guest.playerId);
    const int actor = rt.localActor();
    EXPECT_TRUE(eventually([&] { return c.realtimeConnections(1 - roomNode) == 0; }, 10s));

    c.balancer.stop();
    ASSERT_TRUE(tickUntil(app, [&] { return !seen.disconnects.empty(); }));
    EXPECT_EQ(seen.disconnects, std::vector<DisconnectCause>{DisconnectCause::ConnectionLost});
    c.startBalancer();
    // As the game reconnects: connect again, then ask for the room it sat in.
    rt.connect(settings);
    ASSERT_TRUE(tickUntil(app, [&] { return seen.master == 2; }));
    rt.joinRoom("far-table");
    ASSERT_TRUE(tickUntil(app, [&] { return seen.joined == 2 || !seen.failures.empty(); }));
    ASSERT_TRUE(seen.failures.empty()) << seen.failures.front();
    EXPECT_EQ(rt.localActor(), actor);
    EXPECT_EQ(c.realtimeConnections(1 - roomNode), 0);
    EXPECT_EQ(c.realtimeConnections(roomNode), 2);
    // Through the balancer: the first connection by leastconn, then the one that followed the
    // room and the reconnect, both by the node in their URL.
    const std::string toRoom = "/realtime" + nodeQuery(c.addresses[static_cast<std::size_t>(roomNode)]);
    EXPECT_EQ(c.routed(1 - roomNode, "/realtime"), 1);
    EXPECT_EQ(c.routed(roomNode, "/realtime"), 0);
    EXPECT_EQ(c.routed(roomNode, toRoom), 2);
    for (const auto& m : hostWs->drain(300ms)) EXPECT_NE(m.value("ev", ""), "playerLeft") << m.dump();
}

// Two game programs that know only the balancer's address: the first makes the table on the node
// it lands on; the second lands on the other node (the balancer counts connections, and a few
// idle players hold the first node) and its random join is sent to the table's node. They meet
// and both finish the match.
TEST_F(ClusterKitE2e, TwoAutomatedPlayersLandingOnDifferentNodesMeetAndFinishAMatch) {
    Nodes c(2);
    TempDir dir;
    Game a = startGame(dir, "a", c.front);
    ASSERT_GT(a.pid, 0);
    ASSERT_TRUE(eventually([&] { return c.rooms(0) + c.rooms(1) >= 1; }, 30s));
    const int tableNode = c.rooms(0) >= 1 ? 0 : 1;
    std::vector<std::unique_ptr<Ws>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(connectRealtime(c.front, signInDevice(c.front, "idle-" + std::to_string(i)), "idle",
                                       c.addresses[static_cast<std::size_t>(tableNode)]));
    Game b = startGame(dir, "b", c.front);
    ASSERT_GT(b.pid, 0);
    const int statusA = waitFor(a), statusB = waitFor(b);
    const std::string outA = readFile(a.out), outB = readFile(b.out);
    ASSERT_EQ(statusA, 0) << outA << readFile(a.out.string() + ".err");
    ASSERT_EQ(statusB, 0) << outB << readFile(b.out.string() + ".err");
    auto ja = nlohmann::json::parse(outA.substr(outA.find('{')));
    auto jb = nlohmann::json::parse(outB.substr(outB.find('{')));
    ASSERT_TRUE(ja["finished"].get<bool>());
    ASSERT_TRUE(jb["finished"].get<bool>());
    EXPECT_EQ(ja["room"], jb["room"]);
    EXPECT_EQ((std::set<int>{ja["place"].get<int>(), jb["place"].get<int>()}), (std::set<int>{1, 2}));
    EXPECT_EQ(ja["places"], jb["places"]) << outA << outB;
    // The second player's first real-time connection went to the other node; only a redirect
    // could bring it to the table.
    EXPECT_EQ(c.routed(tableNode, "/realtime"), 1);
    EXPECT_EQ(c.routed(1 - tableNode, "/realtime"), 1);
}

}  // namespace
}  // namespace zelvo::test
