// zelvo-bench: load generator for a running zelvo-server.
//
//   zelvo-bench relay --url URL --rooms R --seats 4 --rate HZ --seconds S
//       R rooms of `seats` clients, each client raising room events at HZ; prints one JSON line:
//       events sent, deliveries, deliveries per second, p50 and p99 delivery latency, server CPU
//       seconds (from the server's /metrics), and what was lost or reordered.
//   zelvo-bench voice --url URL --rooms R --seats 4 --rate 50 --seconds S
//       the same rooms, each client also on the voice channel of its room sending a 60-byte binary
//       voice frame at HZ (speech sends 50); prints frames relayed, their p50 and p99 latency and
//       frames relayed per server CPU-second.
//   zelvo-bench idle --url URL --clients N
//       N authenticated, idle real-time connections; prints the server's resident memory, and how
//       many new guests a second signed in (each with its real-time token) on the way.
//   zelvo-bench floor --connections N --rate HZ --seconds S [--bytes B] [--frames-per-send K]
//       no server: the cost of the system calls a relay cannot avoid. One thread sends a B-byte
//       frame to N loopback TCP connections in turn at HZ frames a second, K frames to a
//       connection per send; another drains them. Prints the sender's CPU per send and the
//       deliveries per CPU-second that such a sender reaches with nothing else to do.
//   zelvo-bench match [--url URL | --server BIN [--server-cpus LIST]] --tables T --matches M
//       T tables of four devices each play M whole matches in refereed rooms (each seat asks for
//       its throws and moves as a bot would), and T other tables replay the very same events in
//       plain rooms, the devices sending their throws themselves. The two take turns, a match at
//       a time, so the rest of the machine's load weighs on both alike. Prints the events per
//       server CPU-second of both and what refereeing costs on top. Without --url it starts a zelvo-server of its own
//       (BIN, or the one built beside it) on a fresh data directory, with the message limits
//       raised to the generator's pace, pinned to LIST (taskset's form) when given. A run that
//       has not ended within --time-limit seconds (600) stops with status 1. With --numbered yes each
//       device numbers its room events ("n"), as the game does for taking its seat back after a drop.
//       With a server of its own it also lists each server thread's CPU in both (the lowest id is
//       the hub's, then the match-record writer's; the socket threads come last).
//   zelvo-bench [Google Benchmark flags]
//       in-process micro-benchmarks of the room hub.
//
// Through a cluster's balancer (--url the balancer): a node that holds no room asked for answers a
// redirect naming the room's node, and the client connects again with `node=<address>` in its URL,
// signs in again and asks again, as the game does. --metrics lists the nodes' own addresses
// (comma-separated) whose /metrics the server CPU figures add up; without it, the --url.
//
// Client threads wake every --tick-us (200 by default; 0 wakes per frame, --spin never sleeps) and
// handle what arrived meanwhile, so measured latency includes up to one tick.
//
// Latency is measured with CLOCK_MONOTONIC stamps inside the event text, so the bench must run
// on the server's machine.
#include <ostream>
#include <utility>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "rules/moves.h"
#include "rules/throw_table.h"
#include "server/core/referee.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

std::int64_t monoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Target {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

Target parseUrl(const std::string& url) {
    Target t;
    std::string rest = url;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    if (auto p = rest.find('/'); p != std::string::npos) rest.resize(p);
    auto colon = rest.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the URL needs host:port");
    t.host = rest.substr(0, colon);
    t.port = static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1)));
    return t;
}

struct Device {
    std::string playerId, token;
};

// Keep-alive HTTP session for the setup calls.
class Http {
  public:
    explicit Http(const Target& t) : stream_(io_) {
        tcp::resolver r(io_);
        stream_.connect(r.resolve(t.host, std::to_string(t.port)));
    }
    json call(const std::string& method, const std::string& target, const json& body,
              const std::string& bearer = "") {
        http::request<http::string_body> req(method == "GET" ? http::verb::get : http::verb::post, target,
                                             11);
        req.set(http::field::host, "bench");
        req.keep_alive(true);
        if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
        if (method != "GET") req.body() = body.dump();
        req.prepare_payload();
        http::write(stream_, req);
        http::response<http::string_body> res;
        http::read(stream_, buf_, res);
        raw_ = res.body();
        if (res.result_int() != 200)
            throw std::runtime_error(target + " answered " + std::to_string(res.result_int()) + ": " + raw_);
        return method == "GET" ? json() : json::parse(raw_);
    }
    const std::string& raw() const { return raw_; }

  private:
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    std::string raw_;
};

