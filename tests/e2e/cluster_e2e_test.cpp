// Three zelvo-server nodes, one nats-server, one PostgreSQL and one HAProxy on loopback: what
// players must not notice, and what an operator does to a node.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client.hpp"
#include "e2e/cluster_processes.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"

namespace zelvo::test {
namespace {

constexpr int kStart = 20000, kFee = 500;

std::string metricsOf(std::uint16_t port) { return httpRequest(port, "GET", "/metrics", "").raw; }
bool hasMetric(std::uint16_t port, const std::string& line) { return metricsOf(port).find(line + "\n") != std::string::npos; }

struct Cluster {
    std::string dbUrl;
    std::unique_ptr<NatsProcess> nats;
    std::vector<std::unique_ptr<ServerProcess>> nodes;
    std::vector<std::string> addresses;
    std::unique_ptr<HaproxyProcess> balancer;

    // `configJson` goes to every node.
    explicit Cluster(int count, const std::string& configJson = "") {
        dbUrl = PgCluster::get()->freshDatabase();
        nats = std::make_unique<NatsProcess>();
        std::vector<HaproxyProcess::Node> list;
        for (int i = 0; i < count; ++i) {
            ServerProcess::Options o;
            o.postgresUrl = dbUrl;
            o.captureLog = true;
            o.port = static_cast<std::uint16_t>(freeLoopbackPort());
            addresses.push_back("127.0.0.1:" + std::to_string(o.port));
            o.extraArgs = {"--cluster", nats->url(), "--node-address", addresses.back()};
            if (!configJson.empty()) o.configJson = configJson;
            nodes.push_back(std::make_unique<ServerProcess>(o));
            list.push_back({"n" + std::to_string(i + 1), addresses.back()});
        }
        balancer = std::make_unique<HaproxyProcess>(list);
    }
    std::uint16_t port(int node) const { return nodes[static_cast<std::size_t>(node)]->port(); }
    std::uint16_t front() const { return balancer->port(); }
    // The node the balancer sends a plain request to (its /readyz names it).
    std::string nodeBehind() const { return httpRequest(front(), "GET", "/readyz", "").body.value("node", ""); }
    // Until every running node hears all the others.
    bool meshed() const {
        const std::string all = "zelvo_cluster_nodes " + std::to_string(nodes.size() - 1);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (!eventually([&] { return hasMetric(nodes[i]->port(), all); })) return false;
        return true;
    }
};

// Sends `op` until the answer is a redirect, at most `limit`: the other nodes learn of a room by
// its node's announcement, which comes within a second. Answers the redirect, or the last answer.
json untilRedirected(Ws& ws, const json& op, std::chrono::milliseconds limit = 5s) {
    json last;
    eventually(
        [&] {
            ws.send(op);
            for (;;) {
                auto m = ws.recv();
                if (!m) return false;
                std::string ev = m->value("ev", "");
                if (ev == "redirect" || ev == "error" || ev == "joinedRoom") {
                    last = *m;
                    return ev == "redirect";
                }
            }
        },
        limit);
    return last;
}

int coinsOf(std::uint16_t port, const Device& d) {
    auto r = post(port, "/api/getPlayerData", {{"keys", {"Coins"}}}, d.session);
    if (r.status != 200 || !r.body["data"].contains("Coins")) return -1;
    return std::stoi(r.body["data"]["Coins"]["value"].get<std::string>());
}

// Two devices at a refereed two-seat table of kFee on the node at `port`; answers their sockets
// once the start is in (the fees are taken by then).
std::pair<std::unique_ptr<Ws>, std::unique_ptr<Ws>> startMatch(std::uint16_t port, const Device& a,
                                                                const Device& b, const std::string& room) {
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b);
    wa->send({{"op", "createRoom"},
              {"name", room},
              {"maxPlayers", 2},
              {"props", {{"m", "ClassicTwoPlayer" + std::to_string(kFee)}}}});
    EXPECT_EQ(wa->waitFor("joinedRoom")["room"]["name"], room);
    wb->send({{"op", "joinRoom"}, {"name", room}});
    wb->waitFor("joinedRoom");
    wa->send({{"op", "setRoomProperties"}, {"props", {{"rs", a.playerId + ";" + b.playerId}, {"fp", 0}, {"rf", true}}}});
    wa->send({{"op", "raiseEvent"}, {"code", 174}});
    EXPECT_EQ(wb->waitFor("event")["code"], 174) << "the match started";
    return {std::move(wa), std::move(wb)};
}

class ClusterE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = clusterMissingPiece(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ClusterE2e, RandomJoinAndAPrivateRoomsCodeFindRoomsOfAnotherNodeThroughTheBalancer) {
    Cluster c(3);
    ASSERT_TRUE(c.meshed());
    const auto a = signInDevice(c.front(), "mesh-a"), b = signInDevice(c.front(), "mesh-b"),
               p = signInDevice(c.front(), "mesh-p"), q = signInDevice(c.front(), "mesh-q");
    // Rooms made on node 1: an open table for random join, and a private one found by its code.
    auto wa = connectRealtime(c.port(0), a), wp = connectRealtime(c.port(0), p);
    wa->send({{"op", "createRoom"}, {"name", "open-table"}, {"maxPlayers", 2}, {"props", {{"m", "ClassicTwoPlayer500"}}}});
    ASSERT_EQ(wa->waitFor("joinedRoom")["room"]["name"], "open-table");
    wp->send({{"op", "createRoom"}, {"name", "K7Q2"}, {"maxPlayers", 2}, {"isVisible", false}});
    ASSERT_EQ(wp->waitFor("joinedRoom")["room"]["name"], "K7Q2");

