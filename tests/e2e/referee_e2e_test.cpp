// A refereed match against the real server process: the server's throws, refusals that reach only
// their sender, and a turn the server ends for a seat that does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

constexpr int kThrowRequest = 180;

struct Table {
    Device first, second;  // seat 0 and seat 1
    std::unique_ptr<Ws> w0, w1;
};

// Two devices at a refereed two-seat table, seat 0 to play.
Table openTable(std::uint16_t port) {
    Table t;
    Device a = signInDevice(port, "referee-a"), b = signInDevice(port, "referee-b");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b);
    wa->send({{"op", "createRoom"},
              {"name", "table"},
              {"maxPlayers", 2},
              {"props", {{"m", "ClassicTwoPlayer500"}}}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "joinRoom"}, {"name", "table"}});
    wb->waitFor("joinedRoom");
    wa->send({{"op", "setRoomProperties"},
              {"props", {{"rs", a.playerId + ";" + b.playerId}, {"fp", 0}, {"rf", true}}}});
    wa->send({{"op", "raiseEvent"}, {"code", 174}});
    wb->waitFor("event");  // the start
    wa->drain(100ms);
    wb->drain(100ms);
    const bool aFirst = a.playerId < b.playerId;
    t.first = aFirst ? a : b;
    t.second = aFirst ? b : a;
    t.w0 = std::move(aFirst ? wa : wb);
    t.w1 = std::move(aFirst ? wb : wa);
    return t;
}

std::vector<json> eventsIn(const std::vector<json>& messages) {
    std::vector<json> out;
    for (const auto& m : messages)
        if (m["ev"] == "event") out.push_back(m);
    return out;
}

TEST(RefereeE2e, RefusedThrowsMovesAndEndsOfTurnReachOnlyTheirSender) {
    ServerProcess server;
    Table t = openTable(server.port());
    auto raise = [](Ws& w, int code, const json& content) {
        w.send({{"op", "raiseEvent"}, {"code", code}, {"content", content}});
    };

    raise(*t.w1, 50, "12;1");  // its own throw
    EXPECT_EQ(t.w1->waitFor("error")["code"], "Forbidden");
    raise(*t.w1, kThrowRequest, 1);  // out of turn
    EXPECT_EQ(t.w1->waitFor("error")["code"], "Forbidden");
    raise(*t.w1, 51, "0;1;10");  // a move out of turn
    EXPECT_EQ(t.w1->waitFor("error")["code"], "Forbidden");

    raise(*t.w0, kThrowRequest, 0);
    const json throw0 = t.w0->waitFor("event");
    ASSERT_EQ(throw0["code"], 50) << "the thrower gets its own throw";
    EXPECT_EQ(throw0["senderId"], t.first.playerId);
    const std::string content = throw0["content"];
    const int steps = std::stoi(content.substr(0, content.find(';')));
    EXPECT_EQ(content, std::to_string(steps) + ";0");

    // No throw lets pawn 0 move 2 from the start area, and none is 2 and 10 at once.
    raise(*t.w0, 51, "0;0;2");
    EXPECT_EQ(t.w0->waitFor("error")["code"], "Forbidden");
    const bool enters = steps == 10 || steps == 25;
    if (enters) raise(*t.w0, 51, "0;0;" + std::to_string(steps));
    raise(*t.w0, 172, 0);
    raise(*t.w0, 172, 0);  // a second end of turn
    EXPECT_EQ(t.w0->waitFor("error")["code"], "Forbidden");

    // The other device saw the throw, the one allowed move and one end of turn: nothing refused.
    const auto seen = eventsIn(t.w1->drain(400ms));
    ASSERT_EQ(seen.size(), enters ? 3u : 2u);
    EXPECT_EQ(seen[0]["code"], 50);
    EXPECT_EQ(seen[0]["content"], content);
    if (enters) {
        EXPECT_EQ(seen[1]["code"], 51);
        EXPECT_EQ(seen[1]["content"], "0;0;" + std::to_string(steps));
    }
    EXPECT_EQ(seen.back()["code"], 172);
    EXPECT_EQ(seen.back()["content"], 0);
    EXPECT_TRUE(eventsIn(t.w0->drain(200ms)).empty()) << "nothing of seat 1's refused acts reached seat 0";
}

