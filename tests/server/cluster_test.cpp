// Several nodes in one process on one in-process bus: rooms found and made across nodes, lobbies
// and presence that follow the other nodes, nodes that drain, stop or go quiet, and a bus that
// goes away and comes back. The clock is driven by hand; nothing sleeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/chat.hpp"
#include "server/core/cluster.hpp"

namespace zelvo::server {
namespace {

// Runs three nodes, each with its own real-time hub, chat hub and cluster, on one in-process bus,
// and checks what clients on one node see of the others. A hub call leads its cluster to publish;
// the message waits for bus.pump() to hand it to the other nodes' receive, so a test pumps or
// settles before it looks elsewhere. Timed work runs when the clock is moved by hand and settle()
// ticks what is due. A client following a Redirect is played by a second client, connected at the
// named node with sentHere set.
template <class Message>
struct Inbox {
    std::vector<Message> got;
    bool kicked = false;
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (auto& m : got)
            if (auto* p = std::get_if<T>(&m)) out.push_back(*p);
        return out;
    }
    // Uses EXPECT because ASSERT can't stand in a function that returns a value. When nothing
    // matches, the failure is recorded and a default T is returned, so the test goes on instead of
    // calling back() on an empty vector.
    template <class T>
    T last() const {
        auto v = all<T>();
        EXPECT_FALSE(v.empty()) << "no message of the asked kind";
        return v.empty() ? T{} : v.back();
    }
};

struct RtPeer final : RealtimePeer, Inbox<RealtimeMessage> {
    void deliver(const RealtimeMessage& m) override { got.push_back(m); }
    void kick(const Error&) override { kicked = true; }
};
struct ChatPeerBox final : ChatPeer, Inbox<ChatMessage> {
    void deliver(const ChatMessage& m) override { got.push_back(m); }
    void kick(const Error&) override { kicked = true; }
};

constexpr const char* kApp = "cl-app";
constexpr const char* kVersion = "1.4";

// Member order matters: the cluster is built from references to the bus and both hubs, so they are
// declared before it, are set up first, and the hubs are destroyed after it.
struct Node {
    std::string address;
    RealtimeHub rt;
    ChatHub chat;
    ClusterBus& bus;
    Cluster cluster;
    bool quiet = false;  // stopped answering (killed, or cut off): no more ticks
    static ClusterConfig config(const std::string& addr, std::size_t announcePart) {
        ClusterConfig c;
        c.nodeAddress = addr;
        c.announcePart = announcePart;
        return c;
    }
    Node(const ManualClock& clock, LocalBus& localBus, const std::string& addr,
         std::size_t announcePart = 500)
        : address(addr),
          rt(clock, RealtimeConfig{}),
          chat(ChatConfig{}),
          bus(localBus.endpoint()),
          cluster(clock, bus, config(addr, announcePart), rt, &chat) {
        // The handler captures this, so a Node must stay at its address; the fixture holds nodes
        // by unique_ptr for that. As quiet is read at each delivery, a silenced node also stops
        // hearing the bus.
        bus.subscribe(cluster.subscription(), [this](const std::string& s, const std::string& p) {
            if (!quiet) cluster.receive(s, p);
        });
    }
};

struct RtClient {
    RtPeer peer;
    ConnId id = 0;
};
struct ChatClient {
    ChatPeerBox peer;
    ConnId id = 0;
};

class ClusterTest : public ::testing::Test {
  protected:
    ManualClock clock;
    LocalBus bus;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<RtClient>> rtClients;
    std::vector<std::unique_ptr<ChatClient>> chatClients;
    // Read in SetUp, which runs after the constructors, so a derived fixture can change it in its
    // own constructor.
    std::size_t announcePart = 500;

    void SetUp() override {
        for (const char* a : {"10.0.0.1:7350", "10.0.0.2:7350", "10.0.0.3:7350"})
            nodes.push_back(std::make_unique<Node>(clock, bus, a, announcePart));
        settle();  // every node announces itself at its start
    }
    Node& A() { return *nodes[0]; }
    Node& B() { return *nodes[1]; }
    Node& C() { return *nodes[2]; }

    // What the nodes' timers and the bus would do at this moment.
    void settle() {
        // A message handled in one round can make a node due in the next, hence three rounds.
        // Within a round the ticks come before the pump, so what they publish is carried at once,
        // and the hubs' expiries come last, working on the updated directory.
        for (int round = 0; round < 3; ++round) {
            for (auto& n : nodes)
                if (!n->quiet)
                    if (auto t = n->cluster.nextTick(); t && *t <= clock.now()) n->cluster.tick();
            bus.pump();
            for (auto& n : nodes)
                if (auto t = n->rt.nextExpiry(); t && *t <= clock.now()) n->rt.expire();
        }
    }
    void wait(Millis ms) {
        // Time moves in steps of 100 ms with a settle after each, so timers fire in order and near
        // their due time. A span that is no multiple of 100 is rounded up: wait(250) advances 300.
        for (Millis done = 0; done < ms; done += 100) {
            clock.advance(100);
            settle();
        }
    }

