// A real-time kit that does nothing: connected, in no room, nobody else there. Test kits derive
// from it and override only what they record or answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/realtime.h"

namespace zelvo::test {

// Keeps just enough state to answer the getters: the player name is stored and read back, while
// the room, room list and players stay empty because nothing here writes them. The listener passed
// in is dropped, so no callback ever comes from this class. Those members are private, so a
// derived kit that needs a room or other players has to override currentRoom(), roomList() or
// players() and return its own storage. The getters return references into this object, so they
// hold only as long as it does.
class IdleRealtime : public Realtime {
  public:
    void setListener(RealtimeListener*) override {}
    void setBackgroundTimeout(double) override {}
    double backgroundTimeout() const override { return 0; }
    void setAuthValues(const RealtimeAuth&) override {}
    void connect(const RealtimeSettings&) override {}
    void setPlayerName(const std::string& n) override { name_ = n; }
    const std::string& playerName() const override { return name_; }
    void disconnect() override {}
    bool isConnected() const override { return true; }
    void sendOutgoingCommands() override {}
    void joinLobby() override {}
    bool inLobby() const override { return false; }
    const std::vector<RoomInfo>& roomList() const override { return rooms_; }
    void joinRandomRoom(const RoomProps&, int) override {}
    void createRoom(const std::string&, const RoomOptions&) override {}
    void joinRoom(const std::string&) override {}
    void leaveRoom() override {}
    const std::optional<RoomInfo>& currentRoom() const override { return room_; }
    const std::vector<RoomPlayerInfo>& players() const override { return players_; }
    int localActor() const override { return 1; }
    bool isMasterClient() const override { return false; }
    void setRoomProperties(const RoomProps&, std::optional<bool>, std::optional<bool>) override {}
    void setPlayerProperties(const RoomProps&) override {}
    void raiseEvent(std::uint8_t, const EventContent&) override {}

  private:
    std::string name_;
    std::vector<RoomInfo> rooms_;
    std::optional<RoomInfo> room_;
    std::vector<RoomPlayerInfo> players_;
};

}  // namespace zelvo::test
