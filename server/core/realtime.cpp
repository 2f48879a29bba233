// Lobbies, rooms and the event relay.
#include "server/core/realtime.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "config/room_keys.h"
#include "server/core/cluster.hpp"

namespace zelvo::server {

struct RealtimeHub::Room {
    Lobby* lobby = nullptr;
    std::uint64_t seq = 0;
    Millis created = 0;
    std::string name;
    int maxPlayers = 0;
    bool isOpen = true, isVisible = true;
    Properties props;
    std::vector<std::string> lobbyKeys;
    int masterActor = 0;
    int nextActor = 1;
    struct Member {
        RoomPlayer player;
        Conn* conn = nullptr;  // null while in grace
        Millis graceUntil = 0;
        // What the room told the others while this seat was in grace, in order: given to the
        // seat right after it is taken back, so its device's match catches up.
        std::vector<RealtimeMessage> missed;
        // The highest number of the seat's own events received, by whichever thread took it;
        // closed while the seat is away.
        std::shared_ptr<EventTally> numbers = std::make_shared<EventTally>();
    };
    std::vector<Member> members;
    // In the lobby's random-join index: open, visible and not full, under these property keys.
    bool joinable = false;
    std::vector<std::string> indexedProps;
    std::shared_ptr<RoomReferee> referee;  // its match, once the master started the board with a roster
    bool boardStarted = false;           // the master raised the start of the board (171, 173, 174)
    bool routedHubOnly = false;          // as the last route said
    bool routedReferee = false;          // the last route handed the match to the transport
    std::int64_t moneyId = 0, fee = 0;   // the match's money while its prizes are not yet paid
};

struct RealtimeHub::Lobby {
    using BySeq = std::map<std::uint64_t, Room*>;  // creation order: random join takes the first
    std::string key;
    std::map<std::string, std::unique_ptr<Room>> byName;
    BySeq bySeq;
    std::set<Conn*> members;  // connections in the lobby
    std::unordered_map<std::string, Conn*> byPlayer;
    // Random join looks only at joinable rooms, through the narrowest of these lists that its
    // filter names, so a join costs the rooms that could match, not every room of the lobby.
    BySeq joinable;
    std::unordered_map<int, BySeq> joinableByMax;
    std::unordered_map<std::string, BySeq> joinableByProp;  // by propIndexKey
    // The room list as the members were last told it, and what changed since.
    std::unordered_set<std::string> shown;
    std::set<std::string> changed;
    Millis nextUpdate = 0;  // the members get no update before this
};

struct RealtimeHub::Conn {
    ConnId id = 0;
    RealtimePeer* peer = nullptr;
    std::string playerId;
    Lobby* lobby = nullptr;
    bool inLobby = false;
    Room* room = nullptr;
    bool sentHere = false;  // another node sent the client here to make its room
};

namespace {
template <class T>
void send(RealtimePeer* p, T&& m) {
    p->deliver(RealtimeMessage(std::forward<T>(m)));
}

// One property as the random-join index files it: equal values (5 read as unsigned or as signed
// alike) give equal keys, and keys hold no NUL.
std::string propIndexKey(const std::string& key, const nlohmann::json& value) {
    std::string k = key;
    k.push_back('\0');
    k += value.dump();
    return k;
}

void applyProps(Properties& into, const Properties& changes) {
    for (const auto& [k, v] : changes) {
        if (v.is_null())
            into.erase(k);
        else
            into[k] = v;
    }
}
// Keeps `msg` for a seat in its reconnect grace. More than a seat could catch up with ends the
// seat at once rather than let it come back out of step.
template <class Member>
void keepForRejoin(Member& m, std::size_t limit, Millis now, const RealtimeMessage& msg) {
    if (m.missed.size() < limit) {
        m.missed.push_back(msg);
        return;
    }
    m.missed.clear();
    m.graceUntil = now;
}

}  // namespace

RealtimeHub::RealtimeHub(const Clock& clock, RealtimeConfig config)
    : clock_(clock), config_(std::move(config)) {}

RealtimeHub::~RealtimeHub() = default;

bool RealtimeHub::isSeated(const std::string& playerId, const std::string& appId,
                           const std::string& gameVersion, const std::string& room) const {
    auto l = lobbies_.find(appId + '\n' + gameVersion);
    if (l == lobbies_.end()) return false;
    auto r = l->second->byName.find(room);
    if (r == l->second->byName.end()) return false;
    const auto& members = r->second->members;
    return std::any_of(members.begin(), members.end(),
                       [&](const Room::Member& m) { return m.player.playerId == playerId; });
}

RealtimeHub::Conn* RealtimeHub::find(ConnId conn) {
    auto it = conns_.find(conn);
    return it == conns_.end() ? nullptr : it->second.get();
}

void RealtimeHub::fail(Conn& c, const char* op, ErrorCode code, std::string message) {
    send(c.peer, rt::OpFailed{op, Error{code, std::move(message)}});
}

ConnId RealtimeHub::connect(RealtimePeer& peer, const std::string& playerId, const std::string& appId,
                            const std::string& gameVersion, bool sentHere) {
    std::string key = appId + '\n' + gameVersion;
    if (auto l = lobbies_.find(key); l != lobbies_.end())
        if (auto it = l->second->byPlayer.find(playerId); it != l->second->byPlayer.end()) {
            Conn* old = it->second;
            RealtimePeer* oldPeer = old->peer;
            disconnect(old->id, true);  // may free the lobby
            oldPeer->kick(Error{ErrorCode::Conflict, "the same player connected again"});
        }
    // Replacing the connection of the same version above never counts against the account.
    if (auto l = load_.find(playerId);
        l != load_.end() && l->second.connections >= config_.maxConnectionsPerPlayer) {
        peer.kick(Error{ErrorCode::LimitExceeded, "at most " +
                                                      std::to_string(config_.maxConnectionsPerPlayer) +
                                                      " real-time connections per account"});
        return nextConn_++;  // an id the hub does not know: disconnect() of it does nothing
    }
    ++load_[playerId].connections;
    auto& lobby = lobbies_[key];
    if (!lobby) {
        lobby = std::make_unique<Lobby>();
        lobby->key = key;
    }
    auto c = std::make_unique<Conn>();
    c->id = nextConn_++;
    c->peer = &peer;
    c->playerId = playerId;
    c->lobby = lobby.get();
    c->sentHere = sentHere;
    lobby->byPlayer[playerId] = c.get();
    ConnId id = c->id;
    conns_.emplace(id, std::move(c));
    stats_.connections = conns_.size();
    return id;
}

void RealtimeHub::disconnect(ConnId id, bool dropped) {
    Conn* c = find(id);
    if (!c) return;
    Lobby& lobby = *c->lobby;
    lobby.members.erase(c);
    if (Room* room = c->room) {
        auto it =
            std::find_if(room->members.begin(), room->members.end(), [c](auto& m) { return m.conn == c; });
        if (it != room->members.end()) {
            // From here on the connection's own thread takes no more of its numbers: what the seat
            // is told when it comes back is final.
            it->numbers->close();
            if (dropped && config_.reconnectGrace > 0) {
                it->conn = nullptr;
                it->player.connected = false;
                it->graceUntil = clock_.now() + config_.reconnectGrace;
                roomsInGrace_.insert(room);
                if (routes_) routes_->unrouted(id);
                route(*room);
            } else {
                removeMember(*room, static_cast<std::size_t>(it - room->members.begin()), false);
            }
        }
    }
    if (auto it = lobby.byPlayer.find(c->playerId); it != lobby.byPlayer.end() && it->second == c)
        lobby.byPlayer.erase(it);
    changeLoad(c->playerId, -1, 0);
    conns_.erase(id);
    stats_.connections = conns_.size();
    dropIfUnused(lobby);
}

void RealtimeHub::changeLoad(const std::string& playerId, int connections, int seats) {
    auto& l = load_[playerId];
    l.connections = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(l.connections) + connections);
    l.seats = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(l.seats) + seats);
    if (l.connections == 0) blocks_.forget(playerId);
    if (l.connections == 0 && l.seats == 0) load_.erase(playerId);
}

