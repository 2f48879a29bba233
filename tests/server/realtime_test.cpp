// Rooms in-process: lobby listing, random join, room flags, master seat, events, versions, grace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include "server/core/realtime.hpp"

namespace zelvo::server {
namespace {

struct Peer final : RealtimePeer {
    std::vector<RealtimeMessage> got;
    bool kicked = false;
    void deliver(const RealtimeMessage& m) override { got.push_back(m); }
    void kick(const Error&) override { kicked = true; }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (auto& m : got)
            if (auto* p = std::get_if<T>(&m)) out.push_back(*p);
        return out;
    }
    template <class T>
    T last() const {
        auto v = all<T>();
        EXPECT_FALSE(v.empty()) << "no message of the asked kind";
        return v.empty() ? T{} : v.back();
    }
};

struct Client {
    Peer peer;
    ConnId id = 0;
};

class Rooms : public ::testing::Test {
  protected:
    ManualClock clock;
    RealtimeHub hub{clock, RealtimeConfig{}};
    std::vector<std::unique_ptr<Client>> clients;

    Client& connect(const std::string& player, const std::string& version = "1.4") {
        clients.push_back(std::make_unique<Client>());
        Client& c = *clients.back();
        c.id = hub.connect(c.peer, player, "rt-app", version);
        return c;
    }
    static CreateRoomOptions table(const std::string& key, int max) {
        CreateRoomOptions o;
        o.maxPlayers = max;
        o.props = {{"m", key}, {"bt", "1,2;2.1,2.2"}, {"fp", 1}};
        o.lobbyKeys = {"m", "v"};
        return o;
    }
};

TEST_F(Rooms, LobbyListsVisibleRoomsWithLobbyKeysOnlyAndFollowsChanges) {
    Client& watcher = connect("W");
    hub.joinLobby(watcher.id);
    EXPECT_TRUE(watcher.peer.last<rt::RoomList>().full);

    Client& a = connect("A");
    hub.createRoom(a.id, table("ClassicTwoPlayer100", 2));
    auto update = watcher.peer.last<rt::RoomList>();
    ASSERT_EQ(update.rooms.size(), 1u);
    EXPECT_EQ(update.rooms[0].playerCount, 1);
    EXPECT_EQ(update.rooms[0].props,
              (Properties{{"m", "ClassicTwoPlayer100"}}));  // "bt" and "fp" are not listed
    std::string name = update.rooms[0].name;
    EXPECT_FALSE(name.empty());

    Client& late = connect("L");
    hub.joinLobby(late.id);
    auto full = late.peer.last<rt::RoomList>();
    ASSERT_EQ(full.rooms.size(), 1u);
    EXPECT_EQ(full.rooms[0].name, name);

    hub.setRoomProperties(a.id, {}, false, false);
    clock.advance(1000);
    hub.expire();
    auto gone = watcher.peer.last<rt::RoomList>();
    EXPECT_TRUE(gone.rooms.at(0).removed);
    hub.leaveRoom(a.id);
    EXPECT_EQ(a.peer.all<rt::LeftRoom>().size(), 1u);
}

TEST_F(Rooms, RandomJoinMatchesExpectedPropertiesAndSkipsFullClosedAndInvisibleRooms) {
    Client& owner = connect("A");
    hub.createRoom(owner.id, table("ClassicTwoPlayer100", 2));
    // Same mode and table, other fee: never meets.
    Client& other = connect("B");
    hub.joinRandomRoom(other.id, {{"m", "ClassicTwoPlayer500"}}, 0);
    EXPECT_EQ(other.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
    hub.joinRandomRoom(other.id, {{"m", "ClassicTwoPlayer100"}}, 4);
    EXPECT_EQ(other.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);

    hub.joinRandomRoom(other.id, {{"m", "ClassicTwoPlayer100"}}, 0);
    auto joined = other.peer.last<rt::JoinedRoom>();
    EXPECT_EQ(joined.actor, 2);
    EXPECT_EQ(joined.room.props.at("bt"), "1,2;2.1,2.2");
    EXPECT_EQ(joined.room.players.size(), 2u);
    EXPECT_EQ(owner.peer.last<rt::PlayerJoined>().player.playerId, "B");

    // Full.
    Client& third = connect("C");
    hub.joinRandomRoom(third.id, {{"m", "ClassicTwoPlayer100"}}, 0);
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
    hub.joinRoom(third.id, joined.room.name);
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::RoomFull);

    // Closed, and invisible-but-open rooms are skipped by random join; join by name finds the latter.
    Client& d = connect("D");
    hub.createRoom(d.id, table("QuickFourPlayer50", 4));
    std::string quick = d.peer.last<rt::JoinedRoom>().room.name;
    hub.setRoomProperties(d.id, {}, std::nullopt, false);
    hub.joinRandomRoom(third.id, {{"m", "QuickFourPlayer50"}}, 0);
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
    hub.joinRoom(third.id, quick);
    EXPECT_EQ(third.peer.last<rt::JoinedRoom>().room.name, quick);
    hub.setRoomProperties(d.id, {}, false, true);
    Client& e = connect("E");
    hub.joinRoom(e.id, quick);
    EXPECT_EQ(e.peer.last<rt::OpFailed>().error.code, ErrorCode::RoomClosed);
}

TEST_F(Rooms, NamedRoomsClashAndMissingRoomsFail) {
    Client& a = connect("A");
    CreateRoomOptions o;
    o.name = "04719263";
    o.maxPlayers = 4;
    o.props = {{"pc", 500}};
    o.lobbyKeys = {"pc"};
    hub.createRoom(a.id, o);
    EXPECT_TRUE(a.peer.last<rt::JoinedRoom>().created);
    Client& b = connect("B");
    hub.createRoom(b.id, o);
    EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::AlreadyExists);
    hub.joinRoom(b.id, "99999999");
    EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::NotFound);
    hub.joinRoom(b.id, "04719263");
    EXPECT_EQ(b.peer.last<rt::JoinedRoom>().room.props.at("pc"), 500);

    struct Case {
        CreateRoomOptions o;
        ErrorCode code;
    };
    CreateRoomOptions tooMany, badValue, longName;
    tooMany.maxPlayers = 17;
    badValue.props = {{"x", nlohmann::json::array({1})}};
    longName.name = std::string(65, 'n');
    Client& c = connect("C");
    for (const auto& k : {Case{tooMany, ErrorCode::InvalidInput}, Case{badValue, ErrorCode::InvalidInput},
                          Case{longName, ErrorCode::InvalidInput}}) {
        hub.createRoom(c.id, k.o);
        EXPECT_EQ(c.peer.last<rt::OpFailed>().error.code, k.code);
    }
}

