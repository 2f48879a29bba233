/*
 * Keeps notices waiting on the engine's timers and shows each when its time comes, on the desktop
 * if that works and in an in-game banner otherwise. `schedule` records the id and starts a named
 * timer on a holder object that survives scene changes; the timer calls `fire`, which clears the
 * id, shows the notice and adds it to `shown_`. The holder and its banner are built on first use.
 * The list of pending ids and the timers must change together.
 */
#include "platform/local/scheduled_notifications.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// Holds the pending notices' timers and the in-game banner; lives on an object kept across
// scenes, so a notice still comes after the scene that scheduled it is gone.
class NotificationTimers : public Component {
  public:
    Ref<SceneObject> banner;
    Ref<Text> bannerTitle, bannerText;
    void showBanner(const std::string& title, const std::string& text) {
        if (bannerTitle) bannerTitle->setText(title);
        if (bannerText) bannerText->setText(text);
        if (banner) banner->setActive(true);
        invoke("hide banner", ScheduledNotifications::kBannerSeconds, [this] {
            if (banner) banner->setActive(false);
        });
    }
};

namespace {

// The id is part of the name, so id 7 gets "notice 7" and can be cancelled alone, without touching
// the "hide banner" timer on the same component.
std::string timerName(int id) {
    return "notice " + std::to_string(id);
}

}  // namespace

ScheduledNotifications::ScheduledNotifications(Engine& engine, std::unique_ptr<NoticeShower> desktop)
    : engine_(engine), desktop_(std::move(desktop)) {}

ScheduledNotifications::~ScheduledNotifications() {
    // The timers call back into this kit: they go with it.
    if (auto* holder = holder_.get()) {
        if (auto* t = holder->getComponent<NotificationTimers>()) t->cancelAllInvokes();
        engine_.destroy(*holder);
    }
}

NotificationTimers& ScheduledNotifications::timers() {
    if (auto* holder = holder_.get())
        if (auto* t = holder->getComponent<NotificationTimers>()) return *t;
    auto& root = engine_.createObject("LocalNotifications");
    engine_.keepAcrossScenes(root);
    auto& timers = root.addComponent<NotificationTimers>();
    // The banner: a dark strip across the top of the 1080-wide canvas.
    auto& banner = root.addChild("NotificationBanner");
    // x 540 is the middle of the canvas; the width of 1000 leaves 40 on each side.
    banner.transform.position = {540, 110, 0};
    auto& bg = banner.addComponent<Image>();
    bg.size = {1000, 170};
    bg.color = Color::rgb(0x2b1a0c, 0.92f);
    auto& title = banner.addChild("NotificationBannerTitle");
    title.transform.position = {0, -35, 0};
    auto& titleText = title.addComponent<Text>();
    titleText.size = {940, 60};
    titleText.fontSize = 42;
    titleText.bold = true;
    titleText.color = Color::rgb(0xf3d38b);
    auto& body = banner.addChild("NotificationBannerText");
    body.transform.position = {0, 35, 0};
    auto& bodyText = body.addComponent<Text>();
    bodyText.size = {940, 60};
    bodyText.fontSize = 36;
    bodyText.color = Color::rgb(0xf8ecd0);
    timers.banner = banner.ref();
    timers.bannerTitle = refOf(titleText);
    timers.bannerText = refOf(bodyText);
    banner.setActive(false);
    holder_ = root.ref();
    return timers;
}

void ScheduledNotifications::schedule(int id, const std::string& title, const std::string& text,
                                      double secondsFromNow) {
    auto& t = timers();
    // Scheduling an id again keeps its one entry and replaces the timer below, so only the latest
    // title, text and delay count.
    if (std::find(pending_.begin(), pending_.end(), id) == pending_.end()) pending_.push_back(id);
    t.cancelInvoke(timerName(id));
    // A delay of -3 becomes 0. Title and text are captured by value because they must last until
    // the timer runs.
    t.invoke(timerName(id), std::max(0.0, secondsFromNow),
             [this, id, title, text] { fire(id, title, text); });
}

void ScheduledNotifications::cancel(int id) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
    // Goes by `holder_` and not `timers()`, so cancelling never builds the banner.
    if (auto* holder = holder_.get())
        if (auto* t = holder->getComponent<NotificationTimers>()) t->cancelInvoke(timerName(id));
}

void ScheduledNotifications::clearAll() {
    // Loops over a copy because `cancel` erases from `pending_`, which would invalidate the loop's
    // iterators.
    for (int id : std::vector<int>(pending_)) cancel(id);
}

bool ScheduledNotifications::pending(int id) const {
    return std::find(pending_.begin(), pending_.end(), id) != pending_.end();
}

void ScheduledNotifications::fire(int id, const std::string& title, const std::string& text) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
    // A null `desktop_` and a `show` that returns false both lead to the banner.
    const bool onDesktop = desktop_ && desktop_->show(title, text);
    if (!onDesktop)
        if (auto* holder = holder_.get())
            if (auto* t = holder->getComponent<NotificationTimers>()) t->showBanner(title, text);
    shown_.push_back({id, title, text, onDesktop});
}

}  // namespace zelvo