// Kept even before the player's connection is here: a change read after the connection's own read
// may reach the hub first, and must not be undone by it.
void RealtimeHub::setBlocks(const std::string& playerId, std::set<std::string> blocked,
                            std::uint64_t version) {
    blocks_.set(playerId, std::move(blocked), version);
}

bool RealtimeHub::seatLimitReached(Conn& c, const char* op) {
    auto l = load_.find(c.playerId);
    if (l == load_.end() || l->second.seats < config_.maxRoomsPerPlayer) return false;
    fail(c, op, ErrorCode::LimitExceeded,
         "an account sits in at most " + std::to_string(config_.maxRoomsPerPlayer) + " rooms");
    return true;
}

void RealtimeHub::dropIfUnused(Lobby& lobby) {
    if (!lobby.byPlayer.empty() || !lobby.byName.empty() || !lobby.members.empty()) return;
    lobbiesChanged_.erase(&lobby);
    std::string key = lobby.key;
    lobbies_.erase(key);  // frees `lobby`
}

LobbyRoom RealtimeHub::listing(const Room& room) const {
    LobbyRoom l;
    l.name = room.name;
    l.playerCount = static_cast<int>(room.members.size());
    l.maxPlayers = room.maxPlayers;
    l.isOpen = room.isOpen;
    for (const auto& k : room.lobbyKeys)
        if (auto it = room.props.find(k); it != room.props.end()) l.props.emplace(k, it->second);
    return l;
}

LobbyRoom RealtimeHub::listing(const RemoteRoom& room) {
    LobbyRoom l;
    l.name = room.name;
    l.playerCount = room.playerCount;
    l.maxPlayers = room.maxPlayers;
    l.isOpen = room.isOpen;
    for (const auto& k : room.lobbyKeys)
        if (auto it = room.props.find(k); it != room.props.end()) l.props.emplace(k, it->second);
    return l;
}

void RealtimeHub::fillListing(const Room& room, RemoteRoom& out) const {
    out.name = room.name;
    out.playerCount = static_cast<int>(room.members.size());
    out.maxPlayers = room.maxPlayers;
    out.isOpen = room.isOpen;
    out.isVisible = room.isVisible;
    out.props = room.props;
    out.lobbyKeys = room.lobbyKeys;
    out.created = room.created;
}

void RealtimeHub::forEachListing(
    const std::function<void(const std::string& lobbyKey, const RemoteRoom&)>& fn) const {
    RemoteRoom r;
    for (const auto& [key, lobby] : lobbies_)
        for (const auto& [seq, room] : lobby->bySeq) {
            fillListing(*room, r);
            fn(key, r);
        }
}

bool RealtimeHub::findListing(const std::string& lobbyKey, const std::string& name, RemoteRoom& out) const {
    auto l = lobbies_.find(lobbyKey);
    if (l == lobbies_.end()) return false;
    auto r = l->second->byName.find(name);
    if (r == l->second->byName.end()) return false;
    fillListing(*r->second, out);
    return true;
}

void RealtimeHub::remoteRoomChanged(const std::string& lobbyKey, const std::string& name) {
    auto l = lobbies_.find(lobbyKey);
    if (l == lobbies_.end() || l->second->byName.count(name)) return;  // a room here names itself
    noteChanged(*l->second, name);
}

void RealtimeHub::redirect(Conn& c, const char* op, const std::string& node) {
    send(c.peer, rt::Redirect{op, node});
}

RoomState RealtimeHub::state(const Room& room) const {
    RoomState s;
    s.name = room.name;
    s.maxPlayers = room.maxPlayers;
    s.isOpen = room.isOpen;
    s.isVisible = room.isVisible;
    s.props = room.props;
    s.lobbyKeys = room.lobbyKeys;
    s.masterActor = room.masterActor;
    for (const auto& m : room.members) s.players.push_back(m.player);
    return s;
}

