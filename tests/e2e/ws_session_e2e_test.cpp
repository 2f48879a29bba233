// WebSocket sessions at the frame level against the real server: control frames, fragments and
// the close handshake, and a client that stops reading is cut off while the others are served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

// One client frame (masked, as clients must), payload under 64 KiB.
std::string maskedFrame(std::uint8_t first, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(first));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size()));
    }
    const char key[4] = {'\x11', '\x22', '\x33', '\x44'};
    f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ key[i & 3]);
    return f;
}

// A WebSocket client on a bare socket, so a test can send any frame and choose not to read.
class RawWs {
  public:
    RawWs(std::uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        write(
            "GET /realtime HTTP/1.1\r\nHost: test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        EXPECT_NE(readUntil("\r\n\r\n").find("101"), std::string::npos);
        in_.erase(0, in_.find("\r\n\r\n") + 4);
    }
    ~RawWs() { ::close(fd_); }

    void frame(std::uint8_t first, const std::string& payload) { write(maskedFrame(first, payload)); }
    void text(const json& msg) { frame(0x81, msg.dump()); }
    void raw(const std::string& bytes) { write(bytes); }
    void auth(const Device& d) {
        text({{"op", "auth"},
              {"appId", "rt-app"},
              {"gameVersion", "1.4"},
              {"userId", d.playerId},
              {"token", d.rtToken}});
        EXPECT_NE(readUntil("\"connected\"").find("connected"), std::string::npos);
    }
    // Reads until `marker` is among the bytes received (or the time limit); answers them all.
    const std::string& readUntil(const std::string& marker) {
        char buf[4096];
        while (in_.find(marker) == std::string::npos) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            in_.append(buf, static_cast<std::size_t>(n));
        }
        return in_;
    }
    // True when the server ended the connection: a read answers end-of-file or a reset.
    bool closedByServer() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
            if (n < 0) return false;
            in_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string& received() { return in_; }

  private:
    void write(const std::string& bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    int fd_ = -1;
    std::string in_;
};

class WsSession : public ::testing::Test {
  protected:
    // A small send queue per connection, so a reader that stops is found quickly; rates high
    // enough for a flood of events.
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "realtime": {"reconnectGraceMs": 0},
                              "net": {"messagesPerSecond": 100000, "messageBurst": 100000,
                                      "maxQueuedBytes": 65536, "ioThreads": 2}})"}};
    std::uint16_t port = server.port();

    double metric(const std::string& name) {
        auto text = httpRequest(port, "GET", "/metrics", "").raw;
        auto at = text.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
    }
};

TEST_F(WsSession, AnswersPingsTakesFragmentsAndEndsWithTheCloseHandshake) {
    RawWs ws(port);
    ws.auth(signInDevice(port, "raw"));
    ws.frame(0x89, "are you there");
    EXPECT_NE(ws.readUntil("are you there")
                  .find(std::string("\x8A\x0D"
                                    "are you there")),
              std::string::npos);
    // One joinLobby message in three fragments, a ping between them.
    std::string msg = json{{"op", "joinLobby"}}.dump();
    ws.frame(0x01, msg.substr(0, 4));
    ws.frame(0x00, msg.substr(4, 5));
    ws.frame(0x89, "");
    ws.frame(0x80, msg.substr(9));
    EXPECT_NE(ws.readUntil("joinedLobby").find("joinedLobby"), std::string::npos);
    ws.frame(0x82, msg);  // binary
    EXPECT_NE(ws.readUntil("text frames").find("text frames"), std::string::npos);
    ws.received().clear();
    ws.frame(0x88, std::string("\x03\xe8", 2));
    EXPECT_NE(ws.readUntil(std::string("\x88\x02\x03\xe8", 4)).find(std::string("\x88\x02\x03\xe8", 4)),
              std::string::npos);  // our code, echoed
    EXPECT_TRUE(ws.closedByServer());
}

