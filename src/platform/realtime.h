// The real-time multiplayer service as the game calls it: connection with custom authentication,
// the lobby and its room list, rooms with custom properties, random join by expected properties,
// join by name, the master seat, and room events (a one-byte code and a content) sent reliably
// to the other members of the room, never to the sender.
//
// Operations return at once; what the service answers arrives on the device's main thread through
// the `RealtimeListener` set with `setListener` and, for room events, through `onEvent`. The
// room and lobby state below is the kit's copy, updated just before the listener hears of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/signal.h"

namespace zelvo {

// Custom property values: text, integer or switch.
using PropValue = std::variant<std::string, long long, bool>;
using RoomProps = std::map<std::string, PropValue>;
// Content of a room event: nothing, a 32-bit integer, or a text.
using EventContent = std::variant<std::monostate, std::int32_t, std::string>;

struct RealtimeAuth {
    std::string userId;
    std::map<std::string, std::string> parameters;  // "username", "Token"
};

struct RealtimeSettings {
    std::string appId;
    std::string gameVersion;
    std::string fixedRegion = "eu";
    std::string protocol = "udp";
};

struct RoomPlayerInfo {
    int actor = 0;
    std::string name;  // the player's real-time name (its backend id)
};

struct RoomInfo {
    std::string name;
    int playerCount = 0;
    int maxPlayers = 0;
    bool isOpen = true;
    bool isVisible = true;
    RoomProps props;
};

struct RoomOptions {
    int maxPlayers = 0;
    bool isOpen = true;
    bool isVisible = true;
    RoomProps props;
    std::vector<std::string> lobbyKeys;
};

enum class DisconnectCause { None, ClientDisconnect, ConnectionLost, AuthenticationFailed, ServerError };

class RealtimeListener {
  public:
    virtual ~RealtimeListener() = default;
    virtual void OnConnectedToMaster() {}
    virtual void OnJoinedLobby() {}
    virtual void OnLeftLobby() {}
    virtual void OnDisconnected(DisconnectCause) {}
    virtual void OnRoomListUpdate() {}
    virtual void OnCreatedRoom() {}
    virtual void OnJoinedRoom() {}
    virtual void OnLeftRoom() {}
    virtual void OnCreateRoomFailed(const std::string& /*message*/) {}
    virtual void OnJoinRoomFailed(const std::string& /*message*/) {}
    virtual void OnJoinRandomFailed(const std::string& /*message*/) {}
    // A room event the server refused; `code` names why ("Forbidden", "NotEnoughCoins", ...).
    virtual void OnEventRefused(const std::string& /*code*/, const std::string& /*message*/) {}
    virtual void OnPlayerEnteredRoom(const RoomPlayerInfo&) {}
    virtual void OnPlayerLeftRoom(const RoomPlayerInfo&) {}
    virtual void OnMasterClientSwitched(const RoomPlayerInfo&) {}
    virtual void OnRoomPropertiesUpdate(const RoomProps&) {}
};

class Realtime {
  public:
    virtual ~Realtime() = default;

    // One listener at a time (the OnlineManager of the run); nullptr detaches it.
    virtual void setListener(RealtimeListener* listener) = 0;
    // Room events: code, content, sender's actor number. Connect for as long as the handler lives.
    Signal<std::uint8_t, const EventContent&, int> onEvent;

    virtual void setBackgroundTimeout(double seconds) = 0;
    virtual double backgroundTimeout() const = 0;
    virtual void setAuthValues(const RealtimeAuth& auth) = 0;
    // Connects with the settings; answers OnConnectedToMaster or OnDisconnected.
    virtual void connect(const RealtimeSettings& settings) = 0;
    virtual void setPlayerName(const std::string& name) = 0;
    virtual const std::string& playerName() const = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // Sends whatever outgoing commands are queued now.
    virtual void sendOutgoingCommands() = 0;

    virtual void joinLobby() = 0;
    virtual bool inLobby() const = 0;
    virtual const std::vector<RoomInfo>& roomList() const = 0;

    virtual void joinRandomRoom(const RoomProps& expected, int maxPlayers) = 0;
    // `name` empty: the service names the room.
    virtual void createRoom(const std::string& name, const RoomOptions& options) = 0;
    virtual void joinRoom(const std::string& name) = 0;
    virtual void leaveRoom() = 0;
    // The room this client is in, if any.
    virtual const std::optional<RoomInfo>& currentRoom() const = 0;
    virtual const std::vector<RoomPlayerInfo>& players() const = 0;
    virtual int localActor() const = 0;
    virtual bool isMasterClient() const = 0;
    virtual void setRoomProperties(const RoomProps& changes, std::optional<bool> isOpen,
                                   std::optional<bool> isVisible) = 0;
    // Changes the local player's custom properties in the room (null-free; every member hears).
    virtual void setPlayerProperties(const RoomProps& changes) = 0;
    // Reliable, default options: every other member, in the order sent, not cached.
    virtual void raiseEvent(std::uint8_t code, const EventContent& content) = 0;
};

}  // namespace zelvo
