#include "engine/paths.h"

#include <cstdlib>

namespace zelvo {

namespace {
std::filesystem::path xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v) / "zelvo";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / fallback / "zelvo";
}
}  // namespace

std::filesystem::path userConfigDir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path userDataDir() { return xdg("XDG_DATA_HOME", ".local/share"); }

}  // namespace zelvo
