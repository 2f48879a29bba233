// The network front: listener → HTTP session → (upgrade) WebSocket session, in the shape of the
// Beast examples (do_read/on_read). A WebSocket session writes its own frames: whatever is queued
// for it goes out in one non-blocking write, the rest waits behind it.
#include "server/net/beast_prelude.hpp"

#include "server/net/server.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/core/chat.hpp"
#include "server/core/cluster.hpp"
#include "server/core/match_journal.hpp"
#include "server/core/realtime.hpp"
#include "server/core/store_faults.hpp"
#include "server/core/voice.hpp"
#include "server/net/http_api.hpp"
#include "server/net/metrics.hpp"
#include "server/net/nats_bus.hpp"
#include "server/net/node_address.hpp"
#include "server/net/static_files.hpp"
#include "server/net/voice_wire.hpp"
#include "server/net/wire.hpp"
#include "server/net/ws_frame.hpp"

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

// A worker pool for one kind of slow work, with a bound on what waits: with `threads + queue`
// calls in hand, tryPost refuses and the caller answers "busy" at once, rather than letting the
// wait grow without end. Plain asio::post on it is not counted (the server's own chores).
class BoundedPool : public asio::thread_pool {
  public:
    BoundedPool(std::size_t threads, std::size_t queue)
        : asio::thread_pool(threads), limit_(threads + queue) {}
    template <class F>
    bool tryPost(F&& f) {
        if (inHand_.fetch_add(1) >= limit_) {
            --inHand_;
            return false;
        }
        asio::post(*this, [this, f = std::forward<F>(f)]() mutable {
            struct Done {
                std::atomic<std::size_t>& n;
                ~Done() { --n; }
            } done{inHand_};
            f();
        });
        return true;
    }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> inHand_{0};
};

// The cores this process may run on (taskset, cgroup cpusets), which may be far fewer than the machine has.
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The socket thread running on this thread (its index), or kNoSocketThread.
constexpr std::size_t kNoSocketThread = SIZE_MAX;
thread_local std::size_t currentIo = kNoSocketThread;

std::size_t threadsOr(int configured, unsigned fallback) {
    return static_cast<std::size_t>(configured > 0 ? static_cast<unsigned>(configured) : fallback);
}

// The methods a fixed path answers (HEAD wherever GET is), or null for a path that is not one.
// The backend's routes check their own.
const char* fixedPathMethods(std::string_view path) {
    if (path == "/healthz" || path == "/readyz" || path == "/metrics") return "GET, HEAD";
    if (path == "/realtime" || path == "/chat" || path == "/voice") return "GET";
    return nullptr;
}

}  // namespace

