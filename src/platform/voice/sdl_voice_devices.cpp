// The sound library's capture and playback devices under the voice engine's Microphone and
// Speaker. The device callbacks run on the sound library's audio thread and touch nothing but
// their ring.
#include "platform/voice/sdl_voice_devices.h"

#include <SDL.h>

#include <cstring>

#include "platform/voice/sample_ring.h"

namespace zelvo::voice {

namespace {

// At most this much sound waits in either direction: older speech is dropped rather than late.
constexpr std::size_t kRingSamples = static_cast<std::size_t>(kSampleRate) / 5;  // 200 ms

// One open device with its own hold on the sound subsystem.
class OpenDevice {
  public:
    OpenDevice() = default;
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    ~OpenDevice() { close(); }

    bool open(bool capture, SDL_AudioCallback callback, void* user, std::string* why) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *why = SDL_GetError();
            return false;
        }
        initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = kSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = static_cast<Uint16>(kFrameSamples);
        want.callback = callback;
        want.userdata = user;
        SDL_AudioSpec have{};
        // No changes allowed: the library converts to whatever the hardware does.
        id_ = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
        if (id_ == 0) {
            *why = SDL_GetError();
            close();
            return false;
        }
        SDL_PauseAudioDevice(id_, 0);
        return true;
    }

  private:
    void close() {
        // Closing waits for a running callback, so the owner's ring outlives every call into it.
        if (id_ != 0) SDL_CloseAudioDevice(id_);
        id_ = 0;
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        initialised_ = false;
    }
    SDL_AudioDeviceID id_ = 0;
    bool initialised_ = false;
};

class SdlMicrophone final : public Microphone {
  public:
    SdlMicrophone() : ring_(kRingSamples) {}
    bool open(std::string* why) { return device_.open(true, &SdlMicrophone::captured, this, why); }

    bool read(Frame& out) override {
        out.resize(kFrameSamples);
        return ring_.readExactly(out.data(), out.size());
    }

  private:
    static void SDLCALL captured(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlMicrophone*>(user);
        self->ring_.write(reinterpret_cast<const std::int16_t*>(stream),
                          static_cast<std::size_t>(len) / sizeof(std::int16_t));
    }
    SampleRing ring_;
    OpenDevice device_;  // after the ring: closed before the ring goes
};

class SdlSpeaker final : public Speaker {
  public:
    SdlSpeaker() : ring_(kRingSamples) {}
    bool open(std::string* why) { return device_.open(false, &SdlSpeaker::wanted, this, why); }

    void play(const Frame& frame) override { ring_.write(frame.data(), frame.size()); }

  private:
    static void SDLCALL wanted(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlSpeaker*>(user);
        auto* out = reinterpret_cast<std::int16_t*>(stream);
        const std::size_t want = static_cast<std::size_t>(len) / sizeof(std::int16_t);
        const std::size_t got = self->ring_.readSome(out, want);
        // Nobody talking (or a late frame): silence.
        if (got < want) std::memset(out + got, 0, (want - got) * sizeof(std::int16_t));
    }
    SampleRing ring_;
    OpenDevice device_;
};

}  // namespace

SoundDevices openSoundDevices() {
    SoundDevices d;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        d.note = std::string("no sound devices: ") + SDL_GetError();
        return d;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool dummy = driver && std::strcmp(driver, "dummy") == 0;
    if (dummy) {
        // It would take frames and play them to nobody, and it has no microphone.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.note = "no sound devices: the dummy sound driver";
        return d;
    }
    std::string why;
    auto mic = std::make_shared<SdlMicrophone>();
    if (mic->open(&why))
        d.microphone = std::move(mic);
    else
        d.note = "no microphone: " + why;
    auto speaker = std::make_shared<SdlSpeaker>();
    why.clear();
    if (speaker->open(&why))
        d.speaker = std::move(speaker);
    else
        d.note += (d.note.empty() ? "" : "; ") + std::string("no speaker: ") + why;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // each open device keeps its own hold
    return d;
}

}  // namespace zelvo::voice