Millis RealtimeHub::lobbyUpdateInterval() const {
    if (config_.lobbyUpdatesPerSecond == 0) return 0;
    return 1000 / static_cast<Millis>(std::min<std::size_t>(1000, config_.lobbyUpdatesPerSecond));
}

// A change waits for the lobby's next update unless the last one is long enough ago: a quiet
// lobby hears of a change at once, a busy one a few times a second however fast rooms change.
void RealtimeHub::publishRoom(Lobby& lobby, const std::string& name) {
    if (cluster_) cluster_->localRoomsChanged(lobby.key, name);
    noteChanged(lobby, name);
}

void RealtimeHub::noteChanged(Lobby& lobby, const std::string& name) {
    lobby.changed.insert(name);
    if (clock_.now() >= lobby.nextUpdate)
        sendLobbyUpdate(lobby);
    else
        lobbiesChanged_.insert(&lobby);
}

void RealtimeHub::sendLobbyUpdate(Lobby& lobby) {
    lobbiesChanged_.erase(&lobby);
    rt::RoomList update;
    for (const auto& name : lobby.changed) {
        auto it = lobby.byName.find(name);
        const Room* room = it == lobby.byName.end() ? nullptr : it->second.get();
        const RemoteRoom* remote = room || !cluster_ ? nullptr : cluster_->findRemote(lobby.key, name);
        if (room && room->isVisible) {
            lobby.shown.insert(name);
            update.rooms.push_back(listing(*room));
        } else if (!room && remote && remote->isVisible) {
            lobby.shown.insert(name);
            update.rooms.push_back(listing(*remote));
        } else if (lobby.shown.erase(name)) {  // a room the members never saw stays unnamed
            LobbyRoom gone = room ? listing(*room) : LobbyRoom{};
            gone.name = name;
            gone.removed = true;
            update.rooms.push_back(std::move(gone));
        }
    }
    lobby.changed.clear();
    if (update.rooms.empty()) return;
    lobby.nextUpdate = clock_.now() + lobbyUpdateInterval();
    if (lobby.members.empty()) return;
    RealtimeMessage msg(std::move(update));
    for (Conn* m : lobby.members) m->peer->deliver(msg);
}

// Files the room under what random join asks for, or takes it out when it cannot be joined.
void RealtimeHub::reindex(Room& room) {
    Lobby& lobby = *room.lobby;
    auto drop = [&room](auto& lists, const auto& key) {
        auto it = lists.find(key);
        if (it == lists.end()) return;
        it->second.erase(room.seq);
        if (it->second.empty()) lists.erase(it);
    };
    if (room.joinable) {
        lobby.joinable.erase(room.seq);
        drop(lobby.joinableByMax, room.maxPlayers);
        for (const auto& k : room.indexedProps) drop(lobby.joinableByProp, k);
        room.indexedProps.clear();
    }
    room.joinable = room.isOpen && room.isVisible && static_cast<int>(room.members.size()) < room.maxPlayers;
    if (!room.joinable) return;
    lobby.joinable.emplace(room.seq, &room);
    lobby.joinableByMax[room.maxPlayers].emplace(room.seq, &room);
    for (const auto& [k, v] : room.props) {
        room.indexedProps.push_back(propIndexKey(k, v));
        lobby.joinableByProp[room.indexedProps.back()].emplace(room.seq, &room);
    }
}

void RealtimeHub::joinLobby(ConnId id) {
    Conn* c = find(id);
    if (!c) return;
    if (c->room)
        return fail(*c, "joinLobby", ErrorCode::InvalidInput, "leave the room before joining the lobby");
    c->inLobby = true;
    c->lobby->members.insert(c);
    send(c->peer, rt::JoinedLobby{});
    rt::RoomList list;
    list.full = true;
    for (const auto& [seq, room] : c->lobby->bySeq)
        if (room->isVisible) {
            list.rooms.push_back(listing(*room));
            // Seen now, so a later hiding is told even before the next update names the room.
            c->lobby->shown.insert(room->name);
        }
    if (cluster_)
        for (const RemoteRoom* room : cluster_->remoteRooms(c->lobby->key))
            if (room->isVisible && !c->lobby->byName.count(room->name)) {
                list.rooms.push_back(listing(*room));
                c->lobby->shown.insert(room->name);
            }
    send(c->peer, std::move(list));
}

void RealtimeHub::leaveLobby(ConnId id) {
    Conn* c = find(id);
    if (!c) return;
    if (!c->inLobby) return fail(*c, "leaveLobby", ErrorCode::InvalidInput, "not in the lobby");
    c->inLobby = false;
    c->lobby->members.erase(c);
    send(c->peer, rt::LeftLobby{});
}

std::optional<Error> RealtimeHub::checkProps(const Properties& props, bool allowNull) const {
    if (props.size() > config_.maxProperties)
        return Error{ErrorCode::LimitExceeded,
                     "at most " + std::to_string(config_.maxProperties) + " properties"};
    for (const auto& [k, v] : props) {
        if (k.empty() || !isCleanText(k, config_.maxPropertyKeyLength))
            return Error{
                ErrorCode::InvalidInput,
                "property keys are 1 to " + std::to_string(config_.maxPropertyKeyLength) + " characters"};
        if (v.is_string()) {
            if (!isCleanText(v.get_ref<const std::string&>(), config_.maxPropertyValueLength, true))
                return Error{ErrorCode::InvalidInput, "property \"" + k + "\" is longer than " +
                                                          std::to_string(config_.maxPropertyValueLength) +
                                                          " bytes or not text"};
        } else if (!(v.is_number_integer() || v.is_boolean() || (allowNull && v.is_null()))) {
            return Error{ErrorCode::InvalidInput,
                         "property \"" + k + "\" must be a text, an integer or a boolean"};
        } else if (v.is_number_unsigned() &&
                   v.get<std::uint64_t>() >
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            // Clients read integers as signed 64-bit.
            return Error{ErrorCode::InvalidInput, "property \"" + k + "\" is out of the signed 64-bit range"};
        }
    }
    return std::nullopt;
}