    // B, on node 2, is sent to node 1 and joins there through the balancer.
    auto wb = connectRealtime(c.port(1), b);
    const json random{{"op", "joinRandomRoom"}, {"expected", {{"m", "ClassicTwoPlayer500"}}}};
    const json toB = untilRedirected(*wb, random);
    ASSERT_EQ(toB.value("ev", ""), "redirect") << toB.dump();
    EXPECT_EQ(toB["node"], c.addresses[0]);
    wb = followRedirect(c.front(), b, toB, random);
    EXPECT_EQ(wb->waitFor("joinedRoom")["room"]["name"], "open-table");
    EXPECT_EQ(wa->waitFor("playerJoined")["player"]["playerId"], b.playerId);

    // The private room's code works from node 3 (and from node 2) the same way.
    const json byCode{{"op", "joinRoom"}, {"name", "K7Q2"}};
    for (int node : {2, 1}) {
        SCOPED_TRACE(node);
        auto wq = connectRealtime(c.port(node), q);
        const json toQ = untilRedirected(*wq, byCode);
        ASSERT_EQ(toQ.value("ev", ""), "redirect") << toQ.dump();
        EXPECT_EQ(toQ["node"], c.addresses[0]);
        if (node == 2) {
            wq = followRedirect(c.front(), q, toQ, byCode);
            EXPECT_EQ(wq->waitFor("joinedRoom")["room"]["name"], "K7Q2");
            EXPECT_EQ(wp->waitFor("playerJoined")["player"]["playerId"], q.playerId);
            wq->send({{"op", "leaveRoom"}});
            wq->waitFor("leftRoom");
        }
    }
    // A name another node holds is not made again here.
    auto wn = connectRealtime(c.port(2), b, "1.4");
    wn->send({{"op", "createRoom"}, {"name", "open-table"}, {"maxPlayers", 2}});
    auto answer = wn->recv();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->value("ev", "") == "redirect" || answer->value("code", "") == "AlreadyExists") << answer->dump();
}

