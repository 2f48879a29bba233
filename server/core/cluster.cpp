// The directory of the other nodes, kept from their announcements, and this node's own.
//
// Messages on the bus are JSON objects with a type "t" and the sending node's address "node".
// On `<prefix>.node.<address>` (one subject per node, so its messages arrive in order):
//   announce  the whole state: load, every room listing by lobby, every chat user's presence;
//             it replaces what the receivers had of that node
//   room      one room listing changed ("room") or went ("gone"), with the node's load
//   status    one chat user's presence changed, with the node's load
//   leave     the node stops now
// On `<prefix>.msg`: pm (private message), channel (channel message), blocks (a player's block
// set changed). Every node hears its own messages too and ignores them.
#include "server/core/cluster.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/core/chat.hpp"

namespace zelvo::server {

using json = nlohmann::json;

namespace {

// A node's address as one token of a subject: no dots, colons, spaces or wildcards.
std::string subjectToken(const std::string& address) {
    // For example "a.b:1" becomes "a_b_1". Each byte of a character outside ASCII becomes its own
    // underscore, and an empty address becomes "_" so that the subject doesn't end in a dot.
    std::string out = address;
    for (char& ch : out) {
        const auto u = static_cast<unsigned char>(ch);
        const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           ch == '-' || ch == '_';
        if (!plain) ch = '_';
    }
    return out.empty() ? "_" : out;
}

// What a message from another node failed to be; caught in receive() and counted.
struct Malformed {};

// The reference points into `j`, so the parsed message must outlive its use. receive() keeps the
// document alive for the whole handling.
const std::string& text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw Malformed{};
    return it->get_ref<const std::string&>();
}
// For fields that serve as names or keys; message texts go through text(), because they may be
// empty.
const std::string& nonEmpty(const json& j, const char* key) {
    const std::string& s = text(j, key);
    if (s.empty()) throw Malformed{};
    return s;
}
// Both bounds are inclusive. `max` must not be negative, since it is converted to unsigned for the
// first comparison. A number written with a fraction, such as 3.0, is refused because JSON parsing
// makes it a floating point value.
std::int64_t integer(const json& j, const char* key, std::int64_t min, std::int64_t max) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) throw Malformed{};
    // Read as unsigned first: a huge unsigned value must not pass as a negative one.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
        throw Malformed{};
    const auto v = it->get<std::int64_t>();
    if (v < min || v > max) throw Malformed{};
    return v;
}
bool boolean(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) throw Malformed{};
    return it->get<bool>();
}

// The counterpart of roomFrom(); a field added to one needs the other, and sameRoom() if a change
// in it should be noticed. The node is left out because the message header names it.
json roomJson(const RemoteRoom& r) {
    // Starts as an object so that a room without properties is written as {} and not as null,
    // which roomFrom() would refuse.
    json props = json::object();
    for (const auto& [k, v] : r.props) props[k] = v;
    return json{{"name", r.name},      {"n", r.playerCount},     {"max", r.maxPlayers},
                {"open", r.isOpen},    {"visible", r.isVisible}, {"props", std::move(props)},
                {"keys", r.lobbyKeys}, {"created", r.created}};
}

RemoteRoom roomFrom(const json& j, const std::string& node) {
    if (!j.is_object()) throw Malformed{};
    RemoteRoom r;
    // Taken from the sender of the message, so a listing can't name another node as its home.
    r.node = node;
    r.name = nonEmpty(j, "name");
    // The upper bound keeps the cast to int from overflowing.
    r.playerCount = static_cast<int>(integer(j, "n", 0, 1'000'000));
    r.maxPlayers = static_cast<int>(integer(j, "max", 0, 1'000'000));
    r.isOpen = boolean(j, "open");
    r.isVisible = boolean(j, "visible");
    r.created = integer(j, "created", 0, std::numeric_limits<std::int64_t>::max());
    auto props = j.find("props");
    if (props == j.end() || !props->is_object()) throw Malformed{};
    for (const auto& [k, v] : props->items()) {
        // Room properties are texts, integers or booleans; anything else would reach the clients.
        if (!(v.is_string() || v.is_number_integer() || v.is_boolean())) throw Malformed{};
        r.props.emplace(k, v);
    }
    auto keys = j.find("keys");
    if (keys == j.end() || !keys->is_array()) throw Malformed{};
    for (const auto& k : *keys) {
        if (!k.is_string()) throw Malformed{};
        r.lobbyKeys.push_back(k.get<std::string>());
    }
    return r;
}

