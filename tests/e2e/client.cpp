// Beast-based test clients.
#include <cctype>
#include <ostream>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "e2e/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include <gtest/gtest.h>

namespace zelvo::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Gives the tests three ways to talk to the server on loopback: one-shot HTTP requests, bare TCP
// sockets for arbitrary bytes, and the Ws class for WebSockets. In Ws a chain of asynchronous
// reads sorts incoming frames into a JSON queue and a binary queue; it advances only while a
// method waits or the destructor runs, on the caller's thread. The helpers at the end build on
// both: signInDevice gets the tokens over HTTP, the connect functions open a Ws and authenticate
// with them, and sendFollowing repeats an operation on another node after a redirect.
HttpAnswer httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& bearer) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    req.body() = body;
    req.keep_alive(false);
    req.prepare_payload();
    HttpAnswer a;
    beast::error_code ec;
    http::write(stream, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res, ec);
    if (ec) return a;
    a.status = static_cast<int>(res.result_int());
    a.raw = res.body();
    if (auto it = res.find(http::field::retry_after); it != res.end()) a.retryAfter = std::string(it->value());
    // With exceptions off, a body that is not JSON becomes a discarded value; `raw` still has the
    // text.
    a.body = json::parse(a.raw, nullptr, false);
    return a;
}

int rawConnect(std::uint16_t port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!from.empty()) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &src.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {
// Reads what arrives on `fd` until end of file, a reset or the deadline; false at the deadline.
bool readToEnd(int fd, std::string* out, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        // The time left is worked out anew in each round, so data trickling in cannot stretch the
        // wait. It is cut to whole milliseconds: with less than one left, the result is false.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check. A hang-up wakes poll
        // too, and the read then reports the end.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        if (out) out->append(buf, static_cast<std::size_t>(n));
    }
}
}  // namespace

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
// would kill the test process. A partial send counts as a failure.
bool rawSend(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Searches all of `in` before each read, so a marker left over from an earlier call is found at
// once and one split over two reads is found too. Bytes after the marker stay in `in`. A timeout
// returns the same way as success, so the caller has to check for the marker.
const std::string& rawReadUntil(int fd, std::string& in, const std::string& marker,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (in.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
}

bool rawClosedByServer(int fd, std::chrono::milliseconds timeout) {
    return readToEnd(fd, nullptr, timeout);
}

bool rawDelivered(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int unacked = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return false;
        if (unacked == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The acknowledgement comes from the server's kernel in microseconds, or with a delayed
        // acknowledgement in a few tens of milliseconds: nothing to block on meanwhile.
        std::this_thread::yield();
    }
}

// An empty result can mean no connection, an incomplete send or a silent server. At the timeout,
// the part received so far is returned.
std::string rawExchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout,
                        const std::string& from) {
    int fd = rawConnect(port, from);
    if (fd < 0) return "";
    std::string out;
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
        readToEnd(fd, &out, timeout);
    ::close(fd);
    return out;
}

struct Ws::Impl {
    // Has to stay above ws, which is built on it and must be destroyed before it.
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buf;
    std::deque<json> inbox;
    std::deque<std::string> binary;  // binary frames, kept apart from the JSON messages
    bool closed = false;

    // Reads run back to back, so a wait that timed out leaves nothing half done.
    void readNext() {
        ws.async_read(buf, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                // Any read error ends the chain, not just a close frame. What was queued before
                // stays readable.
                closed = true;
                return;
            }
            if (!ws.got_text()) {
                binary.push_back(beast::buffers_to_string(buf.data()));
                // async_read appends to the buffer, so without this the next message would start
                // with the bytes of this one.
                buf.consume(buf.size());
                return readNext();
            }
            // A frame holds one message, or an array of messages that queued up together.
            json m = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
            // [{"ev":"a"},{"ev":"b"}] becomes two inbox entries, so a waiting caller sees them one
            // by one.
            if (m.is_array())
                for (auto& x : m) inbox.push_back(std::move(x));
            else
                inbox.push_back(std::move(m));
            buf.consume(buf.size());
            readNext();
        });
    }
    // Runs handlers until `done()` or the deadline.
    template <class F>
    void runUntil(std::chrono::milliseconds timeout, F done) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Once the read chain has ended, the context runs out of work and stops, and a stopped
        // context runs nothing until it is restarted.
        io.restart();
        while (!done()) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            // Runs one handler at a time, so done() is tested after each. A result of 0 can also
            // mean that the time is up; stopped() singles out the case with no work left, where
            // waiting on would be pointless.
            if (io.run_one_for(left) == 0 && io.stopped()) break;
        }
    }
};

