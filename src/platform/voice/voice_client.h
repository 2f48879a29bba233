// The voice engine over any transport that carries the voice service's messages: JSON control
// text and binary frames. It captures from a Microphone, encodes and sends while in a channel
// with local audio on, and decodes, mixes and plays what the other members send, one jitter
// buffer per talker. A device with no microphone or speaker simply sends or plays nothing.
//
// Everything runs on the owner's thread: the transport's deliveries (onText, onBinary) and pump()
// must come from there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/voice.h"
#include "platform/voice/voice_audio.h"

namespace zelvo::voice {

class Microphone {
  public:
    virtual ~Microphone() = default;
    // The next 20 ms captured, or false when none is ready.
    virtual bool read(Frame& out) = 0;
};

class Speaker {
  public:
    virtual ~Speaker() = default;
    virtual void play(const Frame& frame) = 0;
};

// A microphone that hears a steady tone (tests, checks without a device).
class ToneMicrophone final : public Microphone {
  public:
    ToneMicrophone(double hertz, double amplitude) : tone_(hertz, amplitude) {}
    bool read(Frame& out) override {
        out = tone_.next();
        return true;
    }

  private:
    ToneSource tone_;
};

// A speaker that keeps what it plays.
class RecordingSpeaker final : public Speaker {
  public:
    void play(const Frame& frame) override { samples.insert(samples.end(), frame.begin(), frame.end()); }
    std::vector<std::int16_t> samples;
};

struct VoiceTransport {
    // Opens the connection when a join finds none; onOpen or onClosed follows.
    std::function<void()> connect;
    std::function<void(std::string)> sendText;
    std::function<void(std::string)> sendBinary;
};

class VoiceClient final : public VoiceEngine {
  public:
    VoiceClient(VoiceTransport transport, std::shared_ptr<Microphone> mic, std::shared_ptr<Speaker> speaker);

    int joinChannel(const std::string& channel, const std::string& info, std::uint32_t uid) override;
    int leaveChannel() override;
    int enableLocalAudio(bool enabled) override;
    bool localAudioEnabled() const override { return localAudio_; }
    bool inChannel() const override { return uid_ != 0; }
    void pump(int ms) override;
    void setVoiceDetection(bool on) override { detection_ = on; }
    void setDebugEcho(bool on) override;
    void calibrateVoiceDetection(int ms) override { detector_.calibrate(ms); }
    const VoiceDetector& detector() const { return detector_; }

    // From the transport.
    void onOpen();  // signed in: a join asked for before now goes out
    void onText(const std::string& text);
    void onBinary(const std::string& bytes);
    void onClosed(const std::string& reason);
    // Ends all work for good: no more sending, no more signals.
    void shutDown();

    std::uint32_t uid() const { return uid_; }
    std::uint64_t framesSent() const { return framesSent_; }
    std::uint64_t framesReceived() const { return framesReceived_; }

  private:
    void send(const std::string& text);
    VoiceTransport transport_;
    std::shared_ptr<Microphone> mic_;
    std::shared_ptr<Speaker> speaker_;
    VoiceEncoder encoder_;
    std::map<std::uint32_t, RemoteTalker> talkers_;
    VoiceDetector detector_;
    std::unique_ptr<RemoteTalker> echo_;  // decodes our own frames while echo is on
    std::map<std::uint32_t, double> levels_;  // recent loudness per talker, for the active speaker
    std::uint32_t uid_ = 0, activeSpeaker_ = 0;
    std::string channel_, pendingJoin_;
    bool open_ = false, connecting_ = false, localAudio_ = true, down_ = false, detection_ = false;
    int carryMs_ = 0;
    std::int64_t joinedAtMs_ = 0, clockMs_ = 0, askedAtMs_ = 0;
    std::uint64_t framesSent_ = 0, framesReceived_ = 0;
};

}  // namespace zelvo::voice
