// The chat service as the game calls it: connection with custom authentication, public channels,
// private messages by user id, the own status number and status reports of followed users.
// Answers and messages arrive on the device's main thread through the `ChatListener`.
#pragma once

#include <string>
#include <vector>

#include "platform/realtime.h"

namespace zelvo {

enum class ChatState { Disconnected, Connecting, Connected };

class ChatListener {
  public:
    virtual ~ChatListener() = default;
    virtual void OnChatConnected() {}
    virtual void OnChatDisconnected() {}
    virtual void OnSubscribed(const std::vector<std::string>& /*channels*/) {}
    virtual void OnPrivateMessage(const std::string& /*sender*/, const std::string& /*message*/) {}
    virtual void OnStatusUpdate(const std::string& /*user*/, int /*status*/) {}
};

class Chat {
  public:
    virtual ~Chat() = default;
    virtual void setListener(ChatListener* listener) = 0;
    virtual void connect(const std::string& appId, const std::string& appVersion,
                         const RealtimeAuth& auth) = 0;
    virtual void disconnect() = 0;
    virtual ChatState state() const = 0;
    // Lets the client do its work; the game calls it every frame.
    virtual void service() = 0;
    // Whether service() would do nothing now (a headless run may then skip frames).
    virtual bool idle() const { return false; }
    virtual void subscribe(const std::vector<std::string>& channels) = 0;
    virtual void setOnlineStatus(int status) = 0;
    virtual void sendPrivateMessage(const std::string& to, const std::string& message) = 0;
    virtual void addFriends(const std::vector<std::string>& users) = 0;
    virtual void removeFriends(const std::vector<std::string>& users) = 0;
};

}  // namespace zelvo
