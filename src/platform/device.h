// The phone's own facilities as the game uses them: network reachability, vibration, opening a
// web address, quitting, and the quality level of drawing.
#pragma once

#include <string>

namespace zelvo {

class Device {
public:
    virtual ~Device() = default;
    virtual bool networkReachable() const = 0;
    virtual void vibrate() = 0;
    // Opens an http(s) address in the browser; false for anything else or when it cannot.
    virtual bool openUrl(const std::string& url) = 0;
    virtual void quit() = 0;
    virtual bool quitRequested() const = 0;
    virtual void setQualityLevel(int level) = 0;
    virtual int qualityLevel() const = 0;
};

// Whether `url` is an address a browser may be asked to open: http or https, no spaces or
// control characters.
bool isOpenableUrl(const std::string& url);

}  // namespace zelvo
