// Speech through the real server: a device whose microphone hears a 440 Hz tone is heard by the
// other device of its room as that tone, also with a tenth of the frames lost on the way; a
// device of another room, one that only knows the room's code, and the listener of a muted
// talker hear nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "platform/net/net_transport.h"
#include "platform/net/net_voice.h"

namespace zelvo::test {
namespace {

using voice::RecordingSpeaker;
using voice::ToneMicrophone;

constexpr double kAmplitude = 0.3;

// Waits, without sleeping, until `done` or a few seconds of real time have passed.
template <class F>
bool waitUntil(F done, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// One game device with the network voice kit, seated in a room (or in none).
struct VoiceDevice {
    Device account;
    std::unique_ptr<Ws> rt;
    std::unique_ptr<App> app = std::make_unique<App>();
    std::shared_ptr<ToneMicrophone> mic;
    std::shared_ptr<RecordingSpeaker> speaker = std::make_shared<RecordingSpeaker>();
    std::unique_ptr<net::NetVoice> kit;
    std::shared_ptr<VoiceEngine> engine;
    voice::VoiceClient* client = nullptr;
    std::vector<int> errors;
    std::vector<std::pair<std::uint32_t, bool>> mutes;
    std::vector<Connection> subs;

    VoiceDevice(std::uint16_t port, const std::string& id, const std::string& room, bool create, bool talks) {
        account = signInDevice(port, id);
        if (!room.empty()) {
            rt = connectRealtime(port, account);
            if (create)
                rt->send({{"op", "createRoom"}, {"name", room}, {"maxPlayers", 4}, {"isVisible", false}});
            else
                rt->send({{"op", "joinRoom"}, {"name", room}});
            rt->waitFor("joinedRoom");
        }
        if (talks) mic = std::make_shared<ToneMicrophone>(440, kAmplitude);
        net::Endpoint ep{"127.0.0.1", std::to_string(port), false};
        kit = std::make_unique<net::NetVoice>(
            app->engine(), std::make_shared<net::NetIo>(ep),
            [a = account] { return net::VoiceSignIn{"rt-app", "1.4", a.playerId, a.rtToken}; },
            [this] { return net::VoiceDevices{mic, speaker}; });
        engine = kit->getEngine("0123456789abcdef0123456789abcdef");
        client = dynamic_cast<voice::VoiceClient*>(engine.get());
        subs.push_back(engine->onError.connect([this](int code, const std::string&) { errors.push_back(code); }));
        subs.push_back(engine->onUserMuteAudio.connect(
            [this](std::uint32_t uid, bool muted) { mutes.emplace_back(uid, muted); }));
    }
    void step() { app->tick(0.0); }
    bool joined(const std::string& room) {
        engine->joinChannel(room, "extra", 0);
        return waitUntil([&] {
            step();
            return engine->inChannel() || !errors.empty();
        }) && engine->inChannel();
    }
};

TEST(VoiceAudioE2e, TheRoomHearsTheToneAndNobodyElseDoes) {
    ServerProcess server;
    auto port = server.port();
    VoiceDevice talker(port, "talker", "ROOM-7", true, true);
    VoiceDevice listener(port, "listener", "ROOM-7", false, false);
    VoiceDevice elsewhere(port, "elsewhere", "ROOM-8", true, false);
    VoiceDevice codeOnly(port, "code-only", "", false, false);
    ASSERT_TRUE(talker.joined("ROOM-7"));
    ASSERT_TRUE(listener.joined("ROOM-7"));
    ASSERT_TRUE(elsewhere.joined("ROOM-8"));
    EXPECT_FALSE(codeOnly.joined("ROOM-7"));
    EXPECT_EQ(codeOnly.errors, std::vector<int>{403});

    // Two seconds of speech, then the listener plays what came.
    for (int i = 0; i < 100; ++i) talker.engine->pump(20);
    EXPECT_EQ(talker.client->framesSent(), 100u);
    EXPECT_TRUE(waitUntil([&] {
        listener.step();
        return listener.client->framesReceived() == 100;
    }));
    for (int i = 0; i < 100; ++i) listener.engine->pump(20);
    std::vector<std::int16_t> heard(listener.speaker->samples.begin() + 10 * voice::kFrameSamples,
                                    listener.speaker->samples.end());
    auto m = voice::measureTone(heard);
    EXPECT_NEAR(m.hertz, 440, 3);
    EXPECT_NEAR(m.rmsDb, 20 * std::log10(kAmplitude / std::sqrt(2.0)), 3);

    for (VoiceDevice* d : {&elsewhere, &codeOnly}) {
        d->step();
        for (int i = 0; i < 20; ++i) d->engine->pump(20);
        EXPECT_EQ(d->client->framesReceived(), 0u);
        EXPECT_TRUE(d->speaker->samples.empty());  // no talker: nothing is even played
    }

    // Muted, the talker sends nothing; the listener is told.
    talker.engine->enableLocalAudio(false);
    for (int i = 0; i < 50; ++i) talker.engine->pump(20);
    EXPECT_EQ(talker.client->framesSent(), 100u);
    EXPECT_TRUE(waitUntil([&] {
        listener.step();
        return !listener.mutes.empty();
    }));
    EXPECT_TRUE(listener.mutes.at(0).second);
    EXPECT_EQ(listener.client->framesReceived(), 100u);
    // Neither a device without a microphone nor the talker met any error on the way.
    EXPECT_TRUE(listener.errors.empty());
    EXPECT_TRUE(talker.errors.empty());
}

// The same tone with every tenth frame lost between the talker and the server: the listener's
// decoder fills the gaps and the tone is still found.
TEST(VoiceAudioE2e, TheToneSurvivesATenthOfTheFramesLost) {
    ServerProcess server;
    auto port = server.port();
    Device a = signInDevice(port, "a"), b = signInDevice(port, "b");
    auto ra = connectRealtime(port, a), rb = connectRealtime(port, b);
    ra->send({{"op", "createRoom"}, {"name", "LOSSY"}, {"maxPlayers", 2}});
    ra->waitFor("joinedRoom");
    rb->send({{"op", "joinRoom"}, {"name", "LOSSY"}});
    rb->waitFor("joinedRoom");
    auto wa = connectVoice(port, a), wb = connectVoice(port, b);

    // Each client drives a VoiceClient over the test socket; the talker's transport loses frames.
    int sent = 0;
    voice::VoiceClient talker(
        {.connect = {},
         .sendText = [&](std::string t) { wa->sendText(t); },
         .sendBinary =
             [&](std::string bytes) {
                 if (sent++ % 10 != 4) wa->sendBinary(bytes);
             }},
        std::make_shared<ToneMicrophone>(440, kAmplitude), nullptr);
    auto speaker = std::make_shared<RecordingSpeaker>();
    voice::VoiceClient listener(
        {.connect = {}, .sendText = [&](std::string t) { wb->sendText(t); }, .sendBinary = [](std::string) {}}, nullptr,
        speaker);
    talker.onOpen();
    listener.onOpen();
    talker.joinChannel("LOSSY", "extra", 0);
    talker.onText(wa->waitFor("joined").dump());
    listener.joinChannel("LOSSY", "extra", 0);
    listener.onText(wb->waitFor("joined").dump());
    ASSERT_TRUE(talker.inChannel());
    ASSERT_TRUE(listener.inChannel());

    for (int i = 0; i < 100; ++i) talker.pump(20);
    while (listener.framesReceived() < 90)
        if (auto f = wb->recvBinary()) {
            listener.onBinary(*f);
        } else {
            break;
        }
    EXPECT_EQ(listener.framesReceived(), 90u);
    for (int i = 0; i < 100; ++i) listener.pump(20);
    std::vector<std::int16_t> heard(speaker->samples.begin() + 10 * voice::kFrameSamples, speaker->samples.end());
    auto m = voice::measureTone(heard);
    EXPECT_NEAR(m.hertz, 440, 3);
    EXPECT_NEAR(m.rmsDb, 20 * std::log10(kAmplitude / std::sqrt(2.0)), 3);
}

}  // namespace
}  // namespace zelvo::test
