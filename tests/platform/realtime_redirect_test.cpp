// The real-time kit following a room to the node of a cluster that holds it. The far end is a
// scripted WebSocket peer on a thread playing the balancer and its nodes: a connection whose URL
// names no node lands on one that holds no rooms, one whose URL names the room's node lands there.
// Each connection's URL and every message it sent are kept, so a test can say what the kit asked
// of which node.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/app.h"
#include "engine/engine.h"
#include "platform/net/net_kits_impl.h"
#include "platform/net/net_transport.h"
#include "platform/net/net_voice.h"

namespace zelvo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

class ScriptedNodes {
  public:
    struct Conn {
        int id = 0;
        std::string target;  // the URL's path and query, as the client asked for it
    };
    // The answers (JSON texts) to one message of one connection. Runs on the peer's thread.
    using Script = std::function<std::vector<std::string>(const Conn&, const json&)>;

    explicit ScriptedNodes(Script script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedNodes() {
        io_.stop();
        thread_.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : conns_) out.push_back(c.target);
        return out;
    }
    std::vector<json> received(int conn) const {
        std::lock_guard lock(mutex_);
        return conn < static_cast<int>(conns_.size()) ? conns_[conn].messages : std::vector<json>{};
    }
    // Whether the client ended that connection with the closing handshake.
    bool closedByClient(int conn) const {
        std::lock_guard lock(mutex_);
        return conn < static_cast<int>(conns_.size()) && conns_[conn].closedByClient;
    }
    // Cuts the connection's TCP stream, with no closing handshake: a dropped connection.
    void drop(int conn) {
        asio::post(io_, [this, conn] {
            if (auto s = sessions_[conn].lock()) {
                beast::error_code ec;
                s->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
                s->ws.next_layer().close(ec);
            }
        });
    }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(ScriptedNodes& n, tcp::socket s) : nodes(n), ws(std::move(s)) {}
        ScriptedNodes& nodes;
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        std::deque<std::string> out;
        bool writing = false;
        int id = -1;  // numbered once its upgrade request has come
        void start() {
            auto self = shared_from_this();
            http::async_read(ws.next_layer(), buf, req, [self](beast::error_code ec, std::size_t) {
                if (ec) return;
                self->id = self->nodes.opened(self, std::string(self->req.target()));
                self->ws.async_accept(self->req, [self](beast::error_code aec) {
                    if (!aec) self->read();
                });
            });
        }
        void read() {
            auto self = shared_from_this();
            ws.async_read(buf, [self](beast::error_code ec, std::size_t) {
                if (ec) {
                    if (ec == websocket::error::closed) self->nodes.closed(self->id);
                    return;
                }
                std::string text = beast::buffers_to_string(self->buf.data());
                self->buf.consume(self->buf.size());
                for (auto& answer : self->nodes.answer(self->id, text)) self->send(std::move(answer));
                self->read();
            });
        }
        void send(std::string text) {
            out.push_back(std::move(text));
            if (!writing) write();
        }
        void write() {
            writing = true;
            auto self = shared_from_this();
            ws.text(true);
            ws.async_write(asio::buffer(out.front()), [self](beast::error_code ec, std::size_t) {
                self->writing = false;
                if (ec) return;
                self->out.pop_front();
                if (!self->out.empty()) self->write();
            });
        }
    };
    struct Record {
        std::string target;
        std::vector<json> messages;
        bool closedByClient = false;
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            std::make_shared<Session>(*this, std::move(socket))->start();
            accept();
        });
    }
    int opened(const std::shared_ptr<Session>& s, std::string target) {
        std::lock_guard lock(mutex_);
        int id = static_cast<int>(conns_.size());
        conns_.push_back({std::move(target), {}, false});
        sessions_[id] = s;
        return id;
    }
    void closed(int id) {
        std::lock_guard lock(mutex_);
        conns_[id].closedByClient = true;
    }
    std::vector<std::string> answer(int id, const std::string& text) {
        json m = json::parse(text, nullptr, false);
        Conn c;
        {
            std::lock_guard lock(mutex_);
            conns_[id].messages.push_back(m);
            c = {id, conns_[id].target};
        }
        return script_(c, m);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    Script script_;
    mutable std::mutex mutex_;
    std::vector<Record> conns_;
    std::map<int, std::weak_ptr<Session>> sessions_;  // the peer's thread only
    std::thread thread_;
};

constexpr const char* kRoomNode = "10.0.0.2:7000";
constexpr const char* kToRoomNode = "/realtime?node=10.0.0.2%3A7000";

std::string redirect(const std::string& op, const std::string& node) {
    return json{{"ev", "redirect"}, {"op", op}, {"node", node}}.dump();
}

std::string joinedRoom(const std::string& name, bool created, bool rejoined) {
    return json{
        {"ev", "joinedRoom"},
        {"actor", 1},
        {"created", created},
        {"rejoined", rejoined},
        {"room", {{"name", name}, {"maxPlayers", 4}, {"masterActor", 1}, {"players", {{{"actor", 1}}}}}}}
        .dump();
}