// "/realtime" for any node, "/realtime?node=<address, percent-encoded>" for that node of a cluster.
std::string pathToNode(const std::string& path, const std::string& node) {
    if (node.empty()) return path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = path + "?node=";
    for (unsigned char c : node) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A room request is followed to another node at most this often, as the game does.
constexpr int kMaxRedirects = 3;
// On a cluster a room just made on one node is known to the others after its announcement (well
// within a second): a join by name that comes sooner is asked again.
constexpr int kNotFoundRetries = 40;
constexpr auto kNotFoundPause = std::chrono::milliseconds(50);

double scrape(const Target& t, const std::string& name) {
    Http h(t);
    h.call("GET", "/metrics", {});
    const std::string& text = h.raw();
    std::size_t pos = 0;
    while ((pos = text.find(name + " ", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') return std::stod(text.substr(pos + name.size() + 1));
        pos += name.size();
    }
    return 0;
}

// The sum of a metric over several servers (the nodes of a cluster).
double scrapeAll(const std::vector<Target>& ts, const std::string& name) {
    double sum = 0;
    for (const auto& t : ts) sum += scrape(t, name);
    return sum;
}

std::vector<Target> parseUrls(const std::string& list) {
    std::vector<Target> out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos) out.push_back(parseUrl(list.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

std::vector<Device> signIn(const Target& t, int n, const std::string& prefix) {
    std::vector<Device> out(static_cast<std::size_t>(n));
    // The server limits requests per connection, so spread them over enough connections.
    int threads = std::max(8, std::min(128, (n * 2 + 299) / 300));
    std::vector<std::thread> pool;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            try {
                Http h(t);
                for (int i; (i = next++) < n;) {
                    auto s =
                        h.call("POST", "/api/signInWithCustomId", {{"customId", prefix + std::to_string(i)}});
                    auto rt = h.call("POST", "/api/getRealtimeToken", {{"appId", "zelvo-bench"}},
                                     s["sessionToken"].get<std::string>());
                    out[static_cast<std::size_t>(i)] = Device{s["playerId"], rt["token"]};
                }
            } catch (const std::exception& e) {
                if (!failed.exchange(true)) std::cerr << "zelvo-bench: sign-in failed: " << e.what() << "\n";
            }
        });
    for (auto& th : pool) th.join();
    if (failed) throw std::runtime_error("sign-in failed");
    return out;
}

struct Totals {
    std::atomic<int> connected{0}, created{0}, joined{0}, failed{0}, voiceJoined{0}, redirects{0};
    std::atomic<std::uint64_t> sent{0}, delivered{0}, outOfOrder{0};
};

struct ThreadStats {
    std::vector<std::uint32_t> latencyUs;
};

class Client : public std::enable_shared_from_this<Client> {
    // One real-time connection with its own buffers: one left for another node keeps them until
    // what it had in flight has ended.
    struct Link : websocket::stream<beast::tcp_stream> {
        explicit Link(const asio::any_io_executor& ex) : websocket::stream<beast::tcp_stream>(ex) {}
        beast::flat_buffer buf;
        std::deque<std::string> queue;
        bool writing = false;
    };

  public:
    Client(asio::io_context& io, const Target& t, Device d, std::string room, bool creator, int seats,
           Totals& totals, ThreadStats& stats)
        : ex_(io.get_executor()),
          timer_(io),
          target_(t),
          dev_(std::move(d)),
          room_(std::move(room)),
          creator_(creator),
          seats_(seats),
          totals_(totals),
          stats_(stats) {}

    // Connects (to node_ when set), then signs in.
    void start() {
        auto self = shared_from_this();
        auto ws = ws_ = std::make_shared<Link>(ex_);
        beast::get_lowest_layer(*ws).async_connect(
            tcp::endpoint(asio::ip::make_address(target_.host), target_.port), [self, ws](beast::error_code ec) {
                if (ec) return self->fail("connect", ec);
                beast::error_code ignored;
                beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ignored);
                ws->async_handshake(self->target_.host, pathToNode("/realtime", self->node_),
                                    [self, ws](beast::error_code hec) {
                                        if (hec) return self->fail("handshake", hec);
                                        if (ws != self->ws_) return;
                                        self->send(json{{"op", "auth"},
                                                        {"appId", "zelvo-bench"},
                                                        {"gameVersion", "1"},
                                                        {"userId", self->dev_.playerId},
                                                        {"token", self->dev_.token}}
                                                       .dump());
                                        self->read(ws);
                                    });
            });
    }
    // Phase steps, posted from the main thread.
    void create() { request(json{{"op", "createRoom"}, {"name", room_}, {"maxPlayers", seats_}}.dump()); }
    void join() { request(json{{"op", "joinRoom"}, {"name", room_}}.dump()); }
    void startSending(double rate, std::int64_t untilNs, double phase) {
        period_ = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
        untilNs_ = untilNs;
        timer_.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(phase * 1e9 / rate)));
        next_ = std::chrono::steady_clock::now() +
                std::chrono::nanoseconds(static_cast<std::int64_t>(phase * 1e9 / rate));
        tick();
    }
    void stop() {
        beast::error_code ec;
        timer_.cancel();
        if (ws_) beast::get_lowest_layer(*ws_).socket().close(ec);
        if (vws_) beast::get_lowest_layer(*vws_).socket().close(ec);
    }
    // Voice mode: a second connection, on the voice channel of the room; the ticks send voice
    // frames there instead of room events.
    void startVoice() {
        auto self = shared_from_this();
        vws_.emplace(ex_);
        beast::get_lowest_layer(*vws_).async_connect(
            tcp::endpoint(asio::ip::make_address(target_.host), target_.port), [self](beast::error_code ec) {
                if (ec) return self->fail("voice connect", ec);
                beast::error_code ignored;
                beast::get_lowest_layer(*self->vws_).socket().set_option(tcp::no_delay(true), ignored);
                // The room's voice channel is on the room's node.
                const std::string path = pathToNode("/voice", self->node_);
                self->vws_->async_handshake(self->target_.host, path, [self](beast::error_code hec) {
                    if (hec) return self->fail("voice handshake", hec);
                    self->voiceSend(json{{"op", "auth"},
                                         {"appId", "zelvo-bench"},
                                         {"gameVersion", "1"},
                                         {"userId", self->dev_.playerId},
                                         {"token", self->dev_.token}}
                                        .dump(),
                                    false);
                    self->voiceRead();
                });
            });
    }

  private:
    void tick() {
        auto self = shared_from_this();
        timer_.expires_at(next_);
        timer_.async_wait([self](beast::error_code ec) {
            if (ec) return;
            if (monoNs() >= self->untilNs_) return;
            ++self->seq_;
            if (self->vws_) {
                // A frame the size of 20 ms of speech: sequence and send time, then padding.
                std::string frame(60, '\0');
                std::int64_t now = monoNs();
                std::memcpy(frame.data(), &self->seq_, 8);
                std::memcpy(frame.data() + 8, &now, 8);
                self->voiceSend(std::move(frame), true);
            } else {
                self->send("{\"op\":\"raiseEvent\",\"code\":51,\"content\":\"" + std::to_string(self->seq_) +
                           ";" + std::to_string(monoNs()) + "\"}");
            }
            self->totals_.sent++;
            self->next_ += self->period_;
            self->tick();
        });
    }

    void voiceRead() {
        auto self = shared_from_this();
        vws_->async_read(vbuf_, [self](beast::error_code ec, std::size_t) {
            if (ec) return;
            std::string data = beast::buffers_to_string(self->vbuf_.data());
            self->vbuf_.consume(self->vbuf_.size());
            if (!self->vws_->got_text()) {
                if (data.size() >= 20) {
                    std::uint32_t uid = 0;
                    for (int i = 0; i < 4; ++i) uid = (uid << 8) | static_cast<unsigned char>(data[i]);
                    std::int64_t seq = 0, sentAt = 0;
                    std::memcpy(&seq, data.data() + 4, 8);
                    std::memcpy(&sentAt, data.data() + 12, 8);
                    self->recordEvent(static_cast<int>(uid), seq, sentAt);
                }
            } else {
                json m = json::parse(data, nullptr, false);
                std::string ev = m.is_object() ? m.value("ev", "") : "";
                if (ev == "connected") {
                    self->voiceSend(json{{"op", "join"}, {"channel", self->room_}}.dump(), false);
                } else if (ev == "joined") {
                    self->totals_.voiceJoined++;
                } else if (ev == "error") {
                    std::cerr << "zelvo-bench: voice error: " << m.dump() << "\n";
                    self->totals_.failed++;
                }
            }
            self->voiceRead();
        });
    }
    void voiceSend(std::string data, bool binary) {
        vqueue_.emplace_back(std::move(data), binary);
        if (!vwriting_) voiceWrite();
    }
    void voiceWrite() {
        vwriting_ = true;
        auto self = shared_from_this();
        vws_->binary(vqueue_.front().second);
        vws_->async_write(asio::buffer(vqueue_.front().first), [self](beast::error_code ec, std::size_t) {
            self->vwriting_ = false;
            if (ec) return;
            self->vqueue_.pop_front();
            if (!self->vqueue_.empty()) self->voiceWrite();
        });
    }

    void read(const std::shared_ptr<Link>& ws) {
        auto self = shared_from_this();
        ws->async_read(ws->buf, [self, ws](beast::error_code ec, std::size_t) {
            // Closed at the end, or failed: counted by what did not arrive. A link left for
            // another node says nothing more.
            if (ec || ws != self->ws_) return;
            self->onMessage(beast::buffers_to_string(ws->buf.data()));
            ws->buf.consume(ws->buf.size());
            if (ws == self->ws_) self->read(ws);
        });
    }
    void request(std::string op) {
        op_ = std::move(op);
        redirects_ = 0;
        send(op_);
    }
    // The room is on another node: connect there, sign in, and ask again once signed in.
    void redirected(const json& m) {
        if (op_.empty() || ++redirects_ > kMaxRedirects) {
            std::cerr << "zelvo-bench: sent on too often: " << m.dump() << "\n";
            totals_.failed++;
            return;
        }
        node_ = m.value("node", "");
        totals_.redirects++;
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
        start();
    }

    void onMessage(const std::string& text) {
        // Events are nearly all the traffic: read them without a JSON tree, so the generator's
        // own work stays small beside the server's.
        if (text.rfind("{\"ev\":\"event\",", 0) == 0 && fastEvent(text)) return;
        json m = json::parse(text, nullptr, false);
        if (m.is_discarded()) return;
        if (m.is_array()) {
            for (auto& x : m) handle(x);
        } else {
            handle(m);
        }
    }

    // The server's event text: {"ev":"event","code":C,"content":"SEQ;NS","sender":N,...}.
    bool fastEvent(const std::string& text) {
        auto c = text.find("\"content\":\"");
        auto sn = text.find("\"sender\":");
        if (c == std::string::npos || sn == std::string::npos) return false;
        const char* p = text.c_str() + c + 11;
        char* end = nullptr;
        std::int64_t seq = std::strtoll(p, &end, 10);
        if (*end != ';') return false;
        std::int64_t sentAt = std::strtoll(end + 1, &end, 10);
        if (*end != '"') return false;
        int sender = static_cast<int>(std::strtol(text.c_str() + sn + 9, &end, 10));
        recordEvent(sender, seq, sentAt);
        return true;
    }
    void recordEvent(int sender, std::int64_t seq, std::int64_t sentAt) {
        std::int64_t now = monoNs();
        auto& last = lastSeq_[sender];
        if (seq != last + 1) totals_.outOfOrder++;
        last = seq;
        stats_.latencyUs.push_back(
            static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - sentAt) / 1000));
        totals_.delivered++;
    }

    void handle(const json& m) {
        const std::string ev = m.value("ev", "");
        if (ev == "event") {
            const std::string& c = m["content"].get_ref<const std::string&>();
            auto semi = c.find(';');
            recordEvent(m["sender"].get<int>(), std::stoll(c.substr(0, semi)),
                        std::stoll(c.substr(semi + 1)));
        } else if (ev == "connected") {
            if (redirects_ > 0 && !op_.empty()) return send(op_);
            totals_.connected++;
        } else if (ev == "redirect") {
            redirected(m);
        } else if (ev == "joinedRoom") {
            op_.clear();
            (creator_ ? totals_.created : totals_.joined)++;
        } else if (ev == "error") {
            if (m.value("op", "") == "joinRoom" && m.value("code", "") == "NotFound" && !op_.empty() &&
                ++notFound_ <= kNotFoundRetries) {
                // A room made on another node reaches this node's directory a moment later.
                auto self = shared_from_this();
                timer_.expires_after(kNotFoundPause);
                timer_.async_wait([self](beast::error_code ec) {
                    if (!ec && !self->op_.empty()) self->send(self->op_);
                });
                return;
            }
            std::cerr << "zelvo-bench: server error: " << m.dump() << "\n";
            totals_.failed++;
        }
    }

    void send(std::string text) {
        ws_->queue.push_back(std::move(text));
        if (!ws_->writing) write(ws_);
    }
    void write(const std::shared_ptr<Link>& ws) {
        ws->writing = true;
        ws->text(true);
        ws->async_write(asio::buffer(ws->queue.front()), [self = shared_from_this(), ws](beast::error_code ec,
                                                                                             std::size_t) {
            ws->writing = false;
            if (ec) return;
            ws->queue.pop_front();
            if (!ws->queue.empty()) self->write(ws);
        });
    }
    void fail(const char* what, beast::error_code ec) {
        std::cerr << "zelvo-bench: " << what << ": " << ec.message() << "\n";
        totals_.failed++;
    }

    asio::any_io_executor ex_;
    std::shared_ptr<Link> ws_;  // the current link
    std::string node_;        // the room's node once a redirect named it
    std::string op_;          // the room request not yet answered
    int redirects_ = 0, notFound_ = 0;
    asio::steady_timer timer_;
    Target target_;
    Device dev_;
    std::string room_;
    bool creator_;
    int seats_;
    Totals& totals_;
    ThreadStats& stats_;
    std::optional<websocket::stream<beast::tcp_stream>> vws_;
    beast::flat_buffer vbuf_;
    std::deque<std::pair<std::string, bool>> vqueue_;
    bool vwriting_ = false;
    std::map<int, std::int64_t> lastSeq_;
    std::int64_t seq_ = 0;
    std::chrono::nanoseconds period_{0};
    std::chrono::steady_clock::time_point next_;
    std::int64_t untilNs_ = 0;
};