TEST_F(Rooms, MasterPassesToTheLowestRemainingActorWhenTheMasterLeaves) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 4));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    EXPECT_EQ(a.peer.last<rt::JoinedRoom>().room.masterActor, 1);
    Client& b = connect("B");
    Client& c = connect("C");
    hub.joinRoom(b.id, name);
    hub.joinRoom(c.id, name);
    hub.leaveRoom(a.id);
    for (Client* x : {&b, &c}) {
        EXPECT_EQ(x->peer.last<rt::PlayerLeft>().playerId, "A");
        EXPECT_EQ(x->peer.last<rt::MasterChanged>().actor, 2);
    }
    hub.leaveRoom(c.id);  // not the master: no switch
    EXPECT_EQ(b.peer.all<rt::MasterChanged>().size(), 1u);
}

TEST_F(Rooms, EventsReachEveryOtherMemberInSendOrderNeverTheSenderNorLateJoiners) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 4));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    Client& c = connect("C");
    hub.joinRoom(b.id, name);
    hub.joinRoom(c.id, name);
    hub.raiseEvent(a.id, 50, std::string("25;0"));
    hub.raiseEvent(b.id, 172, std::int32_t{1});
    hub.raiseEvent(a.id, 50, std::string("1;0"));
    hub.raiseEvent(a.id, 174, std::monostate{});

    EXPECT_TRUE(a.peer.all<rt::Event>().size() == 1u);  // only B's
    auto atC = c.peer.all<rt::Event>();
    ASSERT_EQ(atC.size(), 4u);
    EXPECT_EQ(atC[0].content, EventContent(std::string("25;0")));
    EXPECT_EQ(atC[0].senderId, "A");
    EXPECT_EQ(atC[0].sender, 1);
    EXPECT_EQ(atC[1].content, EventContent(std::int32_t{1}));
    EXPECT_EQ(atC[2].content, EventContent(std::string("1;0")));
    EXPECT_EQ(atC[3].code, 174);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(atC[3].content));
    EXPECT_EQ(b.peer.all<rt::Event>().size(), 3u);

    Client& d = connect("D");
    hub.joinRoom(d.id, name);
    EXPECT_TRUE(d.peer.all<rt::Event>().empty());
    Client& lobbyOnly = connect("E");
    hub.raiseEvent(lobbyOnly.id, 1, std::monostate{});
    EXPECT_EQ(lobbyOnly.peer.last<rt::OpFailed>().error.code, ErrorCode::NotInRoom);
    EXPECT_EQ(hub.stats().deliveries, 4u * 2u);
}