// Leaves out the node, as the two listings compared come from the same one.
bool sameRoom(const RemoteRoom& a, const RemoteRoom& b) {
    return std::tie(a.name, a.playerCount, a.maxPlayers, a.isOpen, a.isVisible, a.props, a.lobbyKeys,
                    a.created) == std::tie(b.name, b.playerCount, b.maxPlayers, b.isOpen, b.isVisible,
                                           b.props, b.lobbyKeys, b.created);
}

bool samePresence(const std::optional<Cluster::Presence>& a, const std::optional<Cluster::Presence>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->status == b->status && a->message == b->message);
}

}  // namespace

// Holds what the other nodes have said and what this one says. Incoming messages are parsed
// completely, then change `nodes`, and the hubs are told last. Room pointers handed out and cached
// in `ordered` lead into `nodes`, so whatever drops a listing must drop the cached lists holding
// it before anyone is told.
struct Cluster::Impl {
    using UserKey = std::pair<std::string, std::string>;                     // app id, user id
    using Rooms = std::map<std::string, std::map<std::string, RemoteRoom>>;  // by lobby key, then name
    using Users = std::map<UserKey, Presence>;
    // What the parts of one announcement said so far.
    struct Parts {
        // `next` is the part number expected next; parts are accepted strictly in order.
        std::int64_t seq = 0, next = 0;
        Rooms lobbies;
        Users users;
    };
    struct Node {
        NodeInfo info;
        Rooms lobbies;
        Users users;
        // Present only while an announcement has begun and is incomplete. Until its last part
        // arrives, `lobbies` and `users` keep the earlier state.
        std::optional<Parts> pending;
    };

    Cluster& self;
    RealtimeHub& realtime;
    ChatHub* chat;
    std::string ownSubject, msgSubject, nodePrefix;
    Millis nextAnnounce = 0;
    std::int64_t announceSeq = 0;
    bool busWasUp = true;
    // Once set, announcements, room changes and status changes are no longer sent, as any of them
    // would put this node back in the others' directories.
    bool left = false;
    std::map<UserKey, Presence> localUsers;  // this node's chat users, for its announcements
    // The order by address matters: when two nodes claim the same user or room, presenceOf(),
    // findRemote() and remoteRooms() all settle on the lowest address.
    std::map<std::string, Node> nodes;       // the others, by address
    // remoteRooms() by lobby key, made when asked and dropped when the lobby changes.
    mutable std::map<std::string, std::vector<const RemoteRoom*>> ordered;

    Impl(Cluster& c, RealtimeHub& rt, ChatHub* ch) : self(c), realtime(rt), chat(ch) {
        const std::string& prefix = c.config_.subjectPrefix;
        nodePrefix = prefix + ".node.";
        ownSubject = nodePrefix + subjectToken(c.config_.nodeAddress);
        msgSubject = prefix + ".msg";
    }