bool waitUntil(const std::function<bool()>& done, const Totals& t, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (t.failed > 0 || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Args {
    std::string mode, url, metrics;
    int rooms = 100, seats = 4, clients = 1000;
    double rate = 2, seconds = 10;
    int threads = 4;
    int tickMicros = 200;
    bool spin = false;
    int bytes = 100, framesPerSend = 1;
};

double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The floor under any relay on this machine: what one small TCP send over loopback costs the
// sending thread when it does nothing else (no parsing, no framing, no hand-over). A relay that
// sends each delivery on its own cannot go below this per delivery.
int runFloor(const Args& a) {
    auto fail = [](const char* what) {
        std::cerr << "zelvo-bench: " << what << ": " << std::strerror(errno) << "\n";
        return 1;
    };
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("listen");
    std::vector<int> senders, readers;
    auto closeAll = [&] {
        for (int fd : senders) ::close(fd);
        for (int fd : readers) ::close(fd);
        ::close(listener);
    };
    for (int i = 0; i < a.clients; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (c >= 0) ::close(c);
            closeAll();
            return fail("connect");
        }
        readers.push_back(c);
        int s = ::accept(listener, nullptr, nullptr);
        if (s < 0) {
            closeAll();
            return fail("accept");
        }
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(s, F_SETFL, O_NONBLOCK);
        ::fcntl(c, F_SETFL, O_NONBLOCK);
        senders.push_back(s);
    }
    // The reader ticks as the relay's clients do, so the sender is not charged a wake-up per frame.
    std::atomic<bool> reading{true};
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
        int ep = ::epoll_create1(0);
        for (int fd : readers) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        }
        std::vector<char> buf(1 << 16);
        std::vector<epoll_event> ready(1024);
        while (reading.load(std::memory_order_relaxed)) {
            int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 0);
            for (int k = 0; k < n; ++k)
                for (ssize_t r;
                     (r = ::read(ready[static_cast<std::size_t>(k)].data.fd, buf.data(), buf.size())) > 0;)
                    received += static_cast<std::uint64_t>(r);
            if (n < static_cast<int>(ready.size()))
                std::this_thread::sleep_for(std::chrono::microseconds(std::max(1, a.tickMicros)));
        }
        ::close(ep);
    });
    std::string frame(static_cast<std::size_t>(a.bytes * a.framesPerSend), 'x');
    double sendsPerSecond = a.rate / a.framesPerSend;
    auto period = std::chrono::duration<double>(1.0 / sendsPerSecond);
    std::uint64_t sends = 0, refused = 0;
    std::size_t next = 0;
    double cpu0 = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    auto until = start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(a.seconds));
    for (auto now = start; now < until; now = std::chrono::steady_clock::now()) {
        // Send what is due, then sleep a little: a paced sender, not a saturated one.
        auto due = static_cast<std::uint64_t>(std::chrono::duration<double>(now - start) / period);
        for (; sends < due; ++sends) {
            if (::send(senders[next], frame.data(), frame.size(), MSG_NOSIGNAL) < 0) ++refused;
            next = (next + 1) % senders.size();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double cpu = threadCpuSeconds() - cpu0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reading = false;
    reader.join();
    closeAll();
    double frames = static_cast<double>(sends) * a.framesPerSend;
    std::cout << json{{"mode", "floor"},
                      {"connections", a.clients},
                      {"rateHz", a.rate},
                      {"seconds", a.seconds},
                      {"bytes", a.bytes},
                      {"framesPerSend", a.framesPerSend},
                      {"sends", sends},
                      {"refusedSends", refused},
                      {"bytesReceived", received.load()},
                      {"senderCpuSeconds", cpu},
                      {"senderCpuMicrosPerSend", sends ? cpu * 1e6 / static_cast<double>(sends) : 0},
                      {"deliveriesPerSenderCpuSecond", cpu > 0 ? frames / cpu : 0}}
                     .dump()
              << std::endl;
    return 0;
}

int runLoad(const Args& a) {
    Target t = parseUrl(a.url);
    bool voice = a.mode == "voice";
    bool relay = a.mode == "relay" || voice;
    int n = relay ? a.rooms * a.seats : a.clients;
    std::string run = std::to_string(std::random_device{}());
    double rssBefore = relay ? 0 : scrape(t, "process_resident_memory_bytes");
    auto signInStart = std::chrono::steady_clock::now();
    auto devices = signIn(t, n, "bench-" + run + "-");
    double signInSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signInStart).count();

    Totals totals;
    std::vector<ThreadStats> stats(static_cast<std::size_t>(a.threads));
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>>> guards;
    for (int i = 0; i < a.threads; ++i) {
        ios.push_back(std::make_unique<asio::io_context>(1));
        guards.push_back(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
            ios.back()->get_executor()));
    }
    std::vector<std::shared_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto k = static_cast<std::size_t>(i % a.threads);
        std::string room = relay ? "bench-" + run + "-" + std::to_string(i / a.seats) : "";
        clients.push_back(std::make_shared<Client>(*ios[k], t, devices[static_cast<std::size_t>(i)], room,
                                                   relay && i % a.seats == 0, a.seats, totals, stats[k]));
    }
    std::vector<std::thread> threads;
    std::atomic<bool> polling{true};
    for (auto& io : ios)
        threads.emplace_back([&io, &polling, spin = a.spin, tick = std::chrono::microseconds(a.tickMicros)] {
            if (spin) {
                // Spinning clients never sleep, so the server's sends never pay for waking them (on
                // loopback the receiver's TCP work and wake-up are charged to the sender).
                while (polling.load(std::memory_order_relaxed) && !io->stopped()) io->poll();
                return;
            }
            if (tick.count() == 0) return void(io->run());
            // Ticking clients handle all that arrived since the last tick at once, as a busy device
            // would; asleep between ticks they are not woken by each frame the server sends, so the
            // server is not charged a wake-up per delivery. Latency includes up to one tick.
            auto next = std::chrono::steady_clock::now();
            while (polling.load(std::memory_order_relaxed) && !io->stopped()) {
                io->poll();
                next = std::max(next + tick, std::chrono::steady_clock::now());
                std::this_thread::sleep_until(next);
            }
        });
    auto onEach = [&](auto f) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            asio::post(*ios[i % ios.size()], [c = clients[i], f, i] { f(*c, i); });
    };
    auto finish = [&](int code) {
        onEach([](Client& c, std::size_t) { c.stop(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto& g : guards) g.reset();
        polling = false;
        for (auto& io : ios) io->stop();
        for (auto& th : threads) th.join();
        return code;
    };

    // Connect in slices, so the server's accept backlog never overflows.
    for (std::size_t i = 0; i < clients.size(); i += 200) {
        for (std::size_t j = i; j < std::min(clients.size(), i + 200); ++j)
            asio::post(*ios[j % ios.size()], [c = clients[j]] { c->start(); });
        if (!waitUntil(
                [&] { return totals.connected >= static_cast<int>(std::min(clients.size(), i + 200)); },
                totals, 30)) {
            std::cerr << "zelvo-bench: connections failed (" << totals.connected << " of " << n << ")\n";
            return finish(1);
        }
    }

    if (!relay) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double rss = scrape(t, "process_resident_memory_bytes");
        std::cout << json{{"mode", "idle"},
                          {"clients", n},
                          {"serverRssBytes", rss},
                          {"serverRssBeforeBytes", rssBefore},
                          {"serverRssMB", rss / 1048576.0},
                          {"bytesPerClient", (rss - rssBefore) / n},
                          // new guests, each signing in and asking for its real-time token
                          {"guestSignInsPerSecond", signInSeconds > 0 ? n / signInSeconds : 0}}
                         .dump()
                  << std::endl;
        return finish(0);
    }

    onEach([seats = a.seats](Client& c, std::size_t i) {
        if (i % static_cast<std::size_t>(seats) == 0) c.create();
    });
    if (!waitUntil([&] { return totals.created >= a.rooms; }, totals, 60)) return finish(1);
    onEach([seats = a.seats](Client& c, std::size_t i) {
        if (i % static_cast<std::size_t>(seats) != 0) c.join();
    });
    if (!waitUntil([&] { return totals.joined >= a.rooms * (a.seats - 1); }, totals, 60)) return finish(1);
    if (voice) {
        onEach([](Client& c, std::size_t) { c.startVoice(); });
        if (!waitUntil([&] { return totals.voiceJoined >= n; }, totals, 60)) return finish(1);
    }

    const std::vector<Target> nodes = a.metrics.empty() ? std::vector<Target>{t} : parseUrls(a.metrics);
    double cpuBefore = scrapeAll(nodes, "process_cpu_seconds_total");
    std::int64_t startNs = monoNs() + 200'000'000;
    std::int64_t untilNs = startNs + static_cast<std::int64_t>(a.seconds * 1e9);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> phase(0, 1);
    std::vector<double> phases;
    for (std::size_t i = 0; i < clients.size(); ++i) phases.push_back(phase(rng));
    onEach([&, rate = a.rate](Client& c, std::size_t i) {
        // Spread the first events over one period, as independent devices would.
        c.startSending(rate, untilNs, phases[i] + static_cast<double>(startNs - monoNs()) * rate / 1e9);
    });
    std::this_thread::sleep_for(std::chrono::nanoseconds(untilNs - monoNs()));
    // Let what is in flight arrive.
    std::uint64_t expected = 0, prev = ~0ULL;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        expected = totals.sent * static_cast<std::uint64_t>(a.seats - 1);
        if (totals.delivered >= expected || totals.delivered == prev) break;
        prev = totals.delivered;
    }
    double cpuAfter = scrapeAll(nodes, "process_cpu_seconds_total");
    int code = finish(0);

    std::vector<std::uint32_t> lat;
    for (auto& s : stats) lat.insert(lat.end(), s.latencyUs.begin(), s.latencyUs.end());
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) {
        return lat.empty() ? 0.0 : lat[static_cast<std::size_t>(p * (lat.size() - 1))] / 1000.0;
    };
    double cpu = cpuAfter - cpuBefore;
    std::uint64_t delivered = totals.delivered;
    if (voice) {
        std::cout << json{{"mode", "voice"},
                          {"rooms", a.rooms},
                          {"seats", a.seats},
                          {"rateHz", a.rate},
                          {"seconds", a.seconds},
                          {"framesSent", totals.sent.load()},
                          {"framesRelayed", delivered},
                          {"expectedFrames", expected},
                          {"lost", expected > delivered ? expected - delivered : 0},
                          {"p50LatencyMs", pct(0.50)},
                          {"p99LatencyMs", pct(0.99)},
                          {"maxLatencyMs", pct(1.0)},
                          {"serverCpuSeconds", cpu},
                          {"framesRelayedPerServerCpuSecond", cpu > 0 ? static_cast<double>(delivered) / cpu : 0}}
                             .dump()
                  << std::endl;
        return code;
    }
    std::cout << json{{"mode", "relay"},
                      {"rooms", a.rooms},
                      {"seats", a.seats},
                      {"rateHz", a.rate},
                      {"seconds", a.seconds},
                      {"clientTickUs", a.spin ? 0 : a.tickMicros},
                      {"eventsSent", totals.sent.load()},
                      {"deliveries", delivered},
                      {"expectedDeliveries", expected},
                      {"lost", expected > delivered ? expected - delivered : 0},
                      {"outOfOrder", totals.outOfOrder.load()},
                      {"redirectsFollowed", totals.redirects.load()},
                      {"deliveriesPerSecond", static_cast<double>(delivered) / a.seconds},
                      {"p50LatencyMs", pct(0.50)},
                      {"p99LatencyMs", pct(0.99)},
                      {"maxLatencyMs", pct(1.0)},
                      {"serverCpuSeconds", cpu},
                      {"deliveriesPerServerCpuSecond", cpu > 0 ? static_cast<double>(delivered) / cpu : 0}}
                     .dump()
              << std::endl;
    return code;
}