// B blocks A: A's phrases, emoji and friend requests stop reaching B, the match's own events do
// not, C still hears everything, and B's set goes with B's last connection.
TEST_F(Rooms, ABlockedSendersChatEventsSkipTheBlockerButMatchEventsStillArrive) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 4));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    Client& c = connect("C");
    hub.joinRoom(b.id, name);
    hub.joinRoom(c.id, name);
    auto codesAt = [](const Client& x) {
        std::vector<int> out;
        for (auto& e : x.peer.all<rt::Event>()) out.push_back(e.code);
        return out;
    };
    auto sendAll = [&] {
        hub.raiseEvent(a.id, 175, std::string("Hello;A"));
        hub.raiseEvent(a.id, 176, std::string("3;A"));
        hub.raiseEvent(a.id, 177, std::string("A;Ana;B"));
        hub.raiseEvent(a.id, 50, std::string("6;0"));
    };
    sendAll();
    EXPECT_EQ(codesAt(b), (std::vector<int>{175, 176, 177, 50})) << "before the block everything arrives";

    hub.setBlocks("B", {"A"}, 2);
    hub.setBlocks("B", {}, 1);  // read before the block: must not lift it
    sendAll();
    EXPECT_EQ(codesAt(b), (std::vector<int>{175, 176, 177, 50, 50}));
    EXPECT_EQ(codesAt(c), (std::vector<int>{175, 176, 177, 50, 175, 176, 177, 50}));
    hub.raiseEvent(b.id, 175, std::string("Hi;B"));
    EXPECT_EQ(codesAt(a), (std::vector<int>{175})) << "the blocker still talks to the blocked";

    // A set ends with the player's last connection; a change that reaches the hub before the
    // connection does is not undone by the older set the connection brings.
    hub.disconnect(b.id, false);
    Client& b2 = connect("B");
    hub.joinRoom(b2.id, name);
    hub.raiseEvent(a.id, 175, std::string("Back;A"));
    EXPECT_EQ(codesAt(b2), (std::vector<int>{175})) << "a new connection starts from the set it is given";
    hub.disconnect(b2.id, false);
    hub.setBlocks("B", {"A"}, 5);  // read after the connection's own read, arriving first
    Client& b3 = connect("B");
    hub.setBlocks("B", {}, 4);
    hub.joinRoom(b3.id, name);
    hub.raiseEvent(a.id, 175, std::string("Again;A"));
    hub.raiseEvent(a.id, 50, std::string("1;0"));
    EXPECT_EQ(codesAt(b3), (std::vector<int>{50}));
}

TEST_F(Rooms, DifferentGameVersionsNeverMeet) {
    Client& a = connect("A", "1.4");
    hub.createRoom(a.id, table("k", 2));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B", "1.5");
    hub.joinRoom(b.id, name);
    EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::NotFound);
    hub.joinRandomRoom(b.id, {{"m", "k"}}, 0);
    EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
    hub.joinLobby(b.id);
    EXPECT_TRUE(b.peer.last<rt::RoomList>().rooms.empty());
}

TEST_F(Rooms, DroppedSeatIsKeptForTheGraceTimeAndCanBeTakenBack) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 2));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    hub.joinRoom(b.id, name);
    hub.disconnect(a.id, true);
    EXPECT_TRUE(b.peer.all<rt::PlayerLeft>().empty());
    hub.raiseEvent(b.id, 172, std::int32_t{0});  // kept for A until it comes back

    clock.advance(RealtimeConfig{}.reconnectGrace - 1);
    hub.expire();
    Client& back = connect("A");
    hub.joinRoom(back.id, name);  // full and still taken back
    auto joined = back.peer.last<rt::JoinedRoom>();
    EXPECT_TRUE(joined.rejoined);
    EXPECT_EQ(joined.actor, 1);
    // The seat first hears what it missed, right after the room itself.
    ASSERT_EQ(back.peer.got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<rt::JoinedRoom>(back.peer.got[0]));
    EXPECT_EQ(std::get<rt::Event>(back.peer.got[1]).content, EventContent(std::int32_t{0}));
    EXPECT_TRUE(b.peer.all<rt::PlayerJoined>().empty());  // the return is unseen by the others
    hub.raiseEvent(b.id, 172, std::int32_t{1});
    EXPECT_EQ(back.peer.all<rt::Event>().size(), 2u);

    // Dropped again, and this time the grace runs out: now the others are told, and the master moves.
    hub.disconnect(back.id, true);
    EXPECT_EQ(hub.nextExpiry(), clock.now() + RealtimeConfig{}.reconnectGrace);
    clock.advance(RealtimeConfig{}.reconnectGrace);
    hub.expire();
    EXPECT_EQ(b.peer.last<rt::PlayerLeft>().playerId, "A");
    EXPECT_EQ(b.peer.last<rt::MasterChanged>().actor, 2);
    EXPECT_FALSE(hub.nextExpiry());
}

// What a transport relaying events itself is told: who is connected in each room, and when the
// room's events must pass through the hub again.
struct Routes final : RouteObserver {
    std::map<std::uint64_t, RoomRoute> rooms;  // the latest route of each room
    std::vector<ConnId> unroutedConns;
    std::uint64_t lastGeneration = 0;
    bool generationsGrow = true;
    void roomRouted(const RoomRoute& r) override {
        generationsGrow = generationsGrow && r.generation > lastGeneration;
        lastGeneration = r.generation;
        rooms[r.room] = r;
    }
    void unrouted(ConnId conn) override { unroutedConns.push_back(conn); }
    std::vector<ConnId> seats(std::uint64_t room) {
        std::vector<ConnId> out;
        for (auto& s : rooms[room].seats) out.push_back(s.conn);
        return out;
    }
};

