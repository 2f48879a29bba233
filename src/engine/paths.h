// Where a desktop user's files go: preferences and credentials in the config directory, records
// of the embedded server in the data directory. `--profile DIR` replaces both with one folder.
#pragma once

#include <filesystem>

namespace zelvo {

// $XDG_CONFIG_HOME/zelvo, or ~/.config/zelvo.
std::filesystem::path userConfigDir();
// $XDG_DATA_HOME/zelvo, or ~/.local/share/zelvo.
std::filesystem::path userDataDir();

// The game's pictures, sounds and text tables: $ZELVO_ASSETS, an installed share/zelvo/assets
// beside the program, or the source tree's assets/.
std::filesystem::path defaultAssetsDir();
// Fonts (DejaVu Sans): $ZELVO_FONTS or the system's DejaVu folder.
std::filesystem::path defaultFontDir();

}  // namespace zelvo