// A device that numbers its room events, as the game does: dropped just after its throw and back
// again, it hears the last number the server took, and what it sends again is taken only where it
// is new, so the throw is not drawn twice and the rest of the turn reaches the other seat once.
TEST(RefereeE2e, ANumberedStepSentAgainAfterADropIsTakenOnce) {
    ServerProcess server;
    Table t = openTable(server.port());
    auto raise = [](Ws& w, int code, const json& content, int n) {
        w.send({{"op", "raiseEvent"}, {"code", code}, {"content", content}, {"n", n}});
    };
    raise(*t.w0, kThrowRequest, 0, 1);
    const json thrown = t.w1->waitFor("event");
    ASSERT_EQ(thrown["code"], 50);
    const std::string content = thrown["content"];
    const int steps = std::stoi(content.substr(0, content.find(';')));
    t.w0->waitFor("event");
    t.w0.reset();  // the socket just goes away

    t.w0 = connectRealtime(server.port(), t.first);
    t.w0->send({{"op", "joinRoom"}, {"name", "table"}});
    const json joined = t.w0->waitFor("joinedRoom");
    EXPECT_TRUE(joined["rejoined"].get<bool>());
    EXPECT_EQ(joined["lastEvent"], 1);
    // The device sends again what it kept from the number on: the throw request is a copy.
    const bool enters = steps == 10 || steps == 25;
    raise(*t.w0, kThrowRequest, 0, 1);
    int n = 2;
    if (enters) raise(*t.w0, 51, "0;0;" + std::to_string(steps), n++);
    raise(*t.w0, 172, 0, n);
    raise(*t.w0, 172, 0, n);  // and a copy of the end of turn
    const auto seen = eventsIn(t.w1->drain(400ms));
    ASSERT_EQ(seen.size(), enters ? 2u : 1u);
    if (enters) {
        EXPECT_EQ(seen[0]["content"], "0;0;" + std::to_string(steps));
    }
    EXPECT_EQ(seen.back()["code"], 172);
    for (const auto& m : t.w0->drain(200ms)) {
        EXPECT_NE(m["ev"], "error") << m.dump();
        if (m["ev"] == "event") {
            EXPECT_NE(m["code"], 50) << "no second throw: " << m.dump();
        }
    }
    // Seat 1's turn goes on as usual.
    raise(*t.w1, kThrowRequest, 1, 1);
    EXPECT_EQ(t.w0->waitFor("event")["code"], 50);
}

TEST(RefereeE2e, ASeatThatDoesNothingHasItsTurnEndedAndTheMatchStillEnds) {
    ServerProcess::Options o;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                       "realtime": {"turnTimeMs": 1000, "turnGraceMs": 0}})";
    ServerProcess server(o);
    Table t = openTable(server.port());
    // Nobody acts: the server ends seat 0's turn, then seat 1's, in nobody's name.
    for (int seat : {0, 1}) {
        for (Ws* w : {t.w0.get(), t.w1.get()}) {
            const json e = w->waitFor("event", 5000ms);
            EXPECT_EQ(e["code"], 172);
            EXPECT_EQ(e["content"], seat);
            EXPECT_EQ(e["sender"], 0);
        }
    }
    // Seat 0 plays its turn now; then seat 1 leaves and the match is over.
    t.w0->send({{"op", "raiseEvent"}, {"code", kThrowRequest}, {"content", 0}});
    EXPECT_EQ(t.w1->waitFor("event")["code"], 50);
    t.w1->send({{"op", "leaveRoom"}});
    t.w0->waitFor("playerLeft");
    t.w0->send({{"op", "raiseEvent"}, {"code", kThrowRequest}, {"content", 0}});
    const json refused = t.w0->waitFor("error");
    EXPECT_EQ(refused["code"], "Forbidden");
    EXPECT_NE(refused["message"].get<std::string>().find("over"), std::string::npos) << refused.dump();
    // The room's match record: the roster, the ends of turn the server made, its throw, the places.
    // Records are written off the room's thread, so the end may take a moment to land.
    std::vector<json> lines;
    for (int i = 0; i < 50; ++i) {
        lines.clear();
        std::istringstream in(server.runTool("--match table"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(json::parse(line));
        if (!lines.empty() && lines[0].value("places", json::array()).size() == 2) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["roster"], json({t.first.playerId, t.second.playerId}));
    EXPECT_EQ(lines[0]["places"], json({t.first.playerId, t.second.playerId})) << "the seat that left is last";
    std::vector<std::string> kinds;
    for (std::size_t i = 1; i < lines.size(); ++i) kinds.push_back(lines[i]["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"endTurn", "endTurn", "throw"}));
}

// Four devices at a refereed four-seat table (seat i is ws[i]), connected one after another so
// that with several socket threads the seats land on different ones; seat 0 to play.
std::vector<std::unique_ptr<Ws>> openFourSeats(std::uint16_t port) {
    std::vector<Device> devices;
    for (int i = 0; i < 4; ++i) devices.push_back(signInDevice(port, "order-" + std::to_string(i)));
    std::sort(devices.begin(), devices.end(), [](auto& a, auto& b) { return a.playerId < b.playerId; });
    std::vector<std::unique_ptr<Ws>> ws;
    for (const auto& d : devices) ws.push_back(connectRealtime(port, d));
    ws[0]->send({{"op", "createRoom"}, {"name", "four"}, {"maxPlayers", 4}});
    ws[0]->waitFor("joinedRoom");
    for (std::size_t i = 1; i < ws.size(); ++i) {
        ws[i]->send({{"op", "joinRoom"}, {"name", "four"}});
        ws[i]->waitFor("joinedRoom");
    }
    std::string roster;
    for (const auto& d : devices) roster += (roster.empty() ? "" : ";") + d.playerId;
    ws[0]->send({{"op", "setRoomProperties"}, {"props", {{"rs", roster}, {"fp", 0}, {"rf", true}}}});
    for (auto& w : ws) w->waitFor("roomChanged");
    ws[0]->send({{"op", "raiseEvent"}, {"code", 174}});
    for (std::size_t i = 1; i < ws.size(); ++i) ws[i]->waitFor("event");
    return ws;
}

// Four seats spread over three socket threads, each asking to throw again and again: the throws
// the thrower's thread decides and the ends of turn the server's timer decides reach every seat,
// none lost or doubled, in one and the same order.
TEST(RefereeE2e, EverySeatHearsTheSameMatchInTheSameOrderWhicheverThreadDecided) {
    ServerProcess::Options o;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 3},
                       "realtime": {"turnTimeMs": 1000, "turnGraceMs": 0}})";
    ServerProcess server(o);
    auto ws = openFourSeats(server.port());

    std::vector<std::vector<json>> seen(ws.size());
    for (int round = 0; round < 16; ++round) {
        // Only the seat whose turn it is has its throw drawn; the others are refused, each alone.
        for (std::size_t i = 0; i < ws.size(); ++i)
            ws[i]->send({{"op", "raiseEvent"}, {"code", kThrowRequest}, {"content", static_cast<int>(i)}});
        seen[0].push_back(ws[0]->waitFor("event", 5000ms));
    }
    for (std::size_t i = 0; i < ws.size(); ++i)
        for (auto& m : eventsIn(ws[i]->drain(300ms))) seen[i].push_back(std::move(m));

    std::size_t common = seen[0].size();
    for (const auto& s : seen) common = std::min(common, s.size());
    ASSERT_GE(common, 16u);
    std::set<int> throwers;
    for (std::size_t k = 0; k < common; ++k) {
        const json& e = seen[0][k];
        ASSERT_TRUE(e["code"] == 50 || e["code"] == 172) << e.dump();
        if (e["code"] == 50) throwers.insert(e["sender"].get<int>());
        for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i][k], e) << "seat " << i << ", event " << k;
    }
    EXPECT_EQ(throwers.size(), 4u) << "every seat threw";
}