// A connection with nothing half-received holds no read buffer of its own: what arrives is read
// into one shared by its thread, and only the start of a frame still to come is kept with it.
TEST_F(WsSession, AFrameSplitAcrossReadsIsPutTogether) {
    RawWs ws(port);
    ws.auth(signInDevice(port, "split"));
    const std::string ping = maskedFrame(0x89, "split ping");
    // A whole message and the first bytes of the next: the answer to the first comes before the
    // rest of the second is sent, so the two halves surely arrive in different reads.
    ws.raw(maskedFrame(0x81, json{{"op", "joinLobby"}}.dump()) + ping.substr(0, 3));
    EXPECT_NE(ws.readUntil("joinedLobby").find("joinedLobby"), std::string::npos);
    ws.raw(ping.substr(3));
    EXPECT_NE(ws.readUntil("split ping").find(std::string("\x8A\x0A") + "split ping"), std::string::npos);
    // More than a read of the shared buffer takes, in one go: nothing is left waiting in the socket.
    std::string burst;
    for (int i = 0; i < 700; ++i) burst += maskedFrame(0x89, "burst " + std::to_string(i) + std::string(90, '.'));
    ws.raw(burst);
    EXPECT_NE(ws.readUntil("burst 699").find("burst 699"), std::string::npos);
    // A message near the size limit, which reaches the server in several reads.
    ws.received().clear();
    ws.text({{"op", "joinRoom"}, {"name", std::string(60000, 'x')}});
    EXPECT_NE(ws.readUntil("joinRoom").find("\"op\":\"joinRoom\""), std::string::npos)
        << "the long name is refused, so the whole message was read";
}

TEST_F(WsSession, ProtocolFaultsCloseWithAReason) {
    struct Case {
        const char* what;
        std::string bytes;  // what the client sends after authenticating
        int closeCode;
    };
    std::string huge = "\x81\xFF";  // the 64-bit length form: refused from the header alone
    for (int shift = 56; shift >= 0; shift -= 8)
        huge.push_back(static_cast<char>(std::uint64_t(1) << 40 >> shift));
    const Case cases[] = {
        {"unknown opcode", std::string("\x83\x80\x01\x02\x03\x04", 6), 1002},
        {"continuation with no message", std::string("\x80\x80\x01\x02\x03\x04", 6), 1002},
        {"unmasked", std::string("\x81\x00", 2), 1002},
        {"over the frame limit", huge, 1009},
        // A close code no peer may send is a protocol fault, not something to echo.
        {"close code 999", maskedFrame(0x88, std::string("\x03\xe7", 2)), 1002},
        {"close code 1006", maskedFrame(0x88, std::string("\x03\xee", 2)), 1002},
        {"close code 5000", maskedFrame(0x88, std::string("\x13\x88", 2)), 1002},
        {"text that is not UTF-8", maskedFrame(0x81, "{\"op\":\"joinLobby\",\"x\":\"\xc3\"}"), 1007},
    };
    for (const auto& c : cases) {
        RawWs ws(port);
        ws.auth(signInDevice(port, std::string("fault-") + std::to_string(&c - cases)));
        ws.received().clear();
        ws.raw(c.bytes);
        EXPECT_TRUE(ws.closedByServer()) << c.what;
        const std::string& got = ws.received();
        ASSERT_GE(got.size(), 4u) << c.what;
        EXPECT_EQ(static_cast<std::uint8_t>(got[0]), 0x88) << c.what;
        EXPECT_EQ((std::uint8_t(got[2]) << 8) | std::uint8_t(got[3]), c.closeCode) << c.what;
    }
    EXPECT_EQ(metric("zelvo_ws_oversized_total"), 1);
}

