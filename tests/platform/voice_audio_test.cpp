// The voice audio path: a tone survives Opus, loss and reordering; the jitter buffer's rules; the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/voice/voice_audio.h"

namespace zelvo::voice {
namespace {

std::vector<std::string> encodeTone(double hertz, double amplitude, int frames) {
    VoiceEncoder enc;
    ToneSource tone(hertz, amplitude);
    std::vector<std::string> out;
    for (int i = 0; i < frames; ++i) out.push_back(enc.encode(tone.next()));
    return out;
}

// Plays `frames` frames out of the talker, keeping what follows the first `skip`.
std::vector<std::int16_t> play(RemoteTalker& t, int frames, int skip) {
    std::vector<std::int16_t> out;
    for (int i = 0; i < frames; ++i) {
        Frame f = t.next();
        if (i >= skip) out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TEST(VoiceAudio, AToneSurvivesTheCodecLossAndReordering) {
    const double amplitude = 0.3;
    const double inputDb = 20 * std::log10(amplitude / std::sqrt(2.0));
    struct Case {
        const char* name;
        int dropEvery;  // 0: none
        bool swapPairs;
    };
    for (const Case& c : {Case{"clean", 0, false}, Case{"10% lost", 10, false},
                          Case{"reordered", 0, true}, Case{"lost and reordered", 10, true}}) {
        SCOPED_TRACE(c.name);
        auto payloads = encodeTone(440, amplitude, 100);
        if (c.swapPairs)
            for (std::size_t i = 0; i + 1 < payloads.size(); i += 2) std::swap(payloads[i], payloads[i + 1]);
        RemoteTalker t;
        for (std::size_t i = 0; i < payloads.size(); ++i)
            if (c.dropEvery == 0 || i % static_cast<std::size_t>(c.dropEvery) != 5) t.push(payloads[i]);
        auto heard = play(t, 100, 10);
        auto m = measureTone(heard);
        EXPECT_NEAR(m.hertz, 440, 3);
        EXPECT_NEAR(m.rmsDb, inputDb, 3);
        EXPECT_EQ(t.counts().concealed, c.dropEvery ? 10u : 0u);
    }
}

TEST(VoiceAudio, MeasuresOtherTonesToo) {
    for (double hz : {200.0, 1000.0, 3150.0}) {
        ToneSource tone(hz, 0.5);
        std::vector<std::int16_t> s;
        for (int i = 0; i < 25; ++i) {
            auto f = tone.next();
            s.insert(s.end(), f.begin(), f.end());
        }
        EXPECT_NEAR(measureTone(s).hertz, hz, 0.5);
    }
    EXPECT_LT(measureTone(std::vector<std::int16_t>(9600, 0)).rmsDb, -150);
}

TEST(VoiceAudio, TheJitterBufferWaitsDropsLateFramesAndFallsSilent) {
    auto p = encodeTone(440, 0.3, 20);
    RemoteTalker t;
    EXPECT_FALSE(t.push("x"));  // too short to carry a sequence and a packet
    t.push(p[1]);
    t.push(p[0]);  // out of order while filling: still played first
    EXPECT_FALSE(t.push(p[0]));  // a duplicate
    t.next();
    EXPECT_FALSE(t.playing());  // two frames wait, three are needed
    t.push(p[2]);
    t.next();
    t.next();
    t.next();
    EXPECT_EQ(t.counts().decoded, 3u);
    EXPECT_FALSE(t.push(p[1]));  // its time has passed
    // Nothing more comes: a few frames are concealed, then silence until frames come again.
    for (int i = 0; i < 10; ++i) t.next();
    EXPECT_EQ(t.counts().concealed, 5u);
    EXPECT_FALSE(t.playing());
    for (int i = 10; i < 14; ++i) t.push(p[static_cast<std::size_t>(i)]);
    auto heard = play(t, 4, 0);
    EXPECT_TRUE(t.playing());
    EXPECT_EQ(t.counts().decoded, 7u);  // the gap is not concealed again: play goes on from frame 10
    EXPECT_EQ(t.counts().concealed, 5u);
    EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 1000);
}

TEST(VoiceAudio, TheMixAddsTalkersAndSaturates) {
    Frame a(kFrameSamples, 20000), b(kFrameSamples, 20000), c(kFrameSamples, -5000);
    EXPECT_EQ(mixFrames({a, c})[0], 15000);
    EXPECT_EQ(mixFrames({a, b})[0], 32767);
    EXPECT_EQ(mixFrames({}), Frame(kFrameSamples, 0));
}

}  // namespace
}  // namespace zelvo::voice