class NetServer::Impl {
  public:
    Impl(BackendService& backend, SocialStandIn* social, Store& store, const Clock& clock,
         const ServerConfig& cfg, const std::string& address, std::uint16_t port)
        : backend_(backend),
          social_(social),
          store_(store),
          cfg_(cfg),
          clock_(clock),
          hub_(clock, cfg.realtime),
          chat_(cfg.chat),
          voice_(clock, cfg.voice,
                 [this](const std::string& player, const std::string& app, const std::string& version,
                        const std::string& room) { return hub_.isSeated(player, app, version, room); }),
          storeFaults_(clock, logLine),
          matchLog_(store, [this](const StoreError& e) { storeFaults_.report(e, "a match record"); },
                    std::chrono::milliseconds(cfg.core.matchGatherMs)),
          journal_(matchLog_, clock),
          wallet_(store, clock, [this](const StoreError& e, const char* what) { storeFaults_.report(e, what); }),
          bootAt_(clock.now()),
          // A worker spends most of a call waiting for the store's commit, and SQLite's calls
          // that wait together share one: four per core, so that enough of them arrive together.
          pool_(threadsOr(cfg.net.workerThreads, std::clamp(4 * std::thread::hardware_concurrency(), 8u, 32u)),
                cfg.net.workerQueue),
          hashPool_(
              threadsOr(cfg.net.hashThreads, std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)),
              cfg.net.hashQueue),
          hubIo_(1),
          acceptor_(hubIo_),
          tick_(hubIo_),
          drainTimer_(hubIo_),
          acceptTimer_(hubIo_),
          started_(std::chrono::steady_clock::now()) {
        hub_.setMatchJournal(journal_);
        hub_.setRouteObserver(router_);
        hub_.setWallet(wallet_);
        // By default one socket thread per core the server may run on (its CPU affinity, not the
        // machine's count): a room's events are relayed on its members' threads, so they scale
        // with the cores, and on one core the sockets share the hub's thread.
        int n = cfg.net.ioThreads > 0 ? cfg.net.ioThreads : static_cast<int>(std::clamp(usableCores(), 1u, 16u));
        // With one I/O thread the sockets share the hub's thread: no hand-over ever crosses threads,
        // which costs the least CPU per message while one core keeps up.
        if (n == 1) {
            ios_.push_back(&hubIo_);
        } else {
            for (int i = 0; i < n; ++i) {
                ownIos_.push_back(std::make_unique<asio::io_context>(1));
                ios_.push_back(ownIos_.back().get());
            }
        }
        for (int i = 0; i < n; ++i) {
            ioState_.push_back(std::make_unique<IoState>());
            ioState_.back()->cross.resize(static_cast<std::size_t>(n));
            ioState_.back()->wake.resize(static_cast<std::size_t>(n));
            outbox_.emplace_back();
            doneBox_.emplace_back();
            peersOn_.push_back(0);
            metrics_.shards.push_back(std::make_unique<MetricsShard>());
            ioState_.back()->counts = metrics_.shards.back().get();
        }
        // A player's new block set reaches the hubs in order with everything else on their thread.
        backend_.onBlocksChanged = [this](const std::string& player, BackendService::BlockSnapshot snap) {
            asio::post(hubIo_, [this, player, snap = std::move(snap)]() mutable {
                runOnHub([&] {
                    hub_.setBlocks(player, snap.blocked, snap.version);
                    chat_.setBlocks(player, std::move(snap.blocked), snap.version);
                    // The player's other connections may be on other nodes.
                    if (cluster_) cluster_->publishBlocksChanged(player);
                });
            });
        };
        if (!cfg.cluster.url.empty()) startCluster();
        tcp::endpoint ep(asio::ip::make_address(address), port);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        // Every connection is a descriptor: beyond what the open-file limit leaves, accepting fails
        // for every file the server opens, so the limit caps the connections taken.
        maxConnections_ = cfg.net.maxConnections;
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
            auto limit = static_cast<std::size_t>(files.rlim_cur);
            std::size_t allowed = limit > 2 * kReservedFiles ? limit - kReservedFiles : limit / 2;
            if (allowed < maxConnections_) {
                logLine("net.maxConnections " + std::to_string(maxConnections_) +
                        " is more than the open-file limit " + std::to_string(limit) +
                        " allows: taking at most " + std::to_string(allowed) + " connections (" +
                        std::to_string(limit - allowed) +
                        " files kept for the store and the server itself); raise the limit to take more");
                maxConnections_ = allowed;
            }
        }
    }
    // Files the store, the logs and the server's own loops may hold beside the connections.
    static constexpr std::size_t kReservedFiles = 64;
    ~Impl() {
        // The cluster leans on the bus, and the bus posts to the hub's loop: both go first.
        cluster_.reset();
        bus_.reset();
        hashPool_.join();
        pool_.join();
        backend_.onBlocksChanged = nullptr;
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void run() {
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
        std::vector<std::thread> threads;
        for (auto& io : ownIos_) {
            guards.push_back(asio::make_work_guard(*io));
            threads.emplace_back([this, &io, k = threads.size()] { runSockets(*io, k); });
        }
        doAccept();
        scheduleTick();
        if (ownIos_.empty())
            runSockets(hubIo_, 0);
        else
            hubIo_.run();  // woken by each hand-over, so a message never waits for a tick here
        for (auto& io : ownIos_) io->stop();
        for (auto& t : threads) t.join();
        // What waited for sessions on their way to another thread goes while the states are whole.
        for (auto& st : ioState_) st->parked.clear();
        hashPool_.stop();
        pool_.stop();
        hashPool_.join();
        pool_.join();
    }
    // Runs a loop that owns sockets. It sleeps until work comes and then handles all that is
    // ready; when that was a lot, the loop is busy, and it lets the next work gather for
    // net.ioTickMicros before looking again: one wake-up per tick rather than per message, and the
    // hand-overs that arrive meanwhile wake nobody. A quiet loop wakes per message, as before.
    void runSockets(asio::io_context& io, std::size_t index) {
        currentIo = index;
        auto tick = std::chrono::microseconds(cfg_.net.ioTickMicros);
        if (tick.count() <= 0) return void(io.run());
        constexpr std::size_t kBusy = 16;  // handlers in one wake-up
        while (!io.stopped()) {
            auto woke = std::chrono::steady_clock::now();
            std::size_t n = io.run_one();
            n += io.poll();
            if (n >= kBusy) std::this_thread::sleep_until(woke + tick);
        }
    }
    // Stops taking connections, lets what is in flight finish, closes every socket with a
    // going-away close or after its last answer, and ends run() once they are gone or
    // net.shutdownTimeoutSeconds have passed.
    void stop() {
        asio::post(hubIo_, [this] {
            if (stopping_.exchange(true)) return;
            // The other nodes drop this one's rooms and users now rather than after the timeout.
            if (cluster_) runOnHub([this] { cluster_->leave(); });
            beast::error_code ec;
            acceptor_.close(ec);
            acceptTimer_.cancel();
            logLine("stopping: " + std::to_string(open_.load()) + " connections to close, waiting up to " +
                    std::to_string(cfg_.net.shutdownTimeoutSeconds) + " s");
            drainDeadline_ =
                std::chrono::steady_clock::now() + std::chrono::seconds(cfg_.net.shutdownTimeoutSeconds);
            for (std::size_t k = 0; k < ios_.size(); ++k) asio::post(*ios_[k], [this, k] { goAway(k); });
            waitDrained();
        });
    }
    // Any thread: no new rooms or connections from here on; the server stops by itself once its
    // last room has ended.
    void drain() {
        asio::post(hubIo_, [this] {
            if (draining_.exchange(true) || stopping_) return;
            if (cluster_) runOnHub([this] { cluster_->setDraining(true); });
            logLine("draining: /readyz answers 503, no new rooms are made here; " +
                    std::to_string(hub_.stats().rooms) + " rooms left to end before the stop");
        });
    }
    // Hub thread: ends the hub's loop once every connection is gone or the time is up.
    void waitDrained() {
        if (open_ > 0 && std::chrono::steady_clock::now() < drainDeadline_) {
            drainTimer_.expires_after(std::chrono::milliseconds(10));
            drainTimer_.async_wait([this](beast::error_code ec) {
                if (!ec) waitDrained();
            });
            return;
        }
        if (open_ > 0)
            logLine("stopped with " + std::to_string(open_.load()) +
                    " connections still open at the deadline");
        else
            logLine("stopped; every connection closed");
        hubIo_.stop();
    }
    // I/O thread `io`: tells each of its sessions the server is going away.
    void goAway(std::size_t io);

    class HttpSession;
    class WsSession;
    struct HubPeer;
    enum class WsKind { Realtime, Chat, Voice };

    // A room's connected members as their threads see them: who to relay a plain event to, and on
    // which thread each one's socket is. Made on the hub thread from the hub's RoomRoute.
    struct RoomSeats {
        std::uint64_t room = 0, generation = 0;
        bool hubOnly = false;
        struct Seat {
            ConnId conn = 0;
            int actor = 0;
            std::string playerId;
            std::weak_ptr<WsSession> session;
            std::size_t io = 0;
            std::shared_ptr<EventTally> numbers;  // the seat's event numbers, shared with the hub
        };
        std::vector<Seat> seats;
        // Set on the hub thread once the hub has routed the room anew. A member that still holds
        // this route sends its events through the hub, which knows who is in the room now.
        mutable std::atomic<bool> replaced{false};
        // A room whose match is going: its events are refereed where they arrive (see
        // WsSession::refereeInRoom). `turn` is the hub flush that hands the route out.
        std::shared_ptr<RoomReferee> referee;
        int masterActor = 0;
        std::uint64_t turn = 0;
    };
    // What the hub thread (or, for Room frames, a room member's thread) hands to a session's I/O
    // thread, in order.
    struct Outgoing {
        // Move: the session goes to thread `to` (its room's); Done: WsSession::hubDone, kept for a
        // session on its way to this thread.
        enum Kind : std::uint8_t { Frames, Kick, Ready, Route, Room, Move, Done };
        std::weak_ptr<WsSession> session;
        std::size_t begin = 0, size = 0;  // Frames, Room: a span of the batch's bytes
        Kind kind = Frames;
        ConnId conn = 0;
        std::shared_ptr<const RoomSeats> route;  // Route: the session's room now (null: none)
        std::uint64_t room = 0, generation = 0;   // Room: the route the sender relayed by
    };
    // Thread `io` (the caller's): hands `o` to its session and returns true (the caller then owes
    // the session a write) when this thread holds the session; otherwise keeps it for the session
    // on its way here, or sends it on to the thread the session is going to, and returns false.
    bool reach(std::size_t io, const std::shared_ptr<WsSession>& session, const Outgoing& o,
               std::string_view bytes);
    // Hub thread: the peer's session goes to socket thread `to`; from here on the hub sends it there.
    void movePeer(HubPeer& p, std::size_t to);
    // One hand-over to one I/O thread: every frame the hub's turn made for its sessions, back to
    // back in one buffer, so a turn costs two allocations however many deliveries it holds.
    struct Batch {
        std::string bytes;
        std::vector<Outgoing> items;
    };
    // Hub thread: frame `text` for one peer. All of it leaves at the end of this turn of the hub's
    // loop, one hand-over per I/O thread.
    void toPeer(HubPeer& p, std::string_view text, wsframe::Op op = wsframe::Op::Text);
    // Hub thread: a state change for the peer's session, ordered after what was framed before it.
    void controlToPeer(HubPeer& p, Outgoing::Kind kind, ConnId conn = 0);
    void scheduleHubFlush() {
        if (flushPosted_) return;
        flushPosted_ = true;
        asio::post(hubIo_, [this] {
            flushPosted_ = false;
            ++turn_;
            for (std::size_t k = 0; k < outbox_.size(); ++k) {
                Batch& box = outbox_[k];
                if (box.items.empty()) continue;
                std::size_t bytes = box.bytes.size(), items = box.items.size();
                asio::post(*ios_[k], [this, batch = std::move(box)] { deliverBatch(batch); });
                box = {};
                box.bytes.reserve(bytes);
                box.items.reserve(items);
            }
            // Only once everything the hub made is on its way: a session told its messages are done
            // may then relay in its room itself, and what it relays must come after all of it.
            for (std::size_t k = 0; k < doneBox_.size(); ++k) {
                if (doneBox_[k].empty()) continue;
                asio::post(*ios_[k], [this, done = std::move(doneBox_[k])] { deliverDone(done); });
                doneBox_[k] = {};
            }
            // Likewise for a route that carries a room's referee: its holders decide only once what
            // the hub made in that turn is queued on every thread.
            hubFlushed_.store(turn_ - 1, std::memory_order_release);
        });
    }
    // Hub thread: the hub has run a message of the session's; tell it once all that came of it has left.
    void hubDone(const std::weak_ptr<WsSession>& session, std::size_t io) {
        doneBox_[io].push_back(session);
        scheduleHubFlush();
    }
    void deliverBatch(const Batch& batch);

    // A refereed room's decisions for the members on other socket threads, one box per thread,
    // held until the deciding thread's pass ends: each thread then gets one hand-over for every
    // room whose decisions reached it in the pass, as with plain events. A box is emptied only on
    // its own thread, by that hand-over or before a decision made there, so its members get the
    // decisions in the order the match's lock gave them. Its lock is taken alone or under the
    // referee's, never the other way round.
    struct RefereeMail final : HeldDecisions, std::enable_shared_from_this<RefereeMail> {
        RefereeMail(Impl& s, std::size_t threads) : s(s), boxes(threads), listed(threads, 0) {}
        // Hands every box over at once (the hub, or the match's last decision, sends next).
        void release() override;
        Impl& s;
        std::mutex mu;
        std::vector<Batch> boxes;  // by socket thread
        std::vector<char> listed;  // [k]: in thread k's IoState::mails; only thread k reads or sets it
    };
    // Thread `io`: gives what `box` holds to its sessions; their writes are the caller's to flush.
    void openBox(std::size_t io, Batch& box, std::vector<std::shared_ptr<WsSession>>& touched);
    // Thread `io`: what the rooms' boxes hold for it, written out.
    void deliverMail(std::size_t io, const std::vector<std::shared_ptr<RefereeMail>>& mails);

    // I/O thread `io`: run `fn` on the hub thread. What one turn of that I/O loop sends leaves in
    // one hand-over, in order, so messages, connects and disconnects never overtake each other.
    void toHub(std::size_t io, std::function<void()> fn) {
        ioState_[io]->pending.push_back(std::move(fn));
        schedulePass(io);
    }
    // I/O thread `io`: once the handlers ready now have run, the end of the loop's pass writes to
    // every session that room events reached, hands the frames for other threads' sessions over
    // (one hand-over per thread), then what goes to the hub. In that order: the hub's answer to a
    // message never overtakes an event its sender relayed before it.
    void schedulePass(std::size_t io) {
        IoState& st = *ioState_[io];
        if (st.posted) return;
        st.posted = true;
        asio::post(*ios_[io], [this, io] { endPass(io); });
    }
    void endPass(std::size_t io);
    void deliverDone(const std::vector<std::weak_ptr<WsSession>>& done);
    // Runs `fn` on the thread that holds `session` (one that moved may be on its way there).
    template <class F>
    void onHolder(std::size_t from, std::shared_ptr<WsSession> session, F fn);
    // I/O thread `io`: frame `frame` (an event of route `r`) for a member.
    void toMember(std::size_t io, const RoomSeats& r, const RoomSeats::Seat& to, std::string_view frame);
    // One hand-over on the hub thread. A fault in one message's handling must not take the hub,
    // and with it every room, down: it is logged and counted, and the next hand-over runs.
    void runOnHub(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            ++metrics_.internalErrors;
            logLine(std::string("internal error on the hub thread: ") + e.what());
        }
    }
    // Aligned so that no two threads' states share a cache line.
    struct alignas(64) IoState {
        MetricsShard* counts = nullptr;  // this thread's share of the hot counters
        std::vector<std::function<void()>> pending;
        bool posted = false;
        // Room events relayed on this thread: sessions here that have frames to write at the end
        // of the pass, and frames for sessions of other threads, by thread.
        std::vector<std::shared_ptr<WsSession>> touched;
        std::vector<Batch> cross;
        // Refereed rooms whose decisions here left frames in another thread's box, and (at the
        // end of the pass) those rooms by the thread to hand over to.
        std::vector<std::shared_ptr<RefereeMail>> mails;
        std::vector<std::vector<std::shared_ptr<RefereeMail>>> wake;
        Batch opened;  // a box taken out to be opened here, kept for its room
        std::string frame;  // the event being relayed
        // What came for sessions on their way to this thread, in the order it came: theirs once
        // they arrive (WsSession::adopt).
        struct Parked {
            std::shared_ptr<WsSession> session;
            Outgoing o;
            std::string bytes;
        };
        std::vector<Parked> parked;
        // The thread's sessions, so the server can reach them all when it stops. Sessions join
        // on the thread but may be freed on a worker, hence the lock.
        std::mutex mu;
        std::unordered_set<HttpSession*> http;
        std::unordered_set<WsSession*> ws;
        // Where a WebSocket with nothing half-received puts what it reads, so an idle connection holds
        // no read buffer of its own. One thread runs each state's loop, so one buffer serves it.
        std::vector<char> scratch;
    };
    std::vector<std::unique_ptr<IoState>> ioState_;

    BackendService& backend_;
    SocialStandIn* social_;
    Store& store_;
    const ServerConfig& cfg_;
    const zelvo::server::Clock& clock_;
    // Hub-thread state. The hubs outlive the I/O contexts, whose destruction frees the sessions.
    RealtimeHub hub_;
    ChatHub chat_;
    VoiceHub voice_;
    // The hub's peers by I/O thread (where their sessions are or go). Declared before the peers,
    // which count in it until they are freed.
    std::vector<std::size_t> peersOn_;
    std::unordered_map<ConnId, std::unique_ptr<HubPeer>> realtimePeers_, chatPeers_, voicePeers_;
    std::unordered_map<ConnId, std::unique_ptr<HubPeer>>& peersOf(WsKind kind) {
        return kind == WsKind::Realtime ? realtimePeers_ : kind == WsKind::Chat ? chatPeers_ : voicePeers_;
    }
    std::vector<Batch> outbox_;
    std::vector<std::vector<std::weak_ptr<WsSession>>> doneBox_;  // by I/O thread
    bool flushPosted_ = false;
    // The hub's rooms, as routes for their members' threads.
    struct Router final : RouteObserver {
        explicit Router(Impl& s) : s_(s) {}
        void roomRouted(const RoomRoute& route) override;
        void unrouted(ConnId conn) override;
        Impl& s_;
        std::unordered_map<std::uint64_t, std::shared_ptr<const RoomSeats>> latest_;  // by room
    } router_{*this};
    std::uint64_t turn_ = 1;  // the hub flush being filled; a peer's last item is valid within it
    std::atomic<std::uint64_t> hubFlushed_{0};  // the last hub flush whose hand-overs have all been posted
    int ticks_ = 0;

    Metrics metrics_;
    StoreFaultLog storeFaults_;
    // Match records from the hub thread, written in order on their own thread.
    MatchLog matchLog_;
    StoredMatchJournal journal_;  // the refereed matches' records, through matchLog_
    StoreWallet wallet_;          // entry fees and prizes, one store transaction each, on the hub thread
    Millis bootAt_;               // matches whose money was taken before this are refunded
    bool refunded_ = false;
    std::atomic<bool> stopping_{false};  // /readyz turns away new traffic from here on
    std::atomic<std::size_t> open_{0};   // sockets
    // Store calls and token checks; password hashing apart, so a flood of guesses cannot hold
    // the cheap calls. Mail goes out on the outbox's own sender thread.
    BoundedPool pool_;
    BoundedPool hashPool_;
    // Sockets per remote address, when net.maxConnectionsPerAddress caps them. Taken on the hub
    // thread, given back wherever a session is freed.
    std::mutex perAddressMu_;
    std::map<asio::ip::address, std::size_t> perAddress_;
    bool takeAddress(const asio::ip::address& a) {
        if (cfg_.net.maxConnectionsPerAddress == 0) return true;
        std::lock_guard lock(perAddressMu_);
        std::size_t& n = perAddress_[a];
        if (n >= cfg_.net.maxConnectionsPerAddress) {
            if (n == 0) perAddress_.erase(a);
            return false;
        }
        ++n;
        return true;
    }
    // A session's socket is gone: its place in the limits is free again.
    void releaseConnection(const asio::ip::address& a) {
        if (cfg_.net.maxConnectionsPerAddress > 0) {
            std::lock_guard lock(perAddressMu_);
            if (auto it = perAddress_.find(a); it != perAddress_.end() && --it->second == 0)
                perAddress_.erase(it);
        }
        --open_;
    }
    std::atomic<bool> shedding_{false};
    // Cuts the session holding the most queued bytes, on its own thread.
    void shedSlowest();
    // Declared before the hub's context, so they outlive it: a connection accepted for one of
    // them may still wait in the hub's queue when the server stops.
    std::vector<std::unique_ptr<asio::io_context>> ownIos_;  // empty when sockets share the hub's thread
    asio::io_context hubIo_;
    std::vector<asio::io_context*> ios_;
    std::size_t nextIo_ = 0;
    tcp::acceptor acceptor_;
    asio::steady_timer tick_, drainTimer_, acceptTimer_;
    std::size_t maxConnections_ = 0;
    // Accept failures: the current pause before trying again, and the log's rate limit.
    std::chrono::milliseconds acceptBackoff_{0};
    std::chrono::steady_clock::time_point acceptLogged_{};
    std::uint64_t acceptFailuresUnlogged_ = 0;
    std::chrono::steady_clock::time_point started_, drainDeadline_;
    // With a cluster: the bus to the other nodes and this node's part of the cluster (hub thread).
    std::unique_ptr<NatsBus> bus_;
    std::unique_ptr<Cluster> cluster_;
    std::atomic<bool> draining_{false};  // SIGUSR2: /readyz 503, no new rooms, stop once none is left
    // Players with a real-time or chat connection here (hub thread): whose blocks to read again
    // when another node says they changed.
    std::unordered_map<std::string, int> playersHere_;
    void playerHere(const std::string& player, int delta) {
        auto it = playersHere_.try_emplace(player, 0).first;
        if ((it->second += delta) <= 0) playersHere_.erase(it);
    }

  private:
    void startCluster();
    void doAccept();
    void onAcceptFailed(const beast::error_code& ec);
    void purgeMatches();
    void refundUnfinished() {
        asio::post(pool_, [this] {
            try {
                const auto ids = store_.refundUnsettled(bootAt_, clock_.now());
                logLine("matches left unfinished by the last run, their entry fees refunded: " +
                        std::to_string(ids.size()));
            } catch (const StoreError& e) {
                storeFaults_.report(e, "the refund of unfinished matches");
            }
        });
    }
    void scheduleTick() {
        tick_.expires_after(std::chrono::milliseconds(200));
        tick_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            runOnHub([this] {
                hub_.expire();
                voice_.expire();  // after the rooms, so a seat that just ended leaves its channel
                if (cluster_) cluster_->tick();
            });
            // A draining node goes once its last room has ended (rooms of seats kept for a
            // reconnect count until their grace is over).
            if (draining_ && !stopping_ && hub_.stats().rooms == 0) {
                logLine("drained: no room left here; stopping");
                stop();
            }
            // A match the last run left unfinished can never end now: once the seats its players
            // might have come back to are gone (the reconnect grace), its fees go back.
            // In a cluster the store refunds only this node's own (see SqlStore::setNode), never
            // the matches the other nodes are playing now.
            if (!refunded_ && static_cast<Millis>(ticks_) * 200 >= cfg_.realtime.reconnectGrace) {
                refunded_ = true;
                refundUnfinished();
            }
            // Match records past their keeping time go hourly, the first time soon after the start.
            if (ticks_ % 18000 == 5) purgeMatches();
            // Expired tokens leave the store every ten minutes, off the I/O threads.
            if (++ticks_ % 3000 == 0)
                asio::post(pool_, [this] {
                    try {
                        backend_.tokens().purgeExpired();
                    } catch (const StoreError& e) {
                        storeFaults_.report(e, "the token purge");
                    }
                });
            scheduleTick();
        });
    }
};