// --- match: refereed matches against plain relayed ones, same run

// One device's blocking WebSocket.
class SyncWs {
  public:
    SyncWs(const Target& t, const Device& d) : target_(t), device_(d) { open(); }
    // A room request, answered by joinedRoom; sent on to the room's node when the answer names one.
    json request(const json& op) {
        for (int redirects = 0, notFound = 0;; ++redirects) {
            send(op);
            json m = recv();
            while (m.value("ev", "") != "joinedRoom" && m.value("ev", "") != "redirect") {
                if (m.value("ev", "") == "error" && m.value("code", "") == "NotFound" &&
                    ++notFound <= kNotFoundRetries) {
                    std::this_thread::sleep_for(kNotFoundPause);
                    send(op);
                } else if (m.value("ev", "") == "error") {
                    throw std::runtime_error("server refused: " + m.dump());
                }
                m = recv();
            }
            if (m.value("ev", "") == "joinedRoom") return m;
            if (redirects == kMaxRedirects) throw std::runtime_error("sent on too often: " + m.dump());
            node_ = m.value("node", "");
            beast::error_code ec;
            ws_->close(websocket::close_code::normal, ec);
            open();
        }
    }
    void send(const json& m) {
        const std::string text = m.dump();
        ws_->write(asio::buffer(text));
    }
    json recv() {
        buf_.clear();
        ws_->read(buf_);
        return json::parse(beast::buffers_to_string(buf_.data()));
    }
    json until(const std::string& ev) {
        for (;;) {
            json m = recv();
            if (m.value("ev", "") == ev) return m;
            if (m.value("ev", "") == "error") throw std::runtime_error("server refused: " + m.dump());
        }
    }

