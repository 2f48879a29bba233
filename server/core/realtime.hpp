// Real-time rooms: the lobby with its room list, rooms with custom properties and lobby-listed
// keys, random join by expected properties, join by name, the master seat, player properties, and
// room events delivered to every other member in the order each sender raised them.
//
// Threading: a RealtimeHub and every room and connection in it belong to the one thread that calls
// it; nothing here locks. Answers and notices are handed to each connection's RealtimePeer
// synchronously, inside the call that caused them; a peer queues them and must not call back into
// the hub from deliver().
//
// Clients are separated by (application id, game version): each pair has its own lobby and room
// names, so different versions never meet. A dropped connection keeps its seat for
// RealtimeConfig::reconnectGrace; joining the room by name again with the same player id within
// that time takes the seat back, and only when it runs out are the others told the player left.
//
// Entry points: RealtimeHub::connect / disconnect, then the room operations; expire() on a timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/block_sets.hpp"
#include "server/core/config.hpp"
#include "server/core/referee.hpp"
#include "server/core/types.hpp"
#include "server/core/wallet.hpp"

namespace zelvo::server {

class Cluster;
struct RemoteRoom;

using ConnId = std::uint64_t;
// Custom properties: text, integer or boolean values. In a change, null removes the key.
using Properties = std::map<std::string, nlohmann::json>;
// Content of a room event: nothing, a 32-bit integer, or a text.
using EventContent = std::variant<std::monostate, std::int32_t, std::string>;

struct RoomPlayer {
    int actor = 0;  // 1, 2, ... in joining order; never reused in a room
    std::string playerId;
    Properties props;
    bool connected = true;  // false while the seat waits out the reconnect grace
};

struct RoomState {
    std::string name;
    int maxPlayers = 0;
    bool isOpen = true;
    bool isVisible = true;
    Properties props;
    std::vector<std::string> lobbyKeys;
    int masterActor = 0;
    std::vector<RoomPlayer> players;
};

// One room of a lobby listing: only the lobby-listed properties.
struct LobbyRoom {
    std::string name;
    int playerCount = 0;
    int maxPlayers = 0;
    bool isOpen = true;
    Properties props;
    bool removed = false;  // in an update: the room is gone or no longer visible
};

struct CreateRoomOptions {
    std::string name;    // empty: the hub names the room
    int maxPlayers = 0;  // 0: RealtimeConfig::maxPlayersPerRoom
    bool isOpen = true;
    bool isVisible = true;
    Properties props;
    std::vector<std::string> lobbyKeys;
};

namespace rt {
struct JoinedLobby {};
struct LeftLobby {};
struct RoomList {  // full: the whole list; otherwise changed rooms only
    bool full = false;
    std::vector<LobbyRoom> rooms;
};
struct JoinedRoom {
    RoomState room;
    int actor = 0;
    bool created = false;
    bool rejoined = false;
    // Rejoined: the highest number of the seat's own room events the server had received, so
    // the device sends again only what the drop lost.
    std::int64_t lastEvent = 0;
};
struct LeftRoom {};
// The room asked for is held by another node (or is to be made there): connect again to `node`
// and send the same op there.
struct Redirect {
    std::string op;  // joinRoom, joinRandomRoom or createRoom
    std::string node;
};
struct OpFailed {
    std::string op;
    Error error;
};
struct PlayerJoined {
    RoomPlayer player;
};
struct PlayerLeft {
    int actor = 0;
    std::string playerId;
};
struct MasterChanged {
    int actor = 0;
};
struct RoomChanged {
    Properties props;  // the change, nulls included
    std::optional<bool> isOpen, isVisible;
};
struct PlayerChanged {
    int actor = 0;
    Properties props;
};
struct Event {
    std::uint8_t code = 0;
    EventContent content;
    int sender = 0;
    std::string senderId;
    // A transport may keep its encoding here so all receivers share one copy.
    mutable std::shared_ptr<const std::string> wire;
};
}  // namespace rt

using RealtimeMessage = std::variant<rt::JoinedLobby, rt::LeftLobby, rt::RoomList, rt::JoinedRoom,
                                     rt::LeftRoom, rt::OpFailed, rt::PlayerJoined, rt::PlayerLeft,
                                     rt::MasterChanged, rt::RoomChanged, rt::PlayerChanged, rt::Event,
                                     rt::Redirect>;

// The receiving end of one connection.
class RealtimePeer {
  public:
    virtual ~RealtimePeer() = default;
    // One answer or notice; queue it, do not call the hub from here.
    virtual void deliver(const RealtimeMessage& message) = 0;
    // The hub has dropped this connection (the same player connected again); close the transport.
    virtual void kick(const Error& reason) = 0;
};

// What a transport's threads decided in a refereed room and hold back, to hand over with the rest
// of their pass (RoomReferee::held).
class HeldDecisions {
  public:
    virtual ~HeldDecisions() = default;
    // Under the referee's `mu`: puts all that is held on its way now, so that whatever the caller
    // sends next by any other path reaches every member after it.
    virtual void release() = 0;
};

// A refereed room's match, shared by the hub with a transport that referees the room's events on
// its own threads (RoomRoute::referee). Whoever reads or changes `match` or `held` holds `mu`;
// every other field is the hub's and is set before the referee is shared.
struct RoomReferee {
    std::mutex mu;
    std::optional<RefereedMatch> match;
    // Set by the transport: the decisions its threads made here and have not yet handed over. The
    // hub releases them whenever it decides something of the match or routes the room anew.
    std::shared_ptr<HeldDecisions> held;
    // Only a route of at least this generation may decide anything here. The hub raises it with
    // every route it makes of the room, and to the top while it decides something of the match
    // itself: an older route's seats may be out of date, or a member may not yet have been told
    // what the hub decided, so its events go through the hub until the newer route arrives.
    std::uint64_t minGeneration = 0;
    ShellSource* shells = nullptr;    // the hub's; drawn from under `mu`, on whichever thread holds it
    MatchJournal* journal = nullptr;  // the hub's; called under `mu`
    std::string room;                 // the room's name, for the hub's bookkeeping
};

// The numbers of one seat's own room events (`n`) while one connection holds the seat, shared by
// the hub with a transport that relays or referees the seat's events on the connection's own
// thread (RoomRoute::Seat::numbers), so a copy sent again after a drop is dropped wherever it
// arrives. When the connection goes the hub closes it, and from then on no thread accepts a
// number: the last number it holds is the last one any thread accepted, the one the seat is told
// when it is taken back; the seat taken back counts on in a tally of its own.
class EventTally {
  public:
    enum class Take { Fresh, Copy, Closed };
    explicit EventTally(std::int64_t last = 0) : state_(last) {}
    // Any thread. Fresh: `number` is above all accepted so far and is now the last; Copy: it is
    // not (the event is dropped); Closed: the connection no longer holds the seat.
    Take take(std::int64_t number) {
        std::int64_t v = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (v < 0) return Take::Closed;
            if (number <= v) return Take::Copy;
            if (state_.compare_exchange_weak(v, number, std::memory_order_relaxed)) return Take::Fresh;
        }
    }
    // Hub thread: nothing more is accepted. Returns the last number accepted.
    std::int64_t close() {
        std::int64_t v = state_.load(std::memory_order_relaxed);
        while (v >= 0 && !state_.compare_exchange_weak(v, -1 - v, std::memory_order_relaxed)) {
        }
        return v >= 0 ? v : -1 - v;
    }
    std::int64_t last() const {
        const std::int64_t v = state_.load(std::memory_order_relaxed);
        return v >= 0 ? v : -1 - v;
    }

