// The voice-chat kit as the game calls it: one engine per voice app id, named channels, the
// local microphone on or off, and the notifications the game subscribes to (channel joined and
// left, errors, a remote user muting or unmuting, the active speaker).
//
// Operations return at once (0: accepted, negative: refused); what the service answers arrives on
// the device's main thread through the signals. `pump(ms)` moves audio: it captures, sends and
// plays the frames due in that much time, and is called by the device's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/signal.h"

namespace zelvo {

class VoiceEngine {
  public:
    virtual ~VoiceEngine() = default;

    Signal<const std::string&, std::uint32_t, int> onJoinChannelSuccess;  // channel, voice user id, elapsed ms
    Signal<int> onLeaveChannel;                                           // call duration in seconds
    Signal<int, const std::string&> onError;                              // code, message
    Signal<std::uint32_t, bool> onUserMuteAudio;                          // user id, muted
    Signal<std::uint32_t> onActiveSpeaker;                                // user id

    // `uid` 0 lets the service choose the voice user id.
    virtual int joinChannel(const std::string& channel, const std::string& info, std::uint32_t uid) = 0;
    virtual int leaveChannel() = 0;
    virtual int enableLocalAudio(bool enabled) = 0;
    virtual bool localAudioEnabled() const = 0;
    virtual bool inChannel() const = 0;
    virtual void pump(int ms) = 0;

    // Voice options of the local microphone; an engine without them ignores them.
    // Detection: only frames that carry speech are sent.
    virtual void setVoiceDetection(bool /*on*/) {}
    // Echo: what the microphone sends is also played here, through the codec, to hear oneself.
    virtual void setDebugEcho(bool /*on*/) {}
    // Measures the room's noise for `ms` and sets the detection threshold from it.
    virtual void calibrateVoiceDetection(int /*ms*/) {}
};

class Voice {
  public:
    virtual ~Voice() = default;
    // The engine for `appId`, made on first use; the same one until destroyEngine().
    virtual std::shared_ptr<VoiceEngine> getEngine(const std::string& appId) = 0;
    // Leaves any channel and lets the engine go; holders of it keep a silent, idle engine.
    virtual void destroyEngine() = 0;
};

}  // namespace zelvo