  private:
    void open() {
        ws_.emplace(io_);
        tcp::resolver r(io_);
        asio::connect(ws_->next_layer(), r.resolve(target_.host, std::to_string(target_.port)));
        ws_->next_layer().set_option(tcp::no_delay(true));
        ws_->handshake(target_.host, pathToNode("/realtime", node_));
        send(json{{"op", "auth"},
                  {"appId", "zelvo-bench"},
                  {"gameVersion", "1"},
                  {"userId", device_.playerId},
                  {"token", device_.token}});
        until("connected");
    }
    asio::io_context io_;
    Target target_;
    Device device_;
    std::string node_;  // the room's node once a redirect named it
    std::optional<websocket::stream<tcp::socket>> ws_;
    beast::flat_buffer buf_;
};

struct MatchEvent {
    int seat = 0;
    int code = 0;
    json content;
};

// A table of four devices in its own room; seat i is devices[i] (ids in byte order).
struct BenchTable {
    std::vector<std::unique_ptr<SyncWs>> seats;
    std::vector<std::string> ids;
    bool numbered = false;
    std::vector<std::int64_t> numbers;  // each seat's last event number in the room

    BenchTable(const Target& t, std::vector<Device> devices, const std::string& room, bool refereed,
               bool numbered)
        : numbered(numbered), numbers(devices.size(), 0) {
        std::sort(devices.begin(), devices.end(), [](auto& a, auto& b) { return a.playerId < b.playerId; });
        for (auto& d : devices) {
            seats.push_back(std::make_unique<SyncWs>(t, d));
            ids.push_back(d.playerId);
        }
        seats[0]->request(json{{"op", "createRoom"}, {"name", room}, {"maxPlayers", 4}});
        for (std::size_t i = 1; i < seats.size(); ++i) seats[i]->request(json{{"op", "joinRoom"}, {"name", room}});
        std::string roster;
        for (auto& id : ids) roster += (roster.empty() ? "" : ";") + id;
        seats[0]->send(
            json{{"op", "setRoomProperties"}, {"props", {{"rs", roster}, {"fp", 0}, {"rf", refereed}}}});
        for (auto& w : seats) w->until("roomChanged");
    }
    // A refereed table starts its board (174); a plain one must not, since the server referees
    // every started board, so it opens with a relayed readiness event (179) instead.
    void start(bool refereed = true) {
        seats[0]->send(numberedEvent(0, json{{"op", "raiseEvent"}, {"code", refereed ? 174 : 179}}));
        for (std::size_t i = 1; i < seats.size(); ++i) seats[i]->until("event");
    }
    // Raises one event and reads what it brings: the answer on every seat for a throw request,
    // the relayed event on every other seat otherwise. Answers the first event read.
    json raise(const MatchEvent& e, bool toAll) {
        seats[static_cast<std::size_t>(e.seat)]->send(
            numberedEvent(e.seat, json{{"op", "raiseEvent"}, {"code", e.code}, {"content", e.content}}));
        json first;
        for (std::size_t i = 0; i < seats.size(); ++i) {
            if (!toAll && static_cast<int>(i) == e.seat) continue;
            json m = seats[i]->until("event");
            if (first.is_null()) first = m;
        }
        return first;
    }
    json numberedEvent(int seat, json m) {
        if (numbered) m["n"] = ++numbers[static_cast<std::size_t>(seat)];
        return m;
    }
};

