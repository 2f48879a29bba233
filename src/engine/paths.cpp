/*
 * Resolves the folders the program reads from and writes to, letting a non-empty environment
 * variable win over the built-in location. Nothing here creates a folder.
 */
#include "engine/paths.h"

#include <cstdlib>

namespace zelvo {

namespace {
// An empty variable counts as unset. With XDG_DATA_HOME empty and HOME=/home/u, the data directory
// is /home/u/.local/share/zelvo.
std::filesystem::path xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v) / "zelvo";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / fallback / "zelvo";
}
}  // namespace

std::filesystem::path userConfigDir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path userDataDir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path defaultAssetsDir() {
    if (const char* env = std::getenv("ZELVO_ASSETS"); env && *env) return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Going up twice drops the program's name and its folder: /usr/bin/zelvo looks in
        // /usr/share/zelvo/assets.
        auto installed = exe.parent_path().parent_path() / "share" / "zelvo" / "assets";
        if (std::filesystem::exists(installed, ec)) return installed;
    }
    return std::filesystem::path(ZELVO_SOURCE_ASSETS);
}

std::filesystem::path defaultFontDir() {
    if (const char* env = std::getenv("ZELVO_FONTS"); env && *env) return env;
    return "/usr/share/fonts/truetype/dejavu";
}

}  // namespace zelvo