  private:
    // Every change is one read-modify-write of this word, so all threads see one order of them.
    std::atomic<std::int64_t> state_;  // the last number; -1 - it once closed
};

// Who is connected in a room, for a transport that relays the room's plain events itself, on the
// connections' own threads, instead of through raiseEvent (RealtimeHub::setRouteObserver). Made on the
// hub's thread at each change and never changed after, so other threads may read it.
struct RoomRoute {
    std::uint64_t room = 0;        // names the room for the hub's whole life (never reused)
    std::uint64_t generation = 0;  // grows with every route the hub makes, over all rooms
    // Every event of the room must pass through raiseEvent: it is flagged refereed or its board was
    // started without a match, or a seat is away in its reconnect grace (the hub keeps what it missed).
    bool hubOnly = false;
    // The room's match, when the transport referees its events itself: an event it may decide
    // (RealtimeHub::refereesDirectly) is put to RoomReferee::match under its lock, by the route's
    // seats, as RealtimeHub::raiseEvent would; what the match ends by its own means is told to the
    // hub (RealtimeHub::refereedMatchOver). Null for a room without a match.
    std::shared_ptr<RoomReferee> referee;
    int masterActor = 0;  // the master seat, whose device asks for the bot seats' throws
    struct Seat {
        ConnId conn = 0;
        int actor = 0;
        std::string playerId;
        // The seat's event numbers: a numbered event is taken here first (a copy is dropped, and a
        // closed tally sends the event to the hub).
        std::shared_ptr<EventTally> numbers;
    };
    std::vector<Seat> seats;  // the connected members, in joining order
};