void NetServer::Impl::startCluster() {
    const ClusterSettings& c = cfg_.cluster;
    NatsBusOptions o;
    o.url = c.url;
    o.name = "zelvo-server " + c.nodeAddress;
    bus_ = std::make_unique<NatsBus>(o, logLine);
    ClusterConfig cc;
    cc.nodeAddress = c.nodeAddress;
    cc.subjectPrefix = c.subjectPrefix;
    cluster_ = std::make_unique<Cluster>(clock_, *bus_, cc, hub_, &chat_);
    // The bus delivers on its own thread; the cluster, like the hubs, lives on the hub thread.
    bus_->subscribe(c.subjectPrefix + ".>", [this](const std::string& subject, const std::string& payload) {
        asio::post(hubIo_, [this, subject, payload] { runOnHub([&] { cluster_->receive(subject, payload); }); });
    });
    // Another node changed a player's blocks: read them again for the connections here.
    cluster_->onBlocksChanged = [this](const std::string& player) {
        if (!playersHere_.count(player)) return;  // nothing here to hold them for
        asio::post(pool_, [this, player] {
            try {
                auto snap = backend_.readBlocks(player);
                asio::post(hubIo_, [this, player, snap = std::move(snap)]() mutable {
                    runOnHub([&] {
                        if (!playersHere_.count(player)) return;
                        hub_.setBlocks(player, snap.blocked, snap.version);
                        chat_.setBlocks(player, std::move(snap.blocked), snap.version);
                    });
                });
            } catch (const StoreError& e) {
                storeFaults_.report(e, "a block set another node changed");
            }
        });
    };
    // A token another node ended is refused here within this, without a word on the bus.
    backend_.tokens().setCacheTtl(c.tokenCacheMs);
    logLine("cluster: node " + c.nodeAddress + " on " + withoutCredentials(c.url));
}

void NetServer::Impl::purgeMatches() {
    Millis cutoff = clock_.now() - static_cast<Millis>(cfg_.core.matchRetentionDays) * 24 * 3600 * 1000;
    asio::post(pool_, [this, cutoff] {
        try {
            if (std::size_t n = store_.deleteMatchesBefore(cutoff))
                logLine(std::to_string(n) + " match records older than " +
                        std::to_string(cfg_.core.matchRetentionDays) + " days deleted");
        } catch (const StoreError& e) {
            storeFaults_.report(e, "the match record purge");
        }
    });
}

// The hub's view of one WebSocket session: lives on the hub thread, encodes there (once per
// event, shared by all receivers), frames, and hands the bytes to the session's own thread.
struct NetServer::Impl::HubPeer final : RealtimePeer, ChatPeer, VoicePeer {
    HubPeer(Impl& s, std::weak_ptr<WsSession> session, std::size_t io)
        : s_(s), session_(std::move(session)), io_(io) {
        ++s_.peersOn_[io_];
    }
    ~HubPeer() { --s_.peersOn_[io_]; }
    HubPeer(const HubPeer&) = delete;
    HubPeer& operator=(const HubPeer&) = delete;
    void deliver(const RealtimeMessage& m) override { s_.toPeer(*this, *wire::encode(m)); }
    void deliver(const ChatMessage& m) override { s_.toPeer(*this, *wire::encode(m)); }
    void deliver(const VoiceMessage& m) override {
        if (const auto* f = std::get_if<vc::Frame>(&m)) return s_.toPeer(*this, *f->bytes, wsframe::Op::Binary);
        s_.toPeer(*this, wire::encodeVoice(m));
    }
    void kick(const Error& e) override {
        s_.toPeer(*this, wire::encodeError("", e));
        s_.controlToPeer(*this, Outgoing::Kick);
    }
    Impl& s_;
    std::weak_ptr<WsSession> session_;
    std::size_t io_;
    std::string playerId;  // real-time and chat peers: whose blocks this connection holds
    bool moving = false;   // its session is on its way to io_, and has not arrived yet
    // This peer's last item in the outbox of hub flush `turn_` (0: none).
    std::uint64_t turn_ = 0;
    std::size_t item_ = 0;
};

void NetServer::Impl::toPeer(HubPeer& p, std::string_view text, wsframe::Op op) {
    Batch& box = outbox_[p.io_];
    std::size_t begin = box.bytes.size();
    wsframe::appendFrame(box.bytes, op, text);
    std::size_t size = box.bytes.size() - begin;
    // Frames that follow each other for one peer share an item.
    if (p.turn_ == turn_ && p.item_ + 1 == box.items.size() && box.items.back().kind == Outgoing::Frames) {
        box.items.back().size += size;
    } else {
        box.items.push_back({p.session_, begin, size, Outgoing::Frames});
        p.turn_ = turn_;
        p.item_ = box.items.size() - 1;
    }
    scheduleHubFlush();
}

void NetServer::Impl::controlToPeer(HubPeer& p, Outgoing::Kind kind, ConnId conn) {
    outbox_[p.io_].items.push_back({p.session_, 0, 0, kind, conn});
    p.turn_ = 0;
    scheduleHubFlush();
}

// ---------------------------------------------------------------------------------------------
// WebSocket session: one real-time or chat connection. Beast answers the upgrade; from then on
// the session frames and parses itself on the raw socket, so all that is queued for the
// connection leaves in one non-blocking write, with no operation object per message.

class NetServer::Impl::WsSession final : public std::enable_shared_from_this<WsSession> {
  public:
    using Kind = WsKind;

