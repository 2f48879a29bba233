// Real-time rooms and chat over WebSocket against the real server process.
#include <gtest/gtest.h>

#include <map>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

class Realtime : public ::testing::Test {
  protected:
    ServerProcess server;
    std::uint16_t port = server.port();

    static json tableRoom(const std::string& key, int max) {
        return {{"op", "createRoom"},
                {"maxPlayers", max},
                {"lobbyKeys", {"m", "v"}},
                {"props", {{"m", key}, {"bt", "3,1,6;2.25,2.4"}, {"fp", 1}}}};
    }
};

TEST_F(Realtime, LobbyListsRoomsAndRandomJoinFiltersByExpectedProperties) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b"), c = signInDevice(port, "c"),
         d = signInDevice(port, "d");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b), wc = connectRealtime(port, c);
    wb->send({{"op", "joinLobby"}});
    wb->waitFor("joinedLobby");
    EXPECT_TRUE(wb->waitFor("roomList")["full"].get<bool>());

    wa->send(tableRoom("ClassicTwoPlayer100", 2));
    auto created = wa->waitFor("joinedRoom");
    EXPECT_TRUE(created["created"].get<bool>());
    EXPECT_EQ(created["room"]["masterActor"], created["actor"]);
    std::string name = created["room"]["name"];
    auto listed = wb->waitFor("roomList")["rooms"][0];
    EXPECT_EQ(listed["name"], name);
    EXPECT_EQ(listed["props"], json({{"m", "ClassicTwoPlayer100"}}));

    wc->send({{"op", "joinRandomRoom"}, {"expected", {{"m", "ClassicTwoPlayer500"}}}});
    EXPECT_EQ(wc->waitFor("error")["code"], "NoMatchFound");
    wb->send({{"op", "joinRandomRoom"}, {"expected", {{"m", "ClassicTwoPlayer100"}}}});
    auto joined = wb->waitFor("joinedRoom");
    EXPECT_EQ(joined["room"]["props"]["bt"], "3,1,6;2.25,2.4");
    EXPECT_EQ(joined["room"]["players"].size(), 2u);
    EXPECT_EQ(wa->waitFor("playerJoined")["player"]["playerId"], b.playerId);

    // Two of two: full.
    wc->send({{"op", "joinRoom"}, {"name", name}});
    EXPECT_EQ(wc->waitFor("error")["code"], "RoomFull");
    auto wd = connectRealtime(port, d);
    wd->send({{"op", "joinRandomRoom"}, {"expected", {{"m", "ClassicTwoPlayer100"}}}});
    EXPECT_EQ(wd->waitFor("error")["code"], "NoMatchFound");
}

TEST_F(Realtime, ClosedAndInvisibleRoomsAndTheMasterSwitch) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b"), c = signInDevice(port, "c"),
         d = signInDevice(port, "d");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b), wc = connectRealtime(port, c),
         wd = connectRealtime(port, d);
    wa->send({{"op", "createRoom"},
              {"name", "04719263"},
              {"maxPlayers", 4},
              {"props", {{"pc", 500}}},
              {"lobbyKeys", {"pc"}}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "createRoom"}, {"name", "04719263"}});
    EXPECT_EQ(wb->waitFor("error")["code"], "AlreadyExists");
    wb->send({{"op", "joinRoom"}, {"name", "04719263"}});
    EXPECT_EQ(wb->waitFor("joinedRoom")["room"]["props"]["pc"], 500);
    wc->send({{"op", "joinRoom"}, {"name", "04719263"}});
    wc->waitFor("joinedRoom");

    // Invisible: gone from random join and the lobby; closed: no join at all.
    wa->send({{"op", "setRoomProperties"}, {"isVisible", false}});
    wa->waitFor("roomChanged");
    wd->send({{"op", "joinRandomRoom"}, {"expected", {{"pc", 500}}}});
    EXPECT_EQ(wd->waitFor("error")["code"], "NoMatchFound");
    // Only the master seat closes the room.
    wb->send({{"op", "setRoomProperties"}, {"isOpen", false}});
    EXPECT_EQ(wb->waitFor("error")["code"], "Forbidden");
    wa->send({{"op", "setRoomProperties"}, {"isOpen", false}});
    EXPECT_EQ(wc->waitFor("roomChanged")["isVisible"], false);
    EXPECT_EQ(wc->waitFor("roomChanged")["isOpen"], false);
    wd->send({{"op", "joinRoom"}, {"name", "04719263"}});
    EXPECT_EQ(wd->waitFor("error")["code"], "RoomClosed");

    wa->send({{"op", "leaveRoom"}});
    wa->waitFor("leftRoom");
    for (auto* w : {wb.get(), wc.get()}) {
        EXPECT_EQ(w->waitFor("playerLeft")["playerId"], a.playerId);
        EXPECT_EQ(w->waitFor("masterChanged")["actor"], 2);
    }
}