// Told on the hub's thread, inside the call that caused it.
class RouteObserver {
  public:
    virtual ~RouteObserver() = default;
    // The room's connected members, or whether its events must pass through the hub, changed.
    virtual void roomRouted(const RoomRoute& route) = 0;
    // `conn` sits in no room any more (it left, or was taken out).
    virtual void unrouted(ConnId conn) = 0;
};

struct RealtimeStats {
    std::uint64_t eventsIn = 0, deliveries = 0, roomsCreated = 0;
    // Refused while the match ran, and after it was over (a device that had not heard yet).
    std::uint64_t matchesRefereed = 0, eventsRefused = 0, eventsRefusedAfterEnd = 0, turnsTimedOut = 0;
    std::size_t connections = 0, rooms = 0;
};

class RealtimeHub {
  public:
    RealtimeHub(const Clock& clock, RealtimeConfig config);
    ~RealtimeHub();
    RealtimeHub(const RealtimeHub&) = delete;
    RealtimeHub& operator=(const RealtimeHub&) = delete;

    // Registers an authenticated connection; a previous connection of the same player (same app
    // and version) is kicked and treated as dropped. `peer` must outlive the connection. Past
    // RealtimeConfig::maxConnectionsPerPlayer over all versions the new peer is kicked instead,
    // and the id returned names no connection. `sentHere`: another node sent the client to this
    // one (its URL names this node), so a room it creates is made here and never sent on again
    // (unless this node is draining).
    ConnId connect(RealtimePeer& peer, const std::string& playerId, const std::string& appId,
                   const std::string& gameVersion, bool sentHere = false);
    // Ends a connection. `dropped` (the transport failed) keeps its seat for the grace time;
    // otherwise the player leaves its room at once.
    void disconnect(ConnId conn, bool dropped);