// A client that reached a node through the balancer learns which one it is, so its voice link and
// its reconnects after a drop come back to the node that holds its room.
TEST_F(ClusterE2e, TheRealtimeAnswerNamesTheNodeItReached) {
    Cluster c(2);
    ASSERT_TRUE(c.meshed());
    const auto a = signInDevice(c.front(), "named-a");
    for (int node : {0, 1}) {
        SCOPED_TRACE(node);
        Ws ws(c.port(node), "/realtime");
        ws.send({{"op", "auth"}, {"appId", "rt-app"}, {"gameVersion", "1.4"}, {"userId", a.playerId}, {"token", a.rtToken}});
        EXPECT_EQ(ws.waitFor("connected").value("node", ""), c.addresses[node]);
    }
}

TEST_F(ClusterE2e, AFriendsStatusAPrivateMessageAndAnInvitationCrossNodes) {
    Cluster c(3);
    ASSERT_TRUE(c.meshed());
    const auto a = signInDevice(c.front(), "friend-a"), b = signInDevice(c.front(), "friend-b");
    auto ca = connectChat(c.port(0), a), cb = connectChat(c.port(2), b);
    cb->send({{"op", "addFriends"}, {"users", {a.playerId}}});
    // A's status reaches B, who follows A from another node.
    EXPECT_TRUE(eventually(
        [&] {
            ca->send({{"op", "setStatus"}, {"status", 2}, {"message", "at a table"}});
            auto m = cb->recv(500ms);
            while (m && m->value("ev", "") != "status") m = cb->recv(500ms);
            return m && (*m)["user"] == a.playerId && (*m)["status"] == 2 && (*m)["message"] == "at a table";
        },
        5s));
    ca->send({{"op", "sendPrivate"}, {"to", b.playerId}, {"message", "hello from node 1"}});
    auto pm = cb->waitFor("private", 5s);
    EXPECT_EQ(pm["sender"], a.playerId);
    EXPECT_EQ(pm["message"], "hello from node 1");
    // An invitation: A opens a private room on node 1 and sends its code; B, on node 3, follows it.
    auto wa = connectRealtime(c.port(0), a);
    wa->send({{"op", "createRoom"}, {"name", "INV9"}, {"maxPlayers", 2}, {"isVisible", false}});
    wa->waitFor("joinedRoom");
    ca->send({{"op", "sendPrivate"}, {"to", b.playerId}, {"message", "invite:INV9"}});
    ASSERT_EQ(cb->waitFor("private", 5s)["message"], "invite:INV9");
    auto wb = connectRealtime(c.port(2), b);
    const json join{{"op", "joinRoom"}, {"name", "INV9"}};
    const json to = untilRedirected(*wb, join);
    ASSERT_EQ(to.value("ev", ""), "redirect") << to.dump();
    wb = followRedirect(c.front(), b, to, join);
    EXPECT_EQ(wb->waitFor("joinedRoom")["room"]["name"], "INV9");
    EXPECT_EQ(wa->waitFor("playerJoined")["player"]["playerId"], b.playerId);
    // And back: B's reply from node 3 reaches A on node 1.
    cb->send({{"op", "sendPrivate"}, {"to", a.playerId}, {"message", "coming"}});
    json reply = ca->waitFor("private", 5s);
    while (reply.value("sender", "") == a.playerId) reply = ca->waitFor("private", 5s);  // its own, echoed
    EXPECT_EQ(reply["sender"], b.playerId);
    EXPECT_EQ(reply["message"], "coming");
}

TEST_F(ClusterE2e, ARecoveryCodeWorksOnceOnWhicheverNodeItIsTried) {
    Cluster c(3);
    ASSERT_EQ(post(c.port(0), "/api/register", {{"email", "ana@example.org"}, {"password", "secret1"}}).status, 200);
    // Issued on node 1, which keeps it in its own cache as it issues it.
    ASSERT_EQ(post(c.port(0), "/api/sendRecoveryEmail", {{"email", "ana@example.org"}}).status, 200);
    const std::string outbox = c.nodes[1]->runTool("--outbox");
    auto at = outbox.find("code: ");
    ASSERT_NE(at, std::string::npos) << outbox;
    const std::string code = outbox.substr(at + 6, 64);

    auto reset = [&](int node, const std::string& password) {
        return post(c.port(node), "/api/resetPassword", {{"code", code}, {"password", password}}).status;
    };
    EXPECT_EQ(reset(1, "newsecret"), 200) << "spent on node 2";
    for (int node : {0, 1, 2}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(reset(node, "stolen-" + std::to_string(node)), 401) << "refused on every node, the issuer too";
    }
    for (int node : {0, 2})
        EXPECT_EQ(post(c.port(node), "/api/signInWithEmail", {{"email", "ana@example.org"}, {"password", "newsecret"}})
                      .status,
                  200);
}

