// Voice channels: a relay of encoded speech between the players of one real-time room.
//
// A voice connection signs in as its real-time connection does (player, application id, game
// version) and joins the channel named after a room; the hub admits it only while the player
// holds a seat in that room, so knowing a private room's code is not enough to listen. Each frame
// a member sends goes to the other members of the same channel, prefixed with the sender's voice
// user id, and is never kept. Frames are bounded in size and, per member, in rate: a frame over
// either bound is dropped, and the sender is told (at most once a second for the rate).
//
// Threading: like RealtimeHub, one thread owns the hub and every connection in it; answers are
// handed to each VoicePeer synchronously, and a peer must not call back into the hub.
//
// Entry points: VoiceHub::connect / disconnect, join / leave / setMuted / relay; expire() on a
// timer drops members whose seat in the room has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "server/core/realtime.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

struct VoiceConfig {
    std::size_t maxFrameBytes = 1500;   // one encoded frame, before the relay's 4-byte prefix
    double framesPerSecond = 60;        // per member, sustained (speech sends 50)
    double frameBurst = 120;            // per member, short bursts
    std::size_t maxMembersPerChannel = 16;
};

namespace vc {
struct Joined {
    std::string channel;
    std::uint32_t uid = 0;
    std::vector<std::pair<std::uint32_t, std::string>> members;  // the others: voice id, player id
};
struct Left {
    std::string channel;
    Millis durationMs = 0;  // how long this member was in the channel
};
struct MemberJoined {
    std::uint32_t uid = 0;
    std::string playerId;
};
struct MemberLeft {
    std::uint32_t uid = 0;
};
struct Muted {  // another member switched its microphone off or on
    std::uint32_t uid = 0;
    bool muted = false;
};
struct OpFailed {
    std::string op;
    Error error;
};
// One frame from another member: 4 bytes of the sender's voice id (big-endian), then the
// encoded audio as sent. All receivers share one copy.
struct Frame {
    std::shared_ptr<const std::string> bytes;
};
}  // namespace vc

using VoiceMessage =
    std::variant<vc::Joined, vc::Left, vc::MemberJoined, vc::MemberLeft, vc::Muted, vc::OpFailed, vc::Frame>;

class VoicePeer {
  public:
    virtual ~VoicePeer() = default;
    virtual void deliver(const VoiceMessage& message) = 0;
};

// Whether the player holds a seat in the room of that application and game version.
using SeatCheck = std::function<bool(const std::string& playerId, const std::string& appId,
                                     const std::string& gameVersion, const std::string& room)>;

struct VoiceStats {
    std::uint64_t framesIn = 0, deliveries = 0, dropped = 0;
    std::size_t connections = 0, channels = 0;
};

class VoiceHub {
  public:
    VoiceHub(const Clock& clock, VoiceConfig config, SeatCheck seated);
    ~VoiceHub();
    VoiceHub(const VoiceHub&) = delete;
    VoiceHub& operator=(const VoiceHub&) = delete;

    // Registers an authenticated connection; `peer` must outlive it.
    ConnId connect(VoicePeer& peer, const std::string& playerId, const std::string& appId,
                   const std::string& gameVersion);
    void disconnect(ConnId conn);  // leaves the channel; the others get MemberLeft

    // → Joined with a voice id the hub chooses (never 0); the others get MemberJoined. Leaves the
    // current channel first. OpFailed Forbidden unless the player is seated in the room `channel`;
    // RoomFull past maxMembersPerChannel.
    void join(ConnId conn, const std::string& channel);
    void leave(ConnId conn);  // → Left; the others get MemberLeft. Not in a channel: nothing
    void setMuted(ConnId conn, bool muted);  // the others get Muted (only on a change)
    // Relays one encoded frame to the other members, never back to the sender.
    void relay(ConnId conn, std::string_view frame);

    void expire();  // ends the membership of players whose seat in the room has gone
    const VoiceStats& stats() const { return stats_; }

  private:
    struct Channel;
    struct Conn;
    void fail(Conn& c, const char* op, ErrorCode code, std::string message);
    void leaveChannel(Conn& c, bool notifySelf);

    const Clock& clock_;
    VoiceConfig config_;
    SeatCheck seated_;
    ConnId nextConn_ = 1;
    std::uint32_t nextUid_ = 1;
    std::unordered_map<ConnId, std::unique_ptr<Conn>> conns_;
    std::map<std::string, std::unique_ptr<Channel>> channels_;  // by app id + '\n' + version + '\n' + name
    VoiceStats stats_;
};

}  // namespace zelvo::server