    // → JoinedLobby, then a full RoomList; updates follow, at most lobbyUpdatesPerSecond, each
    // with the rooms changed since the last one as they are now.
    void joinLobby(ConnId conn);
    void leaveLobby(ConnId conn);  // → LeftLobby
    // Creates and joins a room → JoinedRoom{created}; OpFailed AlreadyExists when the name is taken.
    // Creating or joining fails LimitExceeded while the account sits in maxRoomsPerPlayer rooms.
    void createRoom(ConnId conn, const CreateRoomOptions& options);
    // Joins by name → JoinedRoom; NotFound, RoomClosed, RoomFull. Takes back a seat kept in grace.
    void joinRoom(ConnId conn, const std::string& name);
    // Joins the oldest open, visible, not full room whose properties include `expected`
    // (and whose maximum is `maxPlayers`, unless 0) → JoinedRoom, or OpFailed NoMatchFound.
    void joinRandomRoom(ConnId conn, const Properties& expected, int maxPlayers);
    void leaveRoom(ConnId conn);  // → LeftRoom; the others get PlayerLeft (and MasterChanged)
    // Changes room properties and flags; every member (sender too) gets RoomChanged. The flags
    // and "bt" are the master seat's: from another member the call fails Forbidden. Integers
    // outside the signed 64-bit range fail InvalidInput.
    void setRoomProperties(ConnId conn, const Properties& changes, std::optional<bool> isOpen,
                           std::optional<bool> isVisible);
    // Changes the sender's player properties; every member (sender too) gets PlayerChanged.
    void setPlayerProperties(ConnId conn, const Properties& changes);
    // Delivers Event to every other connected member, never to the sender, never kept. An event
    // whose code is in RealtimeConfig::blockableEvents skips the members who blocked the sender. In
    // a room whose match is refereed (referee.hpp) the event is first checked: a refused one reaches
    // nobody and the sender gets OpFailed Forbidden; a throw request (180) is answered with the
    // drawn throw to every member, the sender included.
    // `number`: the sender's own number of the event in its room (1, 2, ...), 0 when unnumbered; a
    // numbered event at or below the last one received from that seat is a copy sent again after
    // a drop, and is dropped.
    void raiseEvent(ConnId conn, std::uint8_t code, EventContent content, std::int64_t number = 0);
    // The players `playerId` has blocked, read from the store at `version` (see BlockSets). The
    // last connection of the player to end forgets it.
    void setBlocks(const std::string& playerId, std::set<std::string> blocked, std::uint64_t version);

    // Where refereed matches are recorded (default: nowhere) and where their shells come from
    // (default: the secure source). Both must outlive the hub.
    void setMatchJournal(MatchJournal& journal) { journal_ = &journal; }
    void setShellSource(ShellSource& shells) { shells_ = &shells; }
    // The cluster this node belongs to (default: none, and the hub never redirects). Set by the
    // Cluster itself; null detaches.
    void setCluster(Cluster* cluster) { cluster_ = cluster; }
    // For the cluster: every room of this node (hidden ones too), with its lobby key, as the other
    // nodes list it; and one room of `lobbyKey` by name (false when it is not here).
    void forEachListing(const std::function<void(const std::string& lobbyKey, const RemoteRoom&)>& fn) const;
    bool findListing(const std::string& lobbyKey, const std::string& name, RemoteRoom& out) const;
    // For the cluster: a room of another node in `lobbyKey` appeared, changed or went; lobby
    // members hear of it with the next lobby update.
    void remoteRoomChanged(const std::string& lobbyKey, const std::string& name);

    // Where room routes go (default: nowhere). Must outlive the hub.
    void setRouteObserver(RouteObserver& observer) { routes_ = &observer; }
    // Whether an event of `code` in a room that is not hubOnly may be relayed from a RoomRoute, to
    // every other seat, without the hub: true unless the hub has a part in it (a throw request, a
    // match start, a code members may block). Reads only `config`: any thread may ask.
    static bool relaysDirectly(const RealtimeConfig& config, std::uint8_t code);
    // Whether an event of `code` in a room whose route carries its referee may be decided by the
    // transport: true unless the hub has a part in it besides the match (a match start, a code
    // members may block). Reads only `config`: any thread may ask.
    static bool refereesDirectly(const RealtimeConfig& config, std::uint8_t code);
    // A transport that referees a room's events found its match over after one of them, and held
    // the room's routes back (RoomReferee::minGeneration) and what the event let through: the hub
    // pays the prizes, as it would have for an event of its own, then calls `sendDecided` to send
    // that on, then routes the room anew. Hub thread; a room gone or settled already pays nothing.
    void refereedMatchOver(const RoomReferee& referee, const std::function<void()>& sendDecided);
    // Where refereed matches take their entry fees and pay their prizes (default: no money moves,
    // and any fee is let through). Must outlive the hub. With a wallet, the start of a match whose
    // room names a fee outside RealtimeConfig::entryFees is refused, and so is a start some person
    // seated cannot pay: nothing is taken, the master gets OpFailed Forbidden naming them,
    // and each of them gets OpFailed NotEnoughCoins and leaves the room (the others see them go).
    void setWallet(MatchWallet& wallet) { wallet_ = &wallet; }