TEST_F(ClusterE2e, ALoggedOutSessionIsRefusedOnTheOtherNodesWithinAboutASecond) {
    Cluster c(3);
    ASSERT_EQ(post(c.port(0), "/api/register", {{"email", "bo@example.org"}, {"password", "secret1"}}).status, 200);
    const std::string session =
        post(c.port(0), "/api/signInWithEmail", {{"email", "bo@example.org"}, {"password", "secret1"}})
            .body.value("sessionToken", "");
    auto works = [&](int node) {
        return post(c.port(node), "/api/getPlayerData", {{"keys", {"Coins"}}}, session).status == 200;
    };
    // Every node has checked it, so every node holds it in its cache.
    for (int node : {0, 1, 2}) ASSERT_TRUE(works(node)) << node;
    ASSERT_EQ(post(c.port(0), "/api/logout", json::object(), session).status, 200);
    EXPECT_FALSE(works(0));
    // Within the cache's second (a node that kept the token for good would never refuse it).
    for (int node : {1, 2}) EXPECT_TRUE(eventually([&] { return !works(node); }, 3s)) << node;
}

// Two players taking one name at once, each on their own node: one of them has it.
TEST_F(ClusterE2e, AnEmailAddressOrAUsernameIsTakenOnceWhenTwoNodesRaceForIt) {
    Cluster c(3);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string email = "race" + std::to_string(round) + "@example.org";
        const std::string username = "racer" + std::to_string(round);
        std::vector<int> status(3);
        std::vector<std::thread> threads;
        for (int node = 0; node < 3; ++node)
            threads.emplace_back([&, node] {
                // Node 1 and 2 want the address, node 3 a different address with the same username.
                json body{{"email", node < 2 ? email : "other" + email}, {"password", "secret1"}, {"username", username}};
                status[static_cast<std::size_t>(node)] = post(c.port(node), "/api/register", body).status;
            });
        for (auto& t : threads) t.join();
        int won = 0;
        for (int s : status) {
            EXPECT_TRUE(s == 200 || s == 409) << s;
            won += s == 200;
        }
        EXPECT_EQ(won, 1) << "the username is held once whoever wins";
    }
}

