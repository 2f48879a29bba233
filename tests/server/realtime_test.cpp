// Rooms in-process: lobby listing, random join, room flags, master seat, events, versions, grace.
#include <gtest/gtest.h>

#include <memory>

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
    hub.raiseEvent(b.id, 172, std::int32_t{0});  // not kept for A

    clock.advance(RealtimeConfig{}.reconnectGrace - 1);
    hub.expire();
    Client& back = connect("A");
    hub.joinRoom(back.id, name);  // full and still taken back
    auto joined = back.peer.last<rt::JoinedRoom>();
    EXPECT_TRUE(joined.rejoined);
    EXPECT_EQ(joined.actor, 1);
    EXPECT_TRUE(back.peer.all<rt::Event>().empty());
    EXPECT_TRUE(b.peer.all<rt::PlayerJoined>().empty());  // the return is unseen by the others
    hub.raiseEvent(b.id, 172, std::int32_t{1});
    EXPECT_EQ(back.peer.all<rt::Event>().size(), 1u);

    // Dropped again, and this time the grace runs out: now the others are told, and the master moves.
    hub.disconnect(back.id, true);
    EXPECT_EQ(hub.nextExpiry(), clock.now() + RealtimeConfig{}.reconnectGrace);
    clock.advance(RealtimeConfig{}.reconnectGrace);
    hub.expire();
    EXPECT_EQ(b.peer.last<rt::PlayerLeft>().playerId, "A");
    EXPECT_EQ(b.peer.last<rt::MasterChanged>().actor, 2);
    EXPECT_FALSE(hub.nextExpiry());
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

}  // namespace
}  // namespace zelvo::server
