// Chat: public channels and subscriptions, private messages by user id, each user's own status
// number, and status reports of the users a client follows, sent when they change.
//
// Threading: a ChatHub and its connections belong to the thread that calls it; nothing here locks.
// Answers and notices go to each connection's ChatPeer synchronously; a peer queues them and must
// not call back into the hub from deliver(). Users are separated by application id.
//
// Status numbers are the client's own; the hub only adds one rule: a user with no connection has
// status 0 (offline), and a new connection starts at 2 (online) until the client sets another.
//
// Blocks: channel and private messages from a user the receiver has blocked are not delivered to
// the receiver (the sender still gets its own copy, as always).
//
// In a cluster (setCluster) messages and status changes also go out to the other nodes, which
// deliver them to their own connected users; the status of a user connected elsewhere is the one
// the cluster has heard, and a user connected nowhere is offline.
//
// Entry points: ChatHub::connect / disconnect, then subscribe, publish, sendPrivate, setStatus,
// addFriends, removeFriends; setBlocks when a user's block set is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "server/core/block_sets.hpp"
#include "server/core/config.hpp"
#include "server/core/realtime.hpp"

namespace zelvo::server {

class Cluster;

namespace chat {
struct Subscribed {
    std::vector<std::string> channels;
};
struct Unsubscribed {
    std::vector<std::string> channels;
};
struct ChannelMessage {
    std::string channel, sender, message;
};
struct PrivateMessage {
    std::string sender, to, message;
};
struct StatusUpdate {
    std::string user;
    int status = 0;
    std::string message;
};
struct OpFailed {
    std::string op;
    Error error;
};
}  // namespace chat

using ChatMessage = std::variant<chat::Subscribed, chat::Unsubscribed, chat::ChannelMessage,
                                 chat::PrivateMessage, chat::StatusUpdate, chat::OpFailed>;

class ChatPeer {
  public:
    virtual ~ChatPeer() = default;
    virtual void deliver(const ChatMessage& message) = 0;
    // The hub has dropped this connection (the same user connected again).
    virtual void kick(const Error& reason) = 0;
};

constexpr int kChatOffline = 0;
constexpr int kChatOnline = 2;

class ChatHub {
  public:
    explicit ChatHub(ChatConfig config);
    ~ChatHub();
    ChatHub(const ChatHub&) = delete;
    ChatHub& operator=(const ChatHub&) = delete;

    // Registers an authenticated connection; an older one of the same user and app is kicked.
    ConnId connect(ChatPeer& peer, const std::string& userId, const std::string& appId);
    // Ends a connection: its followers learn status 0.
    void disconnect(ConnId conn);

    void subscribe(ConnId conn, const std::vector<std::string>& channels);    // → Subscribed
    void unsubscribe(ConnId conn, const std::vector<std::string>& channels);  // → Unsubscribed
    // To every subscriber of `channel`, the sender included (it must be subscribed).
    void publish(ConnId conn, const std::string& channel, const std::string& message);
    // To the user `to` when connected, and a copy to the sender.
    void sendPrivate(ConnId conn, const std::string& to, const std::string& message);
    // Sets the own status; followers get StatusUpdate when the number or message changes.
    void setStatus(ConnId conn, int status, const std::string& message);
    // Follows users: each gets reported at once (0 when offline) and whenever it changes.
    void addFriends(ConnId conn, const std::vector<std::string>& users);
    void removeFriends(ConnId conn, const std::vector<std::string>& users);
    // The users `userId` has blocked, read from the store at `version` (see BlockSets). The last
    // connection of the user to end forgets it.
    void setBlocks(const std::string& userId, std::set<std::string> blocked, std::uint64_t version);

    // The cluster this node belongs to (default: none). Set by the Cluster itself; null detaches.
    void setCluster(Cluster* cluster) { cluster_ = cluster; }
    // From the cluster: a message another node's user sent, for the users connected here.
    void receivePrivate(const std::string& appId, const std::string& from, const std::string& to,
                        const std::string& message);
    void receiveChannel(const std::string& appId, const std::string& channel, const std::string& from,
                        const std::string& message);
    // From the cluster: what another node says of `user` changed (came, went, set a status). Its
    // followers here hear the status unless the user is connected here too.
    void remoteStatusChanged(const std::string& appId, const std::string& user);

    std::size_t connections() const { return conns_.size(); }
    std::uint64_t messagesDelivered() const { return delivered_; }

  private:
    struct Conn;
    Conn* find(ConnId conn);
    void fail(Conn& c, const char* op, ErrorCode code, std::string message);
    void reportStatus(const std::string& userKey, const std::string& user, int status,
                      const std::string& message);
    // A user with no connection here: as another node has it, else offline.
    void reportAway(const std::string& appId, const std::string& userKey, const std::string& user);
    bool checkIds(Conn& c, const char* op, const std::vector<std::string>& ids, std::size_t maxLen,
                  std::size_t maxCount);

    ChatConfig config_;
    ConnId nextConn_ = 1;
    std::unordered_map<ConnId, std::unique_ptr<Conn>> conns_;
    std::unordered_map<std::string, Conn*> byUser_;                 // app + '\n' + user
    std::unordered_map<std::string, std::set<Conn*>> subscribers_;  // app + '\n' + channel
    std::unordered_map<std::string, std::set<Conn*>> followers_;    // app + '\n' + followed user
    std::unordered_map<std::string, int> connsOfUser_;              // by user id, over every app
    BlockSets blocks_;
    std::uint64_t delivered_ = 0;
    Cluster* cluster_ = nullptr;
};

}  // namespace zelvo::server
