// The cluster's bus over the NATS C client.
#include "server/net/nats_bus.hpp"
#include "server/net/node_address.hpp"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvo::server {

// Connects a node to the NATS server, publishes messages and hands incoming ones to the
// subscribers' handlers, while the client reconnects by itself after a loss. The State holds what
// the bus and the client's callbacks share; the callbacks reach it through raw pointers, so it
// must outlive them. Its mutex guards the subscriptions, the closing flags the destructor waits on
// and the record of what was logged. The constructor sets the options and connects, subscribe
// registers handlers, and the destructor closes the connection and waits for the last callbacks
// before it frees anything.
struct NatsBus::State {
    Log log;
    std::string url;
    natsConnection* nc = nullptr;
    // Set first thing in the destructor. From then on messages are discarded unhandled, and the
    // disconnect and close that follow are not logged as losses.
    std::atomic<bool> closing{false};
    std::atomic<std::uint64_t> dropped{0}, reconnects{0};

    // One subscription, passed to the client as the closure of onMessage and onComplete. The back
    // pointer leads those static functions to the shared state.
    struct Sub {
        State* state = nullptr;
        Handler handler;
        natsSubscription* sub = nullptr;
        bool complete = false;  // under State::mu
    };
    std::mutex mu;
    std::condition_variable cv;
    std::list<Sub> subs;  // stable addresses: each is its subscription's closure
    // Set by onClosed under mu; the destructor waits for it.
    bool closed = false;
    // What was last logged, so a state that lasts logs once: "up", "down", "closed". Failures of
    // one kind log once per state too.
    std::string lastState;
    std::vector<std::string> failuresLogged;

    // Logs a change of connection state. Clearing the failures lets a kind already reported be
    // logged once more in the new state. The line is written after mu is released, so a slow log
    // does not hold up the callbacks that need the lock.
    void note(const std::string& stateName, const std::string& line) {
        {
            std::lock_guard lock(mu);
            if (lastState == stateName) return;
            lastState = stateName;
            failuresLogged.clear();
        }
        say(line);
    }
    // Logs the first failure of a kind and swallows repeats until note() sees another state. A
    // thousand publishes failing alike in one outage give one line, though dropped still grows by
    // a thousand.
    void failure(const std::string& kind, const std::string& line) {
        {
            std::lock_guard lock(mu);
            for (const auto& k : failuresLogged)
                if (k == kind) return;
            failuresLogged.push_back(kind);
        }
        say(line);
    }
    void say(const std::string& line) {
        try {
            if (log) log(line);
        } catch (...) {
            // A log that fails must not take the client's thread with it.
        }
    }

    // Runs on a thread of the client. The message belongs to this callback, so subject and payload
    // are copied out and the message freed before anything can return or throw. The payload is
    // taken by length and may contain zero bytes.
    static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        auto* s = static_cast<Sub*>(closure);
        std::string subject = natsMsg_GetSubject(msg);
        std::string payload(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        natsMsg_Destroy(msg);
        if (s->state->closing) return;
        try {
            // An exception must not unwind into the client's C code, so whatever the handler
            // throws ends here as a log line.
            s->handler(subject, payload);
        } catch (const std::exception& e) {
            s->state->failure("handler", std::string("cluster bus: a message handler failed: ") + e.what());
        } catch (...) {
            s->state->failure("handler", "cluster bus: a message handler failed");
        }
    }
    // The client calls this once the subscription will deliver nothing more, which is when its Sub
    // may be freed.
    static void onComplete(void* closure) {
        auto* s = static_cast<Sub*>(closure);
        std::lock_guard lock(s->state->mu);
        s->complete = true;
        s->state->cv.notify_all();
    }
    // Reached from the constructor when the first connect succeeds at once, and from the client
    // when it succeeds later.
    static void onConnected(natsConnection*, void* closure) {
        auto* st = static_cast<State*>(closure);
        st->note("up", "cluster bus: connected to " + st->url);
    }
    static void onDisconnected(natsConnection*, void* closure) {
        auto* st = static_cast<State*>(closure);
        if (st->closing) return;
        st->note("down", "cluster bus: lost the connection to " + st->url +
                             "; trying again (rooms here play on, other nodes' news waits)");
    }
    static void onReconnected(natsConnection*, void* closure) {
        auto* st = static_cast<State*>(closure);
        ++st->reconnects;
        st->note("up", "cluster bus: connected again to " + st->url);
    }
    static void onClosed(natsConnection*, void* closure) {
        auto* st = static_cast<State*>(closure);
        // note() locks mu itself, and the mutex is not recursive, so it has to come before the
        // lock below.
        if (!st->closing) st->note("closed", "cluster bus: the connection to " + st->url + " is closed");
        std::lock_guard lock(st->mu);
        st->closed = true;
        st->cv.notify_all();
    }
    static void onError(natsConnection*, natsSubscription*, natsStatus err, void* closure) {
        auto* st = static_cast<State*>(closure);
        // The status text is part of the kind, so a slow consumer and another error are each
        // logged once per state.
        st->failure(std::string("async:") + natsStatus_GetText(err),
                    std::string("cluster bus: ") + natsStatus_GetText(err) +
                        (err == NATS_SLOW_CONSUMER ? " (messages were dropped; the next announcements repair it)"
                                                   : ""));
    }
};

