/*
 * Turns clip names into audible channels of SDL_mixer. `openMixer` starts SDL audio and hands both
 * the device and the subsystem to a `Mixer`, whose destructor shuts them down again. `play` asks
 * `chunk` for the clip, which loads or synthesises it on first use and keeps it until the mixer
 * dies, then sets the volume of the channel it landed on. Channel 0 is kept for the clip named
 * "music", so the volume setters can reach it while it plays.
 */
#include "engine/sdl/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace zelvo {

namespace {

// Mix_QuickLoad_RAW converts nothing, so the synthesised samples and the Mix_OpenAudio request
// must share this rate.
constexpr int kRate = 22050;

}  // namespace

// A clip as 16-bit mono samples, from a few tones and a little noise.
std::vector<std::int16_t> synthesiseClip(const std::string& clip) {
    // Scenes name clips by their asset path ("sounds/kill"); the tones are named by what they
    // sound like.
    std::string name = clip.rfind("sounds/", 0) == 0 ? clip.substr(7) : clip;
    if (name == "shells")
        name = "throw";
    else if (name == "step")
        name = "move";
    else if (name == "kill")
        name = "hit";
    struct Tone {
        // Times are in seconds from the start of the clip. A clip's `length` has to reach past the
        // end of its last tone, or that tone is cut off.
        float freq, start, length, gain;
    };
    std::vector<Tone> tones;
    float noise = 0, length = 0.2f;
    if (name == "throw") {  // shells rattling on wood
        noise = 0.55f, length = 0.45f;
    } else if (name == "move" || name == "hop") {
        tones = {{660, 0, 0.08f, 0.5f}};
        length = 0.1f;
    } else if (name == "hit") {
        tones = {{220, 0, 0.15f, 0.6f}, {165, 0.08f, 0.2f, 0.5f}};
        noise = 0.2f, length = 0.3f;
    } else if (name == "home" || name == "score") {
        tones = {{523, 0, 0.12f, 0.4f}, {659, 0.1f, 0.12f, 0.4f}, {784, 0.2f, 0.2f, 0.4f}};
        length = 0.42f;
    } else if (name == "win") {
        tones = {{523, 0, 0.18f, 0.4f},
                 {659, 0.16f, 0.18f, 0.4f},
                 {784, 0.32f, 0.18f, 0.4f},
                 {1046, 0.48f, 0.4f, 0.4f}};
        length = 0.9f;
    } else if (name == "lose") {
        tones = {{392, 0, 0.25f, 0.4f}, {330, 0.22f, 0.25f, 0.4f}, {262, 0.44f, 0.45f, 0.4f}};
        length = 0.9f;
    } else if (name == "music") {  // a slow loop in a maqam-like scale
        const float notes[] = {293.7f, 311.1f, 370.0f, 392.0f, 440.0f, 392.0f, 370.0f, 311.1f};
        // Notes start every 0.5 s and last 0.48 s, so the eighth ends at 3.98 s and the 4 s clip
        // loops without breaking the beat.
        for (int i = 0; i < 8; ++i) tones.push_back({notes[i], i * 0.5f, 0.48f, 0.18f});
        length = 4.0f;
    } else {  // "click", "turn" and anything else
        tones = {{880, 0, 0.05f, 0.35f}};
        length = 0.06f;
    }
    std::vector<std::int16_t> out(static_cast<std::size_t>(length * kRate));
    // A fixed seed makes a clip's noise identical every time it is synthesised.
    std::uint32_t seed = 0x1234567;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        float v = 0;
        for (auto& tone : tones) {
            if (t < tone.start || t > tone.start + tone.length) continue;
            const float local = t - tone.start;
            // The gain climbs from zero over 1/80 s, which avoids a click at the onset, then
            // decays to e^-3, about 5%, by the tone's end.
            const float env = std::min(1.f, local * 80) * std::exp(-3.f * local / tone.length);
            v += tone.gain * env * std::sin(2 * 3.14159265f * tone.freq * local);
        }
        if (noise > 0) {
            seed = seed * 1664525u + 1013904223u;
            const float n = static_cast<float>((seed >> 9) & 0xffff) / 32768.f - 1.f;
            // Full noise for the first 20 ms of every 60 ms and a quarter of it in between gives a
            // rattle instead of a steady hiss.
            const float burst = std::fmod(t, 0.06f) < 0.02f ? 1.f : 0.25f;
            v += noise * n * burst * std::exp(-4.f * t / length);
        }
        // Overlapping tones and noise can add up to more than 1, and converting a float outside
        // the 16-bit range is undefined, so the clamp must come before the cast.
        out[i] = static_cast<std::int16_t>(std::clamp(v, -1.f, 1.f) * 30000);
    }
    return out;
}

