#include "platform/web/web_device.h"

#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <spawn.h>

#include "engine/log.h"

// clang-format off
EM_JS(int, zelvo_js_online, (), { return navigator.onLine === false ? 0 : 1; });
// Browsers refuse (and complain in the console about) a vibration before the player's first tap
// on the page, as when a game is watched or played by the automated player: it is skipped then.
EM_JS(void, zelvo_js_vibrate, (), {
    if (!navigator.vibrate || (navigator.userActivation && !navigator.userActivation.hasBeenActive)) return;
    navigator.vibrate(40);
});
EM_JS(int, zelvo_js_open, (const char* url), {
    const w = window.open(UTF8ToString(url), '_blank', 'noopener');
    return w === null ? 0 : 1;
});
// clang-format on

// The browser runs no other programs; the desktop kit's launcher (linked in, never used here)
// gets the answer a system without them would give.
extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]) {
    return ENOSYS;
}

namespace zelvo {

bool WebDevice::networkReachable() const { return zelvo_js_online() != 0; }

void WebDevice::vibrate() {
    zelvo_js_vibrate();
    log_.write("Vibrate");
}

bool WebDevice::openUrl(const std::string& url) {
    if (!isOpenableUrl(url)) {
        log_.write("Refused to open an address that is not http(s)");
        return false;
    }
    log_.write("Open address " + url);
    // Opened with noopener, a new tab answers nothing either way; a blocked one is logged only.
    zelvo_js_open(url.c_str());
    return true;
}

void WebDevice::setQualityLevel(int level) {
    quality_ = std::clamp(level, 0, 5);
    log_.write("Quality level " + std::to_string(quality_));
}

}  // namespace zelvo
