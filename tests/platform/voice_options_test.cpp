// The microphone's voice options in the engine's audio step, with synthetic sound as the
// microphone: detection sends speech and not silence or the room's noise once calibrated, keeps
// sending through short pauses, and echo plays one's own coded voice back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/voice/voice_audio.h"
#include "platform/voice/voice_client.h"

namespace zelvo::voice {
namespace {

// A microphone that hears what the test puts in front of it: a tone, noise, or nothing.
struct ScriptedMicrophone final : Microphone {
    enum class Hears { Silence, Tone, Noise } hears = Hears::Silence;
    ToneSource tone{440, 0.3};
    double noiseAmplitude = 0.01;  // about -45 dB of full scale
    std::uint32_t seed = 12345;
    bool read(Frame& out) override {
        switch (hears) {
            case Hears::Silence: out.assign(kFrameSamples, 0); break;
            case Hears::Tone: out = tone.next(); break;
            case Hears::Noise:
                out.resize(kFrameSamples);
                for (auto& s : out) {
                    seed = seed * 1664525u + 1013904223u;
                    double u = static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1;
                    s = static_cast<std::int16_t>(u * noiseAmplitude * 32767);
                }
                break;
        }
        return true;
    }
};

struct ClientFixture : ::testing::Test {
    std::shared_ptr<ScriptedMicrophone> mic = std::make_shared<ScriptedMicrophone>();
    std::shared_ptr<RecordingSpeaker> speaker = std::make_shared<RecordingSpeaker>();
    std::vector<std::string> sent;
    std::unique_ptr<VoiceClient> client;

    void SetUp() override {
        VoiceTransport t;
        t.connect = [] {};
        t.sendText = [](std::string) {};
        t.sendBinary = [this](std::string s) { sent.push_back(std::move(s)); };
        client = std::make_unique<VoiceClient>(std::move(t), mic, speaker);
        client->joinChannel("room-1", "", 0);
        client->onOpen();
        client->onText(R"({"ev":"joined","uid":7,"channel":"room-1"})");
        ASSERT_TRUE(client->inChannel());
    }
    // Frames sent while the microphone hears `what` for `frames` frames.
    std::size_t sends(ScriptedMicrophone::Hears what, int frames) {
        mic->hears = what;
        std::size_t before = sent.size();
        for (int i = 0; i < frames; ++i) client->pump(20);
        return sent.size() - before;
    }
};

using Hears = ScriptedMicrophone::Hears;

TEST_F(ClientFixture, WithDetectionSilenceSendsNothingAndSpeechIsSentWithItsTail) {
    EXPECT_EQ(sends(Hears::Silence, 10), 10u);  // off: every frame goes out
    client->setVoiceDetection(true);
    EXPECT_EQ(sends(Hears::Silence, 50), 0u);
    EXPECT_EQ(sends(Hears::Tone, 50), 50u);
    // The pause after a word is still sent for a moment, then sending stops.
    EXPECT_EQ(sends(Hears::Silence, 50), static_cast<std::size_t>(VoiceDetector::kHangFrames));
    EXPECT_EQ(sends(Hears::Tone, 1), 1u);  // the first loud frame is not lost
    client->setVoiceDetection(false);
    EXPECT_EQ(sends(Hears::Silence, 10), 10u);
}

TEST_F(ClientFixture, AfterCalibratingOnTheRoomsNoiseTheNoiseSendsNothingAndSpeechStillDoes) {
    client->setVoiceDetection(true);
    mic->noiseAmplitude = 0.05;  // a noisy room: above the threshold a quiet room would have
    EXPECT_GT(sends(Hears::Noise, 50), 40u);
    client->calibrateVoiceDetection(1000);
    EXPECT_TRUE(client->detector().calibrating());
    sends(Hears::Noise, 50);
    EXPECT_FALSE(client->detector().calibrating());
    sends(Hears::Noise, VoiceDetector::kHangFrames);  // the tail of the last loud frame
    EXPECT_EQ(sends(Hears::Noise, 100), 0u);
    EXPECT_EQ(sends(Hears::Tone, 20), 20u);
}

TEST(VoiceDetection, CalibratingInSilenceKeepsAFloorAndAnEmptyWindowChangesNothing) {
    VoiceDetector d;
    d.calibrate(0);
    EXPECT_FALSE(d.calibrating());
    EXPECT_EQ(d.threshold(), VoiceDetector::kDefaultThreshold);
    d.calibrate(200);
    Frame silence(kFrameSamples, 0);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(d.speaking(silence));
    EXPECT_FALSE(d.calibrating());
    EXPECT_EQ(d.threshold(), VoiceDetector::kLowestThreshold);
    EXPECT_FALSE(d.speaking(Frame(kFrameSamples, 20)));  // dither in a quiet room is no voice
    EXPECT_TRUE(d.speaking(Frame(kFrameSamples, 40)));
}

TEST_F(ClientFixture, WithEchoTheSpeakerCarriesOnesOwnCodedVoice) {
    sends(Hears::Tone, 20);
    EXPECT_LT(measureTone(speaker->samples).rmsDb, -100);  // alone in the channel: nothing heard
    client->setDebugEcho(true);
    speaker->samples.clear();
    sends(Hears::Tone, 50);
    ASSERT_EQ(speaker->samples.size(), 50u * kFrameSamples);
    std::vector<std::int16_t> settled(speaker->samples.begin() + 10 * kFrameSamples, speaker->samples.end());
    auto m = measureTone(settled);
    EXPECT_NEAR(m.hertz, 440, 3);
    EXPECT_NEAR(m.rmsDb, 20 * std::log10(0.3 / std::sqrt(2.0)), 3);
    // What the microphone does not send is not echoed either.
    client->setVoiceDetection(true);
    sends(Hears::Silence, VoiceDetector::kHangFrames + 5);
    speaker->samples.clear();
    sends(Hears::Silence, 20);
    EXPECT_LT(measureTone(speaker->samples).rmsDb, -100);
    client->setDebugEcho(false);
    speaker->samples.clear();
    sends(Hears::Tone, 20);
    EXPECT_LT(measureTone(speaker->samples).rmsDb, -100);
}

}  // namespace
}  // namespace zelvo::voice
