// Opus framing, the jitter buffer with concealment, the mix, and the tone tools.
#include "platform/voice/voice_audio.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvo::voice {

namespace {
// Signed distance from b to a around the 16-bit circle, so order survives the wrap: a = 2 and b =
// 65534 give 4, the reverse -4. It holds while the two are less than 32768 apart.
std::int16_t diff(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(a - b); }
}  // namespace

struct VoiceEncoder::Codec {
    OpusEncoder* enc = nullptr;
    ~Codec() {
        if (enc) opus_encoder_destroy(enc);
    }
};

// If Opus refuses, the encoder stays null and encode() returns empty payloads.
VoiceEncoder::VoiceEncoder(int bitrate) : codec_(std::make_unique<Codec>()) {
    int err = 0;
    codec_->enc = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK) {
        codec_->enc = nullptr;
        return;
    }
    opus_encoder_ctl(codec_->enc, OPUS_SET_BITRATE(bitrate));
}

VoiceEncoder::~VoiceEncoder() = default;

std::string VoiceEncoder::encode(const Frame& frame) {
    if (!codec_->enc || frame.size() != static_cast<std::size_t>(kFrameSamples)) return {};
    // Two bytes of sequence number, then up to 1275 of Opus; push() accepts the same limit.
    unsigned char out[1275 + 2];
    opus_int32 n = opus_encode(codec_->enc, frame.data(), kFrameSamples, out + 2, 1275);
    if (n <= 0) return {};
    out[0] = static_cast<unsigned char>(seq_ >> 8);
    out[1] = static_cast<unsigned char>(seq_ & 0xff);
    // Counted only after a successful encode, so a failed frame leaves no gap for the receiver to
    // conceal. After 65535 it wraps to 0.
    ++seq_;
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n) + 2);
}

struct RemoteTalker::Codec {
    OpusDecoder* dec = nullptr;
    Codec() {
        int err = 0;
        dec = opus_decoder_create(kSampleRate, 1, &err);
        if (err != OPUS_OK) dec = nullptr;
    }
    ~Codec() {
        if (dec) opus_decoder_destroy(dec);
    }
    // A decoded frame, or the decoder's concealment when `packet` is empty; silence on failure.
    Frame decode(std::string_view packet) {
        // Starts as silence, which is what a missing decoder returns.
        Frame f(kFrameSamples, 0);
        if (!dec) return f;
        int n = opus_decode(dec, packet.empty() ? nullptr : reinterpret_cast<const unsigned char*>(packet.data()),
                            static_cast<opus_int32>(packet.size()), f.data(), kFrameSamples, 0);
        if (n < 0) std::fill(f.begin(), f.end(), 0);
        return f;
    }
};

RemoteTalker::RemoteTalker() : RemoteTalker(Config{}) {}
RemoteTalker::RemoteTalker(Config config) : config_(config), codec_(std::make_unique<Codec>()) {}
RemoteTalker::~RemoteTalker() = default;
RemoteTalker::RemoteTalker(RemoteTalker&&) noexcept = default;
RemoteTalker& RemoteTalker::operator=(RemoteTalker&&) noexcept = default;

bool RemoteTalker::push(std::string_view payload) {
    // The shortest payload is the two-byte number and one byte of Opus.
    if (payload.size() < 3 || payload.size() > 1275 + 2) {
        ++counts_.dropped;
        return false;
    }
    auto seq = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                          static_cast<unsigned char>(payload[1]));
    if (!started_) {
        started_ = true;
        next_ = seq;
    } else if (diff(seq, next_) < 0) {
        if (playing_) {  // its time has passed
            ++counts_.dropped;
            return false;
        }
        next_ = seq;  // still filling: an earlier frame came second
    }
    // A full queue refuses the newcomer and keeps what already waits.
    if (queue_.count(seq) || queue_.size() >= config_.maxDepth) {
        ++counts_.dropped;
        return false;
    }
    queue_.emplace(seq, std::string(payload.substr(2)));
    return true;
}

// The map sorts by plain number, so its first entry is wrong across the wrap. With next_ at 65534
// and frames 65535 and 1 waiting, the distances are 1 and 3, and 65535 is chosen. An empty queue
// gives next_ itself.
std::uint16_t RemoteTalker::earliest() const {
    auto it = std::min_element(queue_.begin(), queue_.end(), [this](const auto& a, const auto& b) {
        return diff(a.first, next_) < diff(b.first, next_);
    });
    return it == queue_.end() ? next_ : it->first;
}