void RealtimeHub::createRoom(ConnId id, const CreateRoomOptions& o) {
    Conn* c = find(id);
    if (!c) return;
    const char* op = "createRoom";
    if (c->room) return fail(*c, op, ErrorCode::InvalidInput, "already in a room");
    if (!o.name.empty() && !isCleanName(o.name, config_.maxRoomNameLength))
        return fail(*c, op, ErrorCode::InvalidInput,
                    "room names are at most " + std::to_string(config_.maxRoomNameLength) +
                        " characters of text, without bidirectional controls or zero-width characters");
    if (o.maxPlayers < 0 || o.maxPlayers > static_cast<int>(config_.maxPlayersPerRoom))
        return fail(*c, op, ErrorCode::InvalidInput,
                    "maxPlayers is 0 to " + std::to_string(config_.maxPlayersPerRoom));
    if (auto e = checkProps(o.props, false)) return fail(*c, op, e->code, e->message);
    if (o.lobbyKeys.size() > config_.maxProperties)
        return fail(*c, op, ErrorCode::LimitExceeded, "too many lobby keys");
    for (const auto& k : o.lobbyKeys)
        if (k.empty() || !isCleanText(k, config_.maxPropertyKeyLength))
            return fail(*c, op, ErrorCode::InvalidInput, "lobby keys are property keys");
    if (seatLimitReached(*c, op)) return;
    Lobby& lobby = *c->lobby;
    if (lobby.byName.size() >= config_.maxRoomsPerLobby)
        return fail(*c, op, ErrorCode::LimitExceeded, "too many rooms");
    std::string name = o.name;
    auto taken = [&](const std::string& n) {
        return lobby.byName.count(n) || (cluster_ && cluster_->findRemote(lobby.key, n));
    };
    if (name.empty()) {
        do name = randomId(8);
        while (taken(name));
    } else if (taken(name)) {
        return fail(*c, op, ErrorCode::AlreadyExists, "a room of that name exists");
    }
    // In a cluster a new room goes to a clearly less-loaded node, and never stays on a draining
    // one; a client another node sent here has its room made here.
    if (cluster_ && (!c->sentHere || cluster_->draining())) {
        if (auto node = cluster_->placeNewRoom()) return redirect(*c, op, *node);
        if (cluster_->draining()) return fail(*c, op, ErrorCode::Unavailable, "this server is going away");
    }
    auto room = std::make_unique<Room>();
    room->lobby = &lobby;
    room->seq = nextRoomSeq_++;
    room->created = clock_.now();
    room->name = name;
    room->maxPlayers = o.maxPlayers == 0 ? static_cast<int>(config_.maxPlayersPerRoom) : o.maxPlayers;
    room->isOpen = o.isOpen;
    room->isVisible = o.isVisible;
    room->props = o.props;
    room->lobbyKeys = o.lobbyKeys;
    Room& r = *room;
    lobby.bySeq.emplace(r.seq, &r);
    lobby.byName.emplace(name, std::move(room));
    ++stats_.roomsCreated;
    ++stats_.rooms;
    enterRoom(*c, r, true);
}

void RealtimeHub::enterRoom(Conn& c, Room& room, bool created) {
    if (c.inLobby) {
        c.inLobby = false;
        c.lobby->members.erase(&c);
    }
    c.room = &room;
    Room::Member m;
    m.player.actor = room.nextActor++;
    m.player.playerId = c.playerId;
    m.conn = &c;
    if (room.masterActor == 0) room.masterActor = m.player.actor;
    room.members.push_back(m);
    changeLoad(c.playerId, 0, 1);
    reindex(room);
    rt::JoinedRoom joined{state(room), m.player.actor, created, false};
    send(c.peer, std::move(joined));
    RealtimeMessage notice(rt::PlayerJoined{m.player});
    for (auto& other : room.members)
        if (other.conn && other.conn != &c) other.conn->peer->deliver(notice);
    route(room);
    publishRoom(*room.lobby, room.name);
}

void RealtimeHub::joinRoom(ConnId id, const std::string& name) {
    Conn* c = find(id);
    if (!c) return;
    const char* op = "joinRoom";
    if (c->room) return fail(*c, op, ErrorCode::InvalidInput, "already in a room");
    if (name.empty() || name.size() > config_.maxRoomNameLength)
        return fail(*c, op, ErrorCode::InvalidInput, "room name missing or too long");
    auto it = c->lobby->byName.find(name);
    if (it == c->lobby->byName.end()) {
        // Sent on whatever the listing says of it: a seat kept in grace there counts as taken.
        if (cluster_)
            if (const RemoteRoom* remote = cluster_->findRemote(c->lobby->key, name))
                return redirect(*c, op, remote->node);
        return fail(*c, op, ErrorCode::NotFound, "no room of that name");
    }
    Room& room = *it->second;
    for (auto& m : room.members) {
        if (m.player.playerId != c->playerId) continue;
        if (m.conn) return fail(*c, op, ErrorCode::InvalidInput, "already in that room");
        // The same player within the grace time: the seat is theirs again, unseen by the others.
        m.conn = c;
        m.player.connected = true;
        if (c->inLobby) {
            c->inLobby = false;
            c->lobby->members.erase(c);
        }
        c->room = &room;
        if (std::none_of(room.members.begin(), room.members.end(), [](auto& x) { return !x.conn; }))
            roomsInGrace_.erase(&room);
        const std::int64_t lastEvent = m.numbers->last();
        m.numbers = std::make_shared<EventTally>(lastEvent);
        send(c->peer, rt::JoinedRoom{state(room), m.player.actor, false, true, lastEvent});
        for (const auto& missed : m.missed) c->peer->deliver(missed);
        m.missed.clear();
        route(room);
        return;
    }
    if (!room.isOpen) return fail(*c, op, ErrorCode::RoomClosed, "the room is closed");
    if (static_cast<int>(room.members.size()) >= room.maxPlayers)
        return fail(*c, op, ErrorCode::RoomFull, "the room is full");
    if (seatLimitReached(*c, op)) return;
    enterRoom(*c, room, false);
}