    // --- sending ---
    void send(const std::string& subject, const json& j) {
        // The bus is best effort and its failures are the announcements' to repair: nothing from
        // here may throw into a hub's call.
        try {
            // Bytes that aren't valid UTF-8 are replaced instead of making dump() throw; otherwise
            // one bad string would cost the whole message, and for an announcement a whole part.
            self.bus_.publish(subject, j.dump(-1, ' ', false, json::error_handler_t::replace));
        } catch (...) {
        }
    }
    // The load travels with announcements, room changes and status changes, so receivers have
    // recent figures for placing rooms between announcements.
    json header(const char* type) const {
        const auto& s = realtime.stats();
        return json{{"t", type},
                    {"node", self.config_.nodeAddress},
                    {"rooms", s.rooms},
                    {"conns", s.connections},
                    {"draining", self.draining_}};
    }
    // The whole state, in as many parts as it takes to keep each message of the bus small; the
    // receivers put it in place once they have every part.
    void announce() {
        if (left) return;
        // At least 1: with 0, inPart would step past the limit and never equal it again, and
        // everything would land in one part.
        const std::size_t perPart = std::max<std::size_t>(1, self.config_.announcePart);
        std::vector<json> parts;
        // Starts full so that the first call opens a part. Listings and users share the count:
        // with perPart 2, three listings and two users make the parts {L1, L2}, {L3, U1} and {U2}.
        std::size_t inPart = perPart;
        auto part = [&]() -> json& {
            if (inPart == perPart) {
                parts.push_back(json{{"lobbies", json::object()}, {"users", json::array()}});
                inPart = 0;
            }
            ++inPart;
            return parts.back();
        };
        realtime.forEachListing([&part](const std::string& key, const RemoteRoom& r) {
            // The list of a lobby starts as null and push_back turns it into an array. A lobby's
            // rooms may be split over two parts; the receiver merges them.
            part()["lobbies"][key].push_back(roomJson(r));
        });
        // The order of the four elements is the format: announcement() reads them by position.
        for (const auto& [key, p] : localUsers)
            part()["users"].push_back(json::array({key.first, key.second, p.status, p.message}));
        // A node with nothing to list still sends one empty part, which shows that it is alive and
        // clears what the others had of it.
        if (parts.empty()) part();
        // The same number in all parts of one announcement lets the receiver tell them from parts
        // of an earlier one.
        const std::int64_t seq = ++announceSeq;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            json j = header("announce");
            j["seq"] = seq;
            j["part"] = i;
            j["parts"] = parts.size();
            j["lobbies"] = std::move(parts[i]["lobbies"]);
            j["users"] = std::move(parts[i]["users"]);
            send(ownSubject, j);
        }
    }

    // --- the directory ---
    std::optional<Presence> presenceOf(const UserKey& key) const {
        for (const auto& [address, node] : nodes)
            if (auto it = node.users.find(key); it != node.users.end()) return it->second;
        return std::nullopt;
    }
    // Called once the directory is up to date, so whatever the hub looks up during the call finds
    // the new state.
    void tellRooms(const std::vector<std::pair<std::string, std::string>>& changed) {
        for (const auto& [lobby, name] : changed) realtime.remoteRoomChanged(lobby, name);
    }
    // `before` is what the whole directory said of each user, not what one node said. If nodes A
    // and B both have a user and B drops it, A's presence still answers and nobody is told; if A
    // drops it, B's takes over and is reported if it differs.
    void tellUsers(const std::vector<std::pair<UserKey, std::optional<Presence>>>& before) {
        if (!chat) return;
        for (const auto& [key, was] : before)
            if (!samePresence(was, presenceOf(key))) chat->remoteStatusChanged(key.first, key.second);
    }
    Node& heard(const std::string& address, const json& j) {
        NodeInfo info;
        info.address = address;
        info.rooms = static_cast<std::size_t>(integer(j, "rooms", 0, 1'000'000'000));
        info.connections = static_cast<std::size_t>(integer(j, "conns", 0, 1'000'000'000));
        info.draining = boolean(j, "draining");
        info.lastHeard = self.clock_.now();
        // The entry is made only after the fields above were read, so a malformed header adds no
        // node. Callers likewise parse their own fields before calling this. It also renews
        // lastHeard, which keeps the node from timing out.
        Node& n = nodes[address];
        n.info = info;
        return n;
    }
    void forget(const std::string& address) {
        auto it = nodes.find(address);
        if (it == nodes.end()) return;
        // Names and presences are collected before the erase: the listings go with the node, and
        // tellUsers() needs the earlier answers to compare with.
        std::vector<std::pair<std::string, std::string>> rooms;
        for (const auto& [lobby, byName] : it->second.lobbies)
            for (const auto& [name, r] : byName) rooms.emplace_back(lobby, name);
        std::vector<std::pair<UserKey, std::optional<Presence>>> users;
        for (const auto& [key, p] : it->second.users) users.emplace_back(key, presenceOf(key));
        nodes.erase(it);
        // The cached lists may point to rooms just destroyed, so they go before the hub is told
        // and can ask again.
        ordered.clear();
        tellRooms(rooms);
        tellUsers(users);
    }

    // One part of an announcement: read it all first; with the last part, the whole takes the
    // place of what the node said before. A part missing (the bus lost it) drops that announcement;
    // the next one comes within a second.
    void announcement(const std::string& address, const json& j) {
        const std::int64_t seq = integer(j, "seq", 0, std::numeric_limits<std::int64_t>::max());
        const std::int64_t parts = integer(j, "parts", 1, 1'000'000);
        // The range depends on `parts`, so a part number at or past the total is refused as
        // malformed.
        const std::int64_t part = integer(j, "part", 0, parts - 1);
        Rooms lobbies;
        // at() throws when the field is missing; Cluster::receive() catches that just like
        // Malformed.
        const json& ls = j.at("lobbies");
        if (!ls.is_object()) throw Malformed{};
        for (const auto& [key, rooms] : ls.items()) {
            if (!rooms.is_array()) throw Malformed{};
            auto& byName = lobbies[key];
            for (const auto& r : rooms) {
                RemoteRoom room = roomFrom(r, address);
                // A separate copy, since the room holding the name is moved from in the call that
                // uses it as the key. Within one part the later of two rooms of one name stays.
                std::string name = room.name;
                byName.insert_or_assign(std::move(name), std::move(room));
            }
            if (byName.empty()) lobbies.erase(key);
        }
        Users users;
        const json& us = j.at("users");
        if (!us.is_array()) throw Malformed{};
        for (const auto& u : us) {
            if (!u.is_array() || u.size() != 4 || !u[0].is_string() || !u[1].is_string() ||
                !u[2].is_number_integer() || !u[3].is_string())
                throw Malformed{};
            const auto status = u[2].get<std::int64_t>();
            if (status < -1'000'000'000 || status > 1'000'000'000) throw Malformed{};
            // Offline is expressed by absence, so it is not stored; presenceOf() would otherwise
            // return it ahead of a node where the user is connected.
            if (status == kChatOffline) continue;
            users[{u[0].get<std::string>(), u[1].get<std::string>()}] =
                Presence{static_cast<int>(status), u[3].get<std::string>()};
        }
        // Before the check of the sequence, so that a part which can't be used still counts as a
        // sign of life.
        Node& node = heard(address, j);
        // Part 0 starts afresh, whatever was pending. If part 1 of 3 is lost, part 2 doesn't match
        // next == 1 and clears the pending state, and the node's earlier listings stay in use
        // until a complete announcement arrives.
        if (part == 0) {
            node.pending = Parts{seq, 0, {}, {}};
        } else if (!node.pending || node.pending->seq != seq || node.pending->next != part) {
            node.pending.reset();
            return;
        }
        Parts& into = *node.pending;
        // merge() adds the names not yet there, which joins a lobby split between parts; on a
        // repeated name the entry of the earlier part stays.
        for (auto& [key, byName] : lobbies) into.lobbies[key].merge(byName);
        into.users.merge(users);
        // With a single part, next becomes 1, which is not below 1, so that announcement takes
        // effect at once.
        if (++into.next < parts) return;
        Parts whole = std::move(*node.pending);
        node.pending.reset();
        replace(node, std::move(whole.lobbies), std::move(whole.users));
    }

    void replace(Node& node, Rooms lobbies, Users users) {
        std::vector<std::pair<std::string, std::string>> changed;
        auto diff = [&changed](const Rooms& from, const Rooms& to) {
            for (const auto& [lobby, byName] : from) {
                auto other = to.find(lobby);
                for (const auto& [name, r] : byName) {
                    const RemoteRoom* o = nullptr;
                    if (other != to.end())
                        if (auto it = other->second.find(name); it != other->second.end()) o = &it->second;
                    if (!o || !sameRoom(r, *o)) changed.emplace_back(lobby, name);
                }
            }
        };
        // The first pass finds listings that went or changed, the second those that came or
        // changed. With a and b before, and a changed b and c after, they give a, b and then b, c;
        // sorting and unique leave each name once.
        diff(node.lobbies, lobbies);
        diff(lobbies, node.lobbies);
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

        // Gathered before node.users is replaced, because presenceOf() reads it. Only users whose
        // entry on this node differs are kept, which spares the comparison for all the others.
        std::vector<std::pair<UserKey, std::optional<Presence>>> before;
        for (const auto& [key, p] : node.users)
            if (auto it = users.find(key);
                it == users.end() || it->second.status != p.status || it->second.message != p.message)
                before.emplace_back(key, presenceOf(key));
        for (const auto& [key, p] : users)
            if (!node.users.count(key)) before.emplace_back(key, presenceOf(key));

        node.lobbies = std::move(lobbies);  // every listing of the node is new: drop them all
        ordered.clear();
        node.users = std::move(users);
        tellRooms(changed);
        tellUsers(before);
    }

    void roomDelta(const std::string& address, const json& j) {
        const std::string& lobby = nonEmpty(j, "lobby");
        std::optional<RemoteRoom> room;
        std::string name;
        // A listing takes precedence: "gone" is read only when there is no "room". Everything is
        // parsed before heard() and the changes below.
        if (j.contains("room")) {
            room = roomFrom(j.at("room"), address);
            name = room->name;
        } else {
            name = nonEmpty(j, "gone");
        }
        Node& node = heard(address, j);
        // May create an empty lobby, for instance when a room unknown here is reported gone; the
        // check after the change removes it again.
        auto& byName = node.lobbies[lobby];
        auto it = byName.find(name);
        bool change = true;
        if (room) {
            change = it == byName.end() || !sameRoom(it->second, *room);
            // Assigning over an existing entry keeps its address, so when the listing is unchanged
            // and the method returns early, the pointers in `ordered` remain valid.
            byName.insert_or_assign(name, std::move(*room));
        } else if (it != byName.end()) {
            byName.erase(it);
        } else {
            change = false;
        }
        if (byName.empty()) node.lobbies.erase(lobby);
        if (!change) return;
        // Only this lobby's list is affected. It is dropped even if it was empty, since empty
        // lists are cached too.
        ordered.erase(lobby);
        tellRooms({{lobby, name}});
    }

    void statusDelta(const std::string& address, const json& j) {
        UserKey key{nonEmpty(j, "app"), nonEmpty(j, "user")};
        const auto status = static_cast<int>(integer(j, "status", -1'000'000'000, 1'000'000'000));
        const std::string& message = text(j, "msg");
        Node& node = heard(address, j);
        // Taken before the change, as tellUsers() compares it with the state after. heard() has
        // touched only the node's load, not its users.
        std::vector<std::pair<UserKey, std::optional<Presence>>> before{{key, presenceOf(key)}};
        if (status == kChatOffline)
            node.users.erase(key);
        else
            node.users[key] = Presence{status, message};
        tellUsers(before);
    }

    // These messages carry no load and don't renew lastHeard, so they don't keep a node listed.
    // Without a chat hub the fields are still checked, then the message is dropped.
    void message(const std::string& type, const json& j) {
        if (type == "pm") {
            const std::string &app = nonEmpty(j, "app"), &from = nonEmpty(j, "from"), &to = nonEmpty(j, "to");
            const std::string& msg = text(j, "msg");
            if (chat) chat->receivePrivate(app, from, to, msg);
        } else if (type == "channel") {
            const std::string &app = nonEmpty(j, "app"), &channel = nonEmpty(j, "channel"),
                              &from = nonEmpty(j, "from");
            const std::string& msg = text(j, "msg");
            if (chat) chat->receiveChannel(app, channel, from, msg);
        } else if (type == "blocks") {
            const std::string& player = nonEmpty(j, "player");
            if (self.onBlocksChanged) self.onBlocksChanged(player);
        } else {
            throw Malformed{};
        }
    }

    void receive(const std::string& subject, const std::string& payload) {
        const json j = json::parse(payload);
        if (!j.is_object()) throw Malformed{};
        const std::string& type = nonEmpty(j, "t");
        const std::string& address = nonEmpty(j, "node");
        const bool own = address == self.config_.nodeAddress;
        if (subject == msgSubject) {
            // The hub has already served its own connections by the time it publishes, so handling
            // the echo would deliver each message twice.
            if (!own) message(type, j);
            return;
        }
        if (subject.compare(0, nodePrefix.size(), nodePrefix) != 0 ||
            subject.compare(nodePrefix.size(), std::string::npos, subjectToken(address)) != 0)
            throw Malformed{};  // a node speaks only on its own subject
        if (type != "announce" && type != "room" && type != "status" && type != "leave") throw Malformed{};
        if (own) return;
        if (type == "announce")
            announcement(address, j);
        else if (type == "room")
            roomDelta(address, j);
        else if (type == "status")
            statusDelta(address, j);
        else
            forget(address);
    }
};

Cluster::Cluster(const Clock& clock, ClusterBus& bus, ClusterConfig config, RealtimeHub& realtime,
                 ChatHub* chat)
    : clock_(clock), bus_(bus), config_(std::move(config)) {
    impl_ = std::make_unique<Impl>(*this, realtime, chat);
    // Due at once, so the first tick() makes this node known without waiting an interval.
    impl_->nextAnnounce = clock_.now();
    // The hubs get the pointer last, when impl_ is ready for their calls.
    realtime.setCluster(this);
    if (chat) chat->setCluster(this);
}

// Detaches the hubs, which must therefore outlive this object. It sends nothing: without leave(),
// the other nodes keep this one until it times out.
Cluster::~Cluster() {
    impl_->realtime.setCluster(nullptr);
    if (impl_->chat) impl_->chat->setCluster(nullptr);
}

void Cluster::receive(const std::string& subject, const std::string& payload) {
    try {
        impl_->receive(subject, payload);
    } catch (...) {
        // Not JSON, a field missing or of the wrong kind, an unknown type, or a node speaking on
        // another's subject: nothing of it was applied.
        ++malformed_;
    }
}

void Cluster::tick() {
    const Millis now = clock_.now();
    // Back from a bus outage: say everything at once, the others may have taken this node for gone.
    const bool up = bus_.up();
    if (up && !impl_->busWasUp) impl_->nextAnnounce = now;
    impl_->busWasUp = up;
    if (now >= impl_->nextAnnounce) {
        impl_->announce();
        impl_->nextAnnounce = now + config_.announceInterval;
    }
    // Collected first, because forget() erases from the map being walked; copied, because the
    // erase destroys the key as well.
    std::vector<std::string> gone;
    for (const auto& [address, node] : impl_->nodes)
        if (now - node.info.lastHeard >= config_.nodeTimeout) gone.push_back(address);
    for (const auto& address : gone) impl_->forget(address);
}

// The earlier of the next announcement and the first timeout of a node. With an announcement due
// at 5000 and a node last heard at 1000 under a timeout of 3000, that is 4000. After leave() there
// is nothing to wait for.
std::optional<Millis> Cluster::nextTick() const {
    if (impl_->left) return std::nullopt;
    Millis next = impl_->nextAnnounce;
    for (const auto& [address, node] : impl_->nodes)
        next = std::min(next, node.info.lastHeard + config_.nodeTimeout);
    return next;
}

void Cluster::setDraining(bool draining) {
    if (draining_ == draining) return;
    draining_ = draining;
    // Sent at once so that the others stop placing rooms here without waiting for the next
    // interval.
    impl_->announce();
}

void Cluster::leave() {
    if (impl_->left) return;
    impl_->send(impl_->ownSubject, json{{"t", "leave"}, {"node", config_.nodeAddress}});
    // Set after the farewell. Private, channel and block messages don't look at this flag and
    // still go out.
    impl_->left = true;
}

std::vector<NodeInfo> Cluster::nodes() const {
    std::vector<NodeInfo> out;
    const Millis now = clock_.now();
    for (const auto& [address, node] : impl_->nodes)
        if (now - node.info.lastHeard < config_.nodeTimeout) out.push_back(node.info);
    return out;
}

// This node ignores its own messages, so onBlocksChanged runs on the other nodes and not here.
void Cluster::publishBlocksChanged(const std::string& playerId) {
    impl_->send(impl_->msgSubject,
                json{{"t", "blocks"}, {"node", config_.nodeAddress}, {"player", playerId}});
}

// The pointers lead into the directory and hold only until it next changes; don't keep them across
// receive() or tick().
std::vector<const RemoteRoom*> Cluster::remoteRooms(const std::string& lobbyKey) const {
    auto cached = impl_->ordered.find(lobbyKey);
    if (cached != impl_->ordered.end()) return cached->second;
    // Two nodes may claim one name for a moment: the one findRemote() finds is the one listed.
    std::vector<const RemoteRoom*> out;
    // Nodes are walked by address, so the first to claim a name wins, the same choice findRemote()
    // makes.
    std::set<std::string> seen;
    for (const auto& [address, node] : impl_->nodes) {
        auto l = node.lobbies.find(lobbyKey);
        if (l == node.lobbies.end()) continue;
        for (const auto& [name, room] : l->second)
            if (seen.insert(name).second) out.push_back(&room);
    }
    // Oldest first; node and name break ties, so the order is fixed even for rooms created in the
    // same instant.
    std::sort(out.begin(), out.end(), [](const RemoteRoom* a, const RemoteRoom* b) {
        return std::tie(a->created, a->node, a->name) < std::tie(b->created, b->node, b->name);
    });
    return impl_->ordered.emplace(lobbyKey, std::move(out)).first->second;
}

const RemoteRoom* Cluster::findRemote(const std::string& lobbyKey, const std::string& name) const {
    for (const auto& [address, node] : impl_->nodes) {
        auto l = node.lobbies.find(lobbyKey);
        if (l == node.lobbies.end()) continue;
        if (auto r = l->second.find(name); r != l->second.end()) return &r->second;
    }
    return nullptr;
}

// An empty result means the room is made here. Candidates are neither draining nor silent past the
// timeout; the best has the fewest rooms, then the fewest connections, then the lowest address. If
// there is none, even a draining node keeps the room.
std::optional<std::string> Cluster::placeNewRoom() const {
    const Millis now = clock_.now();
    const NodeInfo* best = nullptr;
    for (const auto& [address, node] : impl_->nodes) {
        const NodeInfo& n = node.info;
        if (n.draining || now - n.lastHeard >= config_.nodeTimeout) continue;
        if (!best || std::tie(n.rooms, n.connections, n.address) <
                         std::tie(best->rooms, best->connections, best->address))
            best = &n;
    }
    if (!best) return std::nullopt;
    if (draining_) return best->address;
    // The slack avoids sending rooms away over small differences. With a slack of 2 and 3 rooms on
    // the best node, 5 rooms here still keep the new one and 6 send it there.
    if (impl_->realtime.stats().rooms > best->rooms + config_.loadSlack) return best->address;
    return std::nullopt;
}

void Cluster::localRoomsChanged(const std::string& lobbyKey, const std::string& room) {
    if (impl_->left) return;
    // An empty name means no single room can be named, so the whole state is sent.
    if (room.empty()) return impl_->announce();
    json j = impl_->header("room");
    j["lobby"] = lobbyKey;
    RemoteRoom r;
    // What the hub lists now decides between changed and gone, so the caller passes just the name.
    if (impl_->realtime.findListing(lobbyKey, room, r))
        j["room"] = roomJson(r);
    else
        j["gone"] = room;
    impl_->send(impl_->ownSubject, j);
}

void Cluster::publishStatus(const std::string& appId, const std::string& user, int status,
                            const std::string& message) {
    Impl::UserKey key{appId, user};
    // Kept even after leave() and whether or not the bus delivers: announce() repeats this map,
    // which repairs a lost status message.
    if (status == kChatOffline)
        impl_->localUsers.erase(key);
    else
        impl_->localUsers[key] = Presence{status, message};
    if (impl_->left) return;
    json j = impl_->header("status");
    j["app"] = appId;
    j["user"] = user;
    j["status"] = status;
    j["msg"] = message;
    impl_->send(impl_->ownSubject, j);
}

// Sent without checking whether some node has the user; each receiver drops it if the user isn't
// there. Announcements don't repeat messages, so one the bus loses stays lost.
void Cluster::publishPrivate(const std::string& appId, const std::string& from, const std::string& to,
                             const std::string& message) {
    impl_->send(impl_->msgSubject, json{{"t", "pm"},
                                        {"node", config_.nodeAddress},
                                        {"app", appId},
                                        {"from", from},
                                        {"to", to},
                                        {"msg", message}});
}

void Cluster::publishChannel(const std::string& appId, const std::string& channel, const std::string& from,
                             const std::string& message) {
    impl_->send(impl_->msgSubject, json{{"t", "channel"},
                                        {"node", config_.nodeAddress},
                                        {"app", appId},
                                        {"channel", channel},
                                        {"from", from},
                                        {"msg", message}});
}

std::optional<Cluster::Presence> Cluster::remotePresence(const std::string& appId,
                                                         const std::string& user) const {
    // Looks at the other nodes only; this node's own users are in localUsers and are not found
    // here.
    return impl_->presenceOf({appId, user});
}

// One node's access to the shared queue. Publishing just queues, and delivery waits for pump(), so
// no handler runs inside a hub's call. While the bus is down, messages are dropped without an
// error.
struct LocalBus::Endpoint final : ClusterBus {
    LocalBus* bus = nullptr;
    std::vector<std::pair<std::string, Handler>> subs;
    void publish(const std::string& subject, const std::string& payload) override {
        if (bus->up_) bus->queue_.emplace_back(subject, payload);
    }
    void subscribe(const std::string& pattern, Handler handler) override {
        subs.emplace_back(pattern, std::move(handler));
    }
    bool up() const override { return bus->up_; }
};

LocalBus::LocalBus() = default;
LocalBus::~LocalBus() = default;

ClusterBus& LocalBus::endpoint() {
    // Held by pointer, so the returned reference stays valid when the vector grows. The bus owns
    // the endpoint and must outlive its users.
    endpoints_.push_back(std::make_unique<Endpoint>());
    endpoints_.back()->bus = this;
    return *endpoints_.back();
}

namespace {
bool subjectMatches(const std::string& pattern, const std::string& subject) {
    // The comparison includes the dot: "p.node.>" matches "p.node.a", but neither "p.node" nor
    // "p.node.", as at least one character must follow.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".>") == 0)
        return subject.size() > pattern.size() - 1 &&
               subject.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == subject;
}
}  // namespace

// Returns the number of handler calls, not of messages: one message heard by three endpoints
// counts 3, the publisher's own subscription included.
std::size_t LocalBus::pump() {
    std::size_t n = 0;
    while (up_ && !queue_.empty()) {
        // Taken out of the queue so that handlers can publish while it is walked; what they
        // publish forms the next batch. Handlers must not add endpoints or subscriptions here,
        // since that could invalidate the loops over them.
        auto batch = std::move(queue_);
        // A moved-from container has no guaranteed content, so it is emptied explicitly.
        queue_.clear();
        for (auto& [subject, payload] : batch)
            for (auto& e : endpoints_)
                for (auto& [pattern, handler] : e->subs)
                    if (subjectMatches(pattern, subject)) {
                        handler(subject, payload);
                        ++n;
                    }
    }
    return n;
}

void LocalBus::setUp(bool up) {
    up_ = up;
    // An outage loses what was queued as well, so after it the nodes depend on new announcements
    // to agree again.
    if (!up) queue_.clear();
}

}  // namespace zelvo::server
