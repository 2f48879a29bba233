// Voice channels over WebSocket against the real server process: only a room's players are let
// in, frames reach the other members of the same channel only, and the bounds hold.
#include <gtest/gtest.h>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

class VoiceChannels : public ::testing::Test {
  protected:
    ServerProcess server;
    std::uint16_t port = server.port();

    struct Player {
        Device device;
        std::unique_ptr<Ws> rt, voice;
    };
    // Signed in on both services; creates the room `room` (or joins it when `join`).
    Player seated(const std::string& id, const std::string& room, bool join) {
        Player p{signInDevice(port, id), nullptr, nullptr};
        p.rt = connectRealtime(port, p.device);
        if (join)
            p.rt->send({{"op", "joinRoom"}, {"name", room}});
        else
            p.rt->send({{"op", "createRoom"}, {"name", room}, {"maxPlayers", 4}, {"isVisible", false}});
        p.rt->waitFor("joinedRoom");
        p.voice = connectVoice(port, p.device);
        return p;
    }
    static std::uint32_t join(Ws& voice, const std::string& channel) {
        voice.send({{"op", "join"}, {"channel", channel}});
        return voice.waitFor("joined").value("uid", 0u);
    }
};

std::uint32_t senderOf(const std::string& frame) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < frame.size(); ++i) v = (v << 8) | static_cast<unsigned char>(frame[i]);
    return v;
}

TEST_F(VoiceChannels, OnlyTheRoomsMembersHearItsChannel) {
    Player a = seated("a", "ROOM-1", false), b = seated("b", "ROOM-1", true);
    Player other = seated("c", "ROOM-2", false);
    std::uint32_t ua = join(*a.voice, "ROOM-1"), ub = join(*b.voice, "ROOM-1");
    ASSERT_NE(ua, 0u);
    ASSERT_NE(ub, 0u);
    EXPECT_NE(ua, ub);
    EXPECT_EQ(a.voice->waitFor("memberJoined")["uid"], ub);
    join(*other.voice, "ROOM-2");

    // Somebody who knows the private room's code but holds no seat in it is refused.
    auto outsiderDevice = signInDevice(port, "d");
    auto outsider = connectVoice(port, outsiderDevice);
    outsider->send({{"op", "join"}, {"channel", "ROOM-1"}});
    EXPECT_EQ(outsider->waitFor("error")["code"], "Forbidden");
    // Nor may the member of another room cross over.
    other.voice->send({{"op", "join"}, {"channel", "ROOM-1"}});
    EXPECT_EQ(other.voice->waitFor("error")["code"], "Forbidden");

    a.voice->sendBinary("opus-frame-1");
    auto got = b.voice->recvBinary();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(senderOf(*got), ua);
    EXPECT_EQ(got->substr(4), "opus-frame-1");
    EXPECT_TRUE(a.voice->binaryFrames().empty());
    EXPECT_TRUE(other.voice->binaryFrames().empty());
    EXPECT_TRUE(outsider->binaryFrames().empty());

    // Mute reports reach the others; a frame over the bound is refused with a clear error.
    a.voice->send({{"op", "mute"}, {"muted", true}});
    auto muted = b.voice->waitFor("muted");
    EXPECT_EQ(muted["uid"], ua);
    EXPECT_TRUE(muted["muted"].get<bool>());
    a.voice->sendBinary(std::string(4000, 'x'));
    EXPECT_EQ(a.voice->waitFor("error")["op"], "frame");
    EXPECT_TRUE(b.voice->binaryFrames().empty());
}

TEST_F(VoiceChannels, LeavingTheRoomEndsTheChannel) {
    Player a = seated("a", "ROOM-1", false), b = seated("b", "ROOM-1", true);
    join(*a.voice, "ROOM-1");
    std::uint32_t ub = join(*b.voice, "ROOM-1");
    b.rt->send({{"op", "leaveRoom"}});
    b.rt->waitFor("leftRoom");
    // The server's timer notices the seat is gone.
    EXPECT_TRUE(b.voice->waitFor("left").contains("durationMs"));
    EXPECT_EQ(a.voice->waitFor("memberLeft")["uid"], ub);
    a.voice->sendBinary("after");
    EXPECT_TRUE(b.voice->binaryFrames().empty());
}

}  // namespace
}  // namespace zelvo::test
