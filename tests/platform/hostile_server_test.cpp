// The network kits against a server that answers with anything: messages of the wrong shape, fields
// of the wrong type, numbers out of range, batches holding non-objects. The game must ignore what
// it cannot read and go on: the good message sent after them all still arrives. The server is a
// scripted WebSocket peer on a thread (Beast, synchronous).
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/app.h"
#include "engine/engine.h"
#include "platform/net/net_kits_impl.h"
#include "platform/net/net_transport.h"

namespace zelvo::net {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Accepts one WebSocket, reads the client's authentication, sends every scripted frame, then
// holds the connection until the test ends.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<std::string> frames)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), frames_(std::move(frames)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        done_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        if (ws_) ws_->next_layer().close(ec);
        thread_.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  private:
    void run() {
        boost::system::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        ws_->accept(ec);
        boost::beast::flat_buffer auth;
        if (!ec) ws_->read(auth, ec);
        for (const auto& f : frames_) {
            if (ec) return;
            ws_->text(true);
            ws_->write(asio::buffer(f), ec);
        }
        while (!done_ && !ec) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::string> frames_;
    std::unique_ptr<websocket::stream<tcp::socket>> ws_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Seen : RealtimeListener, ChatListener {
    int rooms = 0, joined = 0, entered = 0, left = 0, masters = 0, changes = 0, statuses = 0;
    void OnRoomListUpdate() override { ++rooms; }
    void OnJoinedRoom() override { ++joined; }
    void OnPlayerEnteredRoom(const RoomPlayerInfo&) override { ++entered; }
    void OnPlayerLeftRoom(const RoomPlayerInfo&) override { ++left; }
    void OnMasterClientSwitched(const RoomPlayerInfo&) override { ++masters; }
    void OnRoomPropertiesUpdate(const RoomProps&) override { ++changes; }
    void OnStatusUpdate(const std::string&, int) override { ++statuses; }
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

TEST(HostileServer, RealtimeMessagesOfAnyShapeAreSkippedAndTheNextGoodOneArrives) {
    ScriptedServer server({
        R"({"ev":"connected"})",
        R"({"ev":"event","code":51,"content":"x","sender":null})",
        R"({"ev":"event","code":"51","sender":2})",
        R"({"ev":"event","code":1e300,"sender":2})",
        R"({"ev":"event","code":51,"content":99999999999,"sender":18446744073709551615})",
        R"({"ev":"roomList","full":"yes","rooms":[5,{"name":7,"playerCount":"x","removed":1,"props":3}]})",
        R"({"ev":"joinedRoom","room":{"players":[1,{"actor":"a"}],"maxPlayers":"9","isOpen":0,"props":[]},"actor":{},"created":"y"})",
        R"({"ev":"joinedRoom","room":7})",
        R"({"ev":"playerJoined","player":3})",
        R"({"ev":"playerLeft","actor":"1"})",
        R"({"ev":"masterChanged","actor":[]})",
        R"({"ev":"roomChanged","props":"x","isOpen":"no","isVisible":null})",
        R"([1,"x",null,{"ev":5},[{"ev":"event"}]])",
        R"(5)",
        R"("text")",
        R"(null)",
        R"({"ev":"event","code":7,"content":"alive","sender":2})",
    });
    App app;
    Seen seen;
    NetRealtime rt(app.engine(), std::make_shared<NetIo>(Endpoint{"127.0.0.1", server.port()}));
    rt.setListener(&seen);
    std::vector<std::pair<int, int>> events;  // code, sender
    bool alive = false;
    auto sub = rt.onEvent.connect([&](std::uint8_t code, const EventContent& c, int sender) {
        events.emplace_back(code, sender);
        if (auto* s = std::get_if<std::string>(&c); s && *s == "alive") alive = true;
    });
    rt.setAuthValues({"P1", {{"Token", "t"}}});
    rt.connect({"app", "1"});
    ASSERT_TRUE(tickUntil(app, [&] { return alive; }));
    EXPECT_TRUE(rt.isConnected());
    // Unreadable fields read as missing: the events with a readable code still arrive, with the
    // unknown sender 0; those without one are dropped.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{51, 0}, {51, 0}, {7, 2}}));
    ASSERT_TRUE(rt.currentRoom());
    EXPECT_EQ(rt.currentRoom()->maxPlayers, 0);
    EXPECT_EQ(rt.localActor(), 0);
    EXPECT_EQ(seen.joined, 2);
    EXPECT_EQ(seen.entered, 1);
    EXPECT_EQ(seen.changes, 1);
}

TEST(HostileServer, ChatMessagesOfAnyShapeAreSkippedAndTheNextGoodOneArrives) {
    ScriptedServer server({
        R"({"ev":"connected"})",
        R"({"ev":"status","user":"u","status":"busy"})",
        R"({"ev":"status","user":5,"status":1e99})",
        R"({"ev":"subscribed","channels":"public"})",
        R"([7,{"ev":"private","sender":[],"message":{}}])",
        R"({"ev":"status","user":"friend","status":2})",
    });
    App app;
    Seen seen;
    NetChat chat(app.engine(), std::make_shared<NetIo>(Endpoint{"127.0.0.1", server.port()}));
    chat.setListener(&seen);
    chat.connect("app", "1", {"P1", {{"Token", "t"}}});
    ASSERT_TRUE(tickUntil(app, [&] { return seen.statuses == 3; }));
}

}  // namespace
}  // namespace zelvo::net