// Each thread's CPU seconds (user, system) in a server of our own, by thread id, so a phase's cost
// can be split between the hub, the socket threads and the match-record writer.
std::map<long, std::pair<double, double>> threadCpu(pid_t pid) {
    std::map<long, std::pair<double, double>> out;
    if (pid <= 0) return out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        double user = 0, sys = 0;
        for (int i = 0; i < 13 && fields >> f; ++i) {
            if (i == 11) user = std::stod(f) / tick;
            if (i == 12) sys = std::stod(f) / tick;
        }
        out[std::stol(e.path().filename().string())] = {user, sys};
    }
    return out;
}

// What each thread spent between two readings, the busiest first; thread ids are kept, so the
// same thread can be followed from one phase to the next (the lowest is the hub's).
json threadCpuSpent(const std::map<long, std::pair<double, double>>& before,
                    const std::map<long, std::pair<double, double>>& after) {
    std::vector<std::tuple<double, long, double, double>> rows;
    for (const auto& [tid, cpu] : after) {
        auto it = before.find(tid);
        const double user = cpu.first - (it == before.end() ? 0 : it->second.first);
        const double sys = cpu.second - (it == before.end() ? 0 : it->second.second);
        if (user + sys > 0) rows.emplace_back(user + sys, tid, user, sys);
    }
    std::sort(rows.rbegin(), rows.rend());
    json out = json::array();
    for (const auto& [total, tid, user, sys] : rows) out.push_back(json{{"thread", tid}, {"user", user}, {"system", sys}});
    return out;
}

// A shell source that gives the count the server drew, so a device-side copy of the match
// follows the server's.
struct EchoShells final : zelvo::server::ShellSource {
    int count = 0;
    std::uint8_t byte() override { return static_cast<std::uint8_t>((1u << count) - 1u); }
};

// A device's copy of a match, as each seat of the bench keeps one: it follows every step and
// works out the seat's moves. Both phases keep it, so the devices raise their events at the same
// pace in both, and only the server's work tells them apart.
struct MatchCopy {
    zelvo::server::RefereedMatch m;
    EchoShells shells;
    zelvo::server::MatchJournal journal;
    const std::vector<std::string>& ids;

    explicit MatchCopy(const std::vector<std::string>& ids)
        : m(*zelvo::server::RefereedMatch::start("copy", ids, 0, zelvo::MyGameMode::Classic, 0, {})), ids(ids) {}
    const std::string& current() const { return ids[static_cast<std::size_t>(m.currentSeat())]; }
    void ended(int seat) { m.onEvent(current(), false, 172, std::int32_t{seat}, shells, journal, 0); }
    // The throw the server drew ("steps;..."); the move the seat then makes, if it has one to make.
    std::optional<std::string> threw(int seat, const std::string& content) {
        const int steps = std::stoi(content.substr(0, content.find(';')));
        shells.count = *zelvo::rules::shellCountForSteps(steps) % 7;
        m.onEvent(current(), false, zelvo::kThrowRequest, std::int32_t{seat}, shells, journal, 0);
        if (m.phase() != zelvo::server::RefereedMatch::Phase::Move) return std::nullopt;
        zelvo::rules::BoardModel copy = m.board();
        const auto movable = zelvo::rules::movablePawns(copy, seat, m.lastSteps());
        const auto p = *zelvo::rules::forcedOrBotChoice(copy, movable, m.lastSteps(), true);
        return std::to_string(p.pawn) + ";" + std::to_string(seat) + ";" +
               std::to_string(zelvo::rules::sentSteps(copy, p, m.lastSteps()));
    }
    void moved(const std::string& move) { m.onEvent(current(), false, 51, move, shells, journal, 0); }
};

// Plays `matches` refereed matches at one table, each seat moving as a bot would, and answers the
// plain script of each: the same events with the drawn throws sent by the devices themselves.
std::vector<std::vector<MatchEvent>> playRefereed(BenchTable& table, int matches, std::uint64_t& events) {
    using zelvo::server::RefereedMatch;
    std::vector<std::vector<MatchEvent>> scripts;
    for (int k = 0; k < matches; ++k) {
        table.start();
        MatchCopy copy(table.ids);
        std::vector<MatchEvent> plain;
        while (!copy.m.over()) {
            const int seat = copy.m.currentSeat();
            if (copy.m.phase() == RefereedMatch::Phase::End) {
                table.raise({seat, 172, seat}, false);
                copy.ended(seat);
                plain.push_back({seat, 172, seat});
                ++events;
                continue;
            }
            const json answer = table.raise({seat, zelvo::kThrowRequest, seat}, true);
            const std::string content = answer["content"];
            const std::optional<std::string> move = copy.threw(seat, content);
            plain.push_back({seat, 50, content});
            ++events;
            if (!move) continue;
            table.raise({seat, 51, *move}, false);
            copy.moved(*move);
            plain.push_back({seat, 51, *move});
            ++events;
        }
        scripts.push_back(std::move(plain));
    }
    return scripts;
}