TEST_F(ClusterE2e, SigkillOfANodeMidMatchDropsItsSeatsAndKeepsEveryRecordItWrote) {
    Cluster c(3, R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                     "realtime": {"reconnectGraceMs": 300}})");
    const auto a = signInDevice(c.front(), "kill-a"), b = signInDevice(c.front(), "kill-b");
    // The match runs on node 1; both seats are connected to it.
    auto [wa, wb] = startMatch(c.port(0), a, b, "doomed-table");
    // The fees are taken: the wallet rows are committed before the start is announced.
    ASSERT_EQ(coinsOf(c.port(1), a), kStart - kFee);
    ASSERT_EQ(coinsOf(c.port(2), b), kStart - kFee);
    // The match record goes to the store in its own time; once another node reads it, it is written.
    std::string record;
    ASSERT_TRUE(eventually([&] {
        record = c.nodes[1]->runTool("--match doomed-table");
        return !record.empty();
    }));

    // Node 2 knows the room is on node 1.
    ASSERT_TRUE(c.meshed());
    const auto watcher = signInDevice(c.front(), "kill-watcher");
    auto ww = connectRealtime(c.port(1), watcher);
    const json byName{{"op", "joinRoom"}, {"name", "doomed-table"}};
    ASSERT_EQ(untilRedirected(*ww, byName).value("node", ""), c.addresses[0]);

    c.nodes[0]->kill9();
    // Within a few seconds the others take the node for gone, its room with it.
    EXPECT_TRUE(eventually(
        [&] {
            ww->send(byName);
            auto m = ww->recv();
            while (m && m->value("ev", "") != "error" && m->value("ev", "") != "redirect") m = ww->recv();
            return m && m->value("code", "") == "NotFound";
        },
        8s));
    EXPECT_TRUE(wa->closedByServer(3s)) << "the seats are told as for a dropped connection";
    EXPECT_TRUE(wb->closedByServer(3s));

    // The match record written before the kill is still there.
    record = c.nodes[2]->runTool("--match doomed-table");
    auto head = json::parse(record.substr(0, record.find('\n')), nullptr, false);
    ASSERT_FALSE(head.is_discarded()) << record;
    EXPECT_EQ(head["room"], "doomed-table");
    EXPECT_EQ(head["roster"].size(), 2u);
    EXPECT_TRUE(head["endedAt"].is_null());
    for (const auto* d : {&a, &b}) EXPECT_EQ(coinsOf(c.front(), *d), kStart - kFee) << "no wallet move was lost";

    // The balancer stops sending players to the dead node, and they start again elsewhere.
    EXPECT_TRUE(eventually([&] {
        auto r = httpRequest(c.front(), "GET", "/readyz", "");
        return r.status == 200 && r.body.value("node", "") != c.addresses[0];
    }));
    for (int i = 0; i < 4; ++i) EXPECT_NE(c.nodeBehind(), c.addresses[0]);
    auto again = connectRealtime(c.front(), a);
    again->send({{"op", "createRoom"}, {"name", "second-table"}, {"maxPlayers", 2}});
    EXPECT_EQ(again->waitFor("joinedRoom")["ev"], "joinedRoom");
}

// A node's fees of a match it left unfinished go back when it starts again; the matches the other
// nodes are playing meanwhile keep theirs and pay their prizes.
TEST_F(ClusterE2e, ARestartedNodeRefundsOnlyItsOwnUnfinishedMatches) {
    Cluster c(2, R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                     "realtime": {"reconnectGraceMs": 300}})");
    const std::string refunded = "matches left unfinished by the last run, their entry fees refunded: ";
    for (int node : {0, 1}) ASSERT_TRUE(c.nodes[static_cast<std::size_t>(node)]->waitForLog(refunded + "0"));
    const auto a = signInDevice(c.front(), "own-a"), b = signInDevice(c.front(), "own-b"),
               x = signInDevice(c.front(), "other-x"), y = signInDevice(c.front(), "other-y");
    auto lost = startMatch(c.port(0), a, b, "lost-table");
    auto [wx, wy] = startMatch(c.port(1), x, y, "going-table");
    for (const auto* d : {&a, &b, &x, &y}) ASSERT_EQ(coinsOf(c.front(), *d), kStart - kFee);

    c.nodes[0]->kill9();
    c.nodes[0]->start();
    ASSERT_TRUE(c.nodes[0]->waitForLog(refunded + "1")) << c.nodes[0]->log();
    EXPECT_EQ(coinsOf(c.port(1), a), kStart);
    EXPECT_EQ(coinsOf(c.port(1), b), kStart);
    EXPECT_EQ(coinsOf(c.port(0), x), kStart - kFee) << "another node's match is not refunded";
    EXPECT_EQ(coinsOf(c.port(0), y), kStart - kFee);
    // That match ends as ever: Y leaves, X takes both fees.
    wy->send({{"op", "leaveRoom"}});
    wx->waitFor("playerLeft");
    EXPECT_TRUE(eventually([&] { return coinsOf(c.front(), x) == kStart + kFee; }));
    EXPECT_EQ(coinsOf(c.front(), y), kStart - kFee);
}

