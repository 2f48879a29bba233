// The device microphone and speaker on a machine without sound (the dummy driver).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/voice/sdl_voice_devices.h"

namespace zelvo::voice {
namespace {

std::string fromTalker(std::uint32_t uid, const std::string& payload) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>((uid >> (24 - 8 * i)) & 0xff);
    return b + payload;
}

TEST(SdlVoiceDevices, TheDummyDriverGivesNoDeviceAndTheEngineStillJoinsQuietly) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Opening again and again (each new engine) neither fails loudly nor keeps the sound system up.
    for (int i = 0; i < 3; ++i) {
        SoundDevices d = openSoundDevices();
        EXPECT_EQ(d.microphone, nullptr);
        EXPECT_EQ(d.speaker, nullptr);
        EXPECT_NE(d.note.find("dummy"), std::string::npos) << d.note;
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }

    SoundDevices d = openSoundDevices();
    std::vector<std::string> texts, binaries;
    VoiceTransport t;
    t.connect = [] {};
    t.sendText = [&](std::string s) { texts.push_back(std::move(s)); };
    t.sendBinary = [&](std::string s) { binaries.push_back(std::move(s)); };
    VoiceClient client(std::move(t), d.microphone, d.speaker);
    std::vector<std::string> errors;
    bool joined = false;
    auto onError = client.onError.connect([&](int, const std::string& m) { errors.push_back(m); });
    auto onJoined =
        client.onJoinChannelSuccess.connect([&](const std::string&, std::uint32_t, int) { joined = true; });

    ASSERT_EQ(client.joinChannel("room-1", "", 0), 0);
    client.onOpen();
    client.onText(R"({"ev":"joined","uid":7,"channel":"room-1"})");
    EXPECT_TRUE(joined);
    EXPECT_TRUE(client.inChannel());
    // Another member talks for a second; this device hears nothing and says nothing.
    VoiceEncoder enc;
    ToneSource tone(440, 0.3);
    for (int i = 0; i < 50; ++i) {
        client.onBinary(fromTalker(9, enc.encode(tone.next())));
        client.pump(20);
    }
    EXPECT_EQ(client.framesReceived(), 50u);
    EXPECT_EQ(client.framesSent(), 0u);
    EXPECT_TRUE(binaries.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(client.leaveChannel(), 0);
}

}  // namespace
}  // namespace zelvo::voice