TEST_F(Realtime, EventsKeepEachSendersOrderNeverEchoAndVersionsStayApart) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b"), c = signInDevice(port, "c"),
         v = signInDevice(port, "v");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b), wc = connectRealtime(port, c);
    wa->send({{"op", "createRoom"}, {"name", "room-1"}, {"maxPlayers", 4}});
    wa->waitFor("joinedRoom");
    for (auto* w : {wb.get(), wc.get()}) {
        w->send({{"op", "joinRoom"}, {"name", "room-1"}});
        w->waitFor("joinedRoom");
    }
    const int n = 100;
    for (int i = 0; i < n; ++i) {
        wa->send({{"op", "raiseEvent"},
                  {"code", 51},
                  {"content", std::to_string(i % 4) + ";0;" + std::to_string(i)}});
        if (i % 10 == 0) wb->send({{"op", "raiseEvent"}, {"code", 172}, {"content", i}});
    }
    wa->send({{"op", "raiseEvent"}, {"code", 174}});
    int fromA = 0, fromB = 0;
    while (fromA < n + 1 || fromB < n / 10) {
        auto e = wc->waitFor("event");
        if (e.empty()) break;
        if (e["senderId"] == a.playerId) {
            if (fromA < n)
                EXPECT_EQ(e["content"], std::to_string(fromA % 4) + ";0;" + std::to_string(fromA));
            else
                EXPECT_TRUE(e["content"].is_null());
            EXPECT_EQ(e["sender"], 1);
            ++fromA;
        } else {
            EXPECT_EQ(e["content"], fromB * 10);
            ++fromB;
        }
    }
    EXPECT_EQ(fromA, n + 1);
    EXPECT_EQ(fromB, n / 10);
    // A hears only B, never itself.
    int atA = 0;
    for (auto& m : wa->drain(300ms)) {
        if (m["ev"] != "event") continue;
        EXPECT_EQ(m["senderId"], b.playerId);
        ++atA;
    }
    EXPECT_EQ(atA, n / 10);

    auto other = connectRealtime(port, v, "1.5");
    other->send({{"op", "joinRoom"}, {"name", "room-1"}});
    EXPECT_EQ(other->waitFor("error")["code"], "NotFound");
}