void RealtimeHub::joinRandomRoom(ConnId id, const Properties& expected, int maxPlayers) {
    Conn* c = find(id);
    if (!c) return;
    const char* op = "joinRandomRoom";
    if (c->room) return fail(*c, op, ErrorCode::InvalidInput, "already in a room");
    if (auto e = checkProps(expected, false)) return fail(*c, op, e->code, e->message);
    if (seatLimitReached(*c, op)) return;
    // Every room that matches is in each list the filter names, in creation order; the shortest
    // list, checked room by room as before, gives the same first match as all rooms would.
    Lobby& lobby = *c->lobby;
    const Lobby::BySeq* candidates = &lobby.joinable;
    auto narrow = [&candidates](const auto& lists, const auto& key) {
        auto it = lists.find(key);
        if (it == lists.end()) return false;
        if (it->second.size() < candidates->size()) candidates = &it->second;
        return true;
    };
    bool any = maxPlayers == 0 || narrow(lobby.joinableByMax, maxPlayers);
    for (auto e = expected.begin(); any && e != expected.end(); ++e)
        any = narrow(lobby.joinableByProp, propIndexKey(e->first, e->second));
    static const Lobby::BySeq none;
    if (!any) candidates = &none;
    for (auto& [seq, room] : *candidates) {
        if (!room->isOpen || !room->isVisible || static_cast<int>(room->members.size()) >= room->maxPlayers)
            continue;
        if (maxPlayers != 0 && room->maxPlayers != maxPlayers) continue;
        const Properties& props = room->props;
        bool match = std::all_of(expected.begin(), expected.end(), [&props](const auto& kv) {
            auto p = props.find(kv.first);
            return p != props.end() && p->second == kv.second;
        });
        if (match) return enterRoom(*c, *room, false);
    }
    // Nothing here fits: the oldest fitting room of another node.
    if (cluster_)
        for (const RemoteRoom* room : cluster_->remoteRooms(lobby.key)) {
            if (!room->isOpen || !room->isVisible || room->playerCount >= room->maxPlayers) continue;
            if (maxPlayers != 0 && room->maxPlayers != maxPlayers) continue;
            if (lobby.byName.count(room->name)) continue;
            const Properties& props = room->props;
            if (std::all_of(expected.begin(), expected.end(), [&props](const auto& kv) {
                    auto p = props.find(kv.first);
                    return p != props.end() && p->second == kv.second;
                }))
                return redirect(*c, op, room->node);
        }
    fail(*c, op, ErrorCode::NoMatchFound, "no open room matches");
}

void RealtimeHub::leaveRoom(ConnId id) {
    Conn* c = find(id);
    if (!c) return;
    if (!c->room) return fail(*c, "leaveRoom", ErrorCode::NotInRoom, "not in a room");
    Room& room = *c->room;
    auto it = std::find_if(room.members.begin(), room.members.end(), [c](auto& m) { return m.conn == c; });
    removeMember(room, static_cast<std::size_t>(it - room.members.begin()), true);
}

// The one place a seat ends: the member list, the connection's room, the master seat, the lobby
// listing and, for the last member, the room itself.
void RealtimeHub::removeMember(Room& room, std::size_t index, bool notifySelf) {
    if (room.referee) {
        bool over = false;
        {
            std::lock_guard lock(room.referee->mu);
            holdRoutes(*room.referee);  // routed again below, or the room goes
            room.referee->match->onLeft(room.members[index].player.playerId, *journal_, clock_.now());
            over = room.referee->match->over();
        }
        if (over) matchOver(room);
    }
    Room::Member gone = std::move(room.members[index]);
    room.members.erase(room.members.begin() + static_cast<std::ptrdiff_t>(index));
    gone.numbers->close();
    changeLoad(gone.player.playerId, 0, -1);
    if (gone.conn) {
        gone.conn->room = nullptr;
        if (routes_) routes_->unrouted(gone.conn->id);
        if (notifySelf) send(gone.conn->peer, rt::LeftRoom{});
    }
    if (room.members.empty()) {
        route(room);  // nobody: the last route is done with
        return destroyRoom(room);
    }
    RealtimeMessage left(rt::PlayerLeft{gone.player.actor, gone.player.playerId});
    for (auto& m : room.members)
        if (m.conn)
            m.conn->peer->deliver(left);
        else
            keepForRejoin(m, config_.maxMissedMessages, clock_.now(), left);
    if (room.masterActor == gone.player.actor) {
        // The lowest actor number among those still seated takes the master seat.
        room.masterActor = room.members.front().player.actor;
        RealtimeMessage master(rt::MasterChanged{room.masterActor});
        for (auto& m : room.members)
            if (m.conn)
                m.conn->peer->deliver(master);
            else
                keepForRejoin(m, config_.maxMissedMessages, clock_.now(), master);
    }
    if (std::none_of(room.members.begin(), room.members.end(), [](auto& x) { return !x.conn; }))
        roomsInGrace_.erase(&room);
    reindex(room);
    route(room);
    publishRoom(*room.lobby, room.name);
}

void RealtimeHub::destroyRoom(Room& room) {
    Lobby& lobby = *room.lobby;
    room.isOpen = false;  // out of the random-join index before it goes
    reindex(room);
    roomsInGrace_.erase(&room);
    refereed_.erase(&room);
    lobby.bySeq.erase(room.seq);
    --stats_.rooms;
    std::string name = room.name;
    lobby.byName.erase(name);  // frees `room`
    publishRoom(lobby, name);
    dropIfUnused(lobby);
}

