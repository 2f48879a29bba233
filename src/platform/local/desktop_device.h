// The desktop's stand-ins for the phone's facilities: the browser through xdg-open (run directly,
// never through a shell), vibration as a log line, reachability as a setting of the run.
#pragma once

#include "platform/device.h"

namespace zelvo {

class LogSink;

class DesktopDevice : public Device {
public:
    explicit DesktopDevice(LogSink& log, bool reachable = true) : log_(log), reachable_(reachable) {}
    bool networkReachable() const override { return reachable_; }
    void setNetworkReachable(bool r) { reachable_ = r; }
    void vibrate() override;
    bool openUrl(const std::string& url) override;
    void quit() override { quit_ = true; }
    bool quitRequested() const override { return quit_; }
    void setQualityLevel(int level) override;
    int qualityLevel() const override { return quality_; }
    // Headless runs and tests only record the addresses.
    void setOpenBrowser(bool on) { openBrowser_ = on; }
    const std::string& lastOpenedUrl() const { return lastUrl_; }
    int vibrations() const { return vibrations_; }

private:
    LogSink& log_;
    bool reachable_;
    bool quit_ = false;
    bool openBrowser_ = false;
    int quality_ = 2;
    int vibrations_ = 0;
    std::string lastUrl_;
};

}  // namespace zelvo
