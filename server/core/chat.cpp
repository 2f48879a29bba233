// Channels, private messages and status reports.
#include "server/core/chat.hpp"

#include "server/core/cluster.hpp"

namespace zelvo::server {

// Keeps the connections of chat users with three indexes over them (by user, by channel, by
// followed user) and turns each client call into messages for the peers here and, when a cluster
// is set, for the other nodes. Client calls start from a connection id; one that is no longer
// known makes the call do nothing, and a refused call is answered with OpFailed. conns_ owns the
// connections while the indexes hold plain pointers, so both sides must change together. What
// other nodes send enters through the receive methods, which deliver here and publish nothing, so
// no message circulates.
struct ChatHub::Conn {
    ConnId id = 0;
    ChatPeer* peer = nullptr;
    std::string appId, userId, userKey;
    int status = kChatOnline;
    std::string statusMessage;
    // The connection's own side of subscribers_ and followers_: disconnect() walks these two sets
    // instead of searching the indexes, so a key must be in both places or in neither.
    std::set<std::string> channels;  // keys
    std::set<std::string> follows;   // user keys
};

ChatHub::ChatHub(ChatConfig config) : config_(std::move(config)) {}
ChatHub::~ChatHub() = default;

ChatHub::Conn* ChatHub::find(ConnId conn) {
    auto it = conns_.find(conn);
    return it == conns_.end() ? nullptr : it->second.get();
}

void ChatHub::fail(Conn& c, const char* op, ErrorCode code, std::string message) {
    c.peer->deliver(ChatMessage(chat::OpFailed{op, Error{code, std::move(message)}}));
}

// Goes to followers connected to this node only. Block sets are not consulted: they hold back
// messages, not status reports.
void ChatHub::reportStatus(const std::string& userKey, const std::string& user, int status,
                           const std::string& message) {
    auto it = followers_.find(userKey);
    if (it == followers_.end()) return;
    ChatMessage msg(chat::StatusUpdate{user, status, message});
    for (Conn* f : it->second) {
        f->peer->deliver(msg);
        ++delivered_;
    }
}

void ChatHub::reportAway(const std::string& appId, const std::string& userKey, const std::string& user) {
    // A user who left this node may still be connected to another; the followers then hear the
    // status that node gave rather than offline.
    if (cluster_)
        if (auto p = cluster_->remotePresence(appId, user))
            return reportStatus(userKey, user, p->status, p->message);
    reportStatus(userKey, user, kChatOffline, "");
}

ConnId ChatHub::connect(ChatPeer& peer, const std::string& userId, const std::string& appId) {
    std::string key = appId + '\n' + userId;
    if (auto it = byUser_.find(key); it != byUser_.end()) {
        // The peer pointer is copied first because disconnect() destroys the Conn. The kick comes
        // last, when no index leads to the old connection any more. Followers see the user go and
        // come back.
        ChatPeer* old = it->second->peer;
        disconnect(it->second->id);
        old->kick(Error{ErrorCode::Conflict, "the same user connected again"});
    }
    auto c = std::make_unique<Conn>();
    c->id = nextConn_++;
    c->peer = &peer;
    c->appId = appId;
    c->userId = userId;
    c->userKey = key;
    byUser_[key] = c.get();
    // Counted by user id alone, as block sets are. A user connected in two applications counts 2;
    // the first disconnect leaves 1 and keeps the set.
    ++connsOfUser_[userId];
    // Copied before the move below leaves `c` empty.
    ConnId id = c->id;
    conns_.emplace(id, std::move(c));
    reportStatus(key, userId, kChatOnline, "");
    if (cluster_) cluster_->publishStatus(appId, userId, kChatOnline, "");
    return id;
}

// The one place a connection's indexes are torn down: subscriptions, follows, the user entry.
void ChatHub::disconnect(ConnId id) {
    Conn* c = find(id);
    if (!c) return;
    for (const auto& ch : c->channels) {
        // The lookup is used unchecked: a key in c->channels has an entry in subscribers_, since
        // both are filled and emptied together. Sets that become empty are removed, so the index
        // doesn't grow with abandoned channels.
        auto it = subscribers_.find(ch);
        it->second.erase(c);
        if (it->second.empty()) subscribers_.erase(it);
    }
    for (const auto& u : c->follows) {
        auto it = followers_.find(u);
        it->second.erase(c);
        if (it->second.empty()) followers_.erase(it);
    }
    // Copies, because erasing from conns_ destroys the Conn and the reports below still need these
    // strings.
    std::string key = c->userKey, user = c->userId, app = c->appId;
    if (auto n = connsOfUser_.find(user); n != connsOfUser_.end() && --n->second <= 0) {
        connsOfUser_.erase(n);
        blocks_.forget(user);
    }
    byUser_.erase(key);
    conns_.erase(id);
    if (cluster_) cluster_->publishStatus(app, user, kChatOffline, "");
    // Told after the teardown, so a user who follows itself gets no report through the connection
    // that is ending, and reportAway() is about a user no longer registered here.
    reportAway(app, key, user);
}

// Answers the client itself when it returns false, so callers just return. One bad name refuses
// the whole list; an empty list passes.
bool ChatHub::checkIds(Conn& c, const char* op, const std::vector<std::string>& ids, std::size_t maxLen,
                       std::size_t maxCount) {
    if (ids.size() > maxCount) {
        fail(c, op, ErrorCode::LimitExceeded, "at most " + std::to_string(maxCount) + " at once");
        return false;
    }
    for (const auto& id : ids)
        if (id.empty() || !isCleanText(id, maxLen)) {
            fail(c, op, ErrorCode::InvalidInput,
                 "names are 1 to " + std::to_string(maxLen) + " characters of text");
            return false;
        }
    return true;
}

void ChatHub::subscribe(ConnId id, const std::vector<std::string>& channels) {
    Conn* c = find(id);
    if (!c) return;
    if (!checkIds(*c, "subscribe", channels, config_.maxChannelNameLength, config_.maxChannelsPerUser))
        return;
    // Works out the final count before changing anything, so the list is taken whole or not at
    // all. With a limit of 50, 48 channels held and three names of which one is held already,
    // `after` is 50 and passes.
    std::size_t after = c->channels.size();
    for (const auto& ch : channels) after += !c->channels.count(c->appId + '\n' + ch);
    if (after > config_.maxChannelsPerUser)
        return fail(*c, "subscribe", ErrorCode::LimitExceeded,
                    "at most " + std::to_string(config_.maxChannelsPerUser) + " channels");
    for (const auto& ch : channels) {
        std::string key = c->appId + '\n' + ch;
        c->channels.insert(key);
        subscribers_[key].insert(c);
    }
    c->peer->deliver(ChatMessage(chat::Subscribed{channels}));
}

void ChatHub::unsubscribe(ConnId id, const std::vector<std::string>& channels) {
    Conn* c = find(id);
    if (!c) return;
    if (!checkIds(*c, "unsubscribe", channels, config_.maxChannelNameLength, config_.maxChannelsPerUser))
        return;
    for (const auto& ch : channels) {
        std::string key = c->appId + '\n' + ch;
        // Skips channels that were not subscribed; past this line the entry in subscribers_ must
        // exist. The answer still repeats the whole list as it was asked.
        if (!c->channels.erase(key)) continue;
        auto it = subscribers_.find(key);
        it->second.erase(c);
        if (it->second.empty()) subscribers_.erase(it);
    }
    c->peer->deliver(ChatMessage(chat::Unsubscribed{channels}));
}

void ChatHub::publish(ConnId id, const std::string& channel, const std::string& message) {
    Conn* c = find(id);
    if (!c) return;
    if (!isCleanText(message, config_.maxMessageLength, true))
        return fail(*c, "publish", ErrorCode::InvalidInput,
                    "messages are at most " + std::to_string(config_.maxMessageLength) + " bytes of text");
    std::string key = c->appId + '\n' + channel;
    // Also stands in for a check of the channel's name, since an accepted subscription has passed
    // checkIds(). It guarantees too that subscribers_[key] below finds an entry instead of
    // creating an empty one.
    if (!c->channels.count(key))
        return fail(*c, "publish", ErrorCode::Forbidden, "subscribe to the channel first");
    ChatMessage msg(chat::ChannelMessage{channel, c->userId, message});
    for (Conn* s : subscribers_[key]) {
        // The sender is exempt, so it gets its copy even if its own id is in its block set.
        if (s != c && blocks_.blocks(s->userId, c->userId)) continue;
        s->peer->deliver(msg);
        ++delivered_;
    }
    if (cluster_) cluster_->publishChannel(c->appId, channel, c->userId, message);
}

void ChatHub::receiveChannel(const std::string& appId, const std::string& channel, const std::string& from,
                             const std::string& message) {
    auto it = subscribers_.find(appId + '\n' + channel);
    if (it == subscribers_.end()) return;
    ChatMessage msg(chat::ChannelMessage{channel, from, message});
    for (Conn* s : it->second) {
        if (blocks_.blocks(s->userId, from)) continue;
        s->peer->deliver(msg);
        ++delivered_;
    }
}

void ChatHub::receivePrivate(const std::string& appId, const std::string& from, const std::string& to,
                             const std::string& message) {
    auto it = byUser_.find(appId + '\n' + to);
    // The block check is made on the receiver's node, which holds that set. No copy goes to the
    // sender from here: its own node delivered one.
    if (it == byUser_.end() || blocks_.blocks(to, from)) return;
    it->second->peer->deliver(ChatMessage(chat::PrivateMessage{from, to, message}));
    ++delivered_;
}

void ChatHub::remoteStatusChanged(const std::string& appId, const std::string& user) {
    std::string key = appId + '\n' + user;
    if (byUser_.count(key)) return;  // connected here: its own status stands
    reportAway(appId, key, user);
}

void ChatHub::sendPrivate(ConnId id, const std::string& to, const std::string& message) {
    Conn* c = find(id);
    if (!c) return;
    if (to.empty() || !isCleanText(to, 128))
        return fail(*c, "sendPrivate", ErrorCode::InvalidInput, "no recipient");
    if (!isCleanText(message, config_.maxMessageLength, true))
        return fail(*c, "sendPrivate", ErrorCode::InvalidInput,
                    "messages are at most " + std::to_string(config_.maxMessageLength) + " bytes of text");
    ChatMessage msg(chat::PrivateMessage{c->userId, to, message});
    // A message to oneself skips this branch and arrives once, as the sender's copy below. An
    // absent or blocking recipient gives the sender no error, only that same copy.
    if (auto it = byUser_.find(c->appId + '\n' + to);
        it != byUser_.end() && it->second != c && !blocks_.blocks(to, c->userId)) {
        it->second->peer->deliver(msg);
        ++delivered_;
    }
    c->peer->deliver(msg);
    // The user may be connected to other nodes too (or only there): each delivers to its own.
    if (cluster_) cluster_->publishPrivate(c->appId, c->userId, to, message);
}

void ChatHub::setStatus(ConnId id, int status, const std::string& message) {
    Conn* c = find(id);
    if (!c) return;
    if (!isCleanText(message, config_.maxMessageLength, true))
        return fail(*c, "setStatus", ErrorCode::InvalidInput, "status message too long or not text");
    // Setting the same status again is silent, which spares the followers and the bus a report
    // without news.
    if (c->status == status && c->statusMessage == message) return;
    c->status = status;
    c->statusMessage = message;
    reportStatus(c->userKey, c->userId, status, message);
    if (cluster_) cluster_->publishStatus(c->appId, c->userId, status, message);
}

void ChatHub::addFriends(ConnId id, const std::vector<std::string>& users) {
    Conn* c = find(id);
    if (!c) return;
    if (!checkIds(*c, "addFriends", users, 128, config_.maxFriendsPerUser)) return;
    std::size_t after = c->follows.size();
    for (const auto& u : users) after += !c->follows.count(c->appId + '\n' + u);
    if (after > config_.maxFriendsPerUser)
        return fail(*c, "addFriends", ErrorCode::LimitExceeded,
                    "at most " + std::to_string(config_.maxFriendsPerUser) + " followed users");
    // Following someone again changes no index but sends a fresh report, so a client can use it to
    // ask for the present status.
    for (const auto& u : users) {
        std::string key = c->appId + '\n' + u;
        c->follows.insert(key);
        followers_[key].insert(c);
        auto it = byUser_.find(key);
        int status = it == byUser_.end() ? kChatOffline : it->second->status;
        std::string msg = it == byUser_.end() ? "" : it->second->statusMessage;
        // A connection here takes precedence; the cluster is asked only when there is none, and
        // offline stands if it knows nothing either.
        if (it == byUser_.end() && cluster_)
            if (auto p = cluster_->remotePresence(c->appId, u)) {
                status = p->status;
                msg = p->message;
            }
        c->peer->deliver(ChatMessage(chat::StatusUpdate{u, status, msg}));
        ++delivered_;
    }
}

void ChatHub::removeFriends(ConnId id, const std::vector<std::string>& users) {
    Conn* c = find(id);
    if (!c) return;
    if (!checkIds(*c, "removeFriends", users, 128, config_.maxFriendsPerUser)) return;
    for (const auto& u : users) {
        std::string key = c->appId + '\n' + u;
        if (!c->follows.erase(key)) continue;
        auto it = followers_.find(key);
        it->second.erase(c);
        if (it->second.empty()) followers_.erase(it);
    }
}

// Kept even before the user's connection is here, as in RealtimeHub::setBlocks.
void ChatHub::setBlocks(const std::string& userId, std::set<std::string> blocked, std::uint64_t version) {
    blocks_.set(userId, std::move(blocked), version);
}

}  // namespace zelvo::server