void RealtimeHub::setRoomProperties(ConnId id, const Properties& changes, std::optional<bool> isOpen,
                                    std::optional<bool> isVisible) {
    Conn* c = find(id);
    if (!c) return;
    const char* op = "setRoomProperties";
    if (!c->room) return fail(*c, op, ErrorCode::NotInRoom, "not in a room");
    if (auto e = checkProps(changes, true)) return fail(*c, op, e->code, e->message);
    Room& room = *c->room;
    // Closing or hiding the room and the bot moves every seat plays from are the master's.
    auto self = std::find_if(room.members.begin(), room.members.end(), [c](auto& m) { return m.conn == c; });
    if (self->player.actor != room.masterActor && (isOpen || isVisible || changes.count("bt")))
        return fail(*c, op, ErrorCode::Forbidden,
                    "only the master seat opens, shows or hides the room and sets \"bt\"");
    Properties next = room.props;
    applyProps(next, changes);
    if (next.size() > config_.maxProperties)
        return fail(*c, op, ErrorCode::LimitExceeded, "too many properties");
    room.props = std::move(next);
    if (isOpen) room.isOpen = *isOpen;
    if (isVisible) room.isVisible = *isVisible;
    reindex(room);
    RealtimeMessage msg(rt::RoomChanged{changes, isOpen, isVisible});
    for (auto& m : room.members)
        if (m.conn) m.conn->peer->deliver(msg);
    if (changes.count(room_keys::Refereed)) route(room);
    publishRoom(*room.lobby, room.name);
}

void RealtimeHub::setPlayerProperties(ConnId id, const Properties& changes) {
    Conn* c = find(id);
    if (!c) return;
    const char* op = "setPlayerProperties";
    if (!c->room) return fail(*c, op, ErrorCode::NotInRoom, "not in a room");
    if (auto e = checkProps(changes, true)) return fail(*c, op, e->code, e->message);
    Room& room = *c->room;
    auto self = std::find_if(room.members.begin(), room.members.end(), [c](auto& m) { return m.conn == c; });
    Properties next = self->player.props;
    applyProps(next, changes);
    if (next.size() > config_.maxProperties)
        return fail(*c, op, ErrorCode::LimitExceeded, "too many properties");
    self->player.props = std::move(next);
    RealtimeMessage msg(rt::PlayerChanged{self->player.actor, changes});
    for (auto& m : room.members)
        if (m.conn) m.conn->peer->deliver(msg);
}

void RealtimeHub::raiseEvent(ConnId id, std::uint8_t code, EventContent content, std::int64_t number) {
    Conn* c = find(id);
    if (!c) return;
    if (!c->room) return fail(*c, "raiseEvent", ErrorCode::NotInRoom, "not in a room");
    if (number > 0)
        for (auto& m : c->room->members)
            if (m.conn == c && m.numbers->take(number) != EventTally::Take::Fresh) return;
    if (auto* s = std::get_if<std::string>(&content); s && s->size() > config_.maxEventTextLength)
        return fail(*c, "raiseEvent", ErrorCode::InvalidInput,
                    "event text is at most " + std::to_string(config_.maxEventTextLength) + " bytes");
    Room& room = *c->room;
    ++stats_.eventsIn;
    if (!maybeStartMatch(*c, room, code)) return;
    RefereeVerdict verdict;
    if (room.referee) {
        bool master = false;
        for (auto& m : room.members)
            if (m.conn == c) master = m.player.actor == room.masterActor;
        bool wasOver = false, over = false;
        {
            std::lock_guard lock(room.referee->mu);
            RefereedMatch& match = *room.referee->match;
            wasOver = match.over();
            verdict = match.onEvent(c->playerId, master, code, content, *shells_, *journal_, clock_.now());
            over = match.over();
            // What the hub lets through here must reach every member before a transport decides more.
            if (verdict.kind != RefereeVerdict::Kind::Refuse) holdRoutes(*room.referee);
        }
        if (over) matchOver(room);
        if (verdict.kind == RefereeVerdict::Kind::Refuse) {
            ++(wasOver ? stats_.eventsRefusedAfterEnd : stats_.eventsRefused);
            return fail(*c, "raiseEvent", verdict.error.code, verdict.error.message);
        }
        if (verdict.kind == RefereeVerdict::Kind::Answer) {
            sendRefereeEvents(room, c, verdict.answer);
            if (room.routedReferee) route(room);
            return;
        }
    } else if (code == kThrowRequest) {
        return fail(*c, "raiseEvent", ErrorCode::Forbidden, "this room's match is not refereed");
    } else if (room.boardStarted &&
               (code == zelvo::code(EnumGame::DiceRoll) || code == zelvo::code(EnumGame::PawnRemove))) {
        // A game's board was started here without a roster the server could referee: a throw or
        // a pawn sent home is still never a device's own to make.
        ++stats_.eventsRefused;
        return fail(*c, "raiseEvent", ErrorCode::Forbidden,
                    "throws and pawns sent home are the server's in a game's room: publish the roster");
    }
    const bool blockable = std::find(config_.blockableEvents.begin(), config_.blockableEvents.end(), code) !=
                           config_.blockableEvents.end();
    rt::Event ev;
    ev.code = code;
    ev.content = std::move(content);
    ev.senderId = c->playerId;
    for (auto& m : room.members)
        if (m.conn == c) ev.sender = m.player.actor;
    RealtimeMessage msg(std::move(ev));
    for (auto& m : room.members) {
        if (m.conn == c) continue;
        if (blockable && blocks_.blocks(m.player.playerId, c->playerId)) continue;
        if (!m.conn) {
            keepForRejoin(m, config_.maxMissedMessages, clock_.now(), msg);
            continue;
        }
        m.conn->peer->deliver(msg);
        ++stats_.deliveries;
    }
    if (!verdict.answer.empty()) sendRefereeEvents(room, c, verdict.answer);
    if (room.routedReferee) route(room);
}

