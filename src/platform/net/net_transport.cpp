// Boost.Beast stays in this file. Boost 1.74's headers miss two standard includes; they come first.
#include <ostream>
#include <utility>

#include "platform/net/net_transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <optional>
#include <thread>

namespace zelvo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The work guard keeps run() from returning while nothing is queued, so the thread lives until the
// destructor. The guard is built from the context, so `io` has to stay declared before it.
struct NetIo::Impl {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

// One keep-alive connection; requests go one at a time, in the order they were queued.
class HttpSender {
  public:
    // `done` gets the HTTP status and the answer's body, or status 0 and an error text when no
    // HTTP answer came.
    struct Job {
        std::string path, bearer, body;
        std::function<void(int, std::string)> done;
        // Set when the job goes back for its second attempt, so a server that keeps dropping
        // connections cannot make it loop.
        bool retried = false;
    };
    virtual ~HttpSender() = default;
    virtual void push(Job job) = 0;
};

namespace {

// Used twice for HTTP: once over TCP connect plus TLS handshake, and again over writing a request
// plus reading its answer. Resolving the name comes before the deadline is set.
constexpr auto kRequestTimeout = std::chrono::seconds(20);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A fresh stream for each connection (a TLS stream cannot be reused once closed).
void makeStream(std::optional<PlainStream>& s, asio::io_context& io, ssl::context&, const Endpoint&) {
    s.emplace(io);
}
void makeStream(std::optional<TlsStream>& s, asio::io_context& io, ssl::context& ctx, const Endpoint& ep) {
    s.emplace(io, ctx);
    // The name the certificate must carry, and the name the server picks its certificate by.
    s->set_verify_mode(ssl::verify_peer);
    s->set_verify_callback(ssl::host_name_verification(ep.host));
    SSL_set_tlsext_host_name(s->native_handle(), ep.host.c_str());
}

// After the TCP connection: nothing for plain streams, the TLS handshake otherwise.
template <class F>
void secure(PlainStream&, F&& then) {
    // Runs within the connect handler, with no error, so callers have one path for both kinds of
    // stream.
    then(beast::error_code{});
}
template <class F>
void secure(TlsStream& s, F&& then) {
    s.async_handshake(ssl::stream_base::client, std::forward<F>(then));
}

// The queue's state is touched only on the I/O thread, which is why it has no lock. Each pending
// operation holds a shared pointer to the queue, so it outlives its owner until the operation
// ends.
template <class Stream>
class HttpQueue final : public HttpSender, public std::enable_shared_from_this<HttpQueue<Stream>> {
  public:
    HttpQueue(asio::io_context& io, ssl::context& tls, Endpoint ep)
        : io_(io), tls_(tls), ep_(std::move(ep)), resolver_(io) {}

    // Callable from another thread, since the job is handed over by a post. If A, B and C are
    // pushed together, A starts the work, B and C only queue behind it, and each finish() starts
    // the next one.
    void push(Job job) override {
        asio::post(io_, [self = this->shared_from_this(), job = std::move(job)]() mutable {
            self->jobs_.push_back(std::move(job));
            if (!self->busy_) self->next();
        });
    }

  private:
    // Starts the front job, or goes idle when there is none. Called only when nothing is in
    // flight. The job stays at the front until finish(), so a retry finds it there.
    void next() {
        if (jobs_.empty()) {
            busy_ = false;
            return;
        }
        busy_ = true;
        if (connected_) return send();
        resolver_.async_resolve(
            ep_.host, ep_.port,
            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                // Failures to resolve, connect or shake hands end the job at once; only a failed
                // write or read goes through broken() and its retry.
                if (ec) return self->finish(0, "cannot resolve the server: " + ec.message());
                makeStream(self->stream_, self->io_, self->tls_, self->ep_);
                beast::get_lowest_layer(*self->stream_).expires_after(kRequestTimeout);
                beast::get_lowest_layer(*self->stream_)
                    .async_connect(r, [self](beast::error_code cec, const tcp::endpoint&) {
                        if (cec) return self->finish(0, "cannot connect to the server: " + cec.message());
                        secure(*self->stream_, [self](beast::error_code tec) {
                            if (tec)
                                return self->finish(0,
                                                    "no secure connection to the server: " + tec.message());
                            self->connected_ = true;
                            self->send();
                        });
                    });
            });
    }