// A sender's property changes go through the rooms' own thread, its plain events need not: every
// member still gets them all in the order the sender sent them.
TEST_F(Realtime, ASendersChangesAndEventsArriveInTheOrderItSentThem) {
    std::vector<Device> d;
    std::vector<std::unique_ptr<Ws>> w;
    for (const char* n : {"a", "b", "c", "d"}) {
        d.push_back(signInDevice(port, n));
        w.push_back(connectRealtime(port, d.back()));
    }
    w[0]->send({{"op", "createRoom"}, {"name", "mixed"}, {"maxPlayers", 4}});
    w[0]->waitFor("joinedRoom");
    for (int k = 1; k < 4; ++k) {
        w[static_cast<std::size_t>(k)]->send({{"op", "joinRoom"}, {"name", "mixed"}});
        w[static_cast<std::size_t>(k)]->waitFor("joinedRoom");
    }
    const int n = 40;
    for (int i = 0; i < n; ++i) {
        w[0]->send({{"op", "raiseEvent"}, {"code", 51}, {"content", "e" + std::to_string(i)}});
        w[0]->send({{"op", "setPlayerProperties"}, {"props", {{"n", i}}}});
        w[0]->send({{"op", "raiseEvent"}, {"code", 52}, {"content", i}});
        if (i % 8 == 0) w[0]->send({{"op", "setRoomProperties"}, {"props", {{"r", i}}}});
    }
    for (int k = 1; k < 4; ++k) {
        std::vector<std::string> seen, want;
        for (int i = 0; i < n; ++i) {
            want.push_back("e" + std::to_string(i));
            want.push_back("p" + std::to_string(i));
            want.push_back("c" + std::to_string(i));
            if (i % 8 == 0) want.push_back("r" + std::to_string(i));
        }
        while (seen.size() < want.size()) {
            auto got = w[static_cast<std::size_t>(k)]->recv();
            if (!got) break;
            const json& m = *got;
            if (m["ev"] == "event" && m["code"] == 51) seen.push_back(m["content"].get<std::string>());
            if (m["ev"] == "event" && m["code"] == 52) seen.push_back("c" + std::to_string(m["content"].get<int>()));
            if (m["ev"] == "playerChanged") seen.push_back("p" + std::to_string(m["props"]["n"].get<int>()));
            if (m["ev"] == "roomChanged") seen.push_back("r" + std::to_string(m["props"]["r"].get<int>()));
        }
        EXPECT_EQ(seen, want) << "member " << k;
    }
}

// A member that left hears nothing of the room until it is back in it, and then hears it again.
TEST_F(Realtime, AMemberThatLeftHearsTheRoomOnlyOnceItIsBack) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b"), c = signInDevice(port, "c");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b), wc = connectRealtime(port, c);
    wa->send({{"op", "createRoom"}, {"name", "door"}, {"maxPlayers", 4}});
    wa->waitFor("joinedRoom");
    for (auto* w : {wb.get(), wc.get()}) {
        w->send({{"op", "joinRoom"}, {"name", "door"}});
        w->waitFor("joinedRoom");
    }
    wa->send({{"op", "raiseEvent"}, {"code", 51}, {"content", "in"}});
    EXPECT_EQ(wb->waitFor("event")["content"], "in");
    EXPECT_EQ(wc->waitFor("event")["content"], "in");
    wb->send({{"op", "leaveRoom"}});
    wb->waitFor("leftRoom");
    for (int i = 0; i < 20; ++i) wa->send({{"op", "raiseEvent"}, {"code", 51}, {"content", "out"}});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(wc->waitFor("event")["content"], "out");  // all relayed
    wb->send({{"op", "joinRoom"}, {"name", "door"}});
    wb->waitFor("joinedRoom");
    wa->send({{"op", "raiseEvent"}, {"code", 51}, {"content", "back"}});
    EXPECT_EQ(wb->waitFor("event")["content"], "back");
    for (auto& m : wb->drain(200ms)) EXPECT_NE(m["ev"], "event") << m.dump();
}

TEST_F(Realtime, ADroppedPlayerKeepsTheSeatAndTakesItBack) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b);
    wa->send({{"op", "createRoom"}, {"name", "r"}, {"maxPlayers", 2}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "joinRoom"}, {"name", "r"}});
    int actor = wb->waitFor("joinedRoom")["actor"];
    wb.reset();  // the socket just goes away
    for (auto& m : wa->drain(300ms)) EXPECT_NE(m["ev"], "playerLeft");
    auto back = connectRealtime(port, b);
    back->send({{"op", "joinRoom"}, {"name", "r"}});
    auto j = back->waitFor("joinedRoom");
    EXPECT_TRUE(j["rejoined"].get<bool>());
    EXPECT_EQ(j["actor"], actor);
    wa->send({{"op", "raiseEvent"}, {"code", 50}, {"content", "6;0"}});
    EXPECT_EQ(back->waitFor("event")["content"], "6;0");
}