TEST_F(Rooms, RoutesFollowWhoIsConnectedAndRefereedRoomsKeepTheirEventsOnTheHub) {
    Routes routes;
    hub.setRouteObserver(routes);
    Client& a = connect("A");
    CreateRoomOptions o = table("k", 4);
    hub.createRoom(a.id, o);
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    ASSERT_EQ(routes.rooms.size(), 1u);
    std::uint64_t room = routes.rooms.begin()->first;
    Client& b = connect("B");
    hub.joinRoom(b.id, name);
    Client& c = connect("C");
    hub.joinRoom(c.id, name);
    EXPECT_EQ(routes.seats(room), (std::vector<ConnId>{a.id, b.id, c.id}));
    EXPECT_EQ(routes.rooms[room].seats[1].actor, 2);
    EXPECT_EQ(routes.rooms[room].seats[1].playerId, "B");
    EXPECT_FALSE(routes.rooms[room].hubOnly);

    // A dropped seat in its grace gets nothing relayed; taken back, it is routed again.
    hub.disconnect(b.id, true);
    EXPECT_EQ(routes.seats(room), (std::vector<ConnId>{a.id, c.id}));
    Client& back = connect("B");
    hub.joinRoom(back.id, name);
    EXPECT_EQ(routes.seats(room), (std::vector<ConnId>{a.id, back.id, c.id}));

    // Leaving: the leaver is told it has no room, the others' route drops it.
    hub.leaveRoom(c.id);
    EXPECT_EQ(routes.unroutedConns.back(), c.id);
    EXPECT_EQ(routes.seats(room), (std::vector<ConnId>{a.id, back.id}));

    // The refereed flag puts every event of the room back on the hub, before any match starts.
    hub.setRoomProperties(a.id, {{"rf", true}}, std::nullopt, std::nullopt);
    EXPECT_TRUE(routes.rooms[room].hubOnly);
    // The room's end leaves a route with nobody in it.
    hub.leaveRoom(back.id);
    hub.leaveRoom(a.id);
    EXPECT_TRUE(routes.rooms[room].seats.empty());
    EXPECT_TRUE(routes.generationsGrow);
}

// A seat's event numbers are one tally, whether the hub or a transport's thread (through the
// route) takes them: copies are dropped on both, a drop closes the route's tally so no thread
// takes another number, and the seat taken back is told the last number any of them took and
// counts on from it.
TEST_F(Rooms, ASeatsEventNumbersAreOneTallyForTheHubAndItsRoutes) {
    Routes routes;
    hub.setRouteObserver(routes);
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 2));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    hub.joinRoom(b.id, name);
    const std::uint64_t room = routes.rooms.begin()->first;
    auto numbersOf = [&](ConnId conn) {
        for (auto& s : routes.rooms[room].seats)
            if (s.conn == conn) return s.numbers;
        ADD_FAILURE() << "no seat of " << conn;
        return std::shared_ptr<EventTally>();
    };
    const auto tally = numbersOf(b.id);
    ASSERT_TRUE(tally);
    ASSERT_NE(tally, numbersOf(a.id));
    using Take = EventTally::Take;
    EXPECT_EQ(tally->take(1), Take::Fresh);  // relayed on B's own thread
    hub.raiseEvent(b.id, 51, std::string("one"), 1);  // the same event again, through the hub
    hub.raiseEvent(b.id, 51, std::string("two"), 2);
    EXPECT_EQ(tally->take(2), Take::Copy);
    EXPECT_EQ(tally->take(3), Take::Fresh);
    hub.raiseEvent(b.id, 51, std::string("three"), 3);
    std::vector<EventContent> seen;
    for (auto& e : a.peer.all<rt::Event>()) seen.push_back(e.content);
    EXPECT_EQ(seen, std::vector<EventContent>{std::string("two")}) << "only what the hub took";

    hub.disconnect(b.id, true);
    EXPECT_EQ(tally->take(4), Take::Closed) << "a thread still holding the old route takes nothing";
    Client& back = connect("B");
    hub.joinRoom(back.id, name);
    EXPECT_EQ(back.peer.last<rt::JoinedRoom>().lastEvent, 3);
    const auto again = numbersOf(back.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->take(3), Take::Copy);
    EXPECT_EQ(again->take(4), Take::Fresh);
    EXPECT_EQ(tally->take(5), Take::Closed);
    // Kicked by a second connection of the same player: also a drop, and the count goes on.
    Client& third = connect("B");
    EXPECT_TRUE(back.peer.kicked);
    EXPECT_EQ(again->take(5), Take::Closed);
    hub.joinRoom(third.id, name);
    EXPECT_EQ(third.peer.last<rt::JoinedRoom>().lastEvent, 4);
    // A new seat (after leaving) counts from the start.
    hub.leaveRoom(third.id);
    hub.joinRoom(third.id, name);
    EXPECT_EQ(third.peer.last<rt::JoinedRoom>().lastEvent, 0);
    EXPECT_EQ(numbersOf(third.id)->take(1), Take::Fresh);
}