    // The hub's timer work: ends every seat whose reconnect grace has run out, sends the lobby
    // updates held back by lobbyUpdatesPerSecond and ends the refereed turns that ran out.
    void expire();
    // When expire() next has work; nullopt when nothing waits.
    std::optional<Millis> nextExpiry() const;

    // Whether `playerId` holds a seat (connected, or kept for a reconnect) in the room `room` of
    // that application and game version. Voice channels admit only a room's players.
    bool isSeated(const std::string& playerId, const std::string& appId, const std::string& gameVersion,
                  const std::string& room) const;

    const RealtimeStats& stats() const { return stats_; }
    // The refereed matches still going, for a caller on the hub's thread that checks the devices
    // against them (the simulation). Read without their locks: only for a hub whose routes no
    // transport referees.
    std::vector<const RefereedMatch*> matchesGoing() const;

  private:
    struct Lobby;
    struct Room;
    struct Conn;
    Conn* find(ConnId conn);
    void fail(Conn& c, const char* op, ErrorCode code, std::string message);
    void enterRoom(Conn& c, Room& room, bool created);
    void removeMember(Room& room, std::size_t index, bool notifySelf);
    void publishRoom(Lobby& lobby, const std::string& name);
    void noteChanged(Lobby& lobby, const std::string& name);
    void redirect(Conn& c, const char* op, const std::string& node);
    void fillListing(const Room& room, RemoteRoom& out) const;
    void sendLobbyUpdate(Lobby& lobby);
    Millis lobbyUpdateInterval() const;
    void reindex(Room& room);
    void destroyRoom(Room& room);
    void dropIfUnused(Lobby& lobby);
    void changeLoad(const std::string& playerId, int connections, int seats);
    bool seatLimitReached(Conn& c, const char* op);
    std::optional<Error> checkProps(const Properties& props, bool allowNull) const;
    LobbyRoom listing(const Room& room) const;
    static LobbyRoom listing(const RemoteRoom& room);
    // False when the start of a match was refused (the event goes no further; the room may be gone).
    bool maybeStartMatch(Conn& c, Room& room, std::uint8_t code);
    bool chargeFees(Conn& c, Room& room);
    void matchOver(Room& room);
    void sendRefereeEvents(Room& room, const Conn* requester, const std::vector<RefereeEvent>& events);
    RoomState state(const Room& room) const;
    void route(Room& room);
    // Before the hub decides something of the room's match itself: no route made so far may
    // decide more until the hub routes the room again, after what it decided is on its way.
    // Under the referee's lock: no route decides any more, and what routes decided is on its way,
    // so that what the hub decides and sends now comes after it everywhere.
    static void holdRoutes(RoomReferee& referee) {
        referee.minGeneration = UINT64_MAX;
        if (referee.held) referee.held->release();
    }

    const Clock& clock_;
    RealtimeConfig config_;
    ConnId nextConn_ = 1;
    std::uint64_t nextRoomSeq_ = 1;
    std::unordered_map<ConnId, std::unique_ptr<Conn>> conns_;
    std::map<std::string, std::unique_ptr<Lobby>> lobbies_;  // by app id + '\n' + version
    std::set<Room*> roomsInGrace_;
    std::set<Room*> refereed_;  // rooms with a match still going
    MatchJournal noJournal_;
    SecureShellSource secureShells_;
    MatchJournal* journal_ = &noJournal_;
    ShellSource* shells_ = &secureShells_;
    RouteObserver* routes_ = nullptr;
    std::uint64_t nextRouteGeneration_ = 1;
    MatchWallet* wallet_ = nullptr;
    Cluster* cluster_ = nullptr;
    std::set<Lobby*> lobbiesChanged_;  // changes held back for the next update
    struct Load {
        std::size_t connections = 0, seats = 0;
    };
    std::unordered_map<std::string, Load> load_;  // by player, over every app and version
    BlockSets blocks_;
    RealtimeStats stats_;
};

}  // namespace zelvo::server
