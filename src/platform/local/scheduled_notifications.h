// Local notifications on a desktop: each notice waits on the device's game clock (so a test moves
// time on instead of waiting), then goes to the desktop's notification service when there is one
// and otherwise shows as a banner along the top of the game's window for a few seconds.
//
//   NoticeShower           — puts one notice on screen now; false when it cannot
//   desktopNoticeShower()  — the session's notification service over D-Bus, or null without one
//   ScheduledNotifications — the Notifications kit: pending notices by id on the engine's timers
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "platform/notifications.h"

namespace zelvo {

class Engine;
class SceneObject;
class NotificationTimers;

class NoticeShower {
  public:
    virtual ~NoticeShower() = default;
    virtual bool show(const std::string& title, const std::string& text) = 0;
};

// Null when the session has no bus or no notification service on it.
std::unique_ptr<NoticeShower> desktopNoticeShower(const std::string& appName);

class ScheduledNotifications : public Notifications {
  public:
    struct Shown {
        int id = 0;
        std::string title, text;
        bool onDesktop = false;  // false: the in-game banner showed it
    };
    // `desktop` may be null: every notice then shows in the game.
    ScheduledNotifications(Engine& engine, std::unique_ptr<NoticeShower> desktop);
    ~ScheduledNotifications() override;

    void schedule(int id, const std::string& title, const std::string& text, double secondsFromNow) override;
    void cancel(int id) override;
    void clearAll() override;

    bool pending(int id) const;
    // Every notice shown so far, oldest first.
    const std::vector<Shown>& shown() const { return shown_; }
    // How long the in-game banner stays.
    static constexpr double kBannerSeconds = 5;

  private:
    NotificationTimers& timers();
    void fire(int id, const std::string& title, const std::string& text);
    Engine& engine_;
    std::unique_ptr<NoticeShower> desktop_;
    Ref<SceneObject> holder_;
    std::vector<int> pending_;
    std::vector<Shown> shown_;
};

}  // namespace zelvo
