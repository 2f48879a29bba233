// The network front: listener → HTTP session → (upgrade) WebSocket session, in the shape of the
// Beast examples (do_read/on_read, one write in flight, a queue behind it).
#include "server/net/beast_prelude.hpp"

#include "server/net/server.hpp"

#include <chrono>
#include <ctime>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>

#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"
#include "server/net/http_api.hpp"
#include "server/net/metrics.hpp"
#include "server/net/wire.hpp"

namespace zelvo::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

void logLine(const std::string& line) {
    std::time_t t = std::time(nullptr);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    std::cerr << ts << ' ' << line << '\n';
}

// Per-connection token bucket.
class RateBucket {
public:
    RateBucket(double rate, double burst) : tokens_(burst), rate_(rate), burst_(burst), last_(Clock::now()) {}
    bool take() {
        auto now = Clock::now();
        tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
        last_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    double tokens_, rate_, burst_;
    Clock::time_point last_;
};

}  // namespace

class NetServer::Impl {
public:
    Impl(BackendService& backend, SocialStandIn* social, Store& store, const Clock& clock, const ServerConfig& cfg,
         const std::string& address, std::uint16_t port)
        : backend_(backend),
          social_(social),
          store_(store),
          cfg_(cfg),
          hub_(clock, cfg.realtime),
          chat_(cfg.chat),
          pool_(static_cast<std::size_t>(cfg.net.workerThreads > 0
                                             ? cfg.net.workerThreads
                                             : std::max(2u, std::thread::hardware_concurrency()))),
          io_(1),
          acceptor_(io_),
          tick_(io_),
          started_(std::chrono::steady_clock::now()) {
        tcp::endpoint ep(asio::ip::make_address(address), port);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(asio::socket_base::max_listen_connections);
    }
    ~Impl() { pool_.join(); }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void run() {
        doAccept();
        scheduleTick();
        io_.run();
        pool_.stop();
        pool_.join();
    }
    void stop() {
        asio::post(io_, [this] {
            beast::error_code ec;
            acceptor_.close(ec);
            io_.stop();
        });
    }

    class HttpSession;
    class WsSession;

    BackendService& backend_;
    SocialStandIn* social_;
    Store& store_;
    const ServerConfig& cfg_;
    // The hubs outlive the I/O context, whose destruction frees the sessions that point at them.
    RealtimeHub hub_;
    ChatHub chat_;
    Metrics metrics_;
    std::size_t open_ = 0;  // sockets, on the I/O thread
    asio::thread_pool pool_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::steady_timer tick_;
    std::chrono::steady_clock::time_point started_;
    int ticks_ = 0;

private:
    void doAccept();
    void scheduleTick() {
        tick_.expires_after(std::chrono::milliseconds(200));
        tick_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            hub_.expire();
            // Expired tokens leave the store every ten minutes, off the I/O thread.
            if (++ticks_ % 3000 == 0)
                asio::post(pool_, [this] {
                    try {
                        backend_.tokens().purgeExpired();
                    } catch (const StoreError& e) {
                        logLine(std::string("token purge failed: ") + e.what());
                    }
                });
            scheduleTick();
        });
    }
};

// ---------------------------------------------------------------------------------------------
// WebSocket session: one real-time or chat connection.

class NetServer::Impl::WsSession final : public std::enable_shared_from_this<WsSession>,
                                         public RealtimePeer,
                                         public ChatPeer {
public:
    enum class Kind { Realtime, Chat };

    WsSession(Impl& s, beast::tcp_stream&& stream, Kind kind)
        : s_(s),
          ws_(std::move(stream)),
          kind_(kind),
          bucket_(s.cfg_.net.messagesPerSecond, s.cfg_.net.messageBurst),
          authTimer_(s.io_) {}
    ~WsSession() override { --s_.open_; }

    void start(http::request<http::string_body> req) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(10);
        t.idle_timeout = std::chrono::seconds(s_.cfg_.net.idleTimeoutSeconds);
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& r) { r.set(http::field::server, "zelvo-server"); }));
        ws_.read_message_max(s_.cfg_.net.maxFrameBytes);
        ws_.auto_fragment(false);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void deliver(const RealtimeMessage& m) override { enqueue(wire::encode(m)); }
    void deliver(const ChatMessage& m) override { enqueue(wire::encode(m)); }
    void kick(const Error& e) override {
        conn_ = 0;  // the hub has already let go of this connection
        enqueue(std::make_shared<const std::string>(wire::encodeError("", e)));
        closeWith(websocket::close_code::policy_error, "replaced by a newer connection");
    }