// A seat that answers its own throw through the server (here with its player properties) never
// has the answer reach a seat on another socket thread before the throw does.
TEST(RefereeE2e, WhatASeatSendsOnSeeingItsThrowReachesTheOthersAfterTheThrow) {
    ServerProcess::Options o;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 3}})";
    ServerProcess server(o);
    auto ws = openFourSeats(server.port());
    ws[0]->send({{"op", "raiseEvent"}, {"code", kThrowRequest}, {"content", 0}});
    const json thrown = ws[0]->waitFor("event");
    ASSERT_EQ(thrown["code"], 50);
    ws[0]->send({{"op", "setPlayerProperties"}, {"props", {{"seen", thrown["content"]}}}});
    for (std::size_t i = 1; i < ws.size(); ++i) {
        SCOPED_TRACE(i);
        ws[i]->waitFor("playerChanged");
        const auto before = eventsIn(ws[i]->skipped());
        ASSERT_FALSE(before.empty()) << "the throw came after what its thrower did on seeing it";
        EXPECT_EQ(before.back(), thrown);
    }
}

// A stop by SIGTERM comes straight after a step reached the table: the record still has it,
// written before the server exited, though the record writer was still gathering.
TEST(RefereeE2e, AStepSeenJustBeforeAStopIsInTheMatchRecord) {
    ServerProcess::Options o;
    // Steps gather far longer than the test runs: only the stop itself can write this one.
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "store": {"matchGatherMs": 10000}})";
    ServerProcess server(o);
    Table t = openTable(server.port());
    t.w0->send({{"op", "raiseEvent"}, {"code", kThrowRequest}, {"content", 0}});
    EXPECT_EQ(t.w1->waitFor("event")["code"], 50);
    server.stop();
    std::vector<std::string> kinds;
    std::istringstream in(server.runTool("--match table"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) kinds.push_back(json::parse(line).value("kind", "(match)"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"(match)", "throw"}));
}

}  // namespace
}  // namespace zelvo::test