TEST_F(WsSession, AReaderThatStopsIsCutOffAndTheRoomGoesOn) {
    // The stalled reader takes little into its socket, so the server's queue for it fills.
    RawWs stalled(port, 4096);
    stalled.auth(signInDevice(port, "stalled"));
    stalled.text({{"op", "createRoom"}, {"name", "slow-room"}, {"maxPlayers", 4}});
    stalled.readUntil("joinedRoom");
    auto sender = connectRealtime(port, signInDevice(port, "sender"));
    auto reader = connectRealtime(port, signInDevice(port, "reader"));
    for (auto* ws : {sender.get(), reader.get()}) {
        ws->send({{"op", "joinRoom"}, {"name", "slow-room"}});
        ASSERT_FALSE(ws->waitFor("joinedRoom").empty());
    }
    // Far more than the socket buffers and the 64 KiB queue hold; the reader keeps up.
    std::string content(4000, 'e');
    int sent = 0, received = 0;
    bool stalledLeft = false;
    for (int i = 0; i < 3000 && metric("zelvo_ws_slow_consumers_total") < 1; ++i) {
        for (int k = 0; k < 20; ++k, ++sent)
            sender->send({{"op", "raiseEvent"}, {"code", 7}, {"content", content}});
        while (received < sent) {
            auto m = reader->recv();
            ASSERT_TRUE(m.has_value()) << "the reader lost events after " << received;
            received += m->value("ev", "") == "event";
            stalledLeft = stalledLeft || m->value("ev", "") == "playerLeft";
        }
    }
    EXPECT_EQ(metric("zelvo_ws_slow_consumers_total"), 1);
    // The others stay: the reader sees the stalled player leave and still gets the sender's events.
    if (!stalledLeft) {
        EXPECT_FALSE(reader->waitFor("playerLeft").empty());
    }
    sender->send({{"op", "raiseEvent"}, {"code", 8}, {"content", "after"}});
    bool after = false;
    while (auto m = reader->recv()) {
        if (m->value("ev", "") == "event" && m->value("code", 0) == 8) {
            after = true;
            break;
        }
    }
    EXPECT_TRUE(after);
}

TEST(WsSessionQueues, OverTheTotalQueuedTheSlowestReaderIsCutAndTheOthersKeepUp) {
    // A per-connection queue far above what the test sends: only the total cuts.
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "realtime": {"reconnectGraceMs": 0},
                              "net": {"messagesPerSecond": 100000, "messageBurst": 100000,
                                      "maxQueuedBytes": 67108864, "maxTotalQueuedBytes": 131072,
                                      "ioThreads": 2}})"}};
    auto port = server.port();
    auto metric = [&](const std::string& name) {
        auto text = httpRequest(port, "GET", "/metrics", "").raw;
        auto at = text.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
    };
    RawWs stalled(port, 4096);
    stalled.auth(signInDevice(port, "stalled"));
    stalled.text({{"op", "createRoom"}, {"name", "total-room"}, {"maxPlayers", 4}});
    stalled.readUntil("joinedRoom");
    auto sender = connectRealtime(port, signInDevice(port, "sender"));
    auto reader = connectRealtime(port, signInDevice(port, "reader"));
    for (auto* ws : {sender.get(), reader.get()}) {
        ws->send({{"op", "joinRoom"}, {"name", "total-room"}});
        ASSERT_FALSE(ws->waitFor("joinedRoom").empty());
    }
    std::string content(4000, 'e');
    int sent = 0, received = 0;
    // Up to 16 MB each way, a fraction of the per-connection queue.
    for (int i = 0; i < 200 && metric("zelvo_ws_slow_consumers_total") < 1; ++i) {
        for (int k = 0; k < 20; ++k, ++sent)
            sender->send({{"op", "raiseEvent"}, {"code", 7}, {"content", content}});
        while (received < sent) {
            auto m = reader->recv();
            ASSERT_TRUE(m.has_value()) << "the reader lost events after " << received;
            received += m->value("ev", "") == "event";
        }
    }
    EXPECT_EQ(metric("zelvo_ws_slow_consumers_total"), 1);
    EXPECT_TRUE(stalled.closedByServer());
    // What was queued for the one cut off is no longer held.
    EXPECT_LT(metric("zelvo_ws_queued_bytes"), 131072);
    sender->send({{"op", "raiseEvent"}, {"code", 8}, {"content", "after"}});
    bool after = false;
    while (auto m = reader->recv()) {
        if (m->value("ev", "") == "event" && m->value("code", 0) == 8) {
            after = true;
            break;
        }
    }
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace zelvo::test