namespace {
// Turns a failed client call into an exception that names the step.
void check(natsStatus s, const char* what) {
    if (s != NATS_OK)
        throw std::runtime_error(std::string("cluster bus: ") + what + ": " + natsStatus_GetText(s));
}
}  // namespace

NatsBus::NatsBus(NatsBusOptions options, Log log) : state_(std::make_shared<State>()) {
    state_->log = std::move(log);
    state_->url = withoutCredentials(options.url);  // what the log shows of it
    natsOptions* opts = nullptr;
    check(natsOptions_Create(&opts), "options");
    // Frees the options on each way out, including a throw from one of the checks below. The
    // connection works on its own copy of them.
    struct OptsGuard {
        natsOptions* o;
        ~OptsGuard() { natsOptions_Destroy(o); }
    } guard{opts};
    State* st = state_.get();
    check(natsOptions_SetURL(opts, options.url.c_str()), "the URL");
    if (!options.name.empty()) check(natsOptions_SetName(opts, options.name.c_str()), "the name");
    check(natsOptions_SetAllowReconnect(opts, true), "reconnect");
    check(natsOptions_SetMaxReconnect(opts, -1), "reconnect");  // forever
    check(natsOptions_SetReconnectWait(opts, options.reconnectWaitMs), "reconnect wait");
    // Adds a random delay of up to a fifth of the wait, so nodes that lost the same server do not
    // all return at once: a wait of 2000 ms gets up to 400 ms more. The two values are for plain
    // and TLS connections.
    check(natsOptions_SetReconnectJitter(opts, options.reconnectWaitMs / 5, options.reconnectWaitMs / 5),
          "reconnect jitter");
    // While the client reconnects, published messages collect in this buffer; once it is full,
    // publishing fails and publish() counts the drop.
    check(natsOptions_SetReconnectBufSize(opts, options.reconnectBufferBytes), "reconnect buffer");
    check(natsOptions_SetPingInterval(opts, options.pingIntervalMs), "ping interval");
    check(natsOptions_SetMaxPingsOut(opts, options.maxPingsOut), "pings");
    check(natsOptions_SetTimeout(opts, 2'000), "connect timeout");
    check(natsOptions_SetDisconnectedCB(opts, &State::onDisconnected, st), "callbacks");
    check(natsOptions_SetReconnectedCB(opts, &State::onReconnected, st), "callbacks");
    check(natsOptions_SetClosedCB(opts, &State::onClosed, st), "callbacks");
    check(natsOptions_SetErrorHandler(opts, &State::onError, st), "callbacks");
    // A server that is not there yet is tried in the background, as after a loss.
    check(natsOptions_SetRetryOnFailedConnect(opts, true, &State::onConnected, st), "retry");
    natsStatus s = natsConnection_Connect(&st->nc, opts);
    if (s == NATS_OK) {
        State::onConnected(st->nc, st);
    } else if (s == NATS_NOT_YET_CONNECTED) {
        // Not an error: the bus is usable from here on, and subscriptions can be made before the
        // server is there.
        st->note("down", "cluster bus: " + st->url + " is not reachable yet; trying every " +
                             std::to_string(options.reconnectWaitMs) + " ms");
    } else {
        // The remaining statuses throw, and as the constructor has not finished, the destructor
        // will not run.
        check(s, ("connecting to " + st->url).c_str());
    }
}

NatsBus::~NatsBus() {
    State* st = state_.get();
    st->closing = true;
    // What was published last (a node's farewell) should reach the server before the close.
    if (natsConnection_Status(st->nc) == NATS_CONN_STATUS_CONNECTED) natsConnection_FlushTimeout(st->nc, 500);
    {
        // Released again before the close, because onClosed and onComplete need the same mutex.
        std::lock_guard lock(st->mu);
        for (auto& sub : st->subs) natsSubscription_Unsubscribe(sub.sub);
    }
    natsConnection_Close(st->nc);
    bool done = false;
    {
        std::unique_lock lock(st->mu);
        // Waits at most two seconds for onClosed and for onComplete of each subscription. With no
        // subscriptions, the close alone is enough.
        done = st->cv.wait_for(lock, std::chrono::seconds(2), [st] {
            if (!st->closed) return false;
            for (const auto& sub : st->subs)
                if (!sub.complete) return false;
            return true;
        });
    }
    for (auto& sub : st->subs) natsSubscription_Destroy(sub.sub);
    natsConnection_Destroy(st->nc);
    // A callback the client has not run yet would find its closure freed: keep the state then.
    if (!done) new std::shared_ptr<State>(state_);
}

// Success means the client accepted the message, not that the server has it. Failure is not
// reported to the caller, only counted and logged. The payload's size must fit an int.
void NatsBus::publish(const std::string& subject, const std::string& payload) {
    natsStatus s = natsConnection_Publish(state_->nc, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
    if (s != NATS_OK) {
        ++state_->dropped;
        state_->failure(std::string("publish:") + natsStatus_GetText(s),
                        std::string("cluster bus: a message could not be sent (") + natsStatus_GetText(s) +
                            "); dropping such messages until the bus is back");
    }
}

// The entry is filled in before the client learns of it, since a message may arrive on another
// thread as soon as the subscription exists. Holding mu throughout makes the entry still the last
// one when a failure removes it. Throws if the client refuses the subscription.
void NatsBus::subscribe(const std::string& pattern, Handler handler) {
    std::lock_guard lock(state_->mu);
    auto& sub = state_->subs.emplace_back();
    sub.state = state_.get();
    sub.handler = std::move(handler);
    natsStatus s = natsConnection_Subscribe(&sub.sub, state_->nc, pattern.c_str(), &State::onMessage, &sub);
    if (s != NATS_OK) {
        state_->subs.pop_back();
        throw std::runtime_error("cluster bus: cannot subscribe to " + pattern + ": " + natsStatus_GetText(s));
    }
    // A busy hub must not lose the others' news: allow a deep queue before the client drops.
    natsSubscription_SetPendingLimits(sub.sub, 1'000'000, 256 * 1024 * 1024);
    // Without this callback, complete would stay false and the destructor would wait its full two
    // seconds.
    natsSubscription_SetOnCompleteCB(sub.sub, &State::onComplete, &sub);
}

// False while the client is reconnecting, even though publish may still succeed into the buffer.
bool NatsBus::up() const { return natsConnection_Status(state_->nc) == NATS_CONN_STATUS_CONNECTED; }
// Counts failed publishes only; incoming messages lost to a slow consumer show up just in the log.
std::uint64_t NatsBus::dropped() const { return state_->dropped; }
// The first connection is not counted, even when it came late.
std::uint64_t NatsBus::reconnects() const { return state_->reconnects; }

}  // namespace zelvo::server