    RtClient& player(Node& n, const std::string& id, bool sentHere = false) {
        rtClients.push_back(std::make_unique<RtClient>());
        RtClient& c = *rtClients.back();
        c.id = n.rt.connect(c.peer, id, kApp, kVersion, sentHere);
        return c;
    }
    ChatClient& chatter(Node& n, const std::string& id) {
        chatClients.push_back(std::make_unique<ChatClient>());
        ChatClient& c = *chatClients.back();
        c.id = n.chat.connect(c.peer, id, kApp);
        return c;
    }
    static CreateRoomOptions table(const std::string& mode, int max = 2, const std::string& name = {}) {
        CreateRoomOptions o;
        o.name = name;
        o.maxPlayers = max;
        // Of the two properties just m is named in lobbyKeys, so lobby listings carry m and leave
        // out bt.
        o.props = {{"m", mode}, {"bt", "1,2;2.1,2.2"}};
        o.lobbyKeys = {"m"};
        return o;
    }
    // Makes a room on `n` with a player who stays in it; returns its name.
    std::string room(Node& n, const std::string& owner, CreateRoomOptions o) {
        // Connecting with sentHere keeps the room on this node even when others have fewer rooms.
        // Without it, load balancing could redirect the owner and upset the room counts that tests
        // set up.
        RtClient& c = player(n, owner, true);
        n.rt.createRoom(c.id, o);
        auto joined = c.peer.all<rt::JoinedRoom>();
        EXPECT_EQ(joined.size(), 1u) << "the room was not made on " << n.address;
        settle();
        return joined.empty() ? std::string() : joined[0].room.name;
    }
    static std::string lobbyKey() { return std::string(kApp) + '\n' + kVersion; }
};

bool redirected(const RtPeer& p, const std::string& op, const std::string& node) {
    auto r = p.all<rt::Redirect>();
    return !r.empty() && r.back().op == op && r.back().node == node;
}

TEST_F(ClusterTest, RandomJoinTakesALocalRoomFirstThenTheOldestRemoteOneOnItsNode) {
    const std::string onA = room(A(), "a1", table("Classic"));
    // The clock moves 10 ms so that the two rooms get different creation times and A's is the
    // older.
    clock.advance(10);
    room(C(), "c1", table("Classic"));

    RtClient& seeker = player(B(), "b1");
    B().rt.joinRandomRoom(seeker.id, {{"m", "Classic"}}, 2);
    ASSERT_TRUE(redirected(seeker.peer, "joinRandomRoom", A().address)) << "the oldest fitting room is A's";
    EXPECT_TRUE(seeker.peer.all<rt::JoinedRoom>().empty());

    // The client follows to A and asks again: the room is A's own there.
    RtClient& there = player(A(), "b1", true);
    // This join brings A's room to 2 of 2 players, which takes it out of the searches that follow.
    A().rt.joinRandomRoom(there.id, {{"m", "Classic"}}, 2);
    auto joined = there.peer.last<rt::JoinedRoom>();
    EXPECT_EQ(joined.room.name, onA);
    EXPECT_EQ(joined.room.players.size(), 2u);
    settle();

    // A's room is full now: C's is the only fit left. A room on the node itself goes first.
    RtClient& next = player(B(), "b2");
    B().rt.joinRandomRoom(next.id, {{"m", "Classic"}}, 2);
    EXPECT_TRUE(redirected(next.peer, "joinRandomRoom", C().address));
    RtClient& local = player(C(), "c2");
    C().rt.joinRandomRoom(local.id, {{"m", "Classic"}}, 2);
    EXPECT_EQ(local.peer.all<rt::JoinedRoom>().size(), 1u);
    settle();

    // Nothing fits anywhere: the client is told so as on one node, and creates.
    for (const Properties& expected : {Properties{{"m", "Classic"}}, Properties{{"m", "Master"}}}) {
        RtClient& late = player(B(), "late");
        B().rt.joinRandomRoom(late.id, expected, 2);
        EXPECT_TRUE(late.peer.all<rt::Redirect>().empty());
        EXPECT_EQ(late.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
    }
}

TEST_F(ClusterTest, APrivateRoomIsFoundByItsCodeFromEveryNodeButListedNowhere) {
    CreateRoomOptions hidden = table("Private", 2, "04719263");
    // An invisible room is still made known to the other nodes, so a join by name finds it there;
    // the flag keeps it out of lobby lists and nothing more.
    hidden.isVisible = false;
    room(A(), "host", hidden);

    RtClient& watcher = player(C(), "w");
    C().rt.joinLobby(watcher.id);
    EXPECT_TRUE(watcher.peer.last<rt::RoomList>().rooms.empty());

    for (Node* n : {&B(), &C()}) {
        RtClient& guest = player(*n, "guest-" + n->address);
        n->rt.joinRoom(guest.id, "04719263");
        EXPECT_TRUE(redirected(guest.peer, "joinRoom", A().address)) << n->address;
        n->rt.joinRoom(guest.id, "00000000");
        EXPECT_EQ(guest.peer.last<rt::OpFailed>().error.code, ErrorCode::NotFound);
    }
    RtClient& arrived = player(A(), "guest-" + B().address, true);
    A().rt.joinRoom(arrived.id, "04719263");
    EXPECT_EQ(arrived.peer.last<rt::JoinedRoom>().room.players.size(), 2u);

    // The host's connection drops and the balancer puts the new one on B: the seat it keeps on A
    // is sent for even though the listing counts it, and taken back there.
    A().rt.disconnect(rtClients[0]->id, true);
    // rtClients[0] is the host, the first player of this test. Passing true to disconnect keeps
    // the seat; other tests pass false to make an owner leave for good.
    settle();
    RtClient& back = player(B(), "host");
    B().rt.joinRoom(back.id, "04719263");
    EXPECT_TRUE(redirected(back.peer, "joinRoom", A().address));
    RtClient& home = player(A(), "host", true);
    A().rt.joinRoom(home.id, "04719263");
    // The room counts 2 of 2, so a newcomer would not fit; rejoined shows that the host got its
    // old seat back.
    EXPECT_TRUE(home.peer.last<rt::JoinedRoom>().rejoined);
}

TEST_F(ClusterTest, ANewRoomGoesToTheLeastLoadedNodeAndIsMadeWhereTheClientWasSent) {
    for (int i = 0; i < 3; ++i) room(A(), "a" + std::to_string(i), table("Classic"));
    room(C(), "c0", table("Classic"));
    // A: 3 rooms, B: 0, C: 1; a node at most loadSlack (2) above the least keeps its creations.
    struct Case {
        Node* at;
        bool sentHere;
        const char* redirectTo;  // null: made here
    };
    // The cases run in order and build on each other. A's 3 rooms are more than 2 above B's 0, so
    // its first client goes to B. The second stays and makes A's count 4. C's 1 is within 2 of B's
    // 0, so C keeps the room and reaches 2. B is the least loaded and keeps its own.
    const Case cases[] = {
        {&A(), false, "10.0.0.2:7350"},
        {&A(), true, nullptr},  // sent here by another node: never bounced back
        {&C(), false, nullptr},
        {&B(), false, nullptr},
    };
    int k = 0;
    for (const auto& c : cases) {
        RtClient& p = player(*c.at, "p" + std::to_string(k++), c.sentHere);
        c.at->rt.createRoom(p.id, table("Master"));
        if (c.redirectTo) {
            EXPECT_TRUE(redirected(p.peer, "createRoom", c.redirectTo)) << c.at->address;
            EXPECT_TRUE(p.peer.all<rt::JoinedRoom>().empty());
        } else {
            EXPECT_TRUE(p.peer.all<rt::Redirect>().empty()) << c.at->address;
            EXPECT_TRUE(p.peer.last<rt::JoinedRoom>().created) << c.at->address;
        }
        settle();
    }
    // The loads as announced.
    for (const auto& n : B().cluster.nodes())
        EXPECT_EQ(n.rooms, n.address == A().address ? 4u : 2u) << n.address;
}

TEST_F(ClusterTest, ARoomNameHeldByAnotherNodeIsTaken) {
    room(A(), "a1", table("Classic", 2, "Ana's table"));
    // The name check comes ahead of placement: with or without sentHere the creation fails, and
    // the client isn't sent to the node that holds the name.
    for (bool sentHere : {false, true}) {
        RtClient& p = player(B(), sentHere ? "sent" : "direct", sentHere);
        B().rt.createRoom(p.id, table("Classic", 2, "Ana's table"));
        EXPECT_EQ(p.peer.last<rt::OpFailed>().error.code, ErrorCode::AlreadyExists);
        EXPECT_TRUE(p.peer.all<rt::Redirect>().empty());
    }
    // Once A's room has ended the name is free again everywhere.
    A().rt.disconnect(rtClients[0]->id, false);
    // A's room ends because its sole player left without keeping the seat. Settling carries that
    // to B, which until then would still refuse the name.
    settle();
    RtClient& again = player(B(), "again");
    B().rt.createRoom(again.id, table("Classic", 2, "Ana's table"));
    EXPECT_TRUE(again.peer.last<rt::JoinedRoom>().created);
}

TEST_F(ClusterTest, ADrainingNodeSendsCreationsElsewhereAndRefusesThemWhenAlone) {
    // B and C are busier than A, yet A drains: it takes no room, and nobody sends one to it.
    for (Node* n : {&B(), &C()})
        for (int i = 0; i < 3; ++i) room(*n, n->address + std::to_string(i), table("Classic"));
    // With B and C at 3 rooms and A at 0, load alone would send a creation at B to A, as 3 is more
    // than 2 above 0. The drain flag has to outweigh that.
    A().cluster.setDraining(true);
    settle();
    EXPECT_TRUE(B().cluster.nodes().at(0).draining);

    RtClient& atB = player(B(), "b");
    B().rt.createRoom(atB.id, table("Master"));
    EXPECT_TRUE(atB.peer.last<rt::JoinedRoom>().created) << "never placed on the draining node";
    settle();
    // B now has 4 rooms and C 3, so C is the target. Draining also overrides sentHere: a client
    // sent to A is sent on instead of being kept.
    for (bool sentHere : {false, true}) {
        RtClient& atA = player(A(), sentHere ? "s" : "d", sentHere);
        A().rt.createRoom(atA.id, table("Master"));
        EXPECT_TRUE(redirected(atA.peer, "createRoom", C().address)) << "C is the least loaded left";
    }

    // The pump alone delivers both leaves, and they take effect at once with no timeout to wait
    // for. With no other node in the directory A has nowhere to redirect to, so a creation fails.
    B().cluster.leave();
    C().cluster.leave();
    bus.pump();
    EXPECT_TRUE(A().cluster.nodes().empty());
    for (bool sentHere : {false, true}) {
        RtClient& alone = player(A(), sentHere ? "s2" : "d2", sentHere);
        A().rt.createRoom(alone.id, table("Master"));
        auto failed = alone.peer.last<rt::OpFailed>();
        EXPECT_EQ(failed.error.code, ErrorCode::Unavailable);
        EXPECT_EQ(failed.error.message, "this server is going away");
    }
    EXPECT_EQ(A().rt.stats().rooms, 0u);
}

TEST_F(ClusterTest, TheLobbyListsOtherNodesRoomsAndFollowsThem) {
    const std::string onA = room(A(), "a1", table("Classic"));
    RtClient& watcher = player(B(), "w");
    B().rt.joinLobby(watcher.id);
    auto full = watcher.peer.last<rt::RoomList>();
    EXPECT_TRUE(full.full);
    ASSERT_EQ(full.rooms.size(), 1u);
    EXPECT_EQ(full.rooms[0].name, onA);
    EXPECT_EQ(full.rooms[0].props, (Properties{{"m", "Classic"}})) << "lobby-listed properties only";
    EXPECT_EQ(full.rooms[0].playerCount, 1);

    // A player joins on A: B's lobby hears the count, with the next lobby update.
    RtClient& guest = player(A(), "g", true);
    A().rt.joinRoom(guest.id, onA);
    settle();
    // The change reaches B's directory on settle, but the lobby list goes out on the hub's own
    // timer, so time has to pass before the watcher gets it.
    wait(300);
    auto update = watcher.peer.last<rt::RoomList>();
    EXPECT_FALSE(update.full);
    ASSERT_EQ(update.rooms.size(), 1u);
    EXPECT_EQ(update.rooms[0].playerCount, 2);
    EXPECT_EQ(update.rooms[0].props, (Properties{{"m", "Classic"}}));

    // The room ends on A: B's lobby sees it removed.
    A().rt.leaveRoom(guest.id);
    // The guest has already left, so removing the owner empties the room, and an empty room ends.
    A().rt.disconnect(rtClients[0]->id, false);
    settle();
    wait(300);
    update = watcher.peer.last<rt::RoomList>();
    ASSERT_EQ(update.rooms.size(), 1u);
    EXPECT_TRUE(update.rooms[0].removed);
    EXPECT_EQ(update.rooms[0].name, onA);
}

// A node that stops announcing (killed, cut off) is gone after nodeTimeout; one that leaves is
// gone at once. Either way its rooms leave the lobbies and its users go offline.
TEST_F(ClusterTest, AGoneNodesRoomsLeaveTheLobbyAndItsUsersGoOffline) {
    RtClient& watcher = player(B(), "w");
    B().rt.joinLobby(watcher.id);
    ChatClient& follower = chatter(B(), "f");
    struct Case {
        Node* node;
        bool killed;
        std::string room, user;
    };
    // The order matters: C leaves first and A is killed second, so in the first pass A's room can
    // still be found and in the second no room is left. The empty strings are filled in below with
    // the names of the rooms made.
    std::vector<Case> cases = {{&C(), false, "", "uc"}, {&A(), true, "", "ua"}};
    for (auto& c : cases) {
        c.room = room(*c.node, c.user + "-owner", table("Classic"));
        chatter(*c.node, c.user);
    }
    settle();
    B().chat.addFriends(follower.id, {"ua", "uc"});
    EXPECT_EQ(follower.peer.all<chat::StatusUpdate>().size(), 2u);
    for (const auto& s : follower.peer.all<chat::StatusUpdate>()) EXPECT_EQ(s.status, kChatOnline);

    // Announcements keep a node in the directory however long it runs.
    wait(5'000);
    // The 5,000 ms are longer than the 3,100 ms within which a silent node must be gone, so the
    // nodes are still listed because of repeated announcements, not the first one.
    EXPECT_EQ(B().cluster.nodes().size(), 2u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.killed ? "killed" : "left");
        EXPECT_NE(B().cluster.findRemote(lobbyKey(), c.room), nullptr);
        const Millis before = clock.now();
        if (c.killed)
            c.node->quiet = true;
        else
            c.node->cluster.leave();
        settle();
        if (c.killed) {
            // A killed node sends no farewell, so B notices it by the lack of announcements. The
            // limit of 10,000 ms in the loop makes a node that doesn't expire fail the test rather
            // than hang it.
            EXPECT_NE(B().cluster.findRemote(lobbyKey(), c.room), nullptr) << "not gone before the timeout";
            while (B().cluster.findRemote(lobbyKey(), c.room) && clock.now() - before < 10'000) wait(100);
            EXPECT_LE(clock.now() - before, 3'100);
        }
        EXPECT_EQ(B().cluster.findRemote(lobbyKey(), c.room), nullptr);
        for (const auto& n : B().cluster.nodes()) EXPECT_NE(n.address, c.node->address);
        wait(300);
        auto update = watcher.peer.last<rt::RoomList>();
        ASSERT_EQ(update.rooms.size(), 1u);
        EXPECT_EQ(update.rooms[0].name, c.room);
        EXPECT_TRUE(update.rooms[0].removed);
        auto status = follower.peer.last<chat::StatusUpdate>();
        EXPECT_EQ(status.user, c.user);
        EXPECT_EQ(status.status, kChatOffline);
        RtClient& seeker = player(B(), "s");
        B().rt.joinRandomRoom(seeker.id, {{"m", "Classic"}}, 2);
        if (c.killed)
            EXPECT_EQ(seeker.peer.last<rt::OpFailed>().error.code, ErrorCode::NoMatchFound);
        else
            EXPECT_TRUE(redirected(seeker.peer, "joinRandomRoom", A().address)) << "A's room is still there";
    }
    EXPECT_TRUE(B().cluster.nodes().empty());
}

TEST_F(ClusterTest, PrivateAndChannelMessagesAndStatusCrossNodesAndBlocksHold) {
    ChatClient& ana = chatter(A(), "ana");
    ChatClient& bob = chatter(B(), "bob");
    ChatClient& cem = chatter(C(), "cem");
    for (auto* c : {&ana, &bob, &cem}) {
        Node& n = c == &ana ? A() : c == &bob ? B() : C();
        n.chat.subscribe(c->id, {"invitationsChannel"});
    }
    auto sendAll = [&](const std::string& tag) {
        A().chat.sendPrivate(ana.id, "bob", "INVITE_TO_PLAY_PRIVATE;Ana;500;" + tag);
        A().chat.publish(ana.id, "invitationsChannel", "hello " + tag);
        // Chat needs no timer to cross nodes, so a pump without a clock step is enough.
        bus.pump();
    };
    sendAll("1");
    auto pm = bob.peer.all<chat::PrivateMessage>();
    ASSERT_EQ(pm.size(), 1u);
    EXPECT_EQ(pm[0].sender, "ana");
    EXPECT_EQ(pm[0].to, "bob");
    EXPECT_EQ(pm[0].message, "INVITE_TO_PLAY_PRIVATE;Ana;500;1");
    EXPECT_EQ(ana.peer.all<chat::PrivateMessage>().size(), 1u) << "the sender's copy, once";
    EXPECT_TRUE(cem.peer.all<chat::PrivateMessage>().empty());
    for (auto* c : {&ana, &bob, &cem}) {
        auto ch = c->peer.all<chat::ChannelMessage>();
        ASSERT_EQ(ch.size(), 1u);
        EXPECT_EQ(ch[0].sender, "ana");
        EXPECT_EQ(ch[0].message, "hello 1");
    }

    // Bob blocks Ana (read on Bob's node): nothing of hers reaches him; the others still hear her.
    B().chat.setBlocks("bob", {"ana"}, 1);
    // A's hub doesn't know of the block and still sends; the receiving node drops the message.
    // That is why Ana keeps getting her own copy.
    sendAll("2");
    EXPECT_EQ(bob.peer.all<chat::PrivateMessage>().size(), 1u);
    EXPECT_EQ(bob.peer.all<chat::ChannelMessage>().size(), 1u);
    EXPECT_EQ(cem.peer.all<chat::ChannelMessage>().size(), 2u);
    EXPECT_EQ(ana.peer.all<chat::PrivateMessage>().size(), 2u);

    // Status: Cem follows Ana and Bob from C.
    C().chat.addFriends(cem.id, {"ana", "bob", "nobody"});
    // Reports come in the order the names were given. A user known on no node is reported offline,
    // not as an error.
    auto first = cem.peer.all<chat::StatusUpdate>();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].status, kChatOnline);
    EXPECT_EQ(first[1].status, kChatOnline);
    EXPECT_EQ(first[2].status, kChatOffline);
    A().chat.setStatus(ana.id, 5, "in a match");
    bus.pump();
    auto s = cem.peer.last<chat::StatusUpdate>();
    EXPECT_EQ(s.user, "ana");
    EXPECT_EQ(s.status, 5);
    EXPECT_EQ(s.message, "in a match");

    // Ana on a second node as well: leaving one of them keeps her online as the other has her.
    ChatClient& ana2 = chatter(B(), "ana");
    // Both of Ana's connections carry status 5, so closing the one on A changes nothing for Cem.
    // She goes offline when the last of them ends.
    B().chat.setStatus(ana2.id, 5, "in a match");
    bus.pump();
    A().chat.disconnect(ana.id);
    bus.pump();
    EXPECT_EQ(cem.peer.last<chat::StatusUpdate>().status, 5);
    B().chat.disconnect(ana2.id);
    bus.pump();
    EXPECT_EQ(cem.peer.last<chat::StatusUpdate>().status, kChatOffline);
    const auto count = cem.peer.all<chat::StatusUpdate>().size();
    wait(2'000);
    EXPECT_EQ(cem.peer.all<chat::StatusUpdate>().size(), count) << "announcements repeat nothing";
}

TEST_F(ClusterTest, ABlockChangeIsToldToTheOtherNodes) {
    // The publishing node isn't called back for its own change, so just B and C are expected here.
    std::vector<std::pair<std::string, std::string>> told;
    for (auto& n : nodes) {
        Node* at = n.get();
        n->cluster.onBlocksChanged = [&told, at](const std::string& player) {
            told.emplace_back(at->address, player);
        };
    }
    A().cluster.publishBlocksChanged("bob");
    bus.pump();
    EXPECT_EQ(told,
              (std::vector<std::pair<std::string, std::string>>{{B().address, "bob"}, {C().address, "bob"}}));
}

TEST_F(ClusterTest, AfterTheBusWasAwayTheNextAnnouncementsRepairTheDirectory) {
    // The bus goes down before the room and the user exist, so the messages telling of them are
    // lost and a later announcement has to bring them.
    bus.setUp(false);
    const std::string onA = room(A(), "a1", table("Classic"));
    chatter(A(), "u");
    wait(4'000);
    EXPECT_TRUE(B().cluster.nodes().empty()) << "nobody heard for the timeout";
    RtClient& watcher = player(B(), "w");
    B().rt.joinLobby(watcher.id);
    EXPECT_TRUE(watcher.peer.last<rt::RoomList>().rooms.empty());

    bus.setUp(true);
    // Nothing is created again after the bus returns. Within 1,000 ms the regular announcements
    // carry the whole state, and rooms, presence and the watcher's lobby follow from it.
    wait(1'000);
    EXPECT_EQ(B().cluster.nodes().size(), 2u);
    EXPECT_NE(B().cluster.findRemote(lobbyKey(), onA), nullptr);
    auto update = watcher.peer.last<rt::RoomList>();
    ASSERT_EQ(update.rooms.size(), 1u);
    EXPECT_EQ(update.rooms[0].name, onA);
    EXPECT_FALSE(update.rooms[0].removed);
    // ASSERT stops the test if the user is unknown, since the next line dereferences the optional.
    ASSERT_TRUE(B().cluster.remotePresence(kApp, "u"));
    EXPECT_EQ(B().cluster.remotePresence(kApp, "u")->status, kChatOnline);
}

TEST_F(ClusterTest, MalformedMessagesAreCountedAndChangeNothing) {
    room(A(), "a1", table("Classic"));
    const std::string nodeA = "zelvo.node.10_0_0_1_7350";
    const std::string goodRoom =
        R"({"name":"r","n":1,"max":2,"open":true,"visible":true,"props":{"m":"x"},"keys":["m"],"created":1})";
    struct Case {
        const char* why;
        std::string subject, payload;
    };
    // The two leave messages would drop A if their subjects weren't checked. Part indexes run from
    // 0, so part 1 of 1 is already out of range.
    const Case cases[] = {
        {"not JSON", nodeA, "{\"t\":"},
        {"not an object", nodeA, "[1,2]"},
        {"no type", nodeA, R"({"node":"10.0.0.1:7350"})"},
        {"unknown type", nodeA, R"({"t":"hello","node":"10.0.0.1:7350"})"},
        {"another node's subject", "zelvo.node.10_0_0_2_7350", R"({"t":"leave","node":"10.0.0.1:7350"})"},
        {"a subject of no node", "zelvo.other", R"({"t":"leave","node":"10.0.0.1:7350"})"},
        {"rooms of the wrong kind", nodeA,
         R"({"t":"announce","node":"10.0.0.1:7350","seq":9,"part":0,"parts":1,"rooms":"x","conns":0,"draining":false,"lobbies":{},"users":[]})"},
        {"a part beyond the count", nodeA,
         R"({"t":"announce","node":"10.0.0.1:7350","seq":9,"part":1,"parts":1,"rooms":0,"conns":0,"draining":false,"lobbies":{},"users":[]})"},
        {"a negative load", nodeA,
         R"({"t":"room","node":"10.0.0.1:7350","rooms":-1,"conns":0,"draining":false,"lobby":"a\n1","room":)" +
             goodRoom + "}"},
        {"a property that is an object", nodeA,
         R"({"t":"room","node":"10.0.0.1:7350","rooms":1,"conns":0,"draining":false,"lobby":"a\n1","room":{"name":"r","n":1,"max":2,"open":true,"visible":true,"props":{"m":{}},"keys":[],"created":1}})"},
        {"a user of the wrong shape", nodeA,
         R"({"t":"announce","node":"10.0.0.1:7350","seq":9,"part":0,"parts":1,"rooms":0,"conns":0,"draining":false,"lobbies":{},"users":[["a","u"]]})"},
        {"a private message without recipient", "zelvo.msg",
         R"({"t":"pm","node":"10.0.0.1:7350","app":"a","from":"x","msg":"m"})"},
    };
    for (const auto& c : cases) {
        const auto before = B().cluster.malformed();
        EXPECT_NO_THROW(B().cluster.receive(c.subject, c.payload)) << c.why;
        EXPECT_EQ(B().cluster.malformed(), before + 1) << c.why;
        EXPECT_EQ(B().cluster.nodes().size(), 2u) << c.why;
        EXPECT_EQ(B().cluster.remoteRooms(lobbyKey()).size(), 1u) << c.why;
        // Two payloads name this lobby; the \n in their JSON is read as a newline, giving this
        // same key. A refused message must not leave a part of itself behind.
        EXPECT_EQ(B().cluster.remoteRooms("a\n1").size(), 0u) << c.why;
    }
    // A node's own messages come back on the bus: they are not foreign, and not counted.
    const auto before = A().cluster.malformed();
    // Draining makes A publish, and the pump brings that message back to A as well. B takes it as
    // valid, so its total stays at the 12 cases above.
    A().cluster.setDraining(true);
    bus.pump();
    EXPECT_EQ(A().cluster.malformed(), before);
    EXPECT_EQ(B().cluster.malformed(), 12u);
}

class ClusterInParts : public ClusterTest {
  protected:
    ClusterInParts() { announcePart = 2; }
};

// A node's whole state goes out in several messages; it is taken only when every part arrived.
TEST_F(ClusterInParts, ALargeStateIsAnnouncedInPartsAndTakenOnlyWhole) {
    std::vector<std::string> heard;  // A's announcements, as the bus carried them
    // This extra endpoint listens as another node would. The filter keeps the whole-state
    // announcements and passes over A's messages about single rooms.
    bus.endpoint().subscribe("zelvo.node.10_0_0_1_7350", [&heard](const std::string&, const std::string& p) {
        if (p.find(R"("t":"announce")") != std::string::npos) heard.push_back(p);
    });
    // Silenced after SetUp, B hears nothing of what follows over the bus. Direct calls to receive
    // still work, as quiet is checked by settle and the bus handler, not by the cluster.
    B().quiet = true;  // B hears only what the test hands it
    std::vector<std::string> rooms;
    for (int i = 0; i < 5; ++i) rooms.push_back(room(A(), "a" + std::to_string(i), table("Classic")));
    for (const char* u : {"u1", "u2", "u3"}) chatter(A(), u);
    heard.clear();
    wait(1'000);
    ASSERT_GE(heard.size(), 4u);
    // The 8 entries at 2 a part make 4 messages, so the last 4 heard form one complete
    // announcement, parts 0 to 3. The loop below checks that order.
    const std::vector<std::string> parts(heard.end() - 4, heard.end());  // 5 rooms and 3 users, 2 a part
    for (std::size_t i = 0; i < parts.size(); ++i)
        EXPECT_NE(parts[i].find("\"part\":" + std::to_string(i)), std::string::npos) << parts[i];

    // Counts how many of the 8 entries B knows: 0 means nothing was taken, and a number between 0
    // and 8 would show a partly applied announcement.
    auto known = [&] {
        std::size_t n = 0;
        for (const auto& r : rooms) n += B().cluster.findRemote(lobbyKey(), r) != nullptr;
        for (const char* u : {"u1", "u2", "u3"}) n += B().cluster.remotePresence(kApp, u).has_value();
        return n;
    };
    const std::string subject = "zelvo.node.10_0_0_1_7350";
    // The first pass delivers parts 0, 1, 3 and the second 1, 2, 3. Between them every part has
    // arrived, yet B must still know nothing: leftovers of a broken run don't complete another.
    for (std::size_t skip : {2u, 0u}) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (i != skip) B().cluster.receive(subject, parts[i]);
        EXPECT_EQ(known(), 0u) << "part " << skip << " was lost: the announcement is not taken";
    }
    // The same payloads, now whole and in order, are accepted even after the two failed tries, and
    // lost parts don't count as malformed.
    for (const auto& p : parts) B().cluster.receive(subject, p);
    EXPECT_EQ(known(), 8u);
    EXPECT_EQ(B().cluster.malformed(), 0u);
}

// A cluster that ends leaves its hubs working as one node: nothing is sent elsewhere any more.
TEST(ClusterLifetime, HubsOutlivingTheirClusterServeAlone) {
    ManualClock clock;
    LocalBus bus;
    Node other(clock, bus, "10.0.0.9:7350");
    // These hubs are declared outside the inner block so that they live on when the cluster in it
    // is destroyed.
    RealtimeHub rt(clock, RealtimeConfig{});
    ChatHub chat(ChatConfig{});
    {
        ClusterBus& endpoint = bus.endpoint();
        Cluster cluster(clock, endpoint, ClusterConfig{"10.0.0.8:7350"}, rt, &chat);
        // The handler holds a reference to cluster, so the bus must not be pumped once this block
        // has ended.
        endpoint.subscribe(cluster.subscription(),
                           [&cluster](const std::string& s, const std::string& p) { cluster.receive(s, p); });
        RtPeer owner;
        other.rt.createRoom(other.rt.connect(owner, "o", kApp, kVersion), CreateRoomOptions{"r1", 2});
        // There is no settle here, so both clusters are ticked by hand before one pump carries
        // their announcements across, r1 among them.
        other.cluster.tick();
        cluster.tick();
        bus.pump();
        RtPeer seeker;
        rt.joinRoom(rt.connect(seeker, "s", kApp, kVersion), "r1");
        ASSERT_TRUE(redirected(seeker, "joinRoom", other.address));
        // 1 is the seeker's id, the first that rt gave out. It is disconnected because its peer
        // ends with the block while rt lives on.
        rt.disconnect(1, false);
    }
    RtPeer seeker;
    // The same join that was redirected inside the block now gets NotFound: without a cluster the
    // hub looks at its own rooms alone.
    rt.joinRoom(rt.connect(seeker, "s", kApp, kVersion), "r1");
    EXPECT_EQ(seeker.last<rt::OpFailed>().error.code, ErrorCode::NotFound);
    ChatPeerBox user;
    // No user o is connected to this chat hub, so the one message that arrives is the sender's own
    // copy.
    chat.sendPrivate(chat.connect(user, "u", kApp), "o", "hi");
    EXPECT_EQ(user.all<chat::PrivateMessage>().size(), 1u);
}

}  // namespace
}  // namespace zelvo::server