// What a node answers that is the same on every node.
std::vector<std::string> common(const json& m) {
    std::string op = m.value("op", "");
    if (op == "auth") return {R"({"ev":"connected","playerId":"P1"})"};
    if (op == "joinLobby") return {R"({"ev":"joinedLobby"})", R"({"ev":"roomList","full":true,"rooms":[]})"};
    return {};
}

bool isRoomOp(const std::string& op) {
    return op == "joinRoom" || op == "joinRandomRoom" || op == "createRoom";
}

// A cluster of two nodes: the room's and one the balancer picks, which sends every room request
// to the room's node. The room's node seats the player (taking the seat back when it is held).
ScriptedNodes::Script twoNodes() {
    auto seated = std::make_shared<std::set<std::string>>();
    return [seated](const ScriptedNodes::Conn& c, const json& m) -> std::vector<std::string> {
        std::string op = m.value("op", "");
        if (!isRoomOp(op)) return common(m);
        if (c.target != kToRoomNode) return {redirect(op, kRoomNode)};
        std::string name = m.value("name", "R-auto");
        bool again = !seated->insert(name).second;
        return {joinedRoom(name, op == "createRoom", again)};
    };
}

struct Seen : RealtimeListener {
    int master = 0, lobby = 0, joined = 0, created = 0;
    std::vector<DisconnectCause> disconnects;
    std::vector<std::string> failures;
    void OnConnectedToMaster() override { ++master; }
    void OnJoinedLobby() override { ++lobby; }
    void OnJoinedRoom() override { ++joined; }
    void OnCreatedRoom() override { ++created; }
    void OnDisconnected(DisconnectCause c) override { disconnects.push_back(c); }
    void OnCreateRoomFailed(const std::string& m) override { failures.push_back("createRoom: " + m); }
    void OnJoinRoomFailed(const std::string& m) override { failures.push_back("joinRoom: " + m); }
    void OnJoinRandomFailed(const std::string& m) override { failures.push_back("joinRandomRoom: " + m); }
};

// Ticks the device until `done` or a generous deadline: the far end is a real socket.
template <class Pred>
bool tickUntil(App& app, Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        app.engine().tick(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// One device's real-time kit (and voice kit) aimed at the peer, signed in and in the lobby.
struct Device {
    explicit Device(const ScriptedNodes& peer)
        : io(std::make_shared<NetIo>(Endpoint{"127.0.0.1", peer.port()})), rt(app.engine(), io) {
        rt.setListener(&seen);
        rt.setAuthValues({"P1", {{"Token", "t-1"}}});
        rt.connect(settings);
        EXPECT_TRUE(tickUntil(app, [&] { return seen.master == 1; }));
        rt.joinLobby();
        EXPECT_TRUE(tickUntil(app, [&] { return seen.lobby == 1; }));
    }
    App app;
    std::shared_ptr<NetIo> io;
    NetRealtime rt;
    Seen seen;
    RealtimeSettings settings{"app", "1.4"};
};

TEST(RealtimeRedirect, EachRoomRequestIsAskedAgainOnTheRoomsNodeAndThePlayerSeesOnlyTheAnswer) {
    RoomOptions options;
    options.maxPlayers = 4;
    options.props = {{"fee", 100LL}, {"quick", true}};
    options.lobbyKeys = {"fee"};
    struct Case {
        const char* what;
        std::function<void(Realtime&)> ask;
        json sent;  // the request on the wire, the same on both nodes
    };
    const Case cases[] = {
        {"joinRoom", [](Realtime& rt) { rt.joinRoom("R7"); }, {{"op", "joinRoom"}, {"name", "R7"}}},
        {"joinRandomRoom",
         [](Realtime& rt) {
             rt.joinRandomRoom({{"fee", 100LL}, {"mode", "classic"}}, 4);
         },
         {{"op", "joinRandomRoom"}, {"expected", {{"fee", 100}, {"mode", "classic"}}}, {"maxPlayers", 4}}},
        {"createRoom",
         [&](Realtime& rt) { rt.createRoom("R9", options); },
         {{"op", "createRoom"},
          {"name", "R9"},
          {"maxPlayers", 4},
          {"isOpen", true},
          {"isVisible", true},
          {"props", {{"fee", 100}, {"quick", true}}},
          {"lobbyKeys", {"fee"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedNodes peer(twoNodes());
        Device d(peer);
        c.ask(d.rt);
        ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.joined == 1; }));
        ASSERT_TRUE(tickUntil(d.app, [&] { return peer.closedByClient(0); }));

        EXPECT_EQ(peer.targets(), (std::vector<std::string>{"/realtime", kToRoomNode}));
        auto first = peer.received(0), second = peer.received(1);
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(first[2], c.sent);
        // Signed in as before, back in the lobby it was in, then the very request again.
        ASSERT_EQ(second.size(), 3u);
        EXPECT_EQ(second[0], first[0]);
        EXPECT_EQ(second[0]["token"], "t-1");
        EXPECT_EQ(second[1], json({{"op", "joinLobby"}}));
        EXPECT_EQ(second[2], c.sent);

        EXPECT_EQ(d.seen.master, 1);
        EXPECT_EQ(d.seen.lobby, 1);
        EXPECT_EQ(d.seen.created, std::string(c.what) == "createRoom" ? 1 : 0);
        EXPECT_TRUE(d.seen.disconnects.empty());
        EXPECT_TRUE(d.seen.failures.empty());
        EXPECT_TRUE(d.rt.isConnected());
        ASSERT_TRUE(d.rt.currentRoom());
        EXPECT_EQ(d.rt.node(), kRoomNode);
    }
}

// Nodes that always send the request on (a directory out of step, say): the fourth redirect of one
// request fails it as any refused request fails, on a connection that stays up and in the lobby.
// The next request has its own three.
TEST(RealtimeRedirect, ARequestSentOnAgainAndAgainFailsAfterThreeAndTheConnectionStays) {
    ScriptedNodes peer([](const ScriptedNodes::Conn& c, const json& m) -> std::vector<std::string> {
        std::string op = m.value("op", "");
        if (!isRoomOp(op)) return common(m);
        return {redirect(op, "10.0.0." + std::to_string(c.id % 2 + 1) + ":7000")};
    });
    Device d(peer);
    d.rt.joinRoom("R7");
    ASSERT_TRUE(tickUntil(d.app, [&] { return !d.seen.failures.empty(); }));
    EXPECT_EQ(d.seen.failures,
              (std::vector<std::string>{"joinRoom: Unavailable: the room's server could not be reached"}));
    EXPECT_EQ(peer.targets().size(), 1u + NetRealtime::kMaxRedirects);
    EXPECT_EQ(peer.targets().back(), "/realtime?node=10.0.0.1%3A7000");

    d.rt.createRoom("R9", RoomOptions{});
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.failures.size() == 2; }));
    EXPECT_EQ(d.seen.failures[1], "createRoom: Unavailable: the room's server could not be reached");
    EXPECT_EQ(peer.targets().size(), 1u + 2 * NetRealtime::kMaxRedirects);

    EXPECT_TRUE(d.seen.disconnects.empty());
    EXPECT_EQ(d.seen.master, 1);
    EXPECT_EQ(d.seen.lobby, 1);
    EXPECT_TRUE(d.rt.isConnected());
    EXPECT_TRUE(d.rt.inLobby());
    // Every connection after the first was signed in and back in the lobby before its request.
    auto last = peer.received(static_cast<int>(peer.targets().size()) - 1);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0]["op"], "auth");
    EXPECT_EQ(last[1]["op"], "joinLobby");
    EXPECT_EQ(last[2]["op"], "createRoom");
}