// What a device sent just before its connection dropped may never have arrived: taking the seat
// back, it hears the last of its own numbered events the server got, and a copy of one the server
// already had is dropped, so what it sends again reaches the others once.
TEST_F(Realtime, ARejoinedSeatSendsAgainOnlyWhatTheServerDidNotGet) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b");
    auto wa = connectRealtime(port, a), wb = connectRealtime(port, b);
    wa->send({{"op", "createRoom"}, {"name", "r"}, {"maxPlayers", 2}});
    wa->waitFor("joinedRoom");
    wb->send({{"op", "joinRoom"}, {"name", "r"}});
    wb->waitFor("joinedRoom");
    // Both readers: the usual text shape, and the same event with its keys in another order.
    wb->sendText(R"({"op":"raiseEvent","code":51,"content":"one","n":1})");
    wb->sendText(R"({"n":2,"content":"two","code":51,"op":"raiseEvent"})");
    EXPECT_EQ(wa->waitFor("event")["content"], "one");
    EXPECT_EQ(wa->waitFor("event")["content"], "two");
    wb.reset();
    auto back = connectRealtime(port, b);
    back->send({{"op", "joinRoom"}, {"name", "r"}});
    auto j = back->waitFor("joinedRoom");
    EXPECT_TRUE(j["rejoined"].get<bool>());
    EXPECT_EQ(j["lastEvent"], 2);
    for (auto [n, text] : {std::pair{2, "two"}, {3, "three"}, {3, "three"}, {4, "four"}})
        back->send({{"op", "raiseEvent"}, {"code", 51}, {"content", text}, {"n", n}});
    EXPECT_EQ(wa->waitFor("event")["content"], "three");
    EXPECT_EQ(wa->waitFor("event")["content"], "four");
    for (auto& m : wa->drain(200ms)) EXPECT_NE(m["ev"], "event") << m.dump();
    // A number that is no number is refused plainly.
    back->send({{"op", "raiseEvent"}, {"code", 51}, {"n", 0}});
    EXPECT_EQ(back->waitFor("error")["op"], "raiseEvent");
}

// One account over made-up game versions holds a few connections; the next is turned away and
// closed, and its close leaves the others as they were.
TEST_F(Realtime, AnAccountHoldsAFewConnectionsOverAllGameVersions) {
    auto a = signInDevice(port, "a");
    std::vector<std::unique_ptr<Ws>> held;
    for (int v = 0; v < 4; ++v) held.push_back(connectRealtime(port, a, "9." + std::to_string(v)));
    auto refused = connectRealtime(port, a, "9.4");
    EXPECT_EQ(refused->waitFor("error")["code"], "LimitExceeded");
    EXPECT_TRUE(refused->closedByServer());
    for (auto& w : held) {
        w->send({{"op", "createRoom"}, {"name", "mine"}});
        EXPECT_TRUE(w->waitFor("joinedRoom")["created"].get<bool>());
    }
}