    WsSession(Impl& s, beast::tcp_stream&& stream, Kind kind, std::size_t io, asio::ip::address remote)
        : s_(s),
          remote_(remote),
          upgrade_(std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream))),
          sock_(upgrade_->get_executor()),
          kind_(kind),
          io_(io),
          reader_(s.cfg_.net.maxFrameBytes),
          bucket_(s.cfg_.net.messagesPerSecond, s.cfg_.net.messageBurst),
          timer_(sock_.get_executor()),
          idleTimer_(sock_.get_executor()),
          home_(io),
          moveTo_(io) {
        IoState& st = *s_.ioState_[io_];
        std::lock_guard lock(st.mu);
        st.ws.insert(this);
    }
    ~WsSession() {
        {
            IoState& st = *s_.ioState_[io_];
            std::lock_guard lock(st.mu);
            st.ws.erase(this);
        }
        noteQueued(0);
        s_.releaseConnection(remote_);
    }

    // The server is stopping: a going-away close after what is queued. One still upgrading may
    // already have its 101 on the wire, so it gets the same close once the upgrade is done (see
    // onAccept); cutting it here would end a connection its client thinks open with no close at
    // all. One whose upgrade never finishes is cut at the shutdown deadline with the rest.
    void goAway() {
        if (upgrade_) return;
        closeWith(wsframe::kGoingAway, "server shutting down");
    }

    void start(http::request<http::string_body> req) {
        beast::get_lowest_layer(*upgrade_).expires_never();
        auto t = websocket::stream_base::timeout::suggested(beast::role_type::server);
        t.handshake_timeout = std::chrono::seconds(10);
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        upgrade_->set_option(t);
        upgrade_->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& r) { r.set(http::field::server, "zelvo-server"); }));
        upgrade_->async_accept(req,
                               [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    // From the hub thread, in the order the hub produced them. Frames are written by
    // flushQueued(), once per session and hand-over.
    void fromHub(const Outgoing& o, std::string_view frames) {
        switch (o.kind) {
            case Outgoing::Frames:
                return append(frames);
            case Outgoing::Ready:
                if (state_ != State::Checking) return;
                conn_ = o.conn;
                state_ = State::Ready;
                return;
            case Outgoing::Kick:
                // The hub has let go of this connection; finish() still tells it, so its peer goes.
                return closeWith(wsframe::kPolicy, "replaced by a newer connection");
            case Outgoing::Route:
                if (o.route && (!route_ || route_->room != o.route->room)) joinedAt_ = o.route->generation;
                route_ = o.route;
                return;
            case Outgoing::Room:
                return fromRoom(o.room, o.generation, frames);
            case Outgoing::Move:
                return beginMove();
            case Outgoing::Done:
                return hubDone();
        }
    }
    // An event another member relayed by its route of room `room`. A route made before this
    // session last joined the room is one it had left (and may be on its way back to).
    void fromRoom(std::uint64_t room, std::uint64_t generation, std::string_view frame) {
        if (route_ && route_->room == room && generation >= joinedAt_) append(frame);
    }
    // The hub has run one more of this session's messages, and what came of it has left.
    void hubDone() {
        if (hubInFlight_ > 0) --hubInFlight_;
    }
    bool sentHere = false;  // set before start(): the upgrade's URL names this node
    // True the first time since the last flushQueued(): the caller then owes one.
    bool markQueued() { return !std::exchange(queued_, true); }
    void flushQueued() {
        queued_ = false;
        flush();
    }
    // The same from thread `io`, which may no longer hold the session (it moved meanwhile).
    void flushQueuedOn(std::size_t io) {
        if (ownedBy(io)) flushQueued();
    }

    // A real-time connection is served by its room's socket thread, so that a room's events never
    // cross threads: when the hub seats it in a room served elsewhere, it moves there. The thread
    // that holds the session (home_) is the only one that touches it; on the way, home_ is
    // kNoSocketThread and moveTo_ names where it goes. What reaches the new thread for it before
    // it arrives waits there (Impl::reach), what reaches the old one is sent on.
    bool ownedBy(std::size_t io) const { return home_.load(std::memory_order_acquire) == io; }
    std::size_t movingTo() const { return moveTo_.load(std::memory_order_acquire); }
    // Hub thread, before anything for the session is sent to thread `to`.
    void headFor(std::size_t to) { moveTo_.store(to, std::memory_order_release); }

    // Its thread, told by the hub: let what is under way here end (nothing new is started), then
    // go. The socket and the timers are made anew on the new thread's loop.
    void beginMove() {
        moving_ = true;
        // Nothing else may hold it while no read is under way: it holds itself until it arrives.
        self_ = shared_from_this();
        beast::error_code ec;
        sock_.cancel(ec);
        timer_.cancel();
        idleTimer_.cancel();
        tryFinishMove();
    }

  private:
    // Every handler of the session's calls this last: once nothing is under way, the move goes on.
    void tryFinishMove() {
        if (moving_ && ops_ == 0) finishMove();
    }
    void finishMove() {
        moving_ = false;
        const std::size_t to = moveTo_.load(std::memory_order_acquire);
        asio::io_context& dest = *s_.ios_[to];
        tcp::socket moved(dest);
        if (sock_.is_open()) {
            beast::error_code ec;
            auto protocol = sock_.local_endpoint(ec).protocol();
            if (!ec) {
                auto fd = sock_.release(ec);
                if (!ec) {
                    moved.assign(protocol, fd, ec);
                    if (ec) ::close(fd);  // the read on the new thread finds it gone and ends the session
                    moved.non_blocking(true, ec);
                }
            }
            if (ec) sock_.close(ec);
        }
        sock_ = std::move(moved);
        timer_ = asio::steady_timer(dest);
        idleTimer_ = asio::steady_timer(dest);
        {
            IoState& st = *s_.ioState_[io_];
            std::lock_guard lock(st.mu);
            st.ws.erase(this);
        }
        {
            IoState& st = *s_.ioState_[to];
            std::lock_guard lock(st.mu);
            st.ws.insert(this);
        }
        io_ = to;
        ++s_.metrics_.wsMoved;
        home_.store(kNoSocketThread, std::memory_order_release);
        asio::post(dest, [self = std::move(self_)] { self->adopt(); });
    }
    // The new thread: the session is its own from here, after what waited for it here.
    void adopt() {
        home_.store(io_, std::memory_order_release);
        auto& parked = s_.ioState_[io_]->parked;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < parked.size(); ++k) {
            if (parked[k].session.get() == this)
                fromHub(parked[k].o, parked[k].bytes);
            else if (kept++ != k)
                parked[kept - 1] = std::move(parked[k]);
        }
        parked.resize(kept);
        queued_ = false;
        flush();
        if (state_ != State::Closed) {
            doRead();
            armIdle();
        }
        if (closing_) armTimer(std::chrono::seconds(10));
        s_.toHub(io_, [&s = s_, conn = conn_] {
            if (auto it = s.realtimePeers_.find(conn); it != s.realtimePeers_.end())
                it->second->moving = false;
        });
    }

    void onAccept(beast::error_code ec) {
        if (ec) return;
        sock_ = beast::get_lowest_layer(*upgrade_).release_socket();
        upgrade_.reset();
        beast::error_code ignored;
        sock_.non_blocking(true, ignored);
        state_ = State::Auth;
        armTimer(std::chrono::seconds(s_.cfg_.net.authTimeoutSeconds));
        armIdle();
        doRead();
        if (s_.stopping_) goAway();  // the stop came while upgrading
    }

    // One timer for the two deadlines a session has: authenticating, and finishing a close.
    void armTimer(std::chrono::steady_clock::duration d) {
        if (moving_) return;  // armed again where it arrives
        timer_.expires_after(d);
        ++ops_;
        timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!self) return;
            --self->ops_;
            self->onTimer(ec);
            self->tryFinishMove();
        });
    }
    void onTimer(beast::error_code ec) {
        if (ec) return;
        if (closing_) {
            // The client never answered our close, or never read our answer to its own.
            closeSocket();
            return;
        }
        if (state_ != State::Auth && state_ != State::Checking) return;
        sendText(
            wire::encodeError("auth", Error{ErrorCode::Unauthorized, "authenticate within the time limit"}));
        closeWith(wsframe::kPolicy, "authentication timed out");
    }

    // Half the idle time without input sends a ping; the next half without input ends the session.
    void armIdle() {
        if (moving_) return;  // armed again where it arrives
        idleTimer_.expires_after(std::chrono::seconds(s_.cfg_.net.idleTimeoutSeconds) / 2);
        ++ops_;
        idleTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!self) return;
            --self->ops_;
            self->onIdle(ec);
            self->tryFinishMove();
        });
    }
    void onIdle(beast::error_code ec) {
        if (ec || state_ == State::Closed) return;
        if (gotInput_) {
            gotInput_ = false;
            pinged_ = false;
        } else if (!pinged_) {
            pinged_ = true;
            sendFrame(wsframe::Op::Ping, "");
        } else {
            closeSocket();
            return;
        }
        armIdle();
    }

    void doRead() {
        if (moving_) return;  // read again where it arrives
        if (inBegin_ == inEnd_) {
            // Nothing half-received: keep no buffer while the connection is idle (most are, most of
            // the time). A small read waits for the next bytes; the rest of what the socket holds is
            // then taken into the thread's scratch buffer.
            inBegin_ = inEnd_ = 0;
            if (in_.capacity() > 0) std::string().swap(in_);
            ++ops_;
            sock_.async_read_some(asio::buffer(first_),
                                  [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                      --self->ops_;
                                      self->onFirstBytes(ec, n);
                                      self->tryFinishMove();
                                  });
            return;
        }
        if (inBegin_ > 0) {
            in_.erase(0, inBegin_);
            inEnd_ -= inBegin_;
            inBegin_ = 0;
        }
        // Room for a whole frame at the limit, never more.
        std::size_t cap = s_.cfg_.net.maxFrameBytes + 4096;
        if (in_.size() - inEnd_ < 1024 && in_.size() < cap)
            in_.resize(std::min(cap, std::max<std::size_t>(2048, in_.size() * 2)));
        ++ops_;
        sock_.async_read_some(asio::buffer(in_.data() + inEnd_, in_.size() - inEnd_),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                  --self->ops_;
                                  self->onRead(ec, n);
                                  self->tryFinishMove();
                              });
    }

    void onFirstBytes(beast::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted && moving_) return;  // read again where it goes
        if (ec) return finish(true);
        if (state_ == State::Closed) return;
        gotInput_ = true;
        auto& scratch = s_.ioState_[io_]->scratch;
        if (scratch.empty()) scratch.resize(64 * 1024);
        std::memcpy(scratch.data(), first_.data(), n);
        std::size_t have = n;
        if (n == first_.size()) {
            // More may be waiting. A failure here (the peer gone) is met again by the next read.
            beast::error_code more;
            have += sock_.read_some(asio::buffer(scratch.data() + have, scratch.size() - have), more);
        }
        const char* p = scratch.data();
        std::size_t left = have;
        if (!parse(p, left)) return;
        // The start of a frame still to come: only this is kept with the connection.
        if (left > 0) {
            in_.assign(p, left);
            inEnd_ = left;
        }
        doRead();
    }

    void onRead(beast::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted && moving_) return;  // read again where it goes
        if (ec) return finish(true);
        if (state_ == State::Closed) return;
        inEnd_ += n;
        gotInput_ = true;
        const char* p = in_.data() + inBegin_;
        std::size_t left = inEnd_ - inBegin_;
        if (!parse(p, left)) return;
        inBegin_ = inEnd_ - left;
        doRead();
    }

    // Handles every whole frame in [p, p + left) and moves p past them. False when the session
    // reads no more (closed, failed, or waiting out a close); true when it needs more bytes.
    bool parse(const char*& p, std::size_t& left) {
        for (;;) {
            std::size_t used = 0;
            auto st = reader_.next(p, left, used);
            p += used;
            left -= used;
            using S = wsframe::FrameReader::Status;
            switch (st) {
                case S::NeedMore:
                    return true;
                case S::Partial:
                case S::Pong:
                    break;
                case S::Ping:
                    if (!closing_) sendFrame(wsframe::Op::Pong, reader_.control());
                    break;
                case S::Message:
                    if (!onMessage()) return false;
                    break;
                case S::Close:
                    onPeerClose(reader_.closeCode());
                    return false;
                case S::TooBig:
                    ++s_.metrics_.wsOversized;
                    failConnection(wsframe::kTooBig, "message too big");
                    return false;
                case S::Bad:
                    failConnection(wsframe::kProtocolError, "protocol error");
                    return false;
                case S::NotUtf8:
                    failConnection(wsframe::kNotUtf8, "text is not UTF-8");
                    return false;
            }
            if (state_ == State::Closed) return false;
        }
    }

    // False when the connection is gone.
    bool onMessage() {
        s_.ioState_[io_]->counts->wsMessagesIn.fetch_add(1, std::memory_order_relaxed);
        if (closing_) return true;  // drain until the close handshake ends
        if (!bucket_.take()) {
            ++s_.metrics_.wsRateLimited;
            sendText(wire::encodeError("", Error{ErrorCode::LimitExceeded, "too many messages; closing"}));
            closeWith(wsframe::kPolicy, "rate limit");
            return true;
        }
        try {
            handle(reader_.message());
        } catch (const std::exception& e) {
            // A fault of ours, never the client's to trigger: this connection ends, the server goes on.
            ++s_.metrics_.internalErrors;
            logLine(std::string("internal error on a WebSocket message: ") + e.what());
            sendText(wire::encodeError("", Error{ErrorCode::Internal, "internal error"}));
            closeWith(wsframe::kInternal, "internal error");
        }
        return state_ != State::Closed;
    }

    void sendError(const std::string& op, const Error& e) {
        ++s_.metrics_.wsBadMessages;
        sendText(wire::encodeError(op, e));
    }

    void handle(const std::string& data) {
        if (kind_ == Kind::Voice && state_ == State::Ready && !reader_.isText()) {
            // A voice frame: relayed as it came, with no parsing on either thread.
            s_.toHub(io_, [&s = s_, conn = conn_, frame = data] { s.voice_.relay(conn, frame); });
            return;
        }
        if (!reader_.isText())
            return sendError("", Error{ErrorCode::InvalidInput, "send JSON in text frames"});
        if (state_ == State::Auth) {
            auto auth = wire::readAuth(data, kind_ == Kind::Chat ? "appVersion" : "gameVersion");
            if (!auth) {
                sendError("auth", auth.error());
                return closeWith(wsframe::kPolicy, "authenticate first");
            }
            state_ = State::Checking;
            // The token lookup may reach the store: do it on a worker, answer back here.
            bool queued = s_.pool_.tryPost([self = shared_from_this(), a = auth.value()]() mutable {
                std::optional<std::string> owner;
                BackendService::BlockSnapshot blocks;
                bool storeDown = false;
                try {
                    owner = self->s_.backend_.checkRealtimeToken(a.token);
                    // The hubs hold the player's blocks; they never read the store themselves.
                    if (owner && *owner == a.userId) blocks = self->s_.backend_.readBlocks(*owner);
                } catch (const StoreError& e) {
                    // The token may well be good: say the check could not be made, not that it failed.
                    storeDown = true;
                    self->s_.storeFaults_.report(e, "a WebSocket sign-in");
                }
                auto ex = self->sock_.get_executor();
                asio::post(ex,
                           [self, a = std::move(a), owner, storeDown, blocks = std::move(blocks)]() mutable {
                               self->onAuthChecked(a, owner, storeDown, std::move(blocks));
                           });
            });
            if (!queued) {
                state_ = State::Auth;
                sendError("auth",
                          Error{ErrorCode::Unavailable, "the server is busy; try again shortly", 1000});
                return closeWith(wsframe::kTryAgainLater, "the server is busy");
            }
            return;
        }
        if (state_ == State::Checking)
            return sendError("", Error{ErrorCode::InvalidInput, "wait for \"connected\" before sending"});
        if (state_ != State::Ready) return;
        // Room events are nearly all the traffic: the usual shape is read without a JSON tree.
        if (kind_ == Kind::Realtime) {
            std::uint8_t code = 0;
            EventContent content;
            std::int64_t number = 0;
            if (wire::scanRaiseEvent(data, code, content, &number))
                return raiseEvent(code, content, number, std::nullopt);
        }
        // Parsing happens here, on the connection's thread; the hub gets the parsed message. The
        // parser also refuses text that is not UTF-8.
        json msg = json::parse(data, nullptr, false);
        if (msg.is_discarded())
            return sendError("", Error{ErrorCode::InvalidInput, "the message is not valid JSON"});
        if (msg.is_object()) {
            auto op = msg.find("op");
            if (op != msg.end() && op->is_string() && op->get_ref<const std::string&>() == "ping")
                return sendText("{\"ev\":\"pong\"}");
            // Room events are nearly all the traffic: decode them here, and hand the hub only the
            // event, so its one thread neither reads nor frees the message tree.
            if (kind_ == Kind::Realtime && op != msg.end() && op->is_string() &&
                op->get_ref<const std::string&>() == "raiseEvent") {
                std::uint8_t code = 0;
                EventContent content;
                std::int64_t number = 0;
                std::optional<Error> e = wire::decodeRaiseEvent(msg, code, content, &number);
                return raiseEvent(code, content, number, std::move(e));
            }
        }
        toHubInOrder([&s = s_, conn = conn_, kind = kind_, msg = std::move(msg)] {
            std::string op;
            std::optional<Error> e = kind == Kind::Realtime ? wire::applyRealtime(s.hub_, conn, msg, op)
                                     : kind == Kind::Chat   ? wire::applyChat(s.chat_, conn, msg, op)
                                                            : wire::applyVoice(s.voice_, conn, msg, op);
            if (e) {
                ++s.metrics_.wsBadMessages;
                auto& peers = s.peersOf(kind);
                if (auto it = peers.find(conn); it != peers.end())
                    s.toPeer(*it->second, wire::encodeError(op, *e));
            }
        });
    }

    // A decoded room event (or why it could not be): relayed here when it may be, otherwise run
    // or answered on the hub.
    void raiseEvent(std::uint8_t code, EventContent& content, std::int64_t number, std::optional<Error> e) {
        if (!e && relayInRoom(code, content, number)) return;
        toHubInOrder([&s = s_, conn = conn_, code, number, content = std::move(content),
                      e = std::move(e)]() mutable {
            if (!e) return s.hub_.raiseEvent(conn, code, std::move(content), number);
            // Answered through the hub, so the answer keeps its place among the others.
            ++s.metrics_.wsBadMessages;
            if (auto it = s.realtimePeers_.find(conn); it != s.realtimePeers_.end())
                s.toPeer(*it->second, wire::encodeError("raiseEvent", *e));
        });
    }

    // A message for the hub. While a real-time connection has any there, its room events go that
    // way too, so none overtakes what it sent before.
    template <class F>
    void toHubInOrder(F&& fn) {
        if (kind_ != Kind::Realtime) return s_.toHub(io_, std::forward<F>(fn));
        ++hubInFlight_;
        s_.toHub(io_, [&s = s_, io = io_, weak = weak_from_this(), fn = std::forward<F>(fn)]() mutable {
            struct Done {
                Impl& s;
                std::size_t io;
                std::weak_ptr<WsSession>& weak;
                ~Done() { s.hubDone(weak, io); }
            } done{s, io, weak};
            fn();
        });
    }

    // The hot path: a plain event of a room whose route this session holds is framed once here and
    // written to the members on this thread at the end of the pass (handed to the others' threads),
    // with no hub in between. False when the hub must see it. A numbered event (`number` > 0) is
    // taken in the seat's tally, shared with the hub, once nothing can send it to the hub after
    // all: a copy is dropped here, and a seat the hub has closed sends it on to the hub.
    bool relayInRoom(std::uint8_t code, EventContent& content, std::int64_t number) {
        if (!route_ || route_->hubOnly || hubInFlight_ > 0 || route_->replaced.load()) return false;
        if (route_->referee) return refereeInRoom(code, content, number);
        if (!RealtimeHub::relaysDirectly(s_.cfg_.realtime, code)) return false;
        if (auto* t = std::get_if<std::string>(&content); t && t->size() > s_.cfg_.realtime.maxEventTextLength)
            return false;  // the hub answers it
        const RoomSeats& r = *route_;
        const RoomSeats::Seat* self = nullptr;
        for (const auto& seat : r.seats)
            if (seat.conn == conn_) self = &seat;
        if (!self) return false;
        if (number > 0) {
            const EventTally::Take taken = self->numbers->take(number);
            if (taken == EventTally::Take::Copy) return true;  // dropped, as the hub drops it
            if (taken == EventTally::Take::Closed) return false;
        }
        rt::Event ev;
        ev.code = code;
        ev.content = std::move(content);
        ev.sender = self->actor;
        ev.senderId = self->playerId;
        auto text = wire::encode(RealtimeMessage(std::move(ev)));
        std::string& frame = s_.ioState_[io_]->frame;
        frame.clear();
        wsframe::appendFrame(frame, wsframe::Op::Text, *text);
        std::uint64_t n = 0;
        for (const auto& seat : r.seats) {
            if (&seat == self) continue;
            s_.toMember(io_, r, seat, frame);
            ++n;
        }
        MetricsShard& counts = *s_.ioState_[io_]->counts;
        counts.roomEventsDirect.fetch_add(1, std::memory_order_relaxed);
        counts.roomDeliveriesDirect.fetch_add(n, std::memory_order_relaxed);
        return true;
    }

    // A refereed room's event, decided here as the hub would (RealtimeHub::raiseEvent) and sent on
    // by the route: the match's lock orders the decisions of every thread. Each one reaches this
    // thread's members at once, and the other threads' in the room's boxes (RefereeMail), in lock
    // order, handed over at the end of this pass with the rest of it. Whoever decides next by
    // another path releases the boxes first: the hub, which decides only after holding the routes
    // back (RoomReferee::minGeneration, RoomReferee::held), and the decision that ends the match,
    // whose last events the hub sends. A route made since is used only once the hub's flush that
    // brought it has been posted everywhere. False when the hub must see the event.
    bool refereeInRoom(std::uint8_t code, EventContent& content, std::int64_t number) {
        const RoomSeats& r = *route_;
        if (!RealtimeHub::refereesDirectly(s_.cfg_.realtime, code)) return false;
        if (auto* t = std::get_if<std::string>(&content); t && t->size() > s_.cfg_.realtime.maxEventTextLength)
            return false;  // the hub answers it
        if (s_.hubFlushed_.load(std::memory_order_acquire) < r.turn) return false;
        const RoomSeats::Seat* self = nullptr;
        for (const auto& seat : r.seats)
            if (seat.conn == conn_) self = &seat;
        if (!self) return false;
        RoomReferee& ref = *r.referee;
        std::unique_lock lock(ref.mu);
        if (!ref.match || r.generation < ref.minGeneration) return false;
        // Taken under the match's lock, once the event is sure to be decided here.
        if (number > 0) {
            const EventTally::Take taken = self->numbers->take(number);
            if (taken == EventTally::Take::Copy) return true;  // dropped, as the hub drops it
            if (taken == EventTally::Take::Closed) return false;
        }
        if (!ref.held) ref.held = std::make_shared<RefereeMail>(s_, s_.ios_.size());
        auto& mail = static_cast<RefereeMail&>(*ref.held);
        IoState& st = *s_.ioState_[io_];
        std::unique_lock mailLock(mail.mu);
        // Decisions other threads made before this one reach the members here first.
        if (!mail.boxes[io_].items.empty()) {
            st.opened.bytes.clear();
            st.opened.items.clear();
            std::swap(st.opened, mail.boxes[io_]);
            const std::size_t before = st.touched.size();
            s_.openBox(io_, st.opened, st.touched);
            if (st.touched.size() != before) s_.schedulePass(io_);
        }
        mailLock.unlock();
        RefereedMatch& match = *ref.match;
        const bool wasOver = match.over();
        RefereeVerdict verdict = match.onEvent(self->playerId, self->actor == r.masterActor, code, content,
                                               *ref.shells, *ref.journal, s_.clock_.now());
        const bool endedNow = !wasOver && match.over();
        if (verdict.kind == RefereeVerdict::Kind::Refuse) {
            lock.unlock();
            ++(wasOver ? s_.metrics_.refereeRefusedAfterEnd : s_.metrics_.refereeRefused);
            sendText(*wire::encode(RealtimeMessage(rt::OpFailed{"raiseEvent", verdict.error})));
            return true;
        }
        std::uint64_t deliveries = 0;
        bool heldAway = false;
        // The event that ends the match reaches nobody before the hub has paid the prizes (a device
        // reads its coins when it sees the end): the hub sends it, and routes the room anew after.
        std::vector<std::pair<ConnId, std::string>> last;
        if (endedNow) ref.minGeneration = UINT64_MAX;
        auto sendAll = [&](const std::string& text, const RoomSeats::Seat* skip) {
            if (endedNow) {
                for (const auto& seat : r.seats)
                    if (&seat != skip) last.emplace_back(seat.conn, text);
                return;
            }
            std::string& frame = st.frame;
            frame.clear();
            wsframe::appendFrame(frame, wsframe::Op::Text, text);
            for (const auto& seat : r.seats) {
                if (&seat == skip) continue;
                ++deliveries;
                if (seat.io == io_) {
                    s_.toMember(io_, r, seat, frame);
                    continue;
                }
                if (!mailLock.owns_lock()) mailLock.lock();
                Batch& box = mail.boxes[seat.io];
                std::size_t begin = box.bytes.size();
                box.bytes += frame;
                box.items.push_back(
                    {seat.session, begin, frame.size(), Outgoing::Room, 0, nullptr, r.room, r.generation});
                heldAway = true;
            }
        };
        if (verdict.kind == RefereeVerdict::Kind::Relay) {
            rt::Event ev;
            ev.code = code;
            ev.content = std::move(content);
            ev.sender = self->actor;
            ev.senderId = self->playerId;
            sendAll(*wire::encode(RealtimeMessage(std::move(ev))), self);
        }
        for (const auto& e : verdict.answer) {
            rt::Event ev;
            ev.code = e.code;
            std::visit([&ev](const auto& v) { ev.content = v; }, e.content);
            if (e.fromSeat) {
                ev.sender = self->actor;
                ev.senderId = self->playerId;
            }
            sendAll(*wire::encode(RealtimeMessage(std::move(ev))), nullptr);
        }
        if (mailLock.owns_lock()) mailLock.unlock();
        if (heldAway && !mail.listed[io_]) {
            mail.listed[io_] = 1;
            st.mails.push_back(std::static_pointer_cast<RefereeMail>(ref.held));
            s_.schedulePass(io_);
        }
        // The hub sends the last events: what the boxes hold must be on its way before them.
        if (endedNow) mail.release();
        lock.unlock();
        if (endedNow)
            s_.toHub(io_, [&s = s_, referee = route_->referee, last = std::move(last)] {
                s.hub_.refereedMatchOver(*referee, [&] {
                    for (const auto& [conn, text] : last)
                        if (auto it = s.realtimePeers_.find(conn); it != s.realtimePeers_.end())
                            s.toPeer(*it->second, text);
                });
            });
        ++s_.metrics_.roomEventsDirect;
        s_.metrics_.roomDeliveriesDirect += deliveries;
        return true;
    }

    void onAuthChecked(const wire::Auth& a, const std::optional<std::string>& owner, bool storeDown,
                       BackendService::BlockSnapshot blocks) {
        if (state_ != State::Checking) return;
        if (storeDown) {
            sendText(wire::encodeError(
                "auth", Error{ErrorCode::Unavailable, "the record store is unavailable; try again"}));
            return closeWith(wsframe::kTryAgainLater, "store unavailable");
        }
        if (!owner || *owner != a.userId) {
            ++s_.metrics_.authFailures;
            sendError("auth", Error{ErrorCode::Unauthorized, "the token was refused"});
            return closeWith(wsframe::kPolicy, "unauthorized");
        }
        timer_.cancel();
        connections()++;
        counted_ = true;
        s_.toHub(io_, [&s = s_, weak = weak_from_this(), io = io_, kind = kind_, a, sentHere = sentHere,
                       blocks = std::move(blocks)]() mutable {
            auto peer = std::make_unique<HubPeer>(s, weak, io);
            ConnId id;
            if (kind == Kind::Realtime) {
                // The room it makes or joins here lives here: the client names this node for its
                // voice link and when it comes back after a drop.
                s.toPeer(*peer, wire::encodeConnected("playerId", a.userId,
                                                      s.cluster_ ? s.cfg_.cluster.nodeAddress : std::string()));
                id = s.hub_.connect(*peer, a.userId, a.appId, a.version, sentHere);
                s.hub_.setBlocks(a.userId, std::move(blocks.blocked), blocks.version);
            } else if (kind == Kind::Chat) {
                s.toPeer(*peer, wire::encodeConnected("userId", a.userId));
                id = s.chat_.connect(*peer, a.userId, a.appId);
                s.chat_.setBlocks(a.userId, std::move(blocks.blocked), blocks.version);
            } else {
                s.toPeer(*peer, wire::encodeConnected("playerId", a.userId));
                id = s.voice_.connect(*peer, a.userId, a.appId, a.version);
            }
            s.controlToPeer(*peer, Outgoing::Ready, id);
            if (kind != Kind::Voice) {
                peer->playerId = a.userId;
                s.playerHere(a.userId, 1);
            }
            s.peersOf(kind)[id] = std::move(peer);
        });
    }

    std::atomic<std::int64_t>& connections() {
        return kind_ == Kind::Realtime ? s_.metrics_.realtimeConnections
               : kind_ == Kind::Chat   ? s_.metrics_.chatConnections
                                       : s_.metrics_.voiceConnections;
    }

    void sendText(std::string_view text) { sendFrame(wsframe::Op::Text, text); }
    void sendFrame(wsframe::Op op, std::string_view payload) {
        if (closing_ || state_ == State::Closed || abandoned_) return;
        std::string frame;
        wsframe::appendFrame(frame, op, payload);
        append(frame);
        flush();
    }

    void append(std::string_view frames) {
        if (closing_ || state_ == State::Closed || abandoned_) return;
        out_ += frames;
    }

    // Writes what is queued without waiting; what the socket does not take now waits for it to
    // become writable, with later frames queued behind it, up to net.maxQueuedBytes.
    void flush() {
        if (!sock_.is_open()) return;
        while (!waitingWrite_ && outSent_ < out_.size()) {
            beast::error_code ec;
            std::size_t n =
                sock_.write_some(asio::buffer(out_.data() + outSent_, out_.size() - outSent_), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                if (moving_) break;  // written where it goes
                waitingWrite_ = true;
                ++ops_;
                sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code wec) {
                    --self->ops_;
                    self->waitingWrite_ = false;
                    if (!wec && !self->moving_) self->flush();
                    self->tryFinishMove();
                });
                break;
            }
            if (ec) {
                // The read side sees the failure and finishes the session.
                closeSocket();
                return;
            }
            outSent_ += n;
        }
        if (outSent_ < out_.size()) {
            // A reader that keeps taking part of the queue must not make it grow by what it took.
            if (outSent_ >= 65536 && outSent_ * 2 >= out_.size()) {
                out_.erase(0, outSent_);
                outSent_ = 0;
            }
            std::size_t left = out_.size() - outSent_;
            if (left > s_.cfg_.net.maxQueuedBytes) return dropSlowReader();
            noteQueued(left);
            if (s_.metrics_.wsQueuedBytes > static_cast<std::int64_t>(s_.cfg_.net.maxTotalQueuedBytes))
                s_.shedSlowest();
            return;
        }
        noteQueued(0);
        outSent_ = 0;
        if (out_.capacity() > 65536)
            std::string().swap(out_);
        else
            out_.clear();
        if (closeAfterFlush_) closeSocket();
    }

  public:
    // The reader is not keeping up: cut it off, and free what was queued for it, rather than
    // hold its messages without bound.
    void dropSlowReader() {
        if (abandoned_ || !sock_.is_open()) return;
        ++s_.metrics_.wsSlowConsumers;
        abandoned_ = true;
        std::string().swap(out_);
        outSent_ = 0;
        noteQueued(0);
        closeSocket();
    }
    std::int64_t queued() const { return queuedBytes_; }

  private:
    // Keeps the server's total of queued bytes in step with this session's.
    void noteQueued(std::size_t now) {
        auto n = static_cast<std::int64_t>(now);
        if (n == queuedBytes_) return;  // nearly every write: the shared total stays untouched
        s_.metrics_.wsQueuedBytes += n - queuedBytes_;
        queuedBytes_ = n;
    }

    // Starts the close handshake: our close frame goes after what is queued; the connection ends
    // when the client answers, or at the deadline.
    void closeWith(std::uint16_t code, const char* reason) {
        if (closing_ || state_ == State::Closed) return;
        std::string frame;
        wsframe::appendClose(frame, code, reason);
        append(frame);
        closing_ = true;
        flush();
        armTimer(std::chrono::seconds(10));
    }

    // The client closed: answer with its code, then hang up once the answer is written.
    void onPeerClose(std::uint16_t code) {
        if (!closing_) {
            std::string frame;
            if (code == 1005)
                wsframe::appendFrame(frame, wsframe::Op::Close, "");
            else
                wsframe::appendClose(frame, code, "");
            append(frame);
            closing_ = true;
        }
        closeAfterFlush_ = true;
        armTimer(std::chrono::seconds(10));
        finish(false);
        flush();
    }

    // A protocol fault: say why, best effort, and drop the connection.
    void failConnection(std::uint16_t code, const char* reason) {
        if (!closing_) {
            std::string frame;
            wsframe::appendClose(frame, code, reason);
            append(frame);
            closing_ = true;
        }
        closeAfterFlush_ = true;
        flush();
        finish(true);
        closeSocket();
    }

    void closeSocket() {
        beast::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_both, ec);
        sock_.close(ec);
    }

    // The one place a connection leaves its hub (and the hub's peer for it is freed).
    void finish(bool dropped) {
        if (state_ == State::Closed) return;
        bool wasChecking = state_ == State::Checking;
        state_ = State::Closed;
        if (!closeAfterFlush_) timer_.cancel();
        idleTimer_.cancel();
        if (counted_)
            connections()--;
        counted_ = false;
        if (conn_ == 0 && !wasChecking) return;
        // While the hub still connects us (Checking), the Ready hand-over has not come: the hub
        // thread finds our peer by session instead.
        s_.toHub(io_, [&s = s_, conn = conn_, dropped, kind = kind_, weak = weak_from_this()] {
            auto& peers = s.peersOf(kind);
            ConnId id = conn;
            if (id == 0) {
                for (auto& [k, p] : peers)
                    if (!p->session_.owner_before(weak) && !weak.owner_before(p->session_)) id = k;
                if (id == 0) return;
            }
            if (kind == Kind::Realtime)
                s.hub_.disconnect(id, dropped);
            else if (kind == Kind::Chat)
                s.chat_.disconnect(id);
            else
                s.voice_.disconnect(id);
            if (auto it = peers.find(id); it != peers.end() && !it->second->playerId.empty())
                s.playerHere(it->second->playerId, -1);
            peers.erase(id);
        });
        conn_ = 0;
    }

    enum class State { Handshake, Auth, Checking, Ready, Closed };
    Impl& s_;
    asio::ip::address remote_;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> upgrade_;  // only until the upgrade is answered
    tcp::socket sock_;
    Kind kind_;
    std::size_t io_;
    std::string in_;  // received bytes; [inBegin_, inEnd_) not yet parsed
    std::array<char, 128> first_;  // the first bytes after a pause (most messages fit)
    std::size_t inBegin_ = 0, inEnd_ = 0;
    wsframe::FrameReader reader_;
    std::string out_;  // frames to write; [outSent_, size) not yet taken by the socket
    std::size_t outSent_ = 0;
    bool queued_ = false, waitingWrite_ = false, closing_ = false, closeAfterFlush_ = false,
         abandoned_ = false, counted_ = false, gotInput_ = false, pinged_ = false;
    State state_ = State::Handshake;
    ConnId conn_ = 0;
    // The room this connection sits in, as the hub last routed it; the route's generation when the
    // session joined it; its messages the hub has not finished with.
    std::shared_ptr<const RoomSeats> route_;
    std::uint64_t joinedAt_ = 0;
    int hubInFlight_ = 0;
    RateBucket bucket_;
    asio::steady_timer timer_, idleTimer_;
    // Moving to another thread (see ownedBy): the thread holding it, where it goes, whether it is
    // letting what is under way end, and how many of its handlers are still to run.
    std::atomic<std::size_t> home_, moveTo_;
    bool moving_ = false;
    int ops_ = 0;
    std::shared_ptr<WsSession> self_;  // while moving
    // This session's part of metrics_.wsQueuedBytes; written on its thread, read by shedSlowest() anywhere.
    std::atomic<std::int64_t> queuedBytes_{0};
};