TEST(RealtimeRelay, OnlyCodesTheHubHasNoPartInAreRelayedWithoutIt) {
    RealtimeConfig config;
    struct Case {
        std::uint8_t code;
        bool direct;
    } cases[] = {
        {51, true},  {52, true},  {172, true}, {179, true},   // moves, turns, readiness: relayed
        {180, false},                                          // a throw request is the referee's
        {171, false}, {173, false}, {174, false},             // a match start may begin refereeing
        {175, false}, {176, false}, {177, false},             // members may block these
    };
    for (const auto& c : cases)
        EXPECT_EQ(RealtimeHub::relaysDirectly(config, c.code), c.direct) << int(c.code);
    config.blockableEvents = {51};
    EXPECT_FALSE(RealtimeHub::relaysDirectly(config, 51));
    EXPECT_TRUE(RealtimeHub::relaysDirectly(config, 175));
}

// A seat in grace misses events, another seat's leaving and the master's move; taken back it hears
// all of it in the order the others did, once. A seat that would miss more than it could catch up
// with ends at once instead.
TEST_F(Rooms, ASeatTakenBackHearsWhatItMissedInOrderAndOnlyOnce) {
    RealtimeConfig config;
    config.maxMissedMessages = 4;
    RealtimeHub small{clock, config};
    Peer pa, pb, pc, pc2, pc3, pc4;
    ConnId a = small.connect(pa, "A", "rt-app", "1.4");
    small.createRoom(a, table("k", 3));
    std::string name = pa.last<rt::JoinedRoom>().room.name;
    ConnId b = small.connect(pb, "B", "rt-app", "1.4");
    ConnId c = small.connect(pc, "C", "rt-app", "1.4");
    small.joinRoom(b, name);
    small.joinRoom(c, name);
    small.disconnect(c, true);
    small.raiseEvent(a, 50, std::string("10;0"));
    small.raiseEvent(b, 172, std::int32_t{2});
    small.leaveRoom(a);  // B becomes the master

    ConnId c2 = small.connect(pc2, "C", "rt-app", "1.4");
    small.joinRoom(c2, name);
    ASSERT_EQ(pc2.got.size(), 5u);
    EXPECT_TRUE(pc2.last<rt::JoinedRoom>().rejoined);
    EXPECT_EQ(std::get<rt::Event>(pc2.got[1]).content, EventContent(std::string("10;0")));
    EXPECT_EQ(std::get<rt::Event>(pc2.got[1]).senderId, "A");
    EXPECT_EQ(std::get<rt::Event>(pc2.got[2]).senderId, "B");
    EXPECT_EQ(std::get<rt::PlayerLeft>(pc2.got[3]).playerId, "A");
    EXPECT_EQ(std::get<rt::MasterChanged>(pc2.got[4]).actor, 2);

    // Dropped again: nothing of the first drop comes twice.
    small.disconnect(c2, true);
    ConnId c3 = small.connect(pc3, "C", "rt-app", "1.4");
    small.joinRoom(c3, name);
    EXPECT_EQ(pc3.got.size(), 1u);

    // Too much to catch up with: the seat ends at the next expiry; the open room takes C again only
    // as a new seat.
    small.disconnect(c3, true);
    for (int i = 0; i < 5; ++i) small.raiseEvent(b, 172, std::int32_t{i});
    small.expire();
    EXPECT_EQ(pb.last<rt::PlayerLeft>().playerId, "C");
    ConnId c4 = small.connect(pc4, "C", "rt-app", "1.4");
    small.joinRoom(c4, name);
    EXPECT_FALSE(pc4.last<rt::JoinedRoom>().rejoined);
    EXPECT_TRUE(pc4.all<rt::Event>().empty());
}

TEST_F(Rooms, SecondConnectionOfAPlayerKicksTheFirst) {
    Client& first = connect("A");
    Client& second = connect("A");
    EXPECT_TRUE(first.peer.kicked);
    EXPECT_FALSE(second.peer.kicked);
    EXPECT_EQ(hub.stats().connections, 1u);
    hub.disconnect(first.id, false);  // the transport's late close is harmless
    EXPECT_EQ(hub.stats().connections, 1u);
}

TEST_F(Rooms, PropertiesChangeForEveryMemberAndNullRemoves) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 2));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    hub.joinRoom(b.id, name);
    hub.setRoomProperties(a.id, {{"fp", nullptr}, {"turn", 3}}, false, std::nullopt);
    for (Client* x : {&a, &b}) {
        auto ch = x->peer.last<rt::RoomChanged>();
        EXPECT_EQ(ch.props.at("turn"), 3);
        EXPECT_EQ(ch.isOpen, false);
    }
    hub.setPlayerProperties(a.id, {{"ready", true}});
    EXPECT_EQ(b.peer.last<rt::PlayerChanged>().actor, 1);
    Client& c = connect("C");
    hub.joinRoom(c.id, name);  // closed now
    EXPECT_EQ(c.peer.last<rt::OpFailed>().error.code, ErrorCode::RoomClosed);
    hub.setPlayerProperties(a.id, {{std::string(33, 'k'), 1}});
    EXPECT_EQ(a.peer.last<rt::OpFailed>().error.code, ErrorCode::InvalidInput);
}