namespace {

class Mixer final : public AudioOut {
  public:
    explicit Mixer(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Channels stop before their chunks are freed, and chunks go before the device closes. The
    // sample buffers outlive this body, as members are destroyed after it.
    ~Mixer() override {
        Mix_HaltChannel(-1);
        for (auto& [k, c] : chunks_)
            if (c.chunk) Mix_FreeChunk(c.chunk);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void play(const std::string& clip, float volume, bool loop) override {
        if (muted_) return;
        Mix_Chunk* c = chunk(clip);
        if (!c) return;
        const bool music = clip == "music";
        if (music) Mix_HaltChannel(0);
        // -1 takes any free unreserved channel; when all are busy the call returns -1 and the
        // sound is dropped.
        const int channel = Mix_PlayChannel(music ? 0 : -1, c, loop ? -1 : 0);
        if (channel >= 0) Mix_Volume(channel, level(volume, music));
    }
    void stopAll() override { Mix_HaltChannel(-1); }
    // Effects already playing keep their level; the new master volume applies to them from the
    // next `play`.
    void setMasterVolume(float v) override {
        master_ = std::clamp(v, 0.f, 1.f);
        Mix_Volume(0, level(1, true));
    }
    void setMusicVolume(float v) override {
        music_ = std::clamp(v, 0.f, 1.f);
        Mix_Volume(0, level(1, true));
    }
    float masterVolume() const override { return master_; }
    float musicVolume() const override { return music_; }
    void setMuted(bool m) override {
        muted_ = m;
        if (m) Mix_HaltChannel(-1);
    }
    bool muted() const override { return muted_; }

  private:
    struct Owned {
        Mix_Chunk* chunk = nullptr;
        std::vector<std::int16_t> samples;  // the chunk points into these
    };
    // At full volume and master, music at 0.6 gives 0.6 * 128 = 76.8, cut to 76.
    int level(float volume, bool music) const {
        const float k = std::clamp(volume, 0.f, 1.f) * master_ * (music ? music_ : 1.f);
        return static_cast<int>(k * MIX_MAX_VOLUME);
    }
    Mix_Chunk* chunk(const std::string& name) {
        if (auto it = chunks_.find(name); it != chunks_.end()) return it->second.chunk;
        // The entry exists before loading, so a clip that fails is remembered as null and not
        // tried again. Map nodes don't move, which keeps the chunk's pointer into `samples` valid.
        Owned& o = chunks_[name];
        auto file = dir_ / (name + ".wav");
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) o.chunk = Mix_LoadWAV(file.c_str());
        if (!o.chunk) {
            o.samples = synthesiseClip(name);
            o.chunk = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(o.samples.data()),
                                        static_cast<Uint32>(o.samples.size() * sizeof(std::int16_t)));
        }
        return o.chunk;
    }
    std::filesystem::path dir_;
    std::map<std::string, Owned> chunks_;
    float master_ = 1, music_ = 0.6f;
    bool muted_ = false;
};

}  // namespace

std::unique_ptr<AudioOut> openMixer(const std::filesystem::path& soundsDir, std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    if (Mix_OpenAudio(kRate, AUDIO_S16SYS, 1, 1024) != 0) {
        if (error) *error = Mix_GetError();
        // Undoes the init above, since no `Mixer` exists yet to do it.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    Mix_AllocateChannels(16);
    Mix_ReserveChannels(1);  // channel 0 is the music's
    return std::make_unique<Mixer>(soundsDir);
}

}  // namespace zelvo