    void send() {
        const Job& job = jobs_.front();
        // The request is a member because async_write reads from it after send() has returned. It
        // is emptied first so that an Authorization header from the previous job is not carried
        // into one without a bearer.
        req_ = {};
        req_.method(http::verb::post);
        req_.target(job.path);
        req_.version(11);
        req_.set(http::field::host, ep_.host);
        req_.set(http::field::content_type, "application/json");
        if (!job.bearer.empty()) req_.set(http::field::authorization, "Bearer " + job.bearer);
        req_.keep_alive(true);
        req_.body() = job.body;
        // Works out Content-Length from the body, so it comes after the body is set.
        req_.prepare_payload();
        beast::get_lowest_layer(*stream_).expires_after(kRequestTimeout);
        http::async_write(
            *stream_, req_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->broken(ec);
                self->res_ = {};
                self->buf_.clear();
                http::async_read(
                    *self->stream_, self->buf_, self->res_, [self](beast::error_code rec, std::size_t) {
                        if (rec) return self->broken(rec);
                        // Must come before finish(), which starts the next job: with connected_
                        // still true that job would be written to a connection the server is about
                        // to end.
                        if (!self->res_.keep_alive()) self->drop();
                        self->finish(static_cast<int>(self->res_.result_int()), std::move(self->res_.body()));
                    });
            });
    }

    // A kept-alive connection the server has closed meanwhile: try the request once on a new one.
    void broken(beast::error_code ec) {
        drop();
        if (!jobs_.front().retried) {
            // busy_ stays true through the retry, so a push in the meantime only queues. After
            // drop(), next() resolves and connects afresh.
            jobs_.front().retried = true;
            return next();
        }
        finish(0, "the server did not answer: " + ec.message());
    }

    // The stream can be empty here, when the very first name lookup failed. The closed stream
    // object stays until makeStream replaces it on the next connect.
    void drop() {
        if (stream_) {
            beast::error_code ignored;
            beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(*stream_).close();
        }
        connected_ = false;
    }

    // Ends the front job and moves on. An HTTP error such as 404 arrives with its own status and
    // keeps the connection; only status 0 drops it. The job leaves the queue before its callback
    // runs, and the callback runs on the I/O thread, so the next request waits for it to return.
    void finish(int status, std::string body) {
        if (status == 0) drop();
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job.done) job.done(status, std::move(body));
        next();
    }

    asio::io_context& io_;
    ssl::context& tls_;
    Endpoint ep_;
    tcp::resolver resolver_;
    std::optional<Stream> stream_;
    beast::flat_buffer buf_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
    std::deque<Job> jobs_;
    bool busy_ = false, connected_ = false;
};

// One WebSocket connection, used once: after closed() it cannot be reopened. As with the HTTP
// queue, its state belongs to the I/O thread and pending operations keep it alive, so letting go
// of the pointer does not end an open link; close() does.
template <class Stream>
class BeastWsLink : public WsLink, public std::enable_shared_from_this<BeastWsLink<Stream>> {
    using std::enable_shared_from_this<BeastWsLink<Stream>>::shared_from_this;

  public:
    BeastWsLink(asio::io_context& io, ssl::context& tls, Endpoint ep, std::string path, WsHandlers h)
        : io_(io), ep_(std::move(ep)), path_(std::move(path)), h_(std::move(h)), resolver_(io) {
        std::optional<Stream> s;
        makeStream(s, io, tls, ep_);
        ws_.emplace(std::move(*s));
    }

