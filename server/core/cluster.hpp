// Cluster: several zelvo-server processes (nodes) serving one game behind one address.
//
// A room, and its refereed match, lives on one node. What players of different nodes must share
// crosses a message bus: each node's room listings (for the lobby, random join and join by name),
// its load, the presence and status of its chat users, private and channel messages, and a few
// notices (a player's block set changed). Records live in one shared store, so nothing here is
// durable: every node announces its whole state again at a fixed interval, and a node that stops
// announcing is taken for gone, its rooms and users with it.
//
// A node is named by its address (`--node-address`): the balancer in front routes a connection
// whose URL carries `node=<address>` to that node. A hub that is asked to join or create a room
// that belongs elsewhere answers rt::Redirect naming the node; the client connects again with the
// node in its URL and asks again there.
//
// Threading: a Cluster belongs to the hub thread, like the hubs it serves; the bus delivers on its
// own thread and the owner posts each message to receive() on the hub thread. publish() on the bus
// may be called from any thread. receive() and tick() may leave lobby updates waiting on the
// realtime hub (its rate limit), so the owner looks at RealtimeHub::nextExpiry() again after them.
//
// One node without a cluster runs exactly as before: the hubs have no Cluster and never redirect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/core/realtime.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class ChatHub;

// A message bus between nodes (NATS between processes; LocalBus in one process). Best effort: a
// message published while the bus is away may be lost, which the periodic announcements repair.
class ClusterBus {
  public:
    using Handler = std::function<void(const std::string& subject, const std::string& payload)>;
    virtual ~ClusterBus() = default;
    // Any thread; never waits on the network.
    virtual void publish(const std::string& subject, const std::string& payload) = 0;
    // Every message on a subject that `pattern` matches (a trailing ".>" matches any rest), this
    // node's own included, goes to `handler` on the bus's thread. Called before messages flow.
    virtual void subscribe(const std::string& pattern, Handler handler) = 0;
    // Whether the bus is connected now (a node keeps serving its own rooms while it is not).
    virtual bool up() const = 0;
};

struct ClusterConfig {
    std::string nodeAddress;           // this node's name, and what the balancer routes by
    std::string subjectPrefix = "zelvo";  // several clusters may share one bus
    Millis announceInterval = 1'000;   // the whole state of this node, at least this often
    Millis nodeTimeout = 3'000;        // a node not heard from for this long is gone
    // Random join and creation prefer the least-loaded node; a node at most this many rooms above
    // it still creates its own, so stale figures do not bounce players between nodes.
    std::size_t loadSlack = 2;
    // At most this many room listings and chat users in one message of an announcement: a node's
    // whole state may be far bigger than a bus message should be, and goes in several.
    std::size_t announcePart = 500;
};

// One node as the others see it.
struct NodeInfo {
    std::string address;
    std::size_t rooms = 0, connections = 0;
    bool draining = false;  // takes no new rooms; exits when its last room ends
    Millis lastHeard = 0;
};

// One room of another node, enough to list it, to match a random join against it, and to find it
// by name.
struct RemoteRoom {
    std::string node;
    std::string name;
    int playerCount = 0, maxPlayers = 0;
    bool isOpen = true, isVisible = true;
    Properties props;                   // all of them: random join matches any property
    std::vector<std::string> lobbyKeys;  // the ones a lobby listing shows
    Millis created = 0;                 // on its node's clock; random join takes the oldest
};

class Cluster {
  public:
    // `chat` may be null (a node without chat). The hubs must outlive the cluster; the cluster
    // attaches itself to them (RealtimeHub::setCluster, ChatHub::setCluster) and detaches in its
    // destructor.
    Cluster(const Clock& clock, ClusterBus& bus, ClusterConfig config, RealtimeHub& realtime, ChatHub* chat);
    ~Cluster();
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // What the owner subscribes on the bus (every subject of this cluster); it posts each message
    // to receive() on the hub thread.
    std::string subscription() const { return config_.subjectPrefix + ".>"; }
    // Hub thread: one message from the bus. Malformed or foreign messages are ignored (counted).
    void receive(const std::string& subject, const std::string& payload);
    // Hub thread, on a timer: announces this node when due and forgets nodes gone quiet.
    void tick();
    std::optional<Millis> nextTick() const;

    // A draining node takes no new rooms (creation is sent to another node, or refused when there
    // is none) and says so in its announcements. Its rooms play on.
    void setDraining(bool draining);
    bool draining() const { return draining_; }
    // A clean stop: tells the others at once that this node and its rooms are gone.
    void leave();

    const ClusterConfig& config() const { return config_; }
    // The other nodes heard from within nodeTimeout.
    std::vector<NodeInfo> nodes() const;
    std::uint64_t malformed() const { return malformed_; }

    // Hub thread: this node's notices for the others, and what to do with theirs.
    void publishBlocksChanged(const std::string& playerId);
    std::function<void(const std::string& playerId)> onBlocksChanged;

    // --- Used by the hubs (hub thread) ---
    // The rooms of other nodes in a lobby (app id + '\n' + game version), in creation order.
    std::vector<const RemoteRoom*> remoteRooms(const std::string& lobbyKey) const;
    const RemoteRoom* findRemote(const std::string& lobbyKey, const std::string& name) const;
    // Where a new room should go: nullopt for here, or the address of a clearly less-loaded
    // node (never a draining one). A draining node always names another when there is one.
    std::optional<std::string> placeNewRoom() const;
    // A local room was created, changed or removed: its listing goes out with the next
    // announcement, or sooner. With a room name only that room's listing goes out now; without,
    // the whole lobby's.
    void localRoomsChanged(const std::string& lobbyKey, const std::string& room = {});
    // Presence and messages of chat users of other nodes.
    void publishStatus(const std::string& appId, const std::string& user, int status, const std::string& message);
    void publishPrivate(const std::string& appId, const std::string& from, const std::string& to,
                        const std::string& message);
    void publishChannel(const std::string& appId, const std::string& channel, const std::string& from,
                        const std::string& message);
    // A user's status as another node has it; nullopt when no other node has the user online.
    struct Presence {
        int status = 0;
        std::string message;
    };
    std::optional<Presence> remotePresence(const std::string& appId, const std::string& user) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const Clock& clock_;
    ClusterBus& bus_;
    ClusterConfig config_;
    bool draining_ = false;
    std::uint64_t malformed_ = 0;
};

// The bus inside one process: several nodes' clusters in a test or the simulation. Delivery is
// not immediate: pump() hands every message published so far to its subscribers, in order, so a
// test decides when the nodes hear each other. Not thread-safe: one thread publishes and pumps.
class LocalBus {
  public:
    LocalBus();
    ~LocalBus();  // defined where Endpoint is complete
    LocalBus(const LocalBus&) = delete;
    LocalBus& operator=(const LocalBus&) = delete;
    // A bus endpoint for one node; all endpoints of one LocalBus hear each other.
    ClusterBus& endpoint();
    // Delivers what was published so far; returns how many deliveries were made.
    std::size_t pump();
    // While down, publications are dropped and nothing is delivered (the bus is away).
    void setUp(bool up);

  private:
    struct Endpoint;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::vector<std::pair<std::string, std::string>> queue_;
    bool up_ = true;
};

}  // namespace zelvo::server