// Twenty members joining and leaving one room in a loop: the lobby gets a few updates, not one
// per change, and the last shows the room as it ended (the server's timer sends it).
TEST_F(Realtime, LobbyUpdatesUnderChurnAreFewAndEndOnTheLatestState) {
    auto w = signInDevice(port, "w"), o = signInDevice(port, "o");
    auto ww = connectRealtime(port, w), wo = connectRealtime(port, o);
    ww->send({{"op", "joinLobby"}});
    ww->waitFor("roomList");
    wo->send({{"op", "createRoom"}, {"name", "busy"}, {"maxPlayers", 16}});
    wo->waitFor("joinedRoom");
    std::vector<std::unique_ptr<Ws>> churn;
    for (int i = 0; i < 20; ++i)
        churn.push_back(connectRealtime(port, signInDevice(port, "c" + std::to_string(i))));
    const int rounds = 20;
    for (int r = 0; r < rounds; ++r)
        for (auto& c : churn) {
            c->send({{"op", "joinRoom"}, {"name", "busy"}});
            c->send({{"op", "leaveRoom"}});
        }
    // Sixteen seats for twenty: some joins find the room full and their leave is refused, so
    // count answers of any kind.
    for (auto& c : churn) {
        int answers = 0;
        while (answers < 2 * rounds) {
            auto m = c->recv();
            ASSERT_TRUE(m) << "an answer is missing";
            std::string ev = m->value("ev", "");
            answers += ev == "joinedRoom" || ev == "leftRoom" || ev == "error";
        }
    }
    // The changes have all happened; the held-back update follows within one timer round.
    int updates = 0;
    json last;
    for (auto& m : ww->drain(800ms))
        if (m["ev"] == "roomList") {
            ++updates;
            last = m;
        }
    EXPECT_LT(updates, rounds * 20 * 2 / 10);
    ASSERT_FALSE(last.is_null());
    ASSERT_EQ(last["rooms"].size(), 1u);
    EXPECT_EQ(last["rooms"][0]["playerCount"], 1);
}

TEST_F(Realtime, ChatPrivateMessagesAndStatusReports) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b");
    auto ca = connectChat(port, a);
    ca->send({{"op", "subscribe"}, {"channels", {"invitationsChannel"}}});
    ca->waitFor("subscribed");
    ca->send({{"op", "addFriends"}, {"users", {b.playerId}}});
    auto off = ca->waitFor("status");
    EXPECT_EQ(off["user"], b.playerId);
    EXPECT_EQ(off["status"], 0);

    auto cb = connectChat(port, b);
    EXPECT_EQ(ca->waitFor("status")["status"], 2);
    cb->send(
        {{"op", "sendPrivate"}, {"to", a.playerId}, {"message", "INVITE_TO_PLAY_PRIVATE;Bo;500;04719263"}});
    auto pm = ca->waitFor("private");
    EXPECT_EQ(pm["sender"], b.playerId);
    EXPECT_EQ(pm["message"], "INVITE_TO_PLAY_PRIVATE;Bo;500;04719263");
    EXPECT_EQ(cb->waitFor("private")["sender"], b.playerId);  // the sender's own copy
    cb->send({{"op", "setStatus"}, {"status", 3}});
    EXPECT_EQ(ca->waitFor("status")["status"], 3);
    cb.reset();
    EXPECT_EQ(ca->waitFor("status")["status"], 0);
}

// With several socket threads a room's members are served by one of them: whoever joins moves
// to it, and one who leaves for another room moves again. Events raised all the while by the
// members already seated reach every member in the order they were sent, with no gap from the
// first one it hears from a sender, and none lost once everyone is seated.
class RoomThreads : public ::testing::Test {
  protected:
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "net": {"messagesPerSecond": 100000, "messageBurst": 100000, "ioThreads": 4}})"}};
    std::uint16_t port = server.port();
};