void NetServer::Impl::shedSlowest() {
    if (shedding_.exchange(true)) return;  // one cut at a time; the next flush over the limit asks again
    std::shared_ptr<WsSession> slowest;
    // Candidates passed over are let go only after the locks: the last hold on a session frees it,
    // and a session's destructor takes its thread's lock.
    std::vector<std::shared_ptr<WsSession>> passedOver;
    std::size_t at = 0;
    std::int64_t most = 0;
    for (std::size_t k = 0; k < ioState_.size(); ++k) {
        IoState& st = *ioState_[k];
        std::lock_guard lock(st.mu);
        for (auto* p : st.ws) {
            std::int64_t q = p->queued();
            if (q <= most) continue;
            if (auto sp = p->weak_from_this().lock()) {
                if (slowest) passedOver.push_back(std::move(slowest));
                slowest = std::move(sp);
                most = q;
                at = k;
            }
        }
    }
    if (!slowest) {
        shedding_ = false;
        return;
    }
    onHolder(at, slowest, [this, slowest] {
        slowest->dropSlowReader();
        shedding_ = false;
    });
}

bool NetServer::Impl::reach(std::size_t io, const std::shared_ptr<WsSession>& session, const Outgoing& o,
                            std::string_view bytes) {
    if (session->ownedBy(io)) {
        session->fromHub(o, bytes);
        return true;
    }
    const std::size_t to = session->movingTo();
    if (to == io) {
        ioState_[io]->parked.push_back({session, o, std::string(bytes)});
        return false;
    }
    asio::post(*ios_[to], [this, to, session, o, bytes = std::string(bytes)] {
        if (reach(to, session, o, bytes)) session->flushQueuedOn(to);
    });
    return false;
}