Ws::Ws(std::uint16_t port, const std::string& path) : impl_(std::make_unique<Impl>()) {
    auto& s = beast::get_lowest_layer(impl_->ws);
    s.expires_after(std::chrono::seconds(10));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->ws.handshake("127.0.0.1", path);
    // The deadline set above would otherwise carry over to the asynchronous reads and end them
    // after ten seconds, which would look like a close by the server.
    s.expires_never();
    impl_->ws.read_message_max(16 * 1024 * 1024);
    impl_->readNext();
}

// Closing the socket cancels the pending read, whose handler still points into Impl. poll runs
// that handler while Impl is alive; it sees the error and starts no new read. The server gets no
// close frame.
Ws::~Ws() {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
    impl_->io.restart();
    impl_->io.poll();
}

void Ws::send(const json& msg) {
    sendText(msg.dump());
}

// Sends the text as it is, so tests can write broken JSON. A write error is dropped; a lost
// connection shows in a later wait.
void Ws::sendText(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text), ec);
}

void Ws::sendBinary(const std::string& bytes) {
    beast::error_code ec;
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes), ec);
    impl_->ws.text(true);
}

// Waits out the whole window unless the connection closes, and also returns frames queued during
// earlier waits. JSON messages arriving meanwhile stay in the inbox.
std::vector<std::string> Ws::binaryFrames(std::chrono::milliseconds window) {
    impl_->runUntil(window, [this] { return impl_->closed; });
    std::vector<std::string> out(impl_->binary.begin(), impl_->binary.end());
    impl_->binary.clear();
    return out;
}

std::optional<std::string> Ws::recvBinary(std::chrono::milliseconds timeout) {
    impl_->runUntil(timeout, [this] { return !impl_->binary.empty() || impl_->closed; });
    if (impl_->binary.empty()) return std::nullopt;
    std::string b = std::move(impl_->binary.front());
    impl_->binary.pop_front();
    return b;
}

std::optional<json> Ws::recv(std::chrono::milliseconds timeout) {
    impl_->runUntil(timeout, [this] { return !impl_->inbox.empty() || impl_->closed; });
    // Tests the queue, not `closed`: messages that came before the close are still handed out.
    if (impl_->inbox.empty()) return std::nullopt;
    json m = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return m;
}

json Ws::waitFor(const std::string& ev, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One deadline covers all skipped messages: with 3000 ms, an unrelated message after 1000
        // ms leaves 2000 ms for the rest.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto m = recv(left);
        if (!m) break;
        if (m->value("ev", "") == ev) return *m;
        skipped_.push_back(*m);
    }
    // Recorded without stopping the test; the empty object lets callers go on with value() and its
    // defaults.
    ADD_FAILURE() << "no \"" << ev << "\" message arrived";
    return json::object();
}

std::vector<json> Ws::drain(std::chrono::milliseconds window) {
    std::vector<json> out;
    auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto m = recv(left);
        if (!m) break;
        out.push_back(*m);
    }
    return out;
}

bool Ws::closedByServer(std::chrono::milliseconds timeout) {
    impl_->runUntil(timeout, [this] { return impl_->closed; });
    return impl_->closed;
}

// Reads advance only during waits, so the result stays 0 until a wait has noticed the close.
int Ws::closeCode() const {
    return impl_->closed ? static_cast<int>(impl_->ws.reason().code) : 0;
}

Device signInDevice(std::uint16_t port, const std::string& customId) {
    Device d;
    auto in = post(port, "/api/signInWithCustomId", {{"customId", customId}});
    EXPECT_EQ(in.status, 200) << in.raw;
    d.playerId = in.body.value("playerId", "");
    d.session = in.body.value("sessionToken", "");
    auto rt = post(port, "/api/getRealtimeToken", {{"appId", "rt-app"}}, d.session);
    EXPECT_EQ(rt.status, 200) << rt.raw;
    d.rtToken = rt.body.value("token", "");
    return d;
}