bool RealtimeHub::maybeStartMatch(Conn& c, Room& room, std::uint8_t code) {
    if (code != zelvo::code(EnumNetwork::StartGame) && code != zelvo::code(EnumNetwork::BeginPrivateGame) &&
        code != zelvo::code(EnumNetwork::StartWithBots))
        return true;
    if (room.referee) {
        std::lock_guard lock(room.referee->mu);
        if (!room.referee->match->over()) return true;
    }
    bool master = false;
    for (auto& m : room.members)
        if (m.conn == &c) master = m.player.actor == room.masterActor;
    if (!master) return true;
    // Once a game's board is started here, the server referees it whatever the room's
    // properties say ("rf" only tells the devices); without a usable roster nobody may throw.
    room.boardStarted = true;
    if (!room.routedHubOnly) route(room);
    auto roster = room.props.find(room_keys::Roster);
    if (roster == room.props.end() || !roster->second.is_string()) return true;
    std::vector<std::string> ids;
    const std::string text = roster->second.get<std::string>();
    for (std::size_t start = 0;;) {
        const std::size_t semi = text.find(';', start);
        ids.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    long long first = 0;
    if (auto fp = room.props.find(room_keys::FirstPlayer);
        fp != room.props.end() && fp->second.is_number_integer())
        first = fp->second.get<long long>();
    MyGameMode mode = MyGameMode::Classic;
    if (auto md = room.props.find(room_keys::Mode);
        md != room.props.end() && md->second.is_number_integer()) {
        const auto m = md->second.get<long long>();
        if (m == static_cast<long long>(MyGameMode::Master)) mode = MyGameMode::Master;
        if (m == static_cast<long long>(MyGameMode::Quick)) mode = MyGameMode::Quick;
    } else if (auto mk = room.props.find(room_keys::MatchKey);
               mk != room.props.end() && mk->second.is_string()) {
        const std::string key = mk->second.get<std::string>();
        if (key.rfind("Master", 0) == 0) mode = MyGameMode::Master;
        if (key.rfind("Quick", 0) == 0) mode = MyGameMode::Quick;
    }
    RefereeSettings settings{config_.turnTime, config_.turnGrace};
    auto match = RefereedMatch::start(room.name, ids, first, mode, clock_.now(), settings);
    if (!match) return true;
    if (room.referee) {
        // The match before, over: a transport that still holds it decides nothing more there.
        std::lock_guard lock(room.referee->mu);
        holdRoutes(*room.referee);
    }
    room.referee = std::make_shared<RoomReferee>();
    room.referee->match = std::move(match);
    room.referee->shells = shells_;
    room.referee->journal = journal_;
    room.referee->room = room.name;
    if (wallet_ && !chargeFees(c, room)) return false;
    ++stats_.matchesRefereed;
    refereed_.insert(&room);
    // Not shared with any thread yet: the route below hands it on.
    std::vector<std::string> seats;
    for (const auto& s : room.referee->match->seats()) seats.push_back(s.id);
    journal_->started(room.name, seats, room.referee->match->currentSeat());
    route(room);
    return true;
}

bool RealtimeHub::chargeFees(Conn& c, Room& room) {
    room.moneyId = room.fee = 0;
    const auto fee = entryFeeOf(room.props, config_.entryFees);
    if (!fee) {
        room.referee.reset();
        fail(c, "raiseEvent", ErrorCode::Forbidden, "this room's entry fee is not one the server plays for");
        return false;
    }
    std::vector<std::string> payers;
    for (const auto& s : room.referee->match->seats())
        if (!s.bot) payers.push_back(s.id);
    const MatchWallet::Charge charge = wallet_->charge(room.name, payers, *fee);
    if (charge.ok) {
        room.moneyId = charge.moneyId;
        room.fee = *fee;
        return true;
    }
    room.referee.reset();
    if (charge.shortOf.empty()) {
        fail(c, "raiseEvent", ErrorCode::Unavailable, "the entry fees could not be taken; start again");
        return false;
    }
    std::string names;
    for (const auto& id : charge.shortOf) names += (names.empty() ? "" : ", ") + id;
    fail(c, "raiseEvent", ErrorCode::Forbidden, "not every seat has the entry fee: " + names);
    // Those who cannot pay are not seated: they leave the room, told why, and the others see them
    // go as any leave before the start. Removing the last member frees the room, so look again.
    const std::string lobbyKey = room.lobby->key, name = room.name;
    for (const auto& id : charge.shortOf) {
        auto lit = lobbies_.find(lobbyKey);
        if (lit == lobbies_.end()) break;
        auto rit = lit->second->byName.find(name);
        if (rit == lit->second->byName.end()) break;
        Room& r = *rit->second;
        auto it = std::find_if(r.members.begin(), r.members.end(), [&](auto& m) { return m.player.playerId == id; });
        if (it == r.members.end()) continue;
        if (it->conn) fail(*it->conn, "raiseEvent", ErrorCode::NotEnoughCoins, "You do not have enough coins");
        removeMember(r, static_cast<std::size_t>(it - r.members.begin()), true);
    }
    return false;
}

void RealtimeHub::matchOver(Room& room) {
    refereed_.erase(&room);
    if (!wallet_ || !room.moneyId || !room.referee) return;
    std::vector<std::string> left, places;
    int seats = 0;
    {
        std::lock_guard lock(room.referee->mu);
        const RefereedMatch& match = *room.referee->match;
        for (const auto& s : match.seats())
            if (s.state == RefereedMatch::Seat::State::Left) left.push_back(s.id);
        places = match.places();
        seats = static_cast<int>(match.seats().size());
    }
    const auto prizes = prizesOf(places, seats, room.fee, left);
    wallet_->settle(std::exchange(room.moneyId, 0), prizes);
}

void RealtimeHub::sendRefereeEvents(Room& room, const Conn* requester,
                                    const std::vector<RefereeEvent>& events) {
    for (const auto& e : events) {
        rt::Event ev;
        ev.code = e.code;
        std::visit([&ev](const auto& v) { ev.content = v; }, e.content);
        if (e.fromSeat && requester) {
            ev.senderId = requester->playerId;
            for (auto& m : room.members)
                if (m.conn == requester) ev.sender = m.player.actor;
        }
        RealtimeMessage msg(std::move(ev));
        for (auto& m : room.members) {
            if (!m.conn) {
                keepForRejoin(m, config_.maxMissedMessages, clock_.now(), msg);
                continue;
            }
            m.conn->peer->deliver(msg);
            ++stats_.deliveries;
        }
    }
}

bool RealtimeHub::relaysDirectly(const RealtimeConfig& config, std::uint8_t code) {
    if (code == kThrowRequest || code == zelvo::code(EnumNetwork::StartGame) ||
        code == zelvo::code(EnumNetwork::BeginPrivateGame) || code == zelvo::code(EnumNetwork::StartWithBots))
        return false;
    return std::find(config.blockableEvents.begin(), config.blockableEvents.end(), code) ==
           config.blockableEvents.end();
}

// A room whose match is going hands the match on with its route, so the transport referees its
// events where they arrive, as a plain room's are relayed there. A room flagged to be refereed once
// its master starts, or whose board was started without a match, keeps every event on the hub.
void RealtimeHub::route(Room& room) {
    auto flag = room.props.find(room_keys::Refereed);
    // A seat in its reconnect grace is owed what the room says meanwhile, and only the hub keeps
    // that, so while any seat is away the room's events pass through the hub.
    const bool seatAway = std::any_of(room.members.begin(), room.members.end(), [](auto& m) { return !m.conn; });
    const bool shareReferee = room.referee && !seatAway && routes_;
    room.routedHubOnly = !shareReferee && (room.referee || room.boardStarted || seatAway ||
                                           (flag != room.props.end() && flag->second.is_boolean() &&
                                            flag->second.get<bool>()));
    const std::uint64_t generation = nextRouteGeneration_++;
    if (room.referee) {
        // Routes made before this one no longer decide: their seats or what they were told may be
        // behind. A route that does not carry the referee never decides.
        std::lock_guard lock(room.referee->mu);
        room.referee->minGeneration = generation;
        if (room.referee->held) room.referee->held->release();  // before what this turn tells the members
    }
    if (!routes_) return;
    RoomRoute r;
    r.room = room.seq;
    r.generation = generation;
    r.hubOnly = room.routedHubOnly;
    room.routedReferee = shareReferee;
    if (shareReferee) r.referee = room.referee;
    r.masterActor = room.masterActor;
    for (const auto& m : room.members)
        if (m.conn) r.seats.push_back({m.conn->id, m.player.actor, m.player.playerId, m.numbers});
    routes_->roomRouted(r);
}

bool RealtimeHub::refereesDirectly(const RealtimeConfig& config, std::uint8_t code) {
    if (code == zelvo::code(EnumNetwork::StartGame) || code == zelvo::code(EnumNetwork::BeginPrivateGame) ||
        code == zelvo::code(EnumNetwork::StartWithBots))
        return false;
    return std::find(config.blockableEvents.begin(), config.blockableEvents.end(), code) ==
           config.blockableEvents.end();
}

void RealtimeHub::refereedMatchOver(const RoomReferee& referee, const std::function<void()>& sendDecided) {
    Room* room = nullptr;
    for (auto& [key, lobby] : lobbies_)
        if (auto it = lobby->byName.find(referee.room);
            it != lobby->byName.end() && it->second->referee.get() == &referee)
            room = it->second.get();
    if (room) matchOver(*room);  // pays once: a second call finds nothing left to pay
    sendDecided();
    if (room && room->routedReferee) route(*room);
}

void RealtimeHub::expire() {
    Millis now = clock_.now();
    std::vector<Lobby*> due;
    for (Lobby* lobby : lobbiesChanged_)
        if (lobby->nextUpdate <= now) due.push_back(lobby);
    for (Lobby* lobby : due) sendLobbyUpdate(*lobby);
    std::vector<Room*> rooms(roomsInGrace_.begin(), roomsInGrace_.end());
    for (Room* room : rooms) {
        // Removing a member may destroy the room, so look it up again after each removal.
        while (roomsInGrace_.count(room)) {
            auto it = std::find_if(room->members.begin(), room->members.end(),
                                   [now](auto& m) { return !m.conn && m.graceUntil <= now; });
            if (it == room->members.end()) break;
            removeMember(*room, static_cast<std::size_t>(it - room->members.begin()), false);
        }
    }
    std::vector<Room*> matches(refereed_.begin(), refereed_.end());
    for (Room* room : matches) {
        if (!refereed_.count(room)) continue;
        std::vector<RefereeEvent> ran;
        bool over = false;
        {
            std::lock_guard lock(room->referee->mu);
            ran = room->referee->match->expire(*journal_, now);
            over = room->referee->match->over();
            if (!ran.empty()) holdRoutes(*room->referee);
        }
        stats_.turnsTimedOut += ran.size();
        if (over) matchOver(*room);
        if (ran.empty()) continue;
        sendRefereeEvents(*room, nullptr, ran);
        if (room->routedReferee) route(*room);  // after what the timer decided, so every member has it first
    }
}

std::vector<const RefereedMatch*> RealtimeHub::matchesGoing() const {
    std::vector<const RefereedMatch*> out;
    for (const Room* room : refereed_)
        if (room->referee && !room->referee->match->over()) out.push_back(&*room->referee->match);
    return out;
}

std::optional<Millis> RealtimeHub::nextExpiry() const {
    std::optional<Millis> next;
    for (const Lobby* lobby : lobbiesChanged_)
        if (!next || lobby->nextUpdate < *next) next = lobby->nextUpdate;
    for (Room* room : roomsInGrace_)
        for (auto& m : room->members)
            if (!m.conn && (!next || m.graceUntil < *next)) next = m.graceUntil;
    for (Room* room : refereed_) {
        std::lock_guard lock(room->referee->mu);
        if (auto d = room->referee->match->deadline(); d && (!next || *d < *next)) next = *d;
    }
    return next;
}

}  // namespace zelvo::server
