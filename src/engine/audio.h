// Where sounds go: the window's mixer implements `AudioOut` and is installed on the device
// (`app.provide<AudioOut>`); headless devices have none and `AudioSource` keeps only its state.
// Clips are named ("throw", "move", "hit", ...); the mixer makes them or loads assets/sounds.
#pragma once

#include <string>

namespace zelvo {

class AudioOut {
public:
    virtual ~AudioOut() = default;
    // Plays a clip at `volume` (0..1) before the master volume; music loops on its own channel.
    virtual void play(const std::string& clip, float volume, bool loop) = 0;
    virtual void stopAll() = 0;
    virtual void setMasterVolume(float v) = 0;  // 0..1, every sound
    virtual void setMusicVolume(float v) = 0;   // 0..1, music only, under the master volume
    virtual float masterVolume() const = 0;
    virtual float musicVolume() const = 0;
    virtual void setMuted(bool muted) = 0;      // the in-match mute and the sounds switch
    virtual bool muted() const = 0;
};

}  // namespace zelvo