TEST_F(ClusterE2e, NatsRestartedMidRunTheNodesConnectAgainByThemselves) {
    Cluster c(3);
    for (int node : {0, 1, 2}) ASSERT_TRUE(eventually([&] { return hasMetric(c.port(node), "zelvo_cluster_bus_up 1"); }));
    c.nats->stop();
    for (int node : {0, 1, 2})
        EXPECT_TRUE(eventually([&] { return hasMetric(c.port(node), "zelvo_cluster_bus_up 0"); })) << node;
    // Meanwhile every node serves what it holds.
    const auto d = signInDevice(c.front(), "while-away");
    auto ws = connectRealtime(c.port(1), d);
    ws->send({{"op", "createRoom"}, {"name", "while-away"}, {"maxPlayers", 2}});
    EXPECT_EQ(ws->waitFor("joinedRoom")["ev"], "joinedRoom");
    // A node that starts while NATS is away starts all the same, and joins once it is back.
    c.nodes[2]->stop();
    c.nodes[2]->start();
    EXPECT_TRUE(c.nodes[2]->waitForLog("is not reachable yet"));
    EXPECT_EQ(httpRequest(c.port(2), "GET", "/readyz", "").status, 200) << "serves without the bus";
    c.nats->start();
    for (int node : {0, 1, 2})
        EXPECT_TRUE(eventually([&] { return hasMetric(c.port(node), "zelvo_cluster_bus_up 1"); }, 10s)) << node;
    for (int node : {0, 1})
        EXPECT_NE(c.nodes[static_cast<std::size_t>(node)]->log().find("cluster bus: connected again"), std::string::npos);
    ASSERT_TRUE(c.meshed());
    // A room made after the restart is found from another node.
    const auto e = signInDevice(c.front(), "after-restart"), f = signInDevice(c.front(), "finder");
    auto we = connectRealtime(c.port(2), e);
    we->send({{"op", "createRoom"}, {"name", "after-restart"}, {"maxPlayers", 2}, {"props", {{"m", "ClassicTwoPlayer2000"}}}});
    ASSERT_EQ(we->waitFor("joinedRoom")["room"]["name"], "after-restart");
    auto wf = connectRealtime(c.port(0), f);
    const json to = untilRedirected(*wf, {{"op", "joinRandomRoom"}, {"expected", {{"m", "ClassicTwoPlayer2000"}}}});
    EXPECT_EQ(to.value("node", ""), c.addresses[2]) << to.dump();
}

TEST_F(ClusterE2e, ADrainedNodeIsTakenOutOfTheBalancerAndExitsOnceItsLastRoomEnds) {
    Cluster c(3);
    const auto a = signInDevice(c.front(), "drain-a"), b = signInDevice(c.front(), "drain-b");
    auto wa = connectRealtime(c.port(0), a), wb = connectRealtime(c.port(0), b);
    wa->send({{"op", "createRoom"}, {"name", "last-room"}, {"maxPlayers", 2}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "joinRoom"}, {"name", "last-room"}});
    wb->waitFor("joinedRoom");

    c.nodes[0]->signal(SIGUSR2);
    ASSERT_TRUE(c.nodes[0]->waitForLog("draining"));
    auto ready = httpRequest(c.port(0), "GET", "/readyz", "");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body["reason"], "draining");
    EXPECT_EQ(httpRequest(c.port(0), "GET", "/healthz", "").status, 200) << "alive, only not taking players";
    EXPECT_TRUE(hasMetric(c.port(0), "zelvo_cluster_draining 1"));
    // Once the balancer's check has seen it, new connections go to the others.
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < 6; ++i)
            if (c.nodeBehind() == c.addresses[0]) return false;
        return true;
    }));

    // A room asked of it is sent to another node.
    ASSERT_TRUE(eventually([&] { return hasMetric(c.port(1), "zelvo_cluster_nodes 2"); }));
    const auto late = signInDevice(c.front(), "drain-late");
    auto wl = connectRealtime(c.port(0), late);
    const json create{{"op", "createRoom"}, {"name", "late-room"}, {"maxPlayers", 2}};
    const json to = untilRedirected(*wl, create);
    ASSERT_EQ(to.value("ev", ""), "redirect") << to.dump();
    EXPECT_NE(to["node"], c.addresses[0]);
    wl = followRedirect(c.front(), late, to, create);
    EXPECT_EQ(wl->waitFor("joinedRoom")["room"]["name"], "late-room");

    // The room plays on while it drains; the node stays while the room is there.
    wa->send({{"op", "raiseEvent"}, {"code", 7}, {"content", "still here"}});
    EXPECT_EQ(wb->waitFor("event")["content"], "still here");
    EXPECT_EQ(c.nodes[0]->waitExit(300ms), -1);
    wa->send({{"op", "leaveRoom"}});
    wa->waitFor("leftRoom");
    EXPECT_EQ(c.nodes[0]->waitExit(300ms), -1) << "one seat is still taken";
    wb->send({{"op", "leaveRoom"}});
    wb->waitFor("leftRoom");
    // The stop closes the connections still open (theirs) with a going-away close.
    EXPECT_TRUE(wa->closedByServer(5s));
    EXPECT_TRUE(wb->closedByServer(5s));
    const int status = c.nodes[0]->waitExit(5s);
    ASSERT_NE(status, -1) << "exits once its last room has ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(c.nodes[0]->log().find("drained"), std::string::npos);
}

