// The network kits' wire in the browser: requests through fetch(), links through the browser's
// WebSocket. There is no I/O thread: what arrives comes from the browser's event loop, and the
// kits post it to their engine as they would from one.
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/net/net_transport.h"
#include "platform/web/web_js.h"

namespace zelvo::net {

namespace {

// Requests that get no answer in this time fail, as the native wire's do.
constexpr int kRequestTimeoutMs = 30'000;

// An IPv6 address contains colons itself, so it is bracketed to keep the port apart: host ::1 with
// port 8080 gives [::1]:8080.
std::string hostPort(const Endpoint& e) {
    const bool v6 = e.host.find(':') != std::string::npos;
    return (v6 ? "[" + e.host + "]" : e.host) + ":" + e.port;
}

}  // namespace

// Requests go one at a time, in the order they were made, so they reach the server in that order.
class HttpSender : public std::enable_shared_from_this<HttpSender> {
  public:
    explicit HttpSender(std::string base) : base_(std::move(base)) {}
    struct Job {
        std::string path, bearer, body;
        std::function<void(int, std::string)> done;
    };
    // While a request is out, a new job only joins the queue; the answer to the current one starts
    // the next.
    void add(Job job) {
        jobs_.push_back(std::move(job));
        if (!busy_) next();
    }
    // Queued jobs are discarded without calling their callbacks. A request already sent runs on in
    // the browser, but its answer is ignored.
    void stop() {
        stopped_ = true;
        jobs_.clear();
    }

  private:
    void next() {
        if (stopped_ || jobs_.empty()) {
            busy_ = false;
            return;
        }
        busy_ = true;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Weak, so a request under way does not keep the sender alive once its owner has let go of
        // it.
        std::weak_ptr<HttpSender> weak = weak_from_this();
        web::httpRequest("POST", base_ + job.path, "application/json", job.bearer, job.body, kRequestTimeoutMs,
                         [weak, done = std::move(job.done)](int status, std::string body) {
                             auto self = weak.lock();
                             if (!self || self->stopped_) return;
                             // The callback runs while busy_ is still set, so a job it adds waits
                             // behind those already queued instead of overtaking them. If it stops
                             // the sender, next() sees that and sends nothing more.
                             if (done) done(status, std::move(body));
                             self->next();
                         });
    }
    std::string base_;
    std::deque<Job> jobs_;
    bool busy_ = false, stopped_ = false;
};

struct NetIo::Impl {
    std::string httpBase, wsBase;
};

namespace {

// One WebSocket that accepts frames before it has opened. It must be owned by a shared_ptr before
// start(), because the browser's callbacks reach it through weak pointers. Those do not keep it
// alive, so the holder's pointer decides how long the link lasts.
class BrowserWsLink : public WsLink, public std::enable_shared_from_this<BrowserWsLink> {
  public:
    explicit BrowserWsLink(WsHandlers handlers) : handlers_(std::move(handlers)) {}
    ~BrowserWsLink() override {
        // An id of 0 means start() opened nothing. Otherwise the socket is closed and its events
        // forgotten, also when close() was called and its event is still awaited.
        if (id_ && !closed_) web::socketClose(id_, true);
    }
    void start(const std::string& url) {
        std::weak_ptr<BrowserWsLink> weak = weak_from_this();
        web::SocketEvents ev;
        ev.onOpen = [weak] {
            if (auto self = weak.lock()) self->opened();
        };
        ev.onMessage = [weak](std::string data, bool binary) {
            auto self = weak.lock();
            if (!self) return;
            if (binary) {
                if (self->handlers_.onBinary) self->handlers_.onBinary(std::move(data));
            } else if (self->handlers_.onMessage) {
                self->handlers_.onMessage(std::move(data));
            }
        };
        ev.onClose = [weak](std::string reason) {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            // Set before the handler runs, so anything it tries to send on this link is dropped.
            self->closed_ = true;
            self->pending_.clear();
            if (self->handlers_.onClose) self->handlers_.onClose(std::move(reason));
        };
        id_ = web::openSocket(url, std::move(ev));
    }
    void send(std::string text) override { queue(std::move(text), false); }
    void sendBinary(std::string bytes) override { queue(std::move(bytes), true); }
    // Starts closing and drops frames still waiting to be sent. The link counts as closed only
    // when the browser's close event arrives, and onClose is called then, not from here. Further
    // calls do nothing.
    void close() override {
        if (closed_ || closing_) return;
        closing_ = true;
        pending_.clear();
        web::socketClose(id_, false);
    }

  private:
    // Holds frames until the socket opens, since socketSend refuses them before that. Frames given
    // after close() or after the close event are discarded.
    void queue(std::string data, bool binary) {
        if (closed_ || closing_) return;
        if (!open_) {
            pending_.emplace_back(std::move(data), binary);
            return;
        }
        web::socketSend(id_, data, binary);
    }
    void opened() {
        open_ = true;
        // Frames queued before the socket opened go first, in the order they were queued.
        while (!pending_.empty() && !closed_ && !closing_) {
            auto [data, binary] = std::move(pending_.front());
            pending_.pop_front();
            web::socketSend(id_, data, binary);
        }
        // Called after the queue is emptied, so frames sent from this handler follow the earlier
        // ones.
        if (handlers_.onOpen) handlers_.onOpen();
    }
    WsHandlers handlers_;
    int id_ = 0;
    bool open_ = false, closing_ = false, closed_ = false;
    std::deque<std::pair<std::string, bool>> pending_;
};

}  // namespace

NetIo::NetIo(Endpoint endpoint) : endpoint_(std::move(endpoint)), impl_(std::make_unique<Impl>()) {
    // Built from the member, because the parameter has already been moved from.
    impl_->httpBase = (endpoint_.tls ? "https://" : "http://") + hostPort(endpoint_);
    impl_->wsBase = (endpoint_.tls ? "wss://" : "ws://") + hostPort(endpoint_);
}

NetIo::~NetIo() {
    // Needed when a callback destroys this object: the sender is then still held by its running
    // answer, and would otherwise go on to the next job.
    if (http_) http_->stop();
}

void NetIo::postJson(const std::string& path, const std::string& bearer, std::string body,
                     std::function<void(int, std::string)> done) {
    if (!http_) http_ = std::make_shared<HttpSender>(impl_->httpBase);
    http_->add({path, bearer, std::move(body), std::move(done)});
}

// The caller must keep the returned pointer; letting the last one go closes the socket without an
// onClose.
std::shared_ptr<WsLink> NetIo::openWs(const std::string& path, WsHandlers handlers) {
    auto link = std::make_shared<BrowserWsLink>(std::move(handlers));
    link->start(impl_->wsBase + path);
    return link;
}

}  // namespace zelvo::net
