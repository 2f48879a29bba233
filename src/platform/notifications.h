// The phone's local notifications: a notice scheduled by id to show after a delay, cancelled by
// id, or all of the app's cleared at once. Answers nothing; a device without the facility simply
// has no `Notifications` kit.
#pragma once

#include <map>
#include <string>

namespace zelvo {

class Notifications {
  public:
    virtual ~Notifications() = default;
    // Replaces any pending notice with the same id.
    virtual void schedule(int id, const std::string& title, const std::string& text,
                          double secondsFromNow) = 0;
    virtual void cancel(int id) = 0;
    virtual void clearAll() = 0;
};

// Notices of one run, kept in memory (tests, simulation, desktops without a notification area).
class MemoryNotifications : public Notifications {
  public:
    struct Pending {
        std::string title, text;
        double secondsFromNow = 0;
    };
    void schedule(int id, const std::string& title, const std::string& text, double secondsFromNow) override {
        pending[id] = {title, text, secondsFromNow};
    }
    void cancel(int id) override {
        pending.erase(id);
        ++cancels;
    }
    void clearAll() override {
        pending.clear();
        ++clears;
    }
    std::map<int, Pending> pending;
    int cancels = 0;
    int clears = 0;
};

}  // namespace zelvo