// Random join through the index against the plain rule, kept here as a model: the oldest open,
// visible, not full room whose properties hold every expected pair (and whose maximum is the
// asked one, unless 0). Rooms change under it in every way that moves them in or out of a list.
TEST_F(Rooms, RandomJoinPicksWhatScanningEveryRoomWouldPick) {
    struct Model {
        std::string name;
        ConnId owner = 0;
        std::vector<ConnId> guests;
        int max = 0;
        bool open = true, visible = true;
        Properties props;
    };
    std::vector<Model> rooms;  // creation order
    std::mt19937 rng(7);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // 5 arrives as unsigned from a parser and as signed from code: equal values, one key.
    const nlohmann::json values[] = {"A", "B", nlohmann::json(5u), nlohmann::json(5), true, 1};
    auto value = [&] { return values[pick(6)]; };
    const char* keys[] = {"m", "fee", "x"};
    int players = 0;
    auto fresh = [&]() -> ConnId { return connect("p" + std::to_string(players++)).id; };

    for (int i = 0; i < 60; ++i) {
        Model m;
        m.owner = fresh();
        m.max = pick(2) ? 2 : 4;
        CreateRoomOptions o;
        o.name = "r" + std::to_string(i);
        o.maxPlayers = m.max;
        for (const char* k : keys)
            if (pick(3)) o.props[k] = value();
        m.props = o.props;
        hub.createRoom(m.owner, o);
        m.name = o.name;
        rooms.push_back(m);
    }
    Client& seeker = connect("seeker");
    int matched = 0;
    for (int step = 0; step < 600; ++step) {
        Model& r = rooms[static_cast<std::size_t>(pick(static_cast<int>(rooms.size())))];
        switch (pick(5)) {
            case 0: {  // a property changes or goes
                const char* k = keys[pick(3)];
                nlohmann::json v = pick(4) ? value() : nlohmann::json(nullptr);
                hub.setRoomProperties(r.owner, {{k, v}}, std::nullopt, std::nullopt);
                if (v.is_null())
                    r.props.erase(k);
                else
                    r.props[k] = v;
                break;
            }
            case 1:
                r.open = pick(3) != 0;
                r.visible = pick(3) != 0;
                hub.setRoomProperties(r.owner, {}, r.open, r.visible);
                break;
            case 2:  // someone sits down, or the last guest leaves
                if (static_cast<int>(r.guests.size()) + 1 < r.max && r.open) {
                    r.guests.push_back(fresh());
                    hub.joinRoom(r.guests.back(), r.name);
                } else if (!r.guests.empty()) {
                    hub.leaveRoom(r.guests.back());
                    r.guests.pop_back();
                }
                break;
            default: {  // a random join with one to three pairs and some maximum
                Properties expected;
                for (const char* k : keys)
                    if (pick(2)) expected[k] = value();
                int max = std::array{0, 2, 4}[static_cast<std::size_t>(pick(3))];
                std::string want;
                for (const auto& x : rooms) {
                    if (!x.open || !x.visible || static_cast<int>(x.guests.size()) + 1 >= x.max) continue;
                    if (max != 0 && x.max != max) continue;
                    bool all = std::all_of(expected.begin(), expected.end(), [&x](const auto& kv) {
                        auto p = x.props.find(kv.first);
                        return p != x.props.end() && p->second == kv.second;
                    });
                    if (all) {
                        want = x.name;
                        break;
                    }
                }
                std::size_t before = seeker.peer.got.size();
                hub.joinRandomRoom(seeker.id, expected, max);
                ASSERT_EQ(seeker.peer.got.size(), before + 1);
                if (want.empty()) {
                    EXPECT_EQ(seeker.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound)
                        << "step " << step;
                } else {
                    ASSERT_TRUE(std::holds_alternative<rt::JoinedRoom>(seeker.peer.got.back()))
                        << "step " << step;
                    EXPECT_EQ(seeker.peer.last<rt::JoinedRoom>().room.name, want) << "step " << step;
                    hub.leaveRoom(seeker.id);
                    ++matched;
                }
            }
        }
    }
    EXPECT_GT(matched, 20);  // the walk reached matches, not only misses
}