namespace {
// /realtime and /voice take the same sign-in: the real-time token with the app and game version.
std::unique_ptr<Ws> connectWithRealtimeToken(std::uint16_t port, const char* path, const Device& d,
                                             const std::string& version) {
    auto ws = std::make_unique<Ws>(port, path);
    ws->send({{"op", "auth"},
              {"appId", "rt-app"},
              {"gameVersion", version},
              {"userId", d.playerId},
              {"token", d.rtToken}});
    auto c = ws->waitFor("connected");
    EXPECT_EQ(c.value("playerId", ""), d.playerId);
    return ws;
}
}  // namespace

std::string nodeQuery(const std::string& node) {
    std::string q = "?node=";
    static const char* hex = "0123456789ABCDEF";
    // Unsigned, because a negative char is undefined for isalnum and would give a negative index
    // into `hex`.
    for (unsigned char ch : node) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            q += static_cast<char>(ch);
        } else {
            // "a:1" becomes ?node=a%3A1: the colon is 0x3A, with a high half of 3 and a low half
            // of 10, which is A.
            q += '%';
            q += hex[ch >> 4];
            q += hex[ch & 15];
        }
    }
    return q;
}

std::unique_ptr<Ws> connectRealtime(std::uint16_t port, const Device& d, const std::string& version,
                                    const std::string& node) {
    std::string path = "/realtime" + (node.empty() ? std::string() : nodeQuery(node));
    return connectWithRealtimeToken(port, path.c_str(), d, version);
}

std::unique_ptr<Ws> followRedirect(std::uint16_t port, const Device& d, const json& redirect, const json& op,
                                   bool inLobby, const std::string& version) {
    EXPECT_EQ(redirect.value("ev", ""), "redirect") << redirect.dump();
    EXPECT_EQ(redirect.value("op", ""), op.value("op", "")) << redirect.dump();
    auto ws = connectRealtime(port, d, version, redirect.value("node", ""));
    if (inLobby) {
        // The new connection has not joined the lobby yet; waiting for the list keeps `op` from
        // going out before the join is answered.
        ws->send({{"op", "joinLobby"}});
        ws->waitFor("roomList");
    }
    ws->send(op);
    return ws;
}

// A redirect on hop 0 is followed, one on hop 1 becomes the answer, so two nodes pointing at each
// other cannot cause a loop. Other events are dropped, and a null `answer` means that none came.
std::unique_ptr<Ws> sendFollowing(std::unique_ptr<Ws> ws, std::uint16_t port, const Device& d, const json& op,
                                  json& answer, bool inLobby) {
    ws->send(op);
    for (int hop = 0; hop < 2; ++hop) {
        for (;;) {
            auto m = ws->recv();
            if (!m) {
                answer = json();
                return ws;
            }
            std::string ev = m->value("ev", "");
            if (ev == "redirect" && hop == 0) {
                // This assignment destroys the old socket, after the new one has connected and
                // sent `op`.
                ws = followRedirect(port, d, *m, op, inLobby);
                break;
            }
            if (ev == "joinedRoom" || ev == "error" || ev == "redirect") {
                answer = *m;
                return ws;
            }
        }
    }
    return ws;
}

std::unique_ptr<Ws> connectVoice(std::uint16_t port, const Device& d, const std::string& version) {
    return connectWithRealtimeToken(port, "/voice", d, version);
}

std::unique_ptr<Ws> connectChat(std::uint16_t port, const Device& d, const std::string& node) {
    auto ws = std::make_unique<Ws>(port, "/chat" + (node.empty() ? std::string() : nodeQuery(node)));
    ws->send({{"op", "auth"},
              {"appId", "chat-app"},
              {"appVersion", "1.4"},
              {"userId", d.playerId},
              {"token", d.rtToken}});
    auto c = ws->waitFor("connected");
    EXPECT_EQ(c.value("userId", ""), d.playerId);
    return ws;
}

}  // namespace zelvo::test