// Call once per 20 ms of output, as each call while playing uses up one sequence slot. With the
// defaults, frames 10 to 12 start playback; if no more come, 13 to 17 are concealed and the sixth
// miss stops it. Had frame 20 been waiting by then, playback would jump to it.
Frame RemoteTalker::next() {
    if (!playing_) {
        if (queue_.size() < config_.startDepth) {
            ++counts_.silent;
            return Frame(kFrameSamples, 0);
        }
        playing_ = true;
        missing_ = 0;
        next_ = earliest();
    }
    if (auto it = queue_.find(next_); it != queue_.end()) {
        Frame f = codec_->decode(it->second);
        queue_.erase(it);
        ++next_;
        missing_ = 0;
        ++counts_.decoded;
        return f;
    }
    if (missing_ >= config_.maxConcealed) {
        if (queue_.empty()) {
            // The talker has stopped: silence until enough frames wait again.
            playing_ = false;
            ++counts_.silent;
            return Frame(kFrameSamples, 0);
        }
        // A long gap: go on from the earliest frame that did come.
        next_ = earliest();
        // Goes one level deep: next_ now names a waiting frame, so the lookup succeeds and resets
        // missing_.
        return next();
    }
    ++missing_;
    // The slot is spent although nothing came, so push() drops its frame if it arrives later.
    ++next_;
    ++counts_.concealed;
    return codec_->decode({});
}

Frame mixFrames(const std::vector<Frame>& frames) {
    Frame out(kFrameSamples, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int sum = 0;
        for (const auto& f : frames)
            if (i < f.size()) sum += f[i];
        // Clamped, since a plain cast would wrap: 30000 + 10000 becomes 32767.
        out[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    return out;
}

double VoiceDetector::level(const Frame& frame) {
    if (frame.empty()) return 0;
    double sum = 0;
    for (auto s : frame) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(frame.size()));
}

void VoiceDetector::calibrate(int ms) {
    if (ms <= 0) return;
    // Rounds up to whole frames: 30 ms takes 2. The old threshold stays in force until the last of
    // them.
    calibrateLeft_ = (ms + 19) / 20;
    noisePeak_ = 0;
}

bool VoiceDetector::speaking(const Frame& frame) {
    double l = level(frame);
    if (calibrateLeft_ > 0) {
        noisePeak_ = std::max(noisePeak_, l);
        // The frame that ends the calibration is already judged by the new threshold. A noise peak
        // of 100 gives 200; a peak of 10 would give 20, so the floor of 33 applies.
        if (--calibrateLeft_ == 0) threshold_ = std::max(kLowestThreshold, noisePeak_ * kNoiseMargin);
    }
    if (l >= threshold_) {
        hang_ = kHangFrames;
        return true;
    }
    // Quiet frames 1 to 15 after a loud one still count as speech; the 16th does not.
    if (hang_ > 0) {
        --hang_;
        return true;
    }
    return false;
}

ToneSource::ToneSource(double hertz, double amplitude)
    : step_(2 * std::numbers::pi * hertz / kSampleRate), amplitude_(std::clamp(amplitude, 0.0, 1.0)) {}

Frame ToneSource::next() {
    Frame f(kFrameSamples);
    for (auto& s : f) {
        s = static_cast<std::int16_t>(std::lround(amplitude_ * 32767.0 * std::sin(phase_)));
        phase_ += step_;
        // The phase carries over between calls, so consecutive frames join without a jump; taking
        // off full turns keeps it small.
        if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
    }
    return f;
}

namespace {
// Power of one frequency over the samples (Goertzel).
double power(const std::vector<std::int16_t>& x, double hertz) {
    // The result is not scaled by length, so compare powers only over the same samples.
    double w = 2 * std::numbers::pi * hertz / kSampleRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (auto v : x) {
        double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}
}  // namespace

ToneMeasure measureTone(const std::vector<std::int16_t>& samples) {
    ToneMeasure m;
    if (samples.empty()) return m;
    double sum = 0;
    for (auto v : samples) sum += static_cast<double>(v) * v;
    double rms = std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
    // Digital silence has no logarithm, hence the fixed floor. A full-scale sine measures about -3
    // dB.
    m.rmsDb = rms > 0 ? 20 * std::log10(rms) : -200;
    // A coarse scan, then finer and finer around the peak.
    double best = 50, step = 10;
    double lo = 50, hi = 4000;
    // The steps are 10, 1, 0.1 and 0.01 Hz, each round searching one old step either side of the
    // best. A clean, long 440.37 Hz tone narrows through 440, 440 and 440.4 to 440.37. On a tie
    // the lowest frequency wins, so all-zero samples report 50 Hz.
    for (int round = 0; round < 4; ++round) {
        double bestPower = -1;
        for (double f = lo; f <= hi; f += step) {
            double p = power(samples, f);
            if (p > bestPower) {
                bestPower = p;
                best = f;
            }
        }
        lo = std::max(50.0, best - step);
        hi = best + step;
        step /= 10;
    }
    m.hertz = best;
    return m;
}

}  // namespace zelvo::voice