private:
    void onAccept(beast::error_code ec) {
        if (ec) return;
        state_ = State::Auth;
        authTimer_.expires_after(std::chrono::seconds(s_.cfg_.net.authTimeoutSeconds));
        authTimer_.async_wait([weak = weak_from_this()](beast::error_code tec) {
            auto self = weak.lock();
            if (tec || !self || self->state_ == State::Ready || self->state_ == State::Closed) return;
            self->enqueue(std::make_shared<const std::string>(
                wire::encodeError("auth", Error{ErrorCode::Unauthorized, "authenticate within the time limit"})));
            self->closeWith(websocket::close_code::policy_error, "authentication timed out");
        });
        doRead();
    }

    void doRead() {
        ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            if (ec == websocket::error::message_too_big) ++s_.metrics_.wsOversized;
            finish(ec != websocket::error::closed);
            return;
        }
        ++s_.metrics_.wsMessagesIn;
        std::string data = beast::buffers_to_string(buf_.data());
        buf_.consume(buf_.size());
        if (closing_) return doRead();  // drain until the close handshake ends
        if (!bucket_.take()) {
            ++s_.metrics_.wsRateLimited;
            enqueue(std::make_shared<const std::string>(
                wire::encodeError("", Error{ErrorCode::LimitExceeded, "too many messages; closing"})));
            closeWith(websocket::close_code::policy_error, "rate limit");
            return doRead();
        }
        handle(data);
        doRead();
    }

    void sendError(const std::string& op, const Error& e) {
        ++s_.metrics_.wsBadMessages;
        enqueue(std::make_shared<const std::string>(wire::encodeError(op, e)));
    }

    void handle(const std::string& data) {
        if (!ws_.got_text()) return sendError("", Error{ErrorCode::InvalidInput, "send JSON in text frames"});
        json msg = json::parse(data, nullptr, false);
        if (msg.is_discarded()) return sendError("", Error{ErrorCode::InvalidInput, "the message is not valid JSON"});
        if (state_ == State::Auth) {
            auto auth = wire::parseAuth(msg, kind_ == Kind::Realtime ? "gameVersion" : "appVersion");
            if (!auth) {
                sendError("auth", auth.error());
                return closeWith(websocket::close_code::policy_error, "authenticate first");
            }
            state_ = State::Checking;
            // The token lookup may reach the store: do it on a worker, answer back here.
            asio::post(s_.pool_, [self = shared_from_this(), a = auth.value()]() mutable {
                std::optional<std::string> owner;
                try {
                    owner = self->s_.backend_.checkRealtimeToken(a.token);
                } catch (const StoreError&) {
                }
                asio::post(self->s_.io_, [self, a = std::move(a), owner] { self->onAuthChecked(a, owner); });
            });
            return;
        }
        if (state_ == State::Checking)
            return sendError("", Error{ErrorCode::InvalidInput, "wait for \"connected\" before sending"});
        if (state_ != State::Ready) return;
        if (msg.is_object() && msg.value("op", "") == "ping") {
            static const auto pong = std::make_shared<const std::string>("{\"ev\":\"pong\"}");
            return enqueue(pong);
        }
        std::string op;
        std::optional<Error> e = kind_ == Kind::Realtime ? wire::applyRealtime(s_.hub_, conn_, msg, op)
                                                         : wire::applyChat(s_.chat_, conn_, msg, op);
        if (e) sendError(op, *e);
    }

    void onAuthChecked(const wire::Auth& a, const std::optional<std::string>& owner) {
        if (state_ != State::Checking) return;
        if (!owner || *owner != a.userId) {
            ++s_.metrics_.authFailures;
            sendError("auth", Error{ErrorCode::Unauthorized, "the token was refused"});
            return closeWith(websocket::close_code::policy_error, "unauthorized");
        }
        state_ = State::Ready;
        authTimer_.cancel();
        if (kind_ == Kind::Realtime) {
            enqueue(std::make_shared<const std::string>(wire::encodeConnected("playerId", a.userId)));
            conn_ = s_.hub_.connect(*this, a.userId, a.appId, a.version);
            ++s_.metrics_.realtimeConnections;
        } else {
            enqueue(std::make_shared<const std::string>(wire::encodeConnected("userId", a.userId)));
            conn_ = s_.chat_.connect(*this, a.userId, a.appId);
            ++s_.metrics_.chatConnections;
        }
        counted_ = true;
    }

    void enqueue(std::shared_ptr<const std::string> msg) {
        if (state_ == State::Closed || abandoned_) return;
        queuedBytes_ += msg->size();
        if (queuedBytes_ > s_.cfg_.net.maxQueuedBytes) {
            // The reader is not keeping up; cut it off rather than hold its messages without bound.
            ++s_.metrics_.wsSlowConsumers;
            abandoned_ = true;
            beast::error_code ec;
            beast::get_lowest_layer(ws_).socket().close(ec);
            return;
        }
        queue_.push_back(std::move(msg));
        // Write at the end of this turn of the I/O loop rather than at once: whatever else the
        // same turn sends this connection goes out in the same frame (see doWrite).
        if (!writing_ && !flushPosted_) {
            flushPosted_ = true;
            asio::post(ws_.get_executor(), [self = shared_from_this()] {
                self->flushPosted_ = false;
                if (!self->writing_ && !self->queue_.empty() && self->state_ != State::Closed) self->doWrite();
            });
        }
    }

    // One write in flight. Messages that queued up behind it leave together as one frame holding a
    // JSON array, so a busy connection costs one system call per batch, not per message.
    void doWrite() {
        writing_ = true;
        ws_.text(true);
        inFlight_ = std::min<std::size_t>(queue_.size(), 256);
        if (inFlight_ == 1) {
            ws_.async_write(asio::buffer(*queue_.front()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
            return;
        }
        batch_.clear();
        batch_.push_back('[');
        for (std::size_t i = 0; i < inFlight_; ++i) {
            batch_ += *queue_[i];
            batch_.push_back(',');
        }
        batch_.back() = ']';
        ws_.async_write(asio::buffer(batch_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        if (ec) return;  // the read side sees the failure and finishes the session
        for (std::size_t i = 0; i < inFlight_; ++i) {
            queuedBytes_ -= queue_.front()->size();
            queue_.pop_front();
        }
        inFlight_ = 0;
        if (!queue_.empty()) return doWrite();
        if (closeAfterWrite_) doClose();
    }

    void closeWith(websocket::close_code code, const char* reason) {
        if (closing_) return;
        closing_ = true;
        closeReason_ = websocket::close_reason(code, reason);
        if (writing_ || !queue_.empty())
            closeAfterWrite_ = true;
        else
            doClose();
    }

    void doClose() {
        closeAfterWrite_ = false;
        ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {});
    }

    // The one place a connection leaves its hub.
    void finish(bool dropped) {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        authTimer_.cancel();
        if (conn_ != 0) {
            if (kind_ == Kind::Realtime)
                s_.hub_.disconnect(conn_, dropped);
            else
                s_.chat_.disconnect(conn_);
            conn_ = 0;
        }
        if (counted_) (kind_ == Kind::Realtime ? s_.metrics_.realtimeConnections : s_.metrics_.chatConnections)--;
        counted_ = false;
    }

    enum class State { Handshake, Auth, Checking, Ready, Closed };
    Impl& s_;
    websocket::stream<beast::tcp_stream> ws_;
    Kind kind_;
    beast::flat_buffer buf_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::string batch_;
    std::size_t inFlight_ = 0;
    bool flushPosted_ = false;
    bool writing_ = false, closing_ = false, closeAfterWrite_ = false, abandoned_ = false, counted_ = false;
    websocket::close_reason closeReason_;
    State state_ = State::Handshake;
    ConnId conn_ = 0;
    RateBucket bucket_;
    asio::steady_timer authTimer_;
};

// ---------------------------------------------------------------------------------------------
// HTTP session: backend calls, health, metrics, and the WebSocket upgrade.

class NetServer::Impl::HttpSession final : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Impl& s, tcp::socket&& socket)
        : s_(s), stream_(std::move(socket)), bucket_(s.cfg_.net.messagesPerSecond, s.cfg_.net.messageBurst) {
        ++s_.metrics_.httpConnections;
    }
    ~HttpSession() {
        --s_.metrics_.httpConnections;
        if (!upgraded_) --s_.open_;
    }

    void start() { doRead(); }

private:
    void doRead() {
        parser_.emplace();
        parser_->body_limit(s_.cfg_.net.maxHttpBodyBytes);
        parser_->header_limit(static_cast<std::uint32_t>(s_.cfg_.net.maxHttpHeaderBytes));
        stream_.expires_after(std::chrono::seconds(s_.cfg_.net.idleTimeoutSeconds));
        http::async_read(stream_, buf_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return respond(413, errorBody(Error{ErrorCode::InvalidInput, "the request is too large"}), false, 11, "");
        }
        if (ec == beast::error::timeout || ec) return;
        auto& req = parser_->get();
        std::string target(req.target());
        std::string path = target.substr(0, target.find('?'));
        std::string query = target.size() > path.size() ? target.substr(path.size() + 1) : "";
        unsigned version = req.version();
        bool keep = req.keep_alive();

        if (websocket::is_upgrade(req)) {
            if (path != "/realtime" && path != "/chat")
                return respond(404, errorBody(Error{ErrorCode::NotFound, "WebSocket endpoints are /realtime and /chat"}),
                               false, version, "");
            upgraded_ = true;  // the socket (and its count) moves to the WebSocket session
            auto ws = std::make_shared<WsSession>(s_, std::move(stream_),
                                                  path == "/realtime" ? WsSession::Kind::Realtime : WsSession::Kind::Chat);
            ws->start(parser_->release());
            return;
        }
        ++s_.metrics_.httpRequests;
        if (!bucket_.take())
            return respond(429, errorBody(Error{ErrorCode::LimitExceeded, "too many requests; slow down"}), false,
                           version, "LimitExceeded");
        if (req.method() == http::verb::get && path == "/healthz") {
            asio::post(s_.pool_, [self = shared_from_this(), version, keep] {
                bool ok = self->s_.store_.healthy();
                asio::post(self->s_.io_, [self, ok, version, keep] {
                    json j{{"status", ok ? "ok" : "store unavailable"},
                           {"store", self->s_.store_.kind()},
                           {"rooms", self->s_.hub_.stats().rooms},
                           {"realtimeConnections", self->s_.metrics_.realtimeConnections.load()},
                           {"chatConnections", self->s_.metrics_.chatConnections.load()}};
                    self->respond(ok ? 200 : 503, j.dump(), keep, version, ok ? "" : "Unavailable");
                });
            });
            return;
        }
        if (req.method() == http::verb::get && path == "/metrics") {
            double up = std::chrono::duration<double>(std::chrono::steady_clock::now() - s_.started_).count();
            return respond(200, renderMetrics(s_.metrics_, s_.hub_, s_.chat_, s_.store_.kind(), up), keep, version, "",
                           "text/plain; version=0.0.4");
        }
        if (path.rfind("/api/", 0) == 0 || path.rfind("/social/", 0) == 0) {
            ApiRequest api;
            api.method = std::string(req.method_string());
            api.path = path;
            api.query = query;
            api.body = std::move(req.body());
            auto auth = req[http::field::authorization];
            if (auth.size() > 7 && beast::iequals(auth.substr(0, 7), "Bearer ")) api.bearer = std::string(auth.substr(7));
            asio::post(s_.pool_, [self = shared_from_this(), api = std::move(api), version, keep] {
                ApiResponse r;
                try {
                    r = handleApi(self->s_.backend_, self->s_.social_, api);
                } catch (const std::exception& e) {
                    logLine(std::string("internal error in ") + api.path + ": " + e.what());
                    r = ApiResponse{500, errorBody(Error{ErrorCode::Internal, "internal error"}), "Internal"};
                }
                if (r.status >= 500) logLine(api.path + " answered " + std::to_string(r.status) + " " + r.errorCode);
                asio::post(self->s_.io_, [self, r = std::move(r), version, keep]() mutable {
                    self->respond(r.status, std::move(r.body), keep, version, r.errorCode);
                });
            });
            return;
        }
        respond(404, errorBody(Error{ErrorCode::NotFound, "no such endpoint"}), keep, version, "NotFound");
    }

    void respond(int status, std::string body, bool keep, unsigned version, const std::string& errorCode,
                 const char* contentType = "application/json") {
        if (!errorCode.empty() || status >= 400) ++s_.metrics_.httpErrors;
        res_ = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
        res_->set(http::field::server, "zelvo-server");
        res_->set(http::field::content_type, contentType);
        res_->set(http::field::cache_control, "no-store");
        res_->keep_alive(keep);
        res_->body() = std::move(body);
        res_->prepare_payload();
        http::async_write(stream_, *res_, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (!keep) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->doRead();
        });
    }

    Impl& s_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_{8192};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> res_;
    RateBucket bucket_;
    bool upgraded_ = false;
};

void NetServer::Impl::doAccept() {
    acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            if (open_ >= cfg_.net.maxConnections) {
                ++metrics_.connectionsRefused;
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                ++open_;
                std::make_shared<HttpSession>(*this, std::move(socket))->start();
            }
        }
        doAccept();
    });
}

NetServer::NetServer(BackendService& backend, SocialStandIn* social, Store& store, const Clock& clock,
                     const ServerConfig& config, const std::string& address, std::uint16_t port)
    : impl_(std::make_unique<Impl>(backend, social, store, clock, config, address, port)) {}
NetServer::~NetServer() = default;
std::uint16_t NetServer::port() const { return impl_->port(); }
void NetServer::run() { impl_->run(); }
void NetServer::stop() { impl_->stop(); }

}  // namespace zelvo::server