TEST_F(Rooms, RoomFlagsAndBotMovesAreTheMastersAndIntegersStayWithinSigned64Bits) {
    Client& a = connect("A");
    hub.createRoom(a.id, table("k", 3));
    std::string name = a.peer.last<rt::JoinedRoom>().room.name;
    Client& b = connect("B");
    hub.joinRoom(b.id, name);
    struct Change {
        Properties props;
        std::optional<bool> open, visible;
    };
    const Change mastersOnly[] = {
        {{}, false, std::nullopt},   {{}, std::nullopt, false},   {{}, true, true},
        {{{"bt", "6;2.0"}}, {}, {}}, {{{"bt", nullptr}}, {}, {}}, {{{"turn", 1}, {"bt", "6;2.0"}}, {}, {}},
    };
    for (const auto& c : mastersOnly) {
        std::size_t seen = a.peer.got.size();
        hub.setRoomProperties(b.id, c.props, c.open, c.visible);
        EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::Forbidden);
        EXPECT_EQ(a.peer.got.size(), seen);  // nothing changed, so nobody hears of it
    }
    hub.setRoomProperties(b.id, {{"turn", 2}}, std::nullopt, std::nullopt);  // other keys: anyone
    EXPECT_EQ(a.peer.last<rt::RoomChanged>().props.at("turn"), 2);
    Client& c = connect("C");
    hub.joinRoom(c.id, name);  // still open, still holding the creator's bot moves
    EXPECT_EQ(c.peer.last<rt::JoinedRoom>().room.props.at("bt"), "1,2;2.1,2.2");
    hub.leaveRoom(c.id);

    hub.leaveRoom(a.id);  // B takes the master seat, and with it the flags
    hub.setRoomProperties(b.id, {{"bt", "6;2.0"}}, false, false);
    EXPECT_EQ(b.peer.last<rt::RoomChanged>().isOpen, false);

    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    const nlohmann::json tooBig = static_cast<std::uint64_t>(max) + 1;
    hub.setRoomProperties(b.id, {{"hi", max}, {"lo", min}}, std::nullopt, std::nullopt);
    EXPECT_EQ(b.peer.last<rt::RoomChanged>().props.at("hi"), max);
    for (auto v : {tooBig, nlohmann::json(std::numeric_limits<std::uint64_t>::max())}) {
        std::size_t changes = b.peer.all<rt::RoomChanged>().size();
        hub.setRoomProperties(b.id, {{"hi", v}}, std::nullopt, std::nullopt);
        EXPECT_EQ(b.peer.last<rt::OpFailed>().error.code, ErrorCode::InvalidInput);
        EXPECT_EQ(b.peer.all<rt::RoomChanged>().size(), changes);
        hub.setPlayerProperties(b.id, {{"score", v}});
        EXPECT_EQ(b.peer.last<rt::OpFailed>().op, "setPlayerProperties");
    }
    Client& d = connect("D");
    CreateRoomOptions o = table("k", 2);
    o.props["fee"] = tooBig;
    hub.createRoom(d.id, o);
    EXPECT_EQ(d.peer.last<rt::OpFailed>().error.code, ErrorCode::InvalidInput);
}

TEST_F(Rooms, RoomNamesRefuseBidiControlsAndZeroWidthCharacters) {
    Client& a = connect("A");
    for (const char* bad : {"code\u202Edcba", "12\u200B34", "\u2067room\u2069", "\u200Froom"}) {
        CreateRoomOptions o = table("k", 2);
        o.name = bad;
        hub.createRoom(a.id, o);
        EXPECT_EQ(a.peer.last<rt::OpFailed>().error.code, ErrorCode::InvalidInput) << bad;
    }
    CreateRoomOptions o = table("k", 2);
    o.name = "\u063A\u0631\u0641\u0629 7";  // Arabic letters are letters
    hub.createRoom(a.id, o);
    EXPECT_EQ(a.peer.last<rt::JoinedRoom>().room.name, o.name);
}

// A hub with its own limits: an account's rooms and connections.
TEST(RealtimeLimits, AnAccountSitsInFewRoomsAndHoldsFewConnectionsOverAllVersions) {
    ManualClock clock;
    RealtimeConfig config;
    config.maxRoomsPerPlayer = 2;
    config.maxConnectionsPerPlayer = 3;
    RealtimeHub hub(clock, config);
    std::vector<std::unique_ptr<Client>> clients;
    auto connect = [&](const std::string& player, const std::string& version) -> Client& {
        clients.push_back(std::make_unique<Client>());
        clients.back()->id = hub.connect(clients.back()->peer, player, "rt-app", version);
        return *clients.back();
    };

    // Rooms: a dropped seat is kept for the grace time and still counts.
    Client& first = connect("A", "1");
    hub.createRoom(first.id, CreateRoomOptions{"a1"});
    hub.disconnect(first.id, true);
    Client& second = connect("A", "1");
    hub.createRoom(second.id, CreateRoomOptions{"a2"});
    hub.disconnect(second.id, true);
    Client& third = connect("A", "1");
    Client& other = connect("B", "1");
    hub.createRoom(other.id, CreateRoomOptions{"b1"});
    hub.createRoom(third.id, CreateRoomOptions{"a3"});
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::LimitExceeded);
    hub.joinRoom(third.id, "b1");
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::LimitExceeded);
    hub.joinRandomRoom(third.id, {}, 0);
    EXPECT_EQ(third.peer.last<rt::OpFailed>().error.code, ErrorCode::LimitExceeded);
    EXPECT_EQ(hub.stats().rooms, 3u);
    hub.joinRoom(third.id, "a2");  // taking a kept seat back is no new room
    EXPECT_TRUE(third.peer.last<rt::JoinedRoom>().rejoined);
    clock.advance(RealtimeConfig{}.reconnectGrace);
    hub.expire();  // the seat in a1 ends, and with it the room
    hub.leaveRoom(third.id);
    hub.joinRoom(third.id, "b1");
    EXPECT_EQ(third.peer.last<rt::JoinedRoom>().room.name, "b1");

    // Connections: one per version is still one per account.
    Client& v2 = connect("A", "2");
    Client& v3 = connect("A", "3");
    EXPECT_FALSE(v2.peer.kicked || v3.peer.kicked);
    Client& v4 = connect("A", "4");
    EXPECT_TRUE(v4.peer.kicked);
    hub.createRoom(v4.id, CreateRoomOptions{"a4"});  // the refused id does nothing
    EXPECT_TRUE(v4.peer.got.empty());
    hub.disconnect(v4.id, false);
    EXPECT_EQ(hub.stats().connections, 4u);  // A three times, B once
    Client& again = connect("A", "3");       // the same version replaces, at the limit too
    EXPECT_TRUE(v3.peer.kicked);
    EXPECT_FALSE(again.peer.kicked);
    hub.disconnect(v2.id, false);
    EXPECT_FALSE(connect("A", "4").peer.kicked);
    EXPECT_TRUE(connect("A", "5").peer.kicked);
}

