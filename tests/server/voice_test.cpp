// Voice channels in-process: who may join, where frames go, the frame bounds, mute reports, and
// members whose seat in the room ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/realtime.hpp"
#include "server/core/voice.hpp"

namespace zelvo::server {
namespace {

struct RoomPeer final : RealtimePeer {
    void deliver(const RealtimeMessage&) override {}
    void kick(const Error&) override {}
};

struct Peer final : VoicePeer {
    std::vector<VoiceMessage> got;
    void deliver(const VoiceMessage& m) override { got.push_back(m); }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (auto& m : got)
            if (auto* p = std::get_if<T>(&m)) out.push_back(*p);
        return out;
    }
};

struct Member {
    RoomPeer roomPeer;
    Peer peer;
    ConnId room = 0, voice = 0;
    std::uint32_t uid() const {
        auto j = peer.all<vc::Joined>();
        return j.empty() ? 0 : j.back().uid;
    }
};

std::uint32_t senderOf(const vc::Frame& f) {
    const auto& b = *f.bytes;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

class Voice : public ::testing::Test {
  protected:
    ManualClock clock;
    RealtimeConfig rtConfig = [] {
        RealtimeConfig c;
        c.reconnectGrace = 0;
        c.lobbyUpdatesPerSecond = 0;
        return c;
    }();
    RealtimeHub rooms{clock, rtConfig};
    VoiceConfig config;
    std::unique_ptr<VoiceHub> hub;
    std::vector<std::unique_ptr<Member>> members;

    void SetUp() override { makeHub(); }
    void makeHub() {
        hub = std::make_unique<VoiceHub>(clock, config,
                                         [this](const std::string& p, const std::string& a,
                                                const std::string& v, const std::string& r) {
                                             return rooms.isSeated(p, a, v, r);
                                         });
    }
    // A player on both services; seated in `room` unless it is empty.
    Member& player(const std::string& id, const std::string& room, const std::string& version = "1.4") {
        members.push_back(std::make_unique<Member>());
        Member& m = *members.back();
        m.room = rooms.connect(m.roomPeer, id, "rt-app", version);
        if (!room.empty()) {
            CreateRoomOptions o;
            o.name = room;
            o.maxPlayers = 4;
            rooms.createRoom(m.room, o);  // fails AlreadyExists for the second: then join it
            rooms.joinRoom(m.room, room);
        }
        m.voice = hub->connect(m.peer, id, "rt-app", version);
        return m;
    }
    Member& inChannel(const std::string& id, const std::string& room) {
        Member& m = player(id, room);
        hub->join(m.voice, room);
        EXPECT_NE(m.uid(), 0u) << id << " was not let into " << room;
        return m;
    }
};

TEST_F(Voice, OnlyTheRoomsPlayersMayJoinItsChannel) {
    Member& ana = inChannel("ana", "room-a");
    struct Case {
        const char* who;
        const char* seatedIn;
        const char* version;
        bool admitted;
    };
    const Case cases[] = {
        {"bob", "room-a", "1.4", true},   // a second player of the room
        {"cat", "room-b", "1.4", false},  // seated in another room
        {"dan", "", "1.4", false},        // knows only the room's name
        {"eve", "room-a", "1.5", true},   // her own room of that name, under another game version
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        Member& m = player(c.who, c.seatedIn, c.version);
        hub->join(m.voice, "room-a");
        EXPECT_EQ(m.uid() != 0, c.admitted);
        auto failed = m.peer.all<vc::OpFailed>();
        EXPECT_EQ(failed.empty(), c.admitted);
        if (!c.admitted && !failed.empty()) {
            EXPECT_EQ(failed[0].error.code, ErrorCode::Forbidden);
        }
    }
    // Only bob shares ana's channel: another version's room of the same name is another channel.
    hub->relay(ana.voice, "hello");
    for (std::size_t i = 1; i < members.size(); ++i)
        EXPECT_EQ(members[i]->peer.all<vc::Frame>().size(), i == 1 ? 1u : 0u) << "member " << i;
}

TEST_F(Voice, FramesReachTheOtherMembersOfTheChannelOnly) {
    Member& a = inChannel("ana", "room-a");
    Member& b = inChannel("bob", "room-a");
    Member& c = inChannel("cat", "room-a");
    Member& other = inChannel("dan", "room-b");
    EXPECT_NE(a.uid(), b.uid());
    ASSERT_EQ(b.peer.all<vc::Joined>()[0].members.size(), 1u);  // bob is told ana was there
    EXPECT_EQ(b.peer.all<vc::Joined>()[0].members[0].second, "ana");

    hub->relay(a.voice, "speech-1");
    for (Member* m : {&b, &c}) {
        auto frames = m->peer.all<vc::Frame>();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(senderOf(frames[0]), a.uid());
        EXPECT_EQ(frames[0].bytes->substr(4), "speech-1");
    }
    EXPECT_TRUE(a.peer.all<vc::Frame>().empty());
    EXPECT_TRUE(other.peer.all<vc::Frame>().empty());
    EXPECT_EQ(hub->stats().deliveries, 2u);

    // Once left, a member neither hears nor is heard.
    hub->leave(c.voice);
    EXPECT_EQ(c.peer.all<vc::Left>().size(), 1u);
    EXPECT_EQ(a.peer.all<vc::MemberLeft>().at(0).uid, c.uid());
    hub->relay(a.voice, "speech-2");
    hub->relay(c.voice, "from-outside");
    EXPECT_EQ(c.peer.all<vc::Frame>().size(), 1u);
    EXPECT_EQ(b.peer.all<vc::Frame>().size(), 2u);
    EXPECT_EQ(c.peer.all<vc::OpFailed>().size(), 1u);
}

TEST_F(Voice, FramesOverTheBoundsAreDroppedAndTheSenderTold) {
    config.maxFrameBytes = 100;
    config.framesPerSecond = 50;
    config.frameBurst = 10;
    makeHub();
    Member& a = inChannel("ana", "room-a");
    Member& b = inChannel("bob", "room-a");

    for (const std::string& bad : {std::string(), std::string(101, 'x')}) hub->relay(a.voice, bad);
    hub->relay(a.voice, std::string(100, 'x'));
    EXPECT_EQ(b.peer.all<vc::Frame>().size(), 1u);
    EXPECT_EQ(a.peer.all<vc::OpFailed>().size(), 2u);

    // The burst has 9 frames left; the rest of a flood is dropped, with one notice a second.
    for (int i = 0; i < 40; ++i) hub->relay(a.voice, "f");
    EXPECT_EQ(b.peer.all<vc::Frame>().size(), 10u);
    auto failed = a.peer.all<vc::OpFailed>();
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed.back().error.code, ErrorCode::LimitExceeded);
    // 100 ms later five frames' worth has come back.
    clock.advance(100);
    for (int i = 0; i < 10; ++i) hub->relay(a.voice, "f");
    EXPECT_EQ(b.peer.all<vc::Frame>().size(), 15u);
    EXPECT_EQ(a.peer.all<vc::OpFailed>().size(), 3u);
}

TEST_F(Voice, MuteReportsReachTheOthersAndNewcomers) {
    Member& a = inChannel("ana", "room-a");
    Member& b = inChannel("bob", "room-a");
    hub->setMuted(a.voice, true);
    hub->setMuted(a.voice, true);  // no change, no report
    ASSERT_EQ(b.peer.all<vc::Muted>().size(), 1u);
    EXPECT_EQ(b.peer.all<vc::Muted>()[0].uid, a.uid());
    EXPECT_TRUE(b.peer.all<vc::Muted>()[0].muted);
    EXPECT_TRUE(a.peer.all<vc::Muted>().empty());

    Member& c = inChannel("cat", "room-a");
    ASSERT_EQ(c.peer.all<vc::Muted>().size(), 1u);
    EXPECT_EQ(c.peer.all<vc::Muted>()[0].uid, a.uid());
    hub->setMuted(a.voice, false);
    EXPECT_FALSE(c.peer.all<vc::Muted>().back().muted);
}

TEST_F(Voice, LeavingTheRoomEndsTheChannelMembership) {
    Member& a = inChannel("ana", "room-a");
    Member& b = inChannel("bob", "room-a");
    rooms.leaveRoom(b.room);
    hub->expire();
    EXPECT_EQ(b.peer.all<vc::Left>().size(), 1u);
    EXPECT_EQ(a.peer.all<vc::MemberLeft>().size(), 1u);
    hub->relay(a.voice, "after");
    EXPECT_TRUE(b.peer.all<vc::Frame>().empty());
    // Joining a new room's channel moves the player there; the old channel goes with its last member.
    Member& c = inChannel("cat", "room-c");
    rooms.joinRoom(b.room, "room-c");
    hub->join(b.voice, "room-c");
    hub->relay(c.voice, "hello");
    EXPECT_EQ(b.peer.all<vc::Frame>().size(), 1u);
    hub->disconnect(a.voice);
    EXPECT_EQ(hub->stats().channels, 1u);
}

}  // namespace
}  // namespace zelvo::server
