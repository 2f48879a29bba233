// Where a desktop user's files go: preferences and credentials in the config directory, records
// of the embedded server in the data directory. `--profile DIR` replaces both with one folder.
#pragma once

#include <filesystem>

namespace zelvo {

// $XDG_CONFIG_HOME/zelvo, or ~/.config/zelvo.
std::filesystem::path userConfigDir();
// $XDG_DATA_HOME/zelvo, or ~/.local/share/zelvo.
std::filesystem::path userDataDir();

}  // namespace zelvo