void NetServer::Impl::movePeer(HubPeer& p, std::size_t to) {
    auto session = p.session_.lock();
    if (!session) return;
    session->headFor(to);
    outbox_[p.io_].items.push_back({p.session_, 0, 0, Outgoing::Move});
    --peersOn_[p.io_];
    ++peersOn_[to];
    p.io_ = to;
    p.moving = true;
    p.turn_ = 0;
    scheduleHubFlush();
}

void NetServer::Impl::toMember(std::size_t io, const RoomSeats& r, const RoomSeats::Seat& to,
                               std::string_view frame) {
    IoState& st = *ioState_[io];
    if (to.io == io) {
        auto session = to.session.lock();
        if (!session) return;
        if (session->ownedBy(io)) {
            session->fromRoom(r.room, r.generation, frame);
        } else if (!reach(io, session, {to.session, 0, 0, Outgoing::Room, 0, nullptr, r.room, r.generation},
                          frame)) {
            return;
        }
        if (session->markQueued()) st.touched.push_back(std::move(session));
    } else {
        Batch& box = st.cross[to.io];
        std::size_t begin = box.bytes.size();
        box.bytes += frame;
        box.items.push_back({to.session, begin, frame.size(), Outgoing::Room, 0, nullptr, r.room, r.generation});
    }
    schedulePass(io);
}