    // Resolve, connect, TLS where used, then the WebSocket handshake. A failure at any step ends
    // in closed() with its reason, and onOpen is then not called.
    void open() {
        resolver_.async_resolve(
            ep_.host, ep_.port,
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                if (ec) return self->closed("cannot resolve the server: " + ec.message());
                beast::get_lowest_layer(*self->ws_).expires_after(kRequestTimeout);
                beast::get_lowest_layer(*self->ws_)
                    .async_connect(r, [self](beast::error_code cec, const tcp::endpoint&) {
                        if (cec) return self->closed("cannot connect to the server: " + cec.message());
                        secure(self->ws_->next_layer(), [self](beast::error_code tec) {
                            if (tec)
                                return self->closed("no secure connection to the server: " + tec.message());
                            // The connect deadline has to be lifted before the WebSocket's own
                            // timeouts take over; left in place, it would cut the link 20 seconds
                            // after connecting began.
                            beast::get_lowest_layer(*self->ws_).expires_never();
                            self->ws_->set_option(
                                websocket::stream_base::timeout::suggested(beast::role_type::client));
                            self->ws_->async_handshake(
                                self->ep_.host, self->path_, [self](beast::error_code hec) {
                                    if (hec)
                                        return self->closed("the WebSocket handshake failed: " +
                                                            hec.message());
                                    self->open_ = true;
                                    if (self->h_.onOpen) self->h_.onOpen();
                                    self->read();
                                    // Frames sent before the handshake finished have been waiting
                                    // in out_. No write can be running yet, because queue() starts
                                    // one only once open_ is set.
                                    if (!self->out_.empty()) self->write();
                                });
                        });
                    });
            });
    }

    void send(std::string text) override { queue(std::move(text), false); }
    void sendBinary(std::string bytes) override { queue(std::move(bytes), true); }

    // Before the handshake is done there is no WebSocket to close politely, so the socket is
    // simply closed. Afterwards a close frame is sent, and frames still waiting in out_ are not. A
    // second call does nothing.
    void close() override {
        asio::post(io_, [self = shared_from_this()] {
            if (self->done_ || self->closing_) return;
            self->closing_ = true;
            if (!self->open_) {
                beast::get_lowest_layer(*self->ws_).close();
                return self->closed("closed");
            }
            self->ws_->async_close(websocket::close_code::normal,
                                   [self](beast::error_code) { self->closed("closed"); });
        });
    }

  private:
    // Frames keep the order in which they were posted. One that arrives after the link has ended
    // is dropped without notice.
    void queue(std::string data, bool binary) {
        asio::post(io_, [self = shared_from_this(), data = std::move(data), binary]() mutable {
            if (self->done_) return;
            self->out_.push_back({std::move(data), binary});
            if (self->open_ && !self->writing_) self->write();
        });
    }

    // Reads one whole message, hands it over and asks for the next, so messages are delivered in
    // order. The handlers run on the I/O thread, and a slow one holds up every link and request
    // there.
    void read() {
        ws_->async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->closed(ec == websocket::error::closed ? "closed by the server" : ec.message());
            std::string text = beast::buffers_to_string(self->buf_.data());
            // The buffer is emptied before the next read, which would otherwise append the new
            // message to this one.
            self->buf_.consume(self->buf_.size());
            if (!self->ws_->got_text()) {
                if (self->h_.onBinary) self->h_.onBinary(std::move(text));
            } else if (self->h_.onMessage) {
                self->h_.onMessage(std::move(text));
            }
            self->read();
        });
    }

    // Only one write may be under way at a time; writing_ guards that, and each completed write
    // starts the next.
    void write() {
        if (closing_) return;
        writing_ = true;
        ws_->binary(out_.front().second);
        // The write refers to the text inside out_ without copying it. Adding to the end of a
        // deque does not move its elements, and the frame is popped only once the write is over.
        ws_->async_write(asio::buffer(out_.front().first),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             if (ec) return self->closed(ec.message());
                             self->out_.pop_front();
                             if (!self->out_.empty()) self->write();
                         });
    }

    // Several operations can fail for the same ending: closing the socket here also aborts a
    // pending read or write, whose handler calls closed() again. done_ lets only the first
    // through, so onClose runs at most once, with the first reason.
    void closed(const std::string& reason) {
        if (done_) return;
        done_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
        if (h_.onClose) h_.onClose(reason);
    }

    asio::io_context& io_;
    Endpoint ep_;
    std::string path_;
    WsHandlers h_;
    tcp::resolver resolver_;
    std::optional<websocket::stream<Stream>> ws_;
    beast::flat_buffer buf_;
    // The front frame is the one being written while writing_ is true.
    std::deque<std::pair<std::string, bool>> out_;  // frame, binary
    bool open_ = false, writing_ = false, closing_ = false, done_ = false;
};

}  // namespace

NetIo::NetIo(Endpoint endpoint) : endpoint_(std::move(endpoint)), impl_(std::make_unique<Impl>()) {
    // The system's trusted certificates (SSL_CERT_FILE and SSL_CERT_DIR may point elsewhere).
    boost::system::error_code ignored;
    // A failure to load them is not reported here; https connections would then fail at the
    // handshake, while plain ones are unaffected.
    impl_->tls.set_default_verify_paths(ignored);
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

// stop() makes run() return without waiting for queued work, so requests still pending do not get
// their `done` call. The join means this must not run on the I/O thread itself, for instance from
// inside a callback.
NetIo::~NetIo() {
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// The queue is made on the first call and shared by later ones, so all requests use one connection
// in turn. http_ is set on the calling thread without a lock, so calls should come from one
// thread.
void NetIo::postJson(const std::string& path, const std::string& bearer, std::string body,
                     std::function<void(int, std::string)> done) {
    if (!http_) {
        if (endpoint_.tls)
            http_ = std::make_shared<HttpQueue<TlsStream>>(impl_->io, impl_->tls, endpoint_);
        else
            http_ = std::make_shared<HttpQueue<PlainStream>>(impl_->io, impl_->tls, endpoint_);
    }
    http_->push(HttpSender::Job{path, bearer, std::move(body), std::move(done)});
}

std::shared_ptr<WsLink> NetIo::openWs(const std::string& path, WsHandlers handlers) {
    if (endpoint_.tls) {
        auto link = std::make_shared<BeastWsLink<TlsStream>>(impl_->io, impl_->tls, endpoint_, path,
                                                             std::move(handlers));
        // open() needs a shared pointer to the link, so it cannot run in the constructor. Posting
        // it also means a handler may fire on the I/O thread before the caller has stored the
        // returned link.
        asio::post(impl_->io, [link] { link->open(); });
        return link;
    }
    auto link = std::make_shared<BeastWsLink<PlainStream>>(impl_->io, impl_->tls, endpoint_, path,
                                                           std::move(handlers));
    asio::post(impl_->io, [link] { link->open(); });
    return link;
}

}  // namespace zelvo::net