// Twenty members joining and leaving one room as fast as they may: the lobby hears of it a few
// times a second, each time with the room as it is then.
TEST_F(Rooms, LobbyUpdatesAreHeldToAFewASecondAndCarryTheLatestState) {
    Client& watcher = connect("W");
    hub.joinLobby(watcher.id);
    Client& owner = connect("O");
    CreateRoomOptions o = table("k", 16);
    o.name = "busy";
    hub.createRoom(owner.id, o);
    auto updates = [&] { return watcher.peer.all<rt::RoomList>().size() - 1; };  // less the full list
    EXPECT_EQ(updates(), 1u);  // a quiet lobby hears at once

    std::vector<Client*> churn;
    for (int i = 0; i < 20; ++i) churn.push_back(&connect("c" + std::to_string(i)));
    const Millis interval = 1000 / static_cast<Millis>(RealtimeConfig{}.lobbyUpdatesPerSecond);
    const Millis tick = 200;  // the server's timer
    const Millis span = 4'000;
    for (Millis t = 0; t < span; t += 10) {
        for (Client* c : churn) {
            hub.joinRoom(c->id, "busy");
            if (t + 10 < span) hub.leaveRoom(c->id);
        }
        clock.advance(10);
        if ((t + 10) % tick == 0) hub.expire();
    }
    EXPECT_LE(updates(), 1u + span / interval + 1);
    EXPECT_GE(updates(), span / tick / 2);  // held back, not dropped
    clock.advance(interval);
    hub.expire();
    auto latest = watcher.peer.last<rt::RoomList>();
    ASSERT_EQ(latest.rooms.size(), 1u);
    EXPECT_EQ(latest.rooms[0].playerCount, 16);  // the owner and the first 15 of the last round: full
    EXPECT_FALSE(hub.nextExpiry());

    // A room made and gone between two updates is never told; one hidden before it was ever
    // listed is never named.
    hub.setRoomProperties(owner.id, {{"turn", 1}}, std::nullopt, std::nullopt);
    hub.setRoomProperties(owner.id, {{"turn", 2}}, std::nullopt, std::nullopt);
    ASSERT_EQ(hub.nextExpiry(), clock.now() + interval);  // the timer knows when to send it
    std::size_t before = updates();
    Client& brief = connect("brief");
    hub.createRoom(brief.id, CreateRoomOptions{"brief"});
    hub.leaveRoom(brief.id);
    CreateRoomOptions hidden;
    hidden.name = "hidden";
    hidden.isVisible = false;
    Client& h = connect("H");
    hub.createRoom(h.id, hidden);
    clock.advance(interval);
    hub.expire();
    EXPECT_EQ(updates(), before + 1);
    for (const auto& r : watcher.peer.last<rt::RoomList>().rooms) EXPECT_EQ(r.name, "busy");

    // A newcomer's full list is news it has: hiding a room it lists reaches it in the next update.
    Client& late = connect("L");
    hub.setRoomProperties(owner.id, {{"turn", 3}}, std::nullopt, std::nullopt);
    Client& shown = connect("S");
    hub.createRoom(shown.id, CreateRoomOptions{"shown"});
    hub.joinLobby(late.id);
    hub.setRoomProperties(shown.id, {}, std::nullopt, false);
    clock.advance(interval);
    hub.expire();
    bool told = false;
    for (const auto& r : late.peer.last<rt::RoomList>().rooms) told |= r.name == "shown" && r.removed;
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace zelvo::server