template <class F>
void NetServer::Impl::onHolder(std::size_t from, std::shared_ptr<WsSession> session, F fn) {
    asio::post(*ios_[from], [this, session = std::move(session), fn = std::move(fn)]() mutable {
        if (session->ownedBy(currentIo)) return fn();
        const std::size_t to = session->movingTo();
        onHolder(to, std::move(session), std::move(fn));
    });
}

void NetServer::Impl::deliverDone(const std::vector<std::weak_ptr<WsSession>>& done) {
    for (const auto& w : done)
        if (auto session = w.lock()) reach(currentIo, session, {w, 0, 0, Outgoing::Done}, {});
}

void NetServer::Impl::endPass(std::size_t io) {
    IoState& st = *ioState_[io];
    st.posted = false;
    // One write per session for all the pass relayed to it.
    auto touched = std::move(st.touched);
    st.touched = {};
    for (auto& session : touched) session->flushQueuedOn(io);
    for (std::size_t k = 0; k < st.cross.size(); ++k) {
        Batch& box = st.cross[k];
        if (box.items.empty()) continue;
        std::size_t bytes = box.bytes.size(), items = box.items.size();
        asio::post(*ios_[k], [this, batch = std::move(box)] { deliverBatch(batch); });
        // The next pass to that thread is likely as big: room for it at once, not by doubling.
        box = {};
        box.bytes.reserve(bytes);
        box.items.reserve(items);
    }
    // The refereed rooms' boxes this pass filled: one hand-over per thread for all of them. A box
    // another thread or the hub has emptied or handed over since finds nothing, or only what was
    // decided after, when it is opened.
    for (auto& mail : st.mails) {
        mail->listed[io] = 0;
        std::lock_guard lock(mail->mu);
        for (std::size_t k = 0; k < mail->boxes.size(); ++k)
            if (k != io && !mail->boxes[k].items.empty()) st.wake[k].push_back(mail);
    }
    st.mails.clear();
    for (std::size_t k = 0; k < st.wake.size(); ++k) {
        if (st.wake[k].empty()) continue;
        asio::post(*ios_[k], [this, k, mails = std::move(st.wake[k])] { deliverMail(k, mails); });
        st.wake[k] = {};
    }
    if (!st.pending.empty()) {
        asio::post(hubIo_, [this, batch = std::move(st.pending)] {
            for (const auto& f : batch) runOnHub(f);
        });
        st.pending = {};
    }
}

void NetServer::Impl::Router::roomRouted(const RoomRoute& route) {
    auto r = std::make_shared<RoomSeats>();
    r->room = route.room;
    r->generation = route.generation;
    r->hubOnly = route.hubOnly;
    r->referee = route.referee;
    r->masterActor = route.masterActor;
    r->turn = s_.turn_;
    std::vector<HubPeer*> peers;
    // A room is served by one socket thread: its members' sessions move there. A member may move
    // when no event relayed by the room's last route can be on its way to it, to be overtaken on
    // the new thread by one relayed by this route: one who joins now, or one who was alone. A room
    // that comes to have company goes to the thread with the fewest connections; later members go
    // to its first member's.
    if (s_.ios_.size() > 1 && route.seats.size() > 1) {
        auto before = latest_.find(route.room);
        const std::size_t had = before == latest_.end() ? 0 : before->second->seats.size();
        auto mayMove = [&](ConnId conn) {
            if (had <= 1) return true;
            for (const auto& seat : before->second->seats)
                if (seat.conn == conn) return false;
            return true;
        };
        std::vector<std::pair<ConnId, HubPeer*>> members;
        for (const auto& seat : route.seats)
            if (auto it = s_.realtimePeers_.find(seat.conn); it != s_.realtimePeers_.end())
                members.emplace_back(seat.conn, it->second.get());
        if (!members.empty()) {
            std::size_t home = members.front().second->io_;
            if (had <= 1 && !members.front().second->moving)
                home = static_cast<std::size_t>(std::min_element(s_.peersOn_.begin(), s_.peersOn_.end()) -
                                                s_.peersOn_.begin());
            for (auto [conn, p] : members)
                if (p->io_ != home && !p->moving && mayMove(conn)) s_.movePeer(*p, home);
        }
    }
    for (const auto& seat : route.seats) {
        auto it = s_.realtimePeers_.find(seat.conn);
        if (it == s_.realtimePeers_.end()) continue;
        r->seats.push_back(
            {seat.conn, seat.actor, seat.playerId, it->second->session_, it->second->io_, seat.numbers});
        peers.push_back(it->second.get());
    }
    std::shared_ptr<const RoomSeats> shared = std::move(r);
    // Marked before anything of this turn leaves the hub: whoever learns of the change (a new
    // member told it joined) can no longer be missed by an event relayed by the old route.
    auto& latest = latest_[route.room];
    if (latest) latest->replaced = true;
    latest = shared;
    if (shared->seats.empty()) latest_.erase(route.room);
    for (HubPeer* p : peers) {
        s_.outbox_[p->io_].items.push_back({p->session_, 0, 0, Outgoing::Route, 0, shared});
        p->turn_ = 0;
    }
    s_.scheduleHubFlush();
}

void NetServer::Impl::Router::unrouted(ConnId conn) {
    auto it = s_.realtimePeers_.find(conn);
    if (it == s_.realtimePeers_.end()) return;
    HubPeer& p = *it->second;
    s_.outbox_[p.io_].items.push_back({p.session_, 0, 0, Outgoing::Route, 0, nullptr});
    p.turn_ = 0;
    s_.scheduleHubFlush();
}

void NetServer::Impl::openBox(std::size_t io, Batch& box, std::vector<std::shared_ptr<WsSession>>& touched) {
    std::string_view bytes = box.bytes;
    for (const auto& o : box.items) {
        auto session = o.session.lock();
        if (!session) continue;
        // A member on its way to another thread gets it there, in order (see reach).
        if (!reach(io, session, o, bytes.substr(o.begin, o.size))) continue;
        if (session->markQueued()) touched.push_back(std::move(session));
    }
    box.items.clear();
    box.bytes.clear();
}

void NetServer::Impl::deliverMail(std::size_t io, const std::vector<std::shared_ptr<RefereeMail>>& mails) {
    IoState& st = *ioState_[io];
    std::vector<std::shared_ptr<WsSession>> touched;
    for (const auto& mail : mails) {
        {
            std::lock_guard lock(mail->mu);
            if (mail->boxes[io].items.empty()) continue;
            std::swap(st.opened, mail->boxes[io]);
        }
        openBox(io, st.opened, touched);
    }
    // One write per session for the whole hand-over.
    for (auto& session : touched) session->flushQueuedOn(io);
}

void NetServer::Impl::RefereeMail::release() {
    std::lock_guard lock(mu);
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (!boxes[k].items.empty())
            asio::post(*s.ios_[k], [&s = s, k, mail = shared_from_this()] { s.deliverMail(k, {mail}); });
}

void NetServer::Impl::deliverBatch(const Batch& batch) {
    const std::size_t io = currentIo;
    std::vector<std::shared_ptr<WsSession>> touched;
    std::string_view bytes = batch.bytes;
    for (const auto& o : batch.items) {
        auto session = o.session.lock();
        if (!session) continue;
        if (!reach(io, session, o, bytes.substr(o.begin, o.size))) continue;
        if (session->markQueued()) touched.push_back(std::move(session));
    }
    // One write per session for the whole hand-over.
    for (auto& session : touched) session->flushQueuedOn(io);
}

// ---------------------------------------------------------------------------------------------
// HTTP session: backend calls, health, metrics, and the WebSocket upgrade.