// Seated on the room's node, the connection drops: the game's reconnect (a connect and a joinRoom,
// as it makes them) comes back to that node and takes the seat back without being sent on. Voice
// goes to the room's node too. After the game disconnects, a new connection is the balancer's.
TEST(RealtimeRedirect, AReconnectAfterADropAndTheVoiceServiceGoToTheRoomsNode) {
    ScriptedNodes peer(twoNodes());
    Device d(peer);
    d.rt.joinRoom("R7");
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.joined == 1; }));

    NetVoice voice(d.app.engine(), d.io, [&] { return d.rt.voiceSignIn(); }, {});
    voice.getEngine("voice")->joinChannel("R7", "", 0);
    ASSERT_TRUE(tickUntil(d.app, [&] { return peer.targets().size() == 3; }));
    EXPECT_EQ(peer.targets()[2], "/voice?node=10.0.0.2%3A7000");

    peer.drop(1);
    ASSERT_TRUE(tickUntil(d.app, [&] { return !d.seen.disconnects.empty(); }));
    EXPECT_EQ(d.seen.disconnects, std::vector<DisconnectCause>{DisconnectCause::ConnectionLost});
    d.rt.connect(d.settings);
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.master == 2; }));
    d.rt.joinRoom("R7");
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.joined == 2; }));
    ASSERT_EQ(peer.targets().size(), 4u);
    EXPECT_EQ(peer.targets()[3], kToRoomNode);
    EXPECT_EQ(peer.received(3).size(), 2u);  // auth, joinRoom: no redirect on the way

    d.rt.disconnect();
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.disconnects.size() == 2; }));
    d.rt.connect(d.settings);
    ASSERT_TRUE(tickUntil(d.app, [&] { return d.seen.master == 3; }));
    EXPECT_EQ(peer.targets().back(), "/realtime");
    EXPECT_TRUE(d.seen.failures.empty());
}

TEST(RealtimeRedirect, TheNodeIsPercentEncodedIntoTheUrl) {
    struct Case {
        const char *path, *node, *expected;
    };
    const Case cases[] = {
        {"/realtime", "", "/realtime"},
        {"/realtime", "10.0.0.2:7000", "/realtime?node=10.0.0.2%3A7000"},
        {"/voice", "[::1]:7000", "/voice?node=%5B%3A%3A1%5D%3A7000"},
        {"/realtime", "node-b.example_1~x", "/realtime?node=node-b.example_1~x"},
        {"/realtime", "a&b=c d/%", "/realtime?node=a%26b%3Dc%20d%2F%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(pathToNode(c.path, c.node), c.expected) << c.node;
}

}  // namespace
}  // namespace zelvo::net