// The example an operator copies is the configuration the tests above run with, and HAProxy
// takes it as it stands.
TEST(ClusterPackaging, TheHaproxyExampleIsTheTestedConfigurationAndHaproxyAcceptsIt) {
    const std::string path = std::string(ZELVO_SOURCE_DIR) + "/packaging/haproxy-cluster.cfg";
    std::ifstream f(path);
    ASSERT_TRUE(f) << path;
    // Its lines without comments, blank lines and the listening address.
    auto settings = [](std::istream& in) {
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto first = line.find_first_not_of(' ');
            if (first == std::string::npos || line[first] == '#' || line.compare(first, 5, "bind ") == 0) continue;
            out.push_back(line);
        }
        return out;
    };
    std::istringstream tested(HaproxyProcess::config(
        80, {{"n1", "10.0.0.11:8080"}, {"n2", "10.0.0.12:8080"}, {"n3", "10.0.0.13:8080"}}));
    EXPECT_EQ(settings(f), settings(tested));
    const std::string haproxy = findProgram("haproxy");
    if (haproxy.empty()) GTEST_SKIP() << "haproxy is not installed";
    EXPECT_EQ(std::system((haproxy + " -c -q -f " + path + " >/dev/null 2>&1").c_str()), 0);
}

// A cluster flag that cannot work stops the start with a reason, before anything listens.
TEST(ClusterFlags, WhatCannotMakeANodeIsRefusedWithStatusTwo) {
    char tmpl[] = "/tmp/zelvo-flags-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string base = std::string("--listen 127.0.0.1:0 --data ") + tmpl;
    const std::string pg = " --postgres postgresql://zelvo@127.0.0.1:1/zelvo";
    struct Case {
        std::string args, why;
    };
    for (const Case& c : {Case{" --cluster nats://127.0.0.1:4222 --node-address 127.0.0.1:8080", "needs --postgres"},
                          Case{pg + " --cluster nats://127.0.0.1:4222", "needs --node-address"},
                          Case{" --node-address 127.0.0.1:8080", "goes with --cluster"},
                          Case{pg + " --cluster http://127.0.0.1:4222 --node-address n1", "nats://"},
                          Case{pg + " --cluster nats://127.0.0.1:4222 --node-address 'n1 backup'", "letters, digits"},
                          Case{pg + " --cluster nats://127.0.0.1:4222 --node-address 'n.>'", "letters, digits"}}) {
        SCOPED_TRACE(c.args);
        ServerRun run = runServerToEnd(base + c.args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.why), std::string::npos) << run.output;
    }
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace zelvo::test