TEST_F(RoomThreads, MembersMovingToTheirRoomsThreadLoseAndReorderNothing) {
    constexpr std::size_t kRooms = 3, kSeats = 4;
    std::vector<Device> d;
    std::vector<std::unique_ptr<Ws>> w;
    for (std::size_t i = 0; i < kRooms * kSeats + 1; ++i) {
        d.push_back(signInDevice(port, "t" + std::to_string(i)));
        w.push_back(connectRealtime(port, d.back()));
    }
    const std::size_t roamer = kRooms * kSeats;
    std::vector<int> sent(w.size(), 0);
    std::vector<std::vector<std::size_t>> seated(kRooms);
    auto raiseInRoom = [&](std::size_t room, int times) {
        for (int t = 0; t < times; ++t)
            for (std::size_t k : seated[room])
                w[k]->send({{"op", "raiseEvent"}, {"code", 51}, {"content", std::to_string(sent[k]++)}});
    };
    // Per receiver: what it heard, checked as it comes in (each sender's next number, once heard).
    std::vector<std::map<std::string, int>> next(w.size());
    auto hear = [&](std::size_t k, const json& m) {
        if (m["ev"] != "event" || m["code"] != 51) return;
        const std::string from = m["senderId"];
        EXPECT_NE(from, d[k].playerId) << "an echo";
        const int n = std::stoi(m["content"].get<std::string>());
        auto [it, first] = next[k].try_emplace(from, n);
        EXPECT_EQ(n, it->second) << "member " << k << " from " << from
                                 << (first ? "" : ": a gap or a reordering");
        it->second = n + 1;
    };
    auto until = [&](std::size_t k, const std::string& ev) {
        for (;;) {
            auto m = w[k]->recv();
            if (!m) {
                ADD_FAILURE() << "member " << k << " waited in vain for " << ev;
                return;
            }
            if ((*m)["ev"] == ev) return;
            hear(k, *m);
        }
    };
    auto join = [&](std::size_t k, std::size_t room) {
        raiseInRoom(room, 3);
        w[k]->send({{"op", "joinRoom"}, {"name", "threads-" + std::to_string(room)}});
        raiseInRoom(room, 3);
        until(k, "joinedRoom");
        seated[room].push_back(k);
    };
    for (std::size_t r = 0; r < kRooms; ++r) {
        const std::size_t k = r * kSeats;
        w[k]->send(
            {{"op", "createRoom"}, {"name", "threads-" + std::to_string(r)}, {"maxPlayers", kSeats + 1}});
        until(k, "joinedRoom");
        seated[r].push_back(k);
    }
    for (std::size_t s = 1; s < kSeats; ++s)
        for (std::size_t r = 0; r < kRooms; ++r) join(r * kSeats + s, r);
    // The roamer moves into room 0, then on to room 1, while both rooms go on raising.
    join(roamer, 0);
    raiseInRoom(0, 5);
    w[roamer]->send({{"op", "leaveRoom"}});
    until(roamer, "leftRoom");
    std::erase(seated[0], roamer);
    next[roamer].clear();
    join(roamer, 1);
    for (std::size_t r = 0; r < kRooms; ++r) raiseInRoom(r, 20);
    // Each member's last word: once a member has it from everyone in its room, it has heard all.
    for (std::size_t r = 0; r < kRooms; ++r)
        for (std::size_t k : seated[r])
            w[k]->send({{"op", "raiseEvent"}, {"code", 52}, {"content", sent[k]}});
    for (std::size_t r = 0; r < kRooms; ++r)
        for (std::size_t k : seated[r]) {
            std::size_t ends = 0;
            while (ends + 1 < seated[r].size()) {
                auto m = w[k]->recv();
                if (!m) break;
                if ((*m)["ev"] == "event" && (*m)["code"] == 52) {
                    ++ends;
                    EXPECT_EQ(next[k][(*m)["senderId"].get<std::string>()], (*m)["content"].get<int>())
                        << "member " << k << " missed the last events of " << (*m)["senderId"];
                    continue;
                }
                hear(k, *m);
            }
            EXPECT_EQ(ends + 1, seated[r].size()) << "member " << k;
        }
    auto metrics = httpRequest(port, "GET", "/metrics", "").raw;
    auto at = metrics.find("\nzelvo_ws_moved_total ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(metrics.substr(at + 22)), 0) << "no member moved to its room's thread";
}

}  // namespace
}  // namespace zelvo::test
