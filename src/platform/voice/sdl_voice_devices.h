// The device's own microphone and speaker for the voice engine, through the sound library:
// 48 kHz mono, 16-bit, in 20 ms frames. The sound device fills and drains a SampleRing on its own
// thread; the engine reads and plays whole frames on the game's thread.
#pragma once

#include <memory>
#include <string>

#include "platform/voice/voice_client.h"

namespace zelvo::voice {

struct SoundDevices {
    std::shared_ptr<Microphone> microphone;  // null: no capture device
    std::shared_ptr<Speaker> speaker;        // null: no playback device
    std::string note;                        // why one is missing, for the log; empty when both opened
};

// Opens the default capture and playback devices. The dummy sound driver (machines without sound,
// tests) and a device that cannot be opened give none; nothing is retried.
SoundDevices openSoundDevices();

}  // namespace zelvo::voice
