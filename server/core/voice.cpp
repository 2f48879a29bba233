// Voice channels and the frame relay.
#include "server/core/voice.hpp"

#include <algorithm>

namespace zelvo::server {

// Relays voice frames between connections that share a channel and tells members who joins, leaves
// or mutes. conns_ owns the connections and channels_ the channels, while the two refer to each
// other by raw pointer, so leaveChannel must unlink a member before its connection is erased. A
// channel is created by its first join and erased when its last member leaves. The seat check runs
// on join and again in expire, not on each frame, so expire has to be called regularly for a lost
// seat to end the relay. There is no locking; one thread makes all calls.
struct VoiceHub::Channel {
    std::string key, name;
    std::vector<Conn*> members;  // in joining order
};

struct VoiceHub::Conn {
    ConnId id = 0;
    VoicePeer* peer = nullptr;
    std::string playerId, appId, version;
    Channel* channel = nullptr;
    std::uint32_t uid = 0;
    bool muted = false;
    Millis joinedAt = 0;
    // Frame rate: a token bucket in frames, refilled on the hub's clock.
    double tokens = 0;
    Millis refilledAt = 0;
    // Time of the last rate warning; -1 means none was sent yet.
    Millis rateToldAt = -1;
};

VoiceHub::VoiceHub(const Clock& clock, VoiceConfig config, SeatCheck seated)
    : clock_(clock), config_(config), seated_(std::move(seated)) {}

VoiceHub::~VoiceHub() = default;

void VoiceHub::fail(Conn& c, const char* op, ErrorCode code, std::string message) {
    c.peer->deliver(VoiceMessage(vc::OpFailed{op, Error{code, std::move(message)}}));
}

ConnId VoiceHub::connect(VoicePeer& peer, const std::string& playerId, const std::string& appId,
                         const std::string& gameVersion) {
    auto c = std::make_unique<Conn>();
    c->id = nextConn_++;
    c->peer = &peer;
    c->playerId = playerId;
    c->appId = appId;
    c->version = gameVersion;
    ConnId id = c->id;
    conns_.emplace(id, std::move(c));
    stats_.connections = conns_.size();
    return id;
}

void VoiceHub::disconnect(ConnId conn) {
    auto it = conns_.find(conn);
    if (it == conns_.end()) return;
    // Must come before the erase, since the channel still holds a pointer to this connection. The
    // leaver itself is sent no Left.
    leaveChannel(*it->second, false);
    conns_.erase(it);
    stats_.connections = conns_.size();
}

void VoiceHub::join(ConnId conn, const std::string& channel) {
    auto it = conns_.find(conn);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (channel.empty()) return fail(c, "join", ErrorCode::InvalidInput, "name the channel");
    if (!seated_(c.playerId, c.appId, c.version, channel))
        return fail(c, "join", ErrorCode::Forbidden, "only the players of the room can join its voice channel");
    std::string key = c.appId + '\n' + c.version + '\n' + channel;
    if (c.channel && c.channel->key == key) {
        // Already there: answer as a join would, so a client that retries learns its id again.
        vc::Joined j{channel, c.uid, {}};
        for (Conn* m : c.channel->members)
            if (m != &c) j.members.emplace_back(m->uid, m->playerId);
        return c.peer->deliver(VoiceMessage(std::move(j)));
    }
    // A new key gets an empty slot here, and a null ch then marks a channel still to be created.
    // The full check needs an existing channel, so refusing a join leaves no empty slot behind.
    // Map references survive the erasing of other entries, so ch stays valid when leaveChannel
    // removes the old channel.
    auto& ch = channels_[key];
    if (ch && ch->members.size() >= config_.maxMembersPerChannel)
        return fail(c, "join", ErrorCode::RoomFull, "the voice channel is full");
    // Done only after every check has passed, so a refused join keeps the member in its current
    // channel. On a switch the client sees Left before Joined.
    leaveChannel(c, true);
    if (!ch) {
        ch = std::make_unique<Channel>();
        ch->key = key;
        ch->name = channel;
        stats_.channels = channels_.size();
    }
    c.channel = ch.get();
    c.uid = nextUid_++;
    // After 4294967295 the counter wraps to 0, which is skipped because uid 0 stands for being in
    // no channel.
    if (nextUid_ == 0) nextUid_ = 1;
    c.joinedAt = clock_.now();
    c.tokens = config_.frameBurst;
    c.refilledAt = c.joinedAt;
    vc::Joined j{channel, c.uid, {}};
    // The newcomer is not in the list yet, so it neither finds itself among the others nor hears
    // of its own arrival.
    for (Conn* m : ch->members) {
        j.members.emplace_back(m->uid, m->playerId);
        m->peer->deliver(VoiceMessage(vc::MemberJoined{c.uid, c.playerId}));
    }
    ch->members.push_back(&c);
    // The list of members goes first, then the mute states of those who are muted.
    c.peer->deliver(VoiceMessage(std::move(j)));
    for (Conn* m : ch->members)
        if (m != &c && m->muted) c.peer->deliver(VoiceMessage(vc::Muted{m->uid, true}));
    if (c.muted)
        for (Conn* m : ch->members)
            if (m != &c) m->peer->deliver(VoiceMessage(vc::Muted{c.uid, true}));
}

void VoiceHub::leave(ConnId conn) {
    auto it = conns_.find(conn);
    if (it != conns_.end()) leaveChannel(*it->second, true);
}

void VoiceHub::leaveChannel(Conn& c, bool notifySelf) {
    Channel* ch = c.channel;
    if (!ch) return;
    // Removed before the others are told, so the leaver gets no MemberLeft about itself.
    ch->members.erase(std::find(ch->members.begin(), ch->members.end(), &c));
    for (Conn* m : ch->members) m->peer->deliver(VoiceMessage(vc::MemberLeft{c.uid}));
    c.channel = nullptr;
    c.uid = 0;
    if (notifySelf) c.peer->deliver(VoiceMessage(vc::Left{ch->name, clock_.now() - c.joinedAt}));
    if (ch->members.empty()) {
        // Destroys *ch, so everything that needs its name or members has to come earlier.
        channels_.erase(ch->key);
        stats_.channels = channels_.size();
    }
}

void VoiceHub::setMuted(ConnId conn, bool muted) {
    auto it = conns_.find(conn);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (c.muted == muted) return;
    // Kept on the connection, not the channel: a mute set outside a channel, or before a switch,
    // is announced by the next join.
    c.muted = muted;
    if (c.channel)
        for (Conn* m : c.channel->members)
            if (m != &c) m->peer->deliver(VoiceMessage(vc::Muted{c.uid, muted}));
}

void VoiceHub::relay(ConnId conn, std::string_view frame) {
    auto it = conns_.find(conn);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    ++stats_.framesIn;
    if (!c.channel) {
        ++stats_.dropped;
        return fail(c, "frame", ErrorCode::InvalidInput, "join a voice channel before sending frames");
    }
    if (frame.empty() || frame.size() > config_.maxFrameBytes) {
        ++stats_.dropped;
        return fail(c, "frame", ErrorCode::InvalidInput,
                    "a voice frame holds 1 to " + std::to_string(config_.maxFrameBytes) + " bytes");
    }
    Millis now = clock_.now();
    // At 60 frames per second, an empty bucket holds 0.6 after 10 ms, which is refused, and 1.2
    // after 20 ms, which lets one frame through. Refused frames cost nothing, so fractions add up;
    // frameBurst caps what a silent member can save.
    c.tokens = std::min(config_.frameBurst,
                        c.tokens + config_.framesPerSecond * static_cast<double>(now - c.refilledAt) / 1000.0);
    c.refilledAt = now;
    if (c.tokens < 1) {
        ++stats_.dropped;
        if (c.rateToldAt < 0 || now - c.rateToldAt >= 1000) {
            c.rateToldAt = now;
            fail(c, "frame", ErrorCode::LimitExceeded, "too many voice frames; some were dropped");
        }
        return;
    }
    c.tokens -= 1;
    // A lone member's frame has already used its token, but it counts as neither dropped nor
    // delivered.
    if (c.channel->members.size() < 2) return;
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(frame.size() + 4);
    // Writes the sender's uid with the highest byte first: uid 258 becomes the bytes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<char>((c.uid >> shift) & 0xff));
    bytes->append(frame);
    vc::Frame f{std::move(bytes)};
    for (Conn* m : c.channel->members)
        if (m != &c) {
            // Copies of f share one buffer, so a further receiver costs a pointer and not another
            // copy of the audio.
            m->peer->deliver(VoiceMessage(f));
            ++stats_.deliveries;
        }
}

void VoiceHub::expire() {
    // Collected first and removed afterwards, because leaveChannel changes the member lists and
    // may erase the channel, either of which would break the loops below.
    std::vector<Conn*> gone;
    for (auto& [key, ch] : channels_)
        for (Conn* m : ch->members)
            if (!seated_(m->playerId, m->appId, m->version, ch->name)) gone.push_back(m);
    for (Conn* m : gone) leaveChannel(*m, true);
}

}  // namespace zelvo::server
