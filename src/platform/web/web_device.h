// The phone's facilities as a browser has them: links open in a new tab, vibration through the
// Vibration API where there is one, reachability as the browser reports it.
#pragma once

#include <string>

#include "platform/device.h"

namespace zelvo {

class LogSink;

class WebDevice : public Device {
  public:
    explicit WebDevice(LogSink& log) : log_(log) {}
    bool networkReachable() const override;
    void vibrate() override;
    bool openUrl(const std::string& url) override;
    void quit() override { quit_ = true; }
    bool quitRequested() const override { return quit_; }
    void setQualityLevel(int level) override;
    int qualityLevel() const override { return quality_; }

  private:
    LogSink& log_;
    bool quit_ = false;
    int quality_ = 2;
};

}  // namespace zelvo