// Replays one table's refereed matches in its plain room, each seat following its copy of the
// match as it did there (the copy's moves are the script's own).
void playPlain(BenchTable& table, const std::vector<std::vector<MatchEvent>>& scripts, std::uint64_t& events) {
    for (const auto& script : scripts) {
        table.start(false);
        MatchCopy copy(table.ids);
        for (const auto& e : script) {
            const json relayed = table.raise(e, false);
            if (e.code == 172) {
                copy.ended(e.seat);
            } else if (e.code == 50) {
                // Read back from what the others got, as a refereed seat reads the drawn throw.
                copy.threw(e.seat, relayed["content"].get<std::string>());
            } else {
                copy.moved(e.content.get<std::string>());
            }
            ++events;
        }
    }
}

int runMatches(const Target& t, const std::vector<Target>& nodes, int tables, int matches, bool numbered,
               pid_t serverPid) {
    const std::string run = std::to_string(std::random_device{}());
    // Four devices for each table of either kind: a device holds one seat at a time.
    auto devices = signIn(t, tables * 8, "bench-match-" + run + "-");
    auto seatsOf = [&](int table) {
        return std::vector<Device>(devices.begin() + table * 4, devices.begin() + table * 4 + 4);
    };
    std::atomic<std::uint64_t> refereedEvents{0}, plainEvents{0};
    std::atomic<bool> failed{false};
    // Both kinds of table stay open for the whole run.
    std::vector<std::unique_ptr<BenchTable>> open[2];
    for (int kind = 0; kind < 2; ++kind)
        for (int i = 0; i < tables; ++i)
            open[kind].push_back(std::make_unique<BenchTable>(
                t, seatsOf(i + kind * tables), "bench-" + run + (kind == 0 ? "-r-" : "-p-") + std::to_string(i),
                kind == 0, numbered));
    // Each round plays one refereed match at every table, then replays those very matches in the
    // plain rooms, so whatever else the machine does meanwhile weighs on both kinds alike.
    std::vector<std::vector<MatchEvent>> scripts(static_cast<std::size_t>(tables));
    double cpuSpent[2] = {0, 0}, wallSpent[2] = {0, 0};
    std::map<long, std::pair<double, double>> threadSpent[2];  // with a server of our own
    auto phase = [&](bool refereed) {
        const double cpu0 = scrapeAll(nodes, "process_cpu_seconds_total");
        const auto threads0 = threadCpu(serverPid);
        const auto wall0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < tables; ++i)
            threads.emplace_back([&, i] {
                try {
                    auto& table = *open[refereed ? 0 : 1][static_cast<std::size_t>(i)];
                    auto& mine = scripts[static_cast<std::size_t>(i)];
                    std::uint64_t n = 0;
                    if (refereed) {
                        mine = std::move(playRefereed(table, 1, n).front());
                        refereedEvents += n;
                    } else {
                        playPlain(table, {mine}, n);
                        plainEvents += n;
                    }
                } catch (const std::exception& e) {
                    if (!failed.exchange(true)) std::cerr << "zelvo-bench: " << e.what() << "\n";
                }
            });
        for (auto& th : threads) th.join();
        const int kind = refereed ? 0 : 1;
        wallSpent[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpuSpent[kind] += scrapeAll(nodes, "process_cpu_seconds_total") - cpu0;
        if (serverPid > 0)
            for (const auto& [tid, cpu] : threadCpu(serverPid)) {
                auto it = threads0.find(tid);
                auto& sum = threadSpent[kind][tid];
                sum.first += cpu.first - (it == threads0.end() ? 0 : it->second.first);
                sum.second += cpu.second - (it == threads0.end() ? 0 : it->second.second);
            }
    };
    for (int k = 0; k < matches && !failed; ++k) {
        phase(true);
        if (!failed) phase(false);
    }
    const double refCpu = cpuSpent[0], plainCpu = cpuSpent[1], refWall = wallSpent[0], plainWall = wallSpent[1];
    json phaseThreads[2];
    for (int kind = 0; kind < 2; ++kind) phaseThreads[kind] = threadCpuSpent({}, threadSpent[kind]);
    if (failed) return 1;
    const double refRate = refCpu > 0 ? static_cast<double>(refereedEvents) / refCpu : 0;
    const double plainRate = plainCpu > 0 ? static_cast<double>(plainEvents) / plainCpu : 0;
    json report{{"mode", "match"},
                      {"tables", tables},
                      {"matchesPerTable", matches},
                      {"numbered", numbered},
                      {"refereedEvents", refereedEvents.load()},
                      {"plainEvents", plainEvents.load()},
                      {"refereedServerCpuSeconds", refCpu},
                      {"plainServerCpuSeconds", plainCpu},
                      {"refereedWallSeconds", refWall},
                      {"plainWallSeconds", plainWall},
                      {"refereedEventsPerServerCpuSecond", refRate},
                      {"plainEventsPerServerCpuSecond", plainRate},
                      {"refereeExtraCost", refRate > 0 ? plainRate / refRate - 1 : 0}};
    if (serverPid > 0) {
        report["refereedServerThreads"] = phaseThreads[0];
        report["plainServerThreads"] = phaseThreads[1];
    }
    std::cout << report.dump() << std::endl;
    return 0;
}

// --- a zelvo-server of the bench's own, for the runs that need settings of their own

// Parses taskset's CPU list form ("9-10", "0,2,4-6"); throws on anything else.
cpu_set_t parseCpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string part = list.substr(pos, end - pos);
        const auto dash = part.find('-');
        const int lo = std::stoi(part.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
        if (lo < 0 || hi < lo || hi >= CPU_SETSIZE) throw std::invalid_argument("cpu list");
        for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
        pos = end + 1;
    }
    if (CPU_COUNT(&set) == 0) throw std::invalid_argument("cpu list");
    return set;
}

// The zelvo-server built beside this program (build/<preset>/server/zelvo-server).
std::string serverBesideUs() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "zelvo-server";
    return (self.parent_path().parent_path().parent_path() / "server" / "zelvo-server").string();
}

