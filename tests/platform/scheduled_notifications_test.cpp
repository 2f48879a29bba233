// Local notifications on the game clock: a notice comes when its delay has passed on the virtual
// clock, not before; a new schedule with the same id replaces the old; cancel and clear drop
// pending notices; the desktop service shows a notice when it takes it, the in-game banner when
// there is no service or it refuses, and the notice survives a scene change.
#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "platform/local/scheduled_notifications.h"

namespace zelvo {
namespace {

struct FakeDesktop : NoticeShower {
    bool accepts = true;
    std::vector<std::string> titles;
    bool show(const std::string& title, const std::string&) override {
        if (accepts) titles.push_back(title);
        return accepts;
    }
};

struct NoticesFixture : ::testing::Test {
    App app;
    App::Scope scope{app};
    FakeDesktop* desktop = nullptr;
    std::unique_ptr<ScheduledNotifications> notices;

    void make(bool withDesktop) {
        std::unique_ptr<FakeDesktop> d;
        if (withDesktop) {
            d = std::make_unique<FakeDesktop>();
            desktop = d.get();
        }
        notices = std::make_unique<ScheduledNotifications>(app.engine(), std::move(d));
    }
    void SetUp() override {
        app.engine().registerScene("A", [](Engine& e) { e.createObject("InA"); });
        app.engine().registerScene("B", [](Engine& e) { e.createObject("InB"); });
        app.engine().loadScene("A");
        app.tick(0.02);
    }
    void run(double seconds) {
        for (double t = 0; t < seconds; t += 0.25) app.tick(0.25);
    }
    bool bannerShown() {
        auto banner = app.engine().find("NotificationBanner");
        return banner && banner->activeInHierarchy();
    }
};

TEST_F(NoticesFixture, ANoticeComesAfterItsDelayOnTheDesktopService) {
    make(true);
    notices->schedule(1, "Zelvo", "Spin!", 10);
    run(9.5);
    EXPECT_TRUE(desktop->titles.empty()) << "not before its time";
    EXPECT_TRUE(notices->pending(1));
    run(1);
    ASSERT_EQ(desktop->titles.size(), 1u);
    EXPECT_FALSE(notices->pending(1));
    ASSERT_EQ(notices->shown().size(), 1u);
    EXPECT_TRUE(notices->shown()[0].onDesktop);
    EXPECT_FALSE(bannerShown()) << "the desktop showed it: no banner in the game";
    run(30);
    EXPECT_EQ(desktop->titles.size(), 1u) << "shown once";
}

TEST_F(NoticesFixture, RescheduleReplacesCancelAndClearDrop) {
    make(true);
    notices->schedule(1, "first", "", 5);
    run(3);
    notices->schedule(1, "second", "", 5);  // the same id: the first is gone
    notices->schedule(2, "other", "", 4);
    notices->schedule(3, "third", "", 4);
    notices->cancel(2);
    run(4.5);
    EXPECT_EQ(desktop->titles, std::vector<std::string>{"third"});
    run(1);
    EXPECT_EQ(desktop->titles, (std::vector<std::string>{"third", "second"}));
    notices->schedule(4, "a", "", 1);
    notices->schedule(5, "b", "", 2);
    notices->clearAll();
    EXPECT_FALSE(notices->pending(4));
    run(5);
    EXPECT_EQ(desktop->titles.size(), 2u);
}

TEST_F(NoticesFixture, WithoutADesktopServiceTheGameShowsTheNoticeAcrossScenes) {
    for (bool refusingService : {false, true}) {
        SCOPED_TRACE(refusingService ? "the service refuses" : "no service");
        make(refusingService);
        if (desktop) desktop->accepts = false;
        notices->schedule(7, "Zelvo", "Your free spin is ready", 3);
        app.engine().loadScene("B");  // the scene that scheduled it is gone
        app.tick(0.02);
        run(3.5);
        ASSERT_TRUE(bannerShown());
        EXPECT_EQ(app.engine().find("NotificationBannerText")->getComponent<Text>()->text(),
                  "Your free spin is ready");
        ASSERT_EQ(notices->shown().size(), 1u);
        EXPECT_FALSE(notices->shown()[0].onDesktop);
        run(ScheduledNotifications::kBannerSeconds + 0.5);
        EXPECT_FALSE(bannerShown()) << "the banner goes away by itself";
        notices.reset();
        desktop = nullptr;
        app.engine().loadScene("A");
        app.tick(0.02);
    }
}

}  // namespace
}  // namespace zelvo
