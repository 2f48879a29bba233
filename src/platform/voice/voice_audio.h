// The audio path of voice chat, apart from devices and transport: 20 ms frames of 48 kHz mono
// speech encoded with Opus, a small jitter buffer per remote talker that conceals lost frames,
// the mix of every talker into one output frame, and a tone source and level/frequency
// measurement for microphone-free runs and checks.
//
// Wire payload of one frame (what a voice transport carries): a 16-bit big-endian sequence number,
// then the Opus packet. Nothing here is thread-safe; one owner calls it.
//
// Entry points: VoiceEncoder, RemoteTalker (jitter buffer + decoder), mixFrames, VoiceDetector,
// ToneSource, measureTone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::voice {

inline constexpr int kSampleRate = 48000;
inline constexpr int kFrameSamples = 960;  // 20 ms
using Frame = std::vector<std::int16_t>;   // kFrameSamples samples

// Encodes captured frames into wire payloads, numbering them.
class VoiceEncoder {
  public:
    explicit VoiceEncoder(int bitrate = 24000);
    ~VoiceEncoder();
    VoiceEncoder(const VoiceEncoder&) = delete;
    VoiceEncoder& operator=(const VoiceEncoder&) = delete;
    // One payload per frame of kFrameSamples; empty when the codec failed (nothing to send).
    std::string encode(const Frame& frame);

  private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::uint16_t seq_ = 0;
};

// One remote talker: payloads in, in any order, a frame per 20 ms out. Playback starts once
// `startDepth` frames wait, so a little network jitter never stops it; a missing frame is
// concealed by the decoder; after `maxConcealed` missing frames in a row the talker is silent
// until frames come again. Late and duplicate payloads are dropped; at most `maxDepth` wait.
class RemoteTalker {
  public:
    struct Config {
        std::size_t startDepth = 3;
        std::size_t maxDepth = 128;
        int maxConcealed = 5;
    };
    RemoteTalker();
    explicit RemoteTalker(Config config);
    ~RemoteTalker();
    RemoteTalker(RemoteTalker&&) noexcept;
    RemoteTalker& operator=(RemoteTalker&&) noexcept;

    // False for a payload that is malformed, late or a duplicate (dropped).
    bool push(std::string_view payload);
    // The next 20 ms: decoded, concealed, or silence.
    Frame next();
    bool playing() const { return playing_; }
    std::size_t waiting() const { return queue_.size(); }
    struct Counts {
        std::uint64_t decoded = 0, concealed = 0, silent = 0, dropped = 0;
    };
    const Counts& counts() const { return counts_; }

  private:
    struct Codec;
    std::uint16_t earliest() const;  // the waiting frame due first
    Config config_;
    std::unique_ptr<Codec> codec_;
    std::map<std::uint16_t, std::string> queue_;  // by sequence, offset from next_ (wrap-safe compare)
    std::uint16_t next_ = 0;
    bool started_ = false, playing_ = false;
    int missing_ = 0;
    Counts counts_;
};

// Sums the frames with saturation; an empty list gives silence.
Frame mixFrames(const std::vector<Frame>& frames);

// Whether the microphone hears someone speaking, frame by frame: the frame's level (RMS) against a
// threshold, held open for `kHangFrames` after the last loud frame so the ends of words and the
// short pauses between them are not cut off. Calibrating listens to the room for a while and puts
// the threshold a margin above the loudest of its noise frames.
class VoiceDetector {
  public:
    static constexpr double kDefaultThreshold = 330;  // about -40 dB of full scale
    static constexpr double kLowestThreshold = 33;    // about -60 dB: a silent room still needs a voice
    static constexpr double kNoiseMargin = 2;         // 6 dB above the room's loudest noise
    static constexpr int kHangFrames = 15;            // 300 ms

    // Judges one captured frame (and measures it while a calibration runs).
    bool speaking(const Frame& frame);
    // Measures the next `ms` of frames as the room's noise, then sets the threshold from them.
    void calibrate(int ms);
    bool calibrating() const { return calibrateLeft_ > 0; }
    double threshold() const { return threshold_; }
    static double level(const Frame& frame);

  private:
    double threshold_ = kDefaultThreshold, noisePeak_ = 0;
    int hang_ = 0, calibrateLeft_ = 0;
};

// A sine tone as a microphone would deliver it.
class ToneSource {
  public:
    ToneSource(double hertz, double amplitude);  // amplitude 0..1 of full scale
    Frame next();

  private:
    double step_, amplitude_, phase_ = 0;
};

struct ToneMeasure {
    double hertz = 0;  // the strongest frequency between 50 Hz and 4 kHz
    double rmsDb = -200;  // level relative to full scale
};
ToneMeasure measureTone(const std::vector<std::int16_t>& samples);

}  // namespace zelvo::voice