class OwnServer {
  public:
    OwnServer(const std::string& bin, const std::string& configJson, const std::optional<cpu_set_t>& cpus) {
        char tmpl[] = "/tmp/zelvo-bench-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a data directory");
        dir_ = tmpl;
        std::ofstream(dir_ + "/bench.json") << configJson;
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (cpus) sched_setaffinity(0, sizeof *cpus, &*cpus);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string data = dir_ + "/data", config = dir_ + "/bench.json";
            execl(bin.c_str(), bin.c_str(), "--listen", "127.0.0.1:0", "--data", data.c_str(), "--config",
                  config.c_str(), static_cast<char*>(nullptr));
            std::perror(bin.c_str());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        for (char c; read(out[0], &c, 1) == 1;) {
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::string mark = "listening on ";
            if (auto at = line.find(mark); at != std::string::npos) {
                const std::string addr = line.substr(at + mark.size(), line.find(' ', at + mark.size()) - at - mark.size());
                target_ = parseUrl(addr);
                break;
            }
            line.clear();
        }
        out_ = out[0];  // open while the server runs, so a later line never meets a closed pipe
        if (target_.port == 0) {
            stop();
            throw std::runtime_error(bin + " did not start");
        }
    }
    ~OwnServer() { stop(); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    const Target& target() const { return target_; }
    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    Target target_;
};

constexpr const char* kUsage =
    "usage: zelvo-bench relay --url URL --rooms R --seats 4 --rate HZ --seconds S [--threads T] "
    "[--tick-us US | --spin] [--metrics URL,URL...]\n"
    "       zelvo-bench voice --url URL --rooms R --seats 4 --rate 50 --seconds S [--threads T] "
    "[--metrics URL,URL...]\n"
    "       zelvo-bench idle --url URL --clients N [--threads T]\n"
    "       zelvo-bench match [--url URL [--metrics URL,URL...] | --server BIN [--server-cpus LIST]]\n"
    "                         --tables T --matches M [--time-limit SECONDS] [--numbered yes|no]\n"
    "       zelvo-bench floor --connections N --rate HZ --seconds S [--bytes B] "
    "[--frames-per-send K] [--tick-us US]\n"
    "       zelvo-bench [benchmark flags]   (in-process micro-benchmarks)\n"
    "       zelvo-bench --help | --version\n"
    "exit status: 0 done (lost or reordered events are counted in the JSON line), 1 the run\n"
    "failed (connections, rooms or seats that did not come up in time, or a match run past its\n"
    "time limit), 2 bad arguments\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "zelvo-bench " << ZELVO_VERSION << "\n";
        return 0;
    }
    if (argc >= 2 && (std::string(argv[1]) == "relay" || std::string(argv[1]) == "voice" || std::string(argv[1]) == "idle" ||
                      std::string(argv[1]) == "floor")) {
        Args a;
        a.mode = argv[1];
        for (int i = 2; i < argc; i += 2) {
            std::string k = argv[i];
            if (k == "--spin") {
                a.spin = true;
                --i;
                continue;
            }
            if (i + 1 >= argc) return usage();
            std::string v = argv[i + 1];
            try {
                if (k == "--url")
                    a.url = v;
                else if (k == "--metrics")
                    a.metrics = v;
                else if (k == "--rooms")
                    a.rooms = std::stoi(v);
                else if (k == "--seats")
                    a.seats = std::stoi(v);
                else if (k == "--rate")
                    a.rate = std::stod(v);
                else if (k == "--seconds")
                    a.seconds = std::stod(v);
                else if (k == "--clients" || k == "--connections")
                    a.clients = std::stoi(v);
                else if (k == "--bytes")
                    a.bytes = std::stoi(v);
                else if (k == "--frames-per-send")
                    a.framesPerSend = std::stoi(v);
                else if (k == "--threads")
                    a.threads = std::stoi(v);
                else if (k == "--tick-us")
                    a.tickMicros = std::stoi(v);
                else
                    return usage();
            } catch (const std::exception&) {
                return usage();
            }
        }
        bool floor = a.mode == "floor";
        if (floor && (a.clients < 1 || a.rate <= 0 || a.seconds <= 0 || a.bytes < 1 || a.bytes > 65536 ||
                      a.framesPerSend < 1 || a.framesPerSend > 64 || a.tickMicros < 0))
            return usage();
        if (!floor && (a.url.empty() || a.rooms < 1 || a.seats < 2 || a.rate <= 0 || a.seconds <= 0 ||
                       a.threads < 1 || a.tickMicros < 0))
            return usage();
        rlimit files{};
        if (a.mode == "idle") a.spin = false, a.tickMicros = 0;
        if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        try {
            return floor ? runFloor(a) : runLoad(a);
        } catch (const std::exception& e) {
            std::cerr << "zelvo-bench: " << e.what() << "\n";
            return 1;
        }
    }
    if (argc >= 2 && std::string(argv[1]) == "match") {
        std::string url, bin, metrics;
        std::optional<cpu_set_t> cpus;
        int tables = 16, matches = 4, limit = 600;
        bool numbered = false;
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string k = argv[i], v = argv[i + 1];
            try {
                if (k == "--url")
                    url = v;
                else if (k == "--metrics")
                    metrics = v;
                else if (k == "--server")
                    bin = v;
                else if (k == "--server-cpus")
                    cpus = parseCpus(v);
                else if (k == "--tables")
                    tables = std::stoi(v);
                else if (k == "--matches")
                    matches = std::stoi(v);
                else if (k == "--time-limit")
                    limit = std::stoi(v);
                else if (k == "--numbered" && (v == "yes" || v == "no"))
                    numbered = v == "yes";
                else
                    return usage();
            } catch (const std::exception&) {
                return usage();
            }
        }
        if ((!url.empty() && (!bin.empty() || cpus)) || (url.empty() && !metrics.empty()) || tables < 1 || tables > 1000 || matches < 1 || limit < 1 ||
            argc % 2 != 0)
            return usage();
        try {
            std::optional<OwnServer> own;
            if (url.empty())
                // Every seat of a table raises events back to back: far above a device's pace, so
                // the per-connection message limits are lifted for the run.
                own.emplace(bin.empty() ? serverBesideUs() : bin,
                            R"({"net": {"messagesPerSecond": 100000, "messageBurst": 100000}})", cpus);
            // A seat waits for each answer, so a message the server dropped or refused would hold
            // the run for ever: past the limit it stops, and takes its own server with it.
            const pid_t child = own ? own->pid() : -1;
            std::thread([limit, child] {
                std::this_thread::sleep_for(std::chrono::seconds(limit));
                std::cerr << "zelvo-bench: the run did not end within " << limit
                          << " s (an answer never came: with --url, does the server allow the pace? "
                             "net.messagesPerSecond and net.messageBurst)\n";
                if (child > 0) kill(child, SIGTERM);
                _exit(1);
            }).detach();
            const Target target = own ? own->target() : parseUrl(url);
            return runMatches(target, metrics.empty() ? std::vector<Target>{target} : parseUrls(metrics), tables,
                              matches, numbered, child);
        } catch (const std::exception& e) {
            std::cerr << "zelvo-bench: " << e.what() << "\n";
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return usage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
