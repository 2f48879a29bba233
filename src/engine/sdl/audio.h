// Sound through SDL_mixer: the game's clips, made here as short synthesised sounds (or read from
// assets/sounds/NAME.wav when such a file exists), with master and music volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio.h"

namespace zelvo {

// Opens the sound device; nullptr and `error` when there is none (SDL_AUDIODRIVER=dummy works
// without a sound card).
// The samples (16-bit mono) made for `clip` when no file stands for it; clips without a sound of
// their own get a click.
std::vector<std::int16_t> synthesiseClip(const std::string& clip);

std::unique_ptr<AudioOut> openMixer(const std::filesystem::path& soundsDir, std::string* error);

}  // namespace zelvo
