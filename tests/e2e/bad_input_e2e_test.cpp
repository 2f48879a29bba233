// Bad input against the real server: it answers or closes cleanly and keeps serving the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

// Runs each test against a server process of its own, sends input that is malformed,
// unauthenticated, too large or too frequent, and checks the refusal from the client's side.
// Depending on the input, the connection gets an error message, is closed, or both. Tests that
// lose the offending connection end with expectStillServing, which checks with a new player that
// the server still works. The test of malformed messages goes on using the same socket instead.
class BadInput : public ::testing::Test {
  protected:
    // A low message rate, so a flood is quick to show; sockets on the hub's own thread.
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "net": {"messagesPerSecond": 20, "messageBurst": 40, "ioThreads": 1}})"}};
    // Members initialise in declaration order, so `server` has to stay above this line.
    std::uint16_t port = server.port();

    // Walks the path of an ordinary player: sign-in over HTTP, authentication on a new WebSocket,
    // a lobby join, then the health check. The counter gives every call a new custom id, starting
    // with bystander-1.
    void expectStillServing() {
        auto d = signInDevice(port, "bystander-" + std::to_string(++n_));
        auto ws = connectRealtime(port, d);
        ws->send({{"op", "joinLobby"}});
        EXPECT_FALSE(ws->waitFor("joinedLobby").empty());
        EXPECT_EQ(httpRequest(port, "GET", "/healthz", "").status, 200);
    }
    int n_ = 0;
};

TEST_F(BadInput, MalformedAndUnknownMessagesAreAnsweredAndTheConnectionStays) {
    auto d = signInDevice(port, "a");
    auto ws = connectRealtime(port, d);
    struct Case {
        std::string text, op;
    } cases[] = {
        {"this is not json", ""},
        {"[1,2,3]", ""},
        {R"({"op":"fly"})", "fly"},
        {R"({"op":"raiseEvent","code":300})", "raiseEvent"},
        {R"({"op":"raiseEvent","code":50,"content":4294967296})", "raiseEvent"},
        {R"({"op":"raiseEvent","code":50,"content":[1]})", "raiseEvent"},
        {R"({"op":"createRoom","maxPlayers":"four"})", "createRoom"},
        {R"({"op":"joinRoom"})", "joinRoom"},
        {R"({"op":"leaveRoom"})", "leaveRoom"},
    };
    // With the sign-in and the final lobby join, the nine cases make eleven WebSocket messages,
    // well below the configured burst of 40, so the rate limit does not interfere.
    for (const auto& c : cases) {
        ws->sendText(c.text);
        auto e = ws->waitFor("error");
        // Indexing a missing key yields null, which does not equal an empty string: in the first
        // two cases the answer has to carry an op that is present and empty.
        EXPECT_EQ(e["op"], c.op) << c.text;
        EXPECT_FALSE(e.value("code", "").empty()) << c.text;
    }
    ws->send({{"op", "joinLobby"}});
    EXPECT_FALSE(ws->waitFor("joinedLobby").empty());
}

TEST_F(BadInput, WrongTokensAreRefusedAndTheConnectionClosed) {
    auto a = signInDevice(port, "a"), b = signInDevice(port, "b");
    struct Case {
        std::string path;
        json auth;
    } cases[] = {
        {"/realtime",
         {{"op", "auth"},
          {"appId", "rt-app"},
          {"gameVersion", "1.4"},
          {"userId", a.playerId},
          {"token", std::string(64, 'f')}}},
        // A valid token, but for someone else.
        {"/realtime",
         {{"op", "auth"},
          {"appId", "rt-app"},
          {"gameVersion", "1.4"},
          {"userId", a.playerId},
          {"token", b.rtToken}}},
        // A session token is not a real-time token.
        {"/chat",
         {{"op", "auth"},
          {"appId", "chat"},
          {"appVersion", "1.4"},
          {"userId", a.playerId},
          {"token", a.session}}},
        // Anything before authentication.
        {"/realtime", {{"op", "joinLobby"}}},
    };
    for (const auto& c : cases) {
        // Built directly, because connectRealtime and connectChat wait for "connected" and would
        // record a failure here.
        Ws ws(port, c.path);
        ws.send(c.auth);
        auto e = ws.waitFor("error");
        EXPECT_EQ(e["op"], "auth") << c.auth.dump();
        EXPECT_TRUE(ws.closedByServer()) << c.auth.dump();
    }
    expectStillServing();
}

// The first message of a connection is read before anyone is signed in: whatever its "op" holds,
// the sender is refused and every other player keeps being served.
TEST_F(BadInput, AFirstMessageWhoseOpIsNotTextIsRefused) {
    for (const char* path : {"/realtime", "/chat"}) {
        for (const char* op : {"null", "1", "{}", "[]", "true", "-0.5"}) {
            Ws ws(port, path);
            // The value is spliced in unquoted: null gives {"op":null,"token":"x"}, well-formed
            // JSON whose op has the wrong type.
            ws.sendText(std::string(R"({"op":)") + op + R"(,"token":"x"})");
            auto e = ws.waitFor("error");
            EXPECT_FALSE(e.empty()) << path << " " << op;
            EXPECT_FALSE(e.value("code", "").empty()) << path << " " << op;
            EXPECT_TRUE(ws.closedByServer()) << path << " " << op;
        }
    }
    expectStillServing();
}

TEST_F(BadInput, OversizedFramesAndBodiesAreRefused) {
    auto d = signInDevice(port, "a");
    auto ws = connectRealtime(port, d);
    // The content alone is 70 * 1024 = 71,680 bytes. sendText ignores write errors, so a server
    // that hangs up in the middle of the frame does not make this line throw.
    ws->sendText(R"({"op":"raiseEvent","code":1,"content":")" + std::string(70 * 1024, 'x') + "\"}");
    EXPECT_TRUE(ws->closedByServer());
    auto big = httpRequest(port, "POST", "/api/signInWithCustomId",
                           "{\"customId\":\"" + std::string(70 * 1024, 'x') + "\"}");
    EXPECT_EQ(big.status, 413);
    expectStillServing();
}

TEST_F(BadInput, FloodsAreCutOffWhileOthersAreServed) {
    auto d = signInDevice(port, "flooder");
    auto ws = connectRealtime(port, d);
    // Five times the configured burst of 40, without a pause; at 20 messages a second the other
    // 160 would need eight seconds.
    for (int i = 0; i < 200; ++i) ws->send({{"op", "joinLobby"}});
    bool limited = false;
    // Ends after two silent seconds, or once the connection is closed and the answers queued
    // before the close have been read.
    while (auto m = ws->recv(2s)) {
        if (m->value("ev", "") == "error" && m->value("code", "") == "LimitExceeded") limited = true;
    }
    EXPECT_TRUE(limited);
    EXPECT_TRUE(ws->closedByServer());
    expectStillServing();
}

TEST_F(BadInput, GarbageOnTheSocketIsDropped) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string junk = "\x16\x03\x01\x02\x00 NOT HTTP AT ALL\r\n\r\n";
    ASSERT_GT(::write(fd, junk.data(), junk.size()), 0);
    char buf[256];
    // The server hangs up (read answers 0 or an error) rather than waiting for more.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_LE(::read(fd, buf, sizeof buf), 0);
    ::close(fd);
    expectStillServing();
}

}  // namespace
}  // namespace zelvo::test