class NetServer::Impl::HttpSession final : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(Impl& s, tcp::socket&& socket, std::size_t io, asio::ip::address remote)
        : s_(s),
          io_(io),
          remote_(remote),
          stream_(std::move(socket)),
          bucket_(s.cfg_.net.messagesPerSecond, s.cfg_.net.messageBurst) {
        ++s_.metrics_.httpConnections;
    }
    ~HttpSession() {
        if (registered_) {
            IoState& st = *s_.ioState_[io_];
            std::lock_guard lock(st.mu);
            st.http.erase(this);
        }
        --s_.metrics_.httpConnections;
        if (!upgraded_) s_.releaseConnection(remote_);
    }

    void start() {
        {
            IoState& st = *s_.ioState_[io_];
            std::lock_guard lock(st.mu);
            st.http.insert(this);
            registered_ = true;
        }
        doRead();
        if (s_.stopping_) goAway();  // accepted just before the stop, after the others were told
    }

    // The server is stopping: a request being answered, or one that has begun to arrive, gets
    // its answer (which then closes the connection); an idle connection is closed now.
    void goAway() {
        if (upgraded_ || busy_) return;
        beast::error_code ec;
        if (buf_.size() > 0 || (parser_ && parser_->got_some()) || stream_.socket().available(ec) > 0) return;
        // Bytes the loop has just taken off the socket but whose handler has not run yet show in
        // none of the above. Cancelling leaves such a finished read to deliver its request, which
        // is then answered; only a read still waiting ends, and with it the session and its socket.
        // Shutting the socket down here would lose that answer.
        stream_.cancel();
    }

  private:
    void doRead() {
        busy_ = false;
        parser_.emplace();
        parser_->body_limit(s_.cfg_.net.maxHttpBodyBytes);
        parser_->header_limit(static_cast<std::uint32_t>(s_.cfg_.net.maxHttpHeaderBytes));
        stream_.expires_after(std::chrono::seconds(s_.cfg_.net.idleTimeoutSeconds));
        http::async_read(
            stream_, buf_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        busy_ = true;
        if (ec == http::error::end_of_stream) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (ec == http::error::body_limit || ec == http::error::header_limit ||
            ec == http::error::buffer_overflow) {
            return respond(413, errorBody(Error{ErrorCode::InvalidInput, "the request is too large"}), false,
                           11, "");
        }
        if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding ||
            ec == http::error::bad_field || ec == http::error::bad_value || ec == http::error::bad_obs_fold ||
            ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
            // An HTTP request whose headers or body framing we cannot read (a bad Content-Length
            // among them): say so, then hang up, since where the next request would start is
            // unknown. Bytes that are not HTTP at all get no answer.
            return respond(400, errorBody(Error{ErrorCode::InvalidInput, "malformed HTTP request"}), false,
                           11, "InvalidInput");
        }
        if (ec) return;
        auto& req = parser_->get();
        // HEAD is GET without the body: the same handler answers, and respond() drops the body.
        head_ = req.method() == http::verb::head;
        std::string target(req.target());
        std::string path = target.substr(0, target.find('?'));
        std::string query = target.size() > path.size() ? target.substr(path.size() + 1) : "";
        unsigned version = req.version();
        bool keep = req.keep_alive();

        if (websocket::is_upgrade(req)) {
            if (s_.stopping_)
                return respond(
                    503, errorBody(Error{ErrorCode::Unavailable, "the server is shutting down; try again"}),
                    false, version, "Unavailable");
            if (path != "/realtime" && path != "/chat" && path != "/voice")
                return respond(404,
                               errorBody(Error{ErrorCode::NotFound,
                                               "WebSocket endpoints are /realtime, /chat and /voice"}),
                               false, version, "");
            upgraded_ = true;  // the socket (and its count) moves to the WebSocket session
            auto ws = std::make_shared<WsSession>(s_, std::move(stream_),
                                                  path == "/realtime" ? WsKind::Realtime
                                                  : path == "/chat"   ? WsKind::Chat
                                                                      : WsKind::Voice,
                                                  io_, remote_);
            // A client a redirect sent here names this node in its URL: the hub then makes its
            // room here rather than placing it again.
            if (s_.cluster_)
                ws->sentHere = queryParam(query, "node") == std::optional<std::string>(s_.cfg_.cluster.nodeAddress);
            ws->start(parser_->release());
            return;
        }
        ++s_.metrics_.httpRequests;
        if (!bucket_.take())
            return respond(429, errorBody(Error{ErrorCode::LimitExceeded, "too many requests; slow down"}),
                           false, version, "LimitExceeded");
        bool get = req.method() == http::verb::get || head_;
        if (const char* allow = fixedPathMethods(path); allow && !get)
            return respond(405, errorBody(Error{ErrorCode::InvalidInput, "method not allowed here"}), keep,
                           version, "InvalidInput", "application/json", allow);
        if (get && (path == "/healthz" || path == "/readyz")) {
            asio::post(s_.pool_, [self = shared_from_this(), ready = path == "/readyz", version, keep] {
                StoreHealth h = self->s_.store_.health();
                // The answer names the kind of fault only; the store's own message (paths, hosts)
                // goes to the log.
                if (!h.ok) self->s_.storeFaults_.report(StoreError(h.reason, h.fault), "the health probe");
                std::string reason = h.ok ? "" : storeFaultName(h.fault);
                if (ready && h.ok && self->s_.stopping_) reason = "stopping";
                // A draining node is alive (healthz) but wants no new players (readyz).
                if (ready && h.ok && reason.empty() && self->s_.draining_) reason = "draining";
                bool ok = reason.empty();
                // Room figures belong to the hub thread.
                asio::post(self->s_.hubIo_, [self, ok, reason, version, keep] {
                    json j{{"status", ok                                             ? "ok"
                                      : reason == "stopping" || reason == "draining" ? reason
                                                                                     : "store unavailable"},
                           {"store", self->s_.store_.kind()},
                           {"rooms", self->s_.hub_.stats().rooms},
                           {"realtimeConnections", self->s_.metrics_.realtimeConnections.load()},
                           {"chatConnections", self->s_.metrics_.chatConnections.load()}};
                    if (!ok) j["reason"] = reason;
                    if (self->s_.cluster_) j["node"] = self->s_.cfg_.cluster.nodeAddress;
                    asio::post(self->stream_.get_executor(),
                               [self, ok, version, keep, body = j.dump()]() mutable {
                                   self->respond(ok ? 200 : 503, std::move(body), keep, version,
                                                 ok ? "" : "Unavailable");
                               });
                });
            });
            return;
        }
        if (get && path == "/metrics") {
            asio::post(s_.hubIo_, [self = shared_from_this(), version, keep] {
                auto& s = self->s_;
                double up =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started_).count();
                std::string text = renderMetrics(s.metrics_, s.hub_, s.chat_, s.store_.kind(), up);
                if (s.cluster_)
                    text += renderClusterMetrics(s.cluster_->nodes().size(), s.bus_->up(), s.cluster_->malformed(),
                                                 s.bus_->dropped(), s.draining_);
                asio::post(
                    self->stream_.get_executor(), [self, version, keep, text = std::move(text)]() mutable {
                        self->respond(200, std::move(text), keep, version, "", "text/plain; version=0.0.4");
                    });
            });
            return;
        }
        if (path.rfind("/api/", 0) == 0 || path.rfind("/social/", 0) == 0) {
            ApiRequest api;
            api.method = std::string(req.method_string());
            api.path = path;
            api.query = query;
            api.body = std::move(req.body());
            auto auth = req[http::field::authorization];
            if (auth.size() > 7 && beast::iequals(auth.substr(0, 7), "Bearer "))
                api.bearer = std::string(auth.substr(7));
            bool hashing = hashesPasswords(path);
            beast::error_code peerEc;
            auto peer = stream_.socket().remote_endpoint(peerEc);
            if (!peerEc) api.client = peer.address().to_string();
            auto work = [self = shared_from_this(), api = std::move(api), version, keep] {
                ApiResponse r;
                try {
                    r = handleApi(self->s_.backend_, self->s_.social_, api);
                } catch (const std::exception& e) {
                    logLine(std::string("internal error in ") + api.path + ": " + e.what());
                    r = ApiResponse{500, errorBody(Error{ErrorCode::Internal, "internal error"}), "Internal"};
                }
                if (r.storeFault)
                    self->s_.storeFaults_.report(*r.storeFault, api.path);
                else if (r.status >= 500)
                    logLine(api.path + " answered " + std::to_string(r.status) + " " + r.errorCode);
                auto ex = self->stream_.get_executor();
                asio::post(ex, [self, r = std::move(r), version, keep]() mutable {
                    self->respond(r.status, std::move(r.body), keep, version, r.errorCode, "application/json",
                                  r.allow, r.retryAfter);
                });
            };
            if (!(hashing ? s_.hashPool_ : s_.pool_).tryPost(std::move(work))) {
                Error busy =
                    hashing ? Error{ErrorCode::LimitExceeded,
                                    "too many password checks in progress; try again shortly", 1000}
                            : Error{ErrorCode::Unavailable, "the server is busy; try again shortly", 1000};
                return respond(httpStatus(busy.code), errorBody(busy), keep, version,
                               errorCodeName(busy.code), "application/json", {}, busy.retryAfter);
            }
            return;
        }
        if (get && !s_.cfg_.net.webRoot.empty()) {
            // The web game's files; read on a worker, like any other answer that touches the disk.
            std::string etag(req[http::field::if_none_match]);
            const bool gzip = acceptsGzip(std::string(req[http::field::accept_encoding]));
            auto work = [self = shared_from_this(), path, etag = std::move(etag), gzip, version, keep] {
                StaticAnswer a;
                try {
                    a = serveStaticFile(self->s_.cfg_.net.webRoot, path, etag, gzip);
                } catch (const std::exception& e) {
                    logLine(std::string("cannot serve ") + path + ": " + e.what());
                    a = StaticAnswer{};
                    a.body = errorBody(Error{ErrorCode::NotFound, "no such endpoint"});
                }
                asio::post(self->stream_.get_executor(), [self, a = std::move(a), version, keep]() mutable {
                    self->respond(a.status, std::move(a.body), keep, version, a.status == 404 ? "NotFound" : "",
                                  a.contentType.c_str(), {}, 0, &a);
                });
            };
            if (!s_.pool_.tryPost(std::move(work)))
                return respond(503, errorBody(Error{ErrorCode::Unavailable, "the server is busy; try again shortly"}),
                               keep, version, "Unavailable", "application/json", {}, 1000);
            return;
        }
        respond(404, errorBody(Error{ErrorCode::NotFound, "no such endpoint"}), keep, version, "NotFound");
    }

    void respond(int status, std::string body, bool keep, unsigned version, const std::string& errorCode,
                 const char* contentType = "application/json", std::string_view allow = {},
                 Millis retryAfter = 0, const StaticAnswer* file = nullptr) {
        if (!errorCode.empty() || status >= 400) ++s_.metrics_.httpErrors;
        res_ =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
        res_->set(http::field::server, "zelvo-server");
        res_->set(http::field::content_type, contentType);
        res_->set(http::field::cache_control, file ? file->cacheControl : "no-store");
        if (file && !file->etag.empty()) res_->set(http::field::etag, file->etag);
        if (file && !file->contentEncoding.empty()) res_->set(http::field::content_encoding, file->contentEncoding);
        if (file && file->status != 404) res_->set(http::field::vary, "Accept-Encoding");
        // A server that is stopping closes each connection after its last answer.
        keep = keep && !s_.stopping_;
        res_->keep_alive(keep);
        if (retryAfter > 0) res_->set(http::field::retry_after, std::to_string((retryAfter + 999) / 1000));
        if (!allow.empty()) res_->set(http::field::allow, beast::string_view(allow.data(), allow.size()));
        res_->body() = std::move(body);
        res_->prepare_payload();
        // The length of what GET would have sent stays in the header.
        if (std::exchange(head_, false)) res_->body().clear();
        http::async_write(stream_, *res_,
                          [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              // A stop that came while this answer was being written found the
                              // connection busy and left it to close here, not to wait for another request.
                              if (!keep || self->s_.stopping_) {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->doRead();
                          });
    }

    Impl& s_;
    std::size_t io_;
    asio::ip::address remote_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_{8192};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> res_;
    RateBucket bucket_;
    bool upgraded_ = false, head_ = false, registered_ = false, busy_ = false;
};

void NetServer::Impl::goAway(std::size_t io) {
    std::vector<std::shared_ptr<HttpSession>> http;
    std::vector<std::shared_ptr<WsSession>> ws;
    {
        IoState& st = *ioState_[io];
        std::lock_guard lock(st.mu);
        // A session being freed elsewhere waits on the lock to leave the set, so each is still
        // whole here; lock() skips one that is already on its way out.
        for (auto* p : st.http)
            if (auto sp = p->weak_from_this().lock()) http.push_back(std::move(sp));
        for (auto* p : st.ws)
            if (auto sp = p->weak_from_this().lock()) ws.push_back(std::move(sp));
    }
    for (auto& p : http) p->goAway();
    for (auto& p : ws) {
        if (p->ownedBy(io))
            p->goAway();
        else
            onHolder(io, p, [p] { p->goAway(); });
    }
}

void NetServer::Impl::doAccept() {
    // Connections are dealt round the I/O threads; each stays on its thread for life.
    std::size_t io = nextIo_++ % ios_.size();
    acceptor_.async_accept(*ios_[io], [this, io](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        if (ec && ec != asio::error::connection_aborted) return onAcceptFailed(ec);
        acceptBackoff_ = {};
        if (!ec) {
            beast::error_code ignored;
            auto remote = socket.remote_endpoint(ignored).address();
            if (open_ >= maxConnections_) {
                ++metrics_.connectionsRefused;
                socket.close(ignored);
            } else if (!takeAddress(remote)) {
                ++metrics_.connectionsRefusedPerAddress;
                socket.close(ignored);
            } else {
                socket.set_option(tcp::no_delay(true), ignored);
                ++open_;
                auto session = std::make_shared<HttpSession>(*this, std::move(socket), io, remote);
                asio::post(*ios_[io], [session] { session->start(); });
            }
        }
        doAccept();
    });
}

// Hub thread. Out of descriptors (or kernel memory) the listening socket stays readable, so
// trying again at once would spin the thread that carries every room: wait, longer each time
// while it lasts, and say so at most every ten seconds.
void NetServer::Impl::onAcceptFailed(const beast::error_code& ec) {
    ++metrics_.acceptFailures;
    ++acceptFailuresUnlogged_;
    acceptBackoff_ =
        std::clamp(acceptBackoff_ * 2, std::chrono::milliseconds(100), std::chrono::milliseconds(1600));
    auto now = std::chrono::steady_clock::now();
    if (acceptLogged_ == std::chrono::steady_clock::time_point{} ||
        now - acceptLogged_ >= std::chrono::seconds(10)) {
        bool files = ec == asio::error::no_descriptors || ec.value() == ENFILE;
        logLine(std::string("cannot accept connections: ") + ec.message() +
                (files ? " (out of file descriptors: raise the open-file limit or lower net.maxConnections)"
                       : "") +
                "; " + std::to_string(acceptFailuresUnlogged_) +
                " failed accepts since the last report, next try in " +
                std::to_string(acceptBackoff_.count()) + " ms");
        acceptLogged_ = now;
        acceptFailuresUnlogged_ = 0;
    }
    acceptTimer_.expires_after(acceptBackoff_);
    acceptTimer_.async_wait([this](beast::error_code wec) {
        if (!wec && !stopping_) doAccept();
    });
}

NetServer::NetServer(BackendService& backend, SocialStandIn* social, Store& store, const Clock& clock,
                     const ServerConfig& config, const std::string& address, std::uint16_t port)
    : impl_(std::make_unique<Impl>(backend, social, store, clock, config, address, port)) {}
NetServer::~NetServer() = default;
std::uint16_t NetServer::port() const {
    return impl_->port();
}
MatchLog& NetServer::matchLog() {
    return impl_->matchLog_;
}
void NetServer::run() {
    impl_->run();
}
void NetServer::stop() {
    impl_->stop();
}
void NetServer::drain() {
    impl_->drain();
}

}  // namespace zelvo::server
