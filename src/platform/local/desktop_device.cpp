#include "platform/local/desktop_device.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "engine/log.h"

extern char** environ;

namespace zelvo {

void DesktopDevice::vibrate() {
    ++vibrations_;
    log_.write("Vibrate");
}

bool DesktopDevice::openUrl(const std::string& url) {
    if (!isOpenableUrl(url)) {
        log_.write("Refused to open an address that is not http(s)");
        return false;
    }
    lastUrl_ = url;
    log_.write("Open address " + url);
    if (!openBrowser_) return true;
    // The address is one argument of xdg-open: nothing in it can become a command.
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        log_.write("No browser could be started");
        return false;
    }
    // Reap it without waiting on the main thread.
    ::signal(SIGCHLD, SIG_IGN);
    return true;
}

void DesktopDevice::setQualityLevel(int level) {
    quality_ = std::clamp(level, 0, 5);
    log_.write("Quality level " + std::to_string(quality_));
}

}  // namespace zelvo
