// The reward box and the fortune wheel on the menu of a signed-in guest, against the in-process
// server on a hand-driven clock: what the panels show, what the server pays, and that the panels
// recover from claims and spins the server refuses without the balances moving.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "economy/rewards.h"
#include "engine/paths.h"
#include "online/login_controllers.h"
#include "online/online_fixture.h"
#include "platform/localization.h"
#include "platform/notifications.h"
#include "scenes/rewards_screens.h"
#include "server/core/rewards.hpp"

namespace zelvo::test {
namespace {

class RewardScreens : public ::testing::Test {
  protected:
    LocalServices services{LocalServicesOptions{":memory:", true, true}};
    std::vector<std::unique_ptr<Device>> devices;
    server::RewardsConfig config;

    // A guest in the menu; `from` carries the preferences of an earlier run of the same device.
    Device& guest(Device* from = nullptr, const std::map<std::string, int>& prefs = {}) {
        auto d = std::make_unique<Device>();
        AppOptions o;
        o.name = "device" + std::to_string(devices.size());
        o.seed = 7 + devices.size();
        auto p = std::make_unique<MemoryPrefs>();
        if (from)
            for (const auto& [k, v] : from->prefs->values()) {
                if (auto* i = std::get_if<int>(&v))
                    p->setInt(k, *i);
                else
                    p->setString(k, std::get<std::string>(v));
            }
        for (const auto& [k, v] : prefs) p->setInt(k, v);
        d->prefs = p.get();
        o.prefs = std::move(p);
        d->app = std::make_unique<App>(std::move(o));
        App& app = *d->app;
        app.provide<Credentials>(std::make_unique<MemoryCredentials>());
        d->device = &static_cast<DesktopDevice&>(
            app.provide<zelvo::Device>(std::make_unique<DesktopDevice>(app.log(), true)));
        provideLocalKits(app, services);
        app.provide<Notifications>(std::make_unique<MemoryNotifications>());
        app.provide<Localization>(std::make_unique<Localization>(defaultAssetsDir() / "text", app.prefs(),
                                                                 app.log(), prefs::kSystemLanguageEnglish));
        {
            App::Scope s(app);
            registerLoginSplashScene(app.engine());
            registerMainMenuScene(app.engine());
            registerMenuScene(app.engine());
            registerRewardScreens(app.engine());
            app.engine().loadScene(kLoginSplashScene);
        }
        app.tick(1.0 / 60);
        app.tick(1.0 / 60);
        devices.push_back(std::move(d));
        Device& dev = *devices.back();
        if (!from) dev.tap("GuestLoginButton");
        EXPECT_TRUE(dev.runUntilScene(kMenuScene, 30));
        {
            // An ad side that plays a video and reports back through isAdWatched and AdClose.
            App::Scope s(*dev.app);
            if (auto* b = dev.engine().findComponent<RewardBox>(true)) b->showAd = [] {};
        }
        run(dev, 0.2);
        return dev;
    }
    static void run(Device& d, double seconds) {
        d.runUntil([] { return false; }, seconds);
    }
    static RewardBox& box(Device& d) { return *d.engine().findComponent<RewardBox>(true); }
    static FortuneWheelManager& wheel(Device& d) {
        return *d.engine().findComponent<FortuneWheelManager>(true);
    }
    static Button& button(Device& d, const std::string& name) {
        return *d.find(name)->getComponent<Button>();
    }
    std::int64_t serverBalance(Device& d, const char* key) {
        auto data = services.store().getPlayerData(d.online()->BackendId);
        auto it = data.find(key);
        return it == data.end() || it->second.value.empty() ? 0 : std::stoll(it->second.value);
    }
    int shownCoins(Device& d) {
        App::Scope s(*d.app);
        return GameManager::Instance().myPlayerData.GetCoins();
    }
    // A fully watched video, as the ad side reports it.
    static void watchVideo(Device& d, bool toTheEnd = true) {
        d.tap("RewardWatchButton");
        App::Scope s(*d.app);
        box(d).isAdWatched = toTheEnd;
        box(d).AdClose();
    }
    void serverWaits(server::Millis ms) { services.manualClock()->advance(ms); }
};

// The screens the menu opens over itself cover the two buttons like the rest of the menu: a tap
// where they sit reaches the open screen (the waiting screen's close button sits there), not a
// reward panel.
TEST_F(RewardScreens, TheScreensOverTheMenuCoverTheBoxAndWheelButtons) {
    struct Case {
        const char* opens;
        const char* screen;
    };
    for (const Case& c : {Case{"QuickGameButton", "MatchPlayersCanvas"},
                          Case{"TwoPlayersGameButton", "GameConfigurationScreen"}}) {
        SCOPED_TRACE(c.opens);
        Device& d = guest();
        auto hitName = [&d](Vec2 at) {
            App::Scope s(*d.app);
            SceneObject* o = d.engine().hitTest(at);
            return o ? o->name() : std::string("nothing");
        };
        auto within = [&d](Vec2 at, const std::string& screen) {
            App::Scope s(*d.app);
            for (SceneObject* o = d.engine().hitTest(at); o; o = o->parent())
                if (o->name() == screen) return true;
            return false;
        };
        EXPECT_EQ(hitName({110, 320}), "RewardBoxButton");
        EXPECT_EQ(hitName({970, 320}), "FortuneWheelButton");
        d.tap(c.opens);
        run(d, 0.5);
        ASSERT_TRUE(active(d, c.screen));
        EXPECT_TRUE(within({110, 320}, c.screen)) << hitName({110, 320});
        EXPECT_TRUE(within({970, 320}, c.screen)) << hitName({970, 320});
    }
}

TEST_F(RewardScreens, TheBoxPaysOnTheServerAndComesBackAsItWasAfterARestart) {
    Device& d = guest();
    d.tap("RewardBoxButton");
    run(d, 0.2);
    ASSERT_TRUE(active(d, "RewardBoxPanel"));
    EXPECT_EQ(text(d, "RewardRemainingText"), "6");
    EXPECT_EQ(text(d, "RewardWatchedText"), "0/6");
    EXPECT_EQ(d.find("RewardProgressFill")->getComponent<Image>()->fillAmount, 0.f);
    EXPECT_EQ(text(d, "RewardTileAmount0"), "100");
    const auto coins0 = serverBalance(d, "Coins");

    d.tap("RewardWatchButton");
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "LOADING..");
    EXPECT_FALSE(button(d, "RewardWatchButton").interactable);
    {
        App::Scope s(*d.app);
        box(d).isAdWatched = true;
        box(d).AdClose();
    }
    run(d, 1.7);  // the bar fills, then the reward shows
    EXPECT_EQ(text(d, "RewardWatchedText"), "1/6");
    EXPECT_EQ(serverBalance(d, "Coins"), coins0 + 100);
    EXPECT_EQ(shownCoins(d), coins0 + 100) << "the screens show the server's balance";
    EXPECT_EQ(d.app->log().count("Coins Reward : +100"), 1u);
    EXPECT_FALSE(button(d, "RewardWatchButton").interactable) << "the countdown runs";
    run(d, 1);
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "wait 15");
    run(d, 13);
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "wait 2");
    EXPECT_FALSE(button(d, "RewardWatchButton").interactable);
    run(d, 1);
    EXPECT_TRUE(button(d, "RewardWatchButton").interactable);
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "Watch");

    for (int i = 1; i < 3; ++i) {
        serverWaits(config.boxRewardGap);
        watchVideo(d);
        run(d, 16.6);
    }
    EXPECT_EQ(text(d, "RewardWatchedText"), "3/6");
    EXPECT_EQ(text(d, "RewardRemainingText"), "3");
    EXPECT_FLOAT_EQ(d.find("RewardProgressFill")->getComponent<Image>()->fillAmount, 0.5f);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(active(d, "RewardCheck" + std::to_string(i)), i < 3) << i;
    EXPECT_EQ(d.prefs->getInt("CurrentRewardIndex", -1), 3);
    EXPECT_EQ(serverBalance(d, "Gems"), 1) << "the third reward's gem is on the server";

    // The same guest on another run of the device, and on a new install (no stored index): the
    // server's box is what both show.
    Device& again = guest(&d);
    again.tap("RewardBoxButton");
    run(again, 0.2);
    EXPECT_EQ(text(again, "RewardWatchedText"), "3/6");
    EXPECT_TRUE(active(again, "RewardCheck2"));
    EXPECT_FALSE(active(again, "RewardCheck3"));
}

TEST_F(RewardScreens, AVideoClosedEarlyPaysNothingAndAClaimTooSoonIsRefusedWithTheBalanceUnchanged) {
    Device& d = guest();
    d.tap("RewardBoxButton");
    run(d, 0.2);
    const auto coins0 = serverBalance(d, "Coins");
    watchVideo(d, false);
    run(d, 1.1);
    EXPECT_EQ(text(d, "RewardWatchedText"), "0/6");
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "wait 15");
    EXPECT_EQ(serverBalance(d, "Coins"), coins0);
    run(d, 15);
    ASSERT_TRUE(button(d, "RewardWatchButton").interactable);

    watchVideo(d);
    run(d, 16.6);
    ASSERT_EQ(serverBalance(d, "Coins"), coins0 + 100);
    // The device's countdown is over but the server's wait is not (a changed clock, a tampered
    // client): the server refuses, and the box shows what the server holds.
    watchVideo(d);
    run(d, 2);
    EXPECT_EQ(serverBalance(d, "Coins"), coins0 + 100);
    EXPECT_EQ(text(d, "RewardWatchedText"), "1/6");
    EXPECT_EQ(d.app->log().count("The reward box claim was refused"), 1u);
    run(d, 16);
    EXPECT_TRUE(button(d, "RewardWatchButton").interactable) << "the button recovers";

    // A device with no video to show: as a video that failed to load.
    {
        App::Scope s(*d.app);
        box(d).showAd = nullptr;
    }
    serverWaits(config.boxRewardGap);
    d.tap("RewardWatchButton");
    run(d, 1.1);
    EXPECT_EQ(d.app->log().count("No rewarded video to show"), 1u);
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "wait 15");
    EXPECT_EQ(serverBalance(d, "Coins"), coins0 + 100);
}

TEST_F(RewardScreens, AVideoThatNeverReportsBackFreesTheButtonAndStillPaysWhenItArrivesLate) {
    Device& d = guest();
    d.tap("RewardBoxButton");
    run(d, 0.2);
    const auto coins0 = serverBalance(d, "Coins");
    d.tap("RewardWatchButton");  // the video is asked for and does not come
    run(d, 29);
    EXPECT_FALSE(button(d, "RewardWatchButton").interactable);
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "LOADING..");
    run(d, 1.5);
    EXPECT_TRUE(button(d, "RewardWatchButton").interactable) << "the button does not stay dead";
    EXPECT_EQ(text(d, "RewardWatchButtonText"), "Watch");
    // The video arrives after all and is watched to the end: it pays, once.
    {
        App::Scope s(*d.app);
        box(d).isAdWatched = true;
        box(d).AdClose();
    }
    run(d, 2);
    EXPECT_EQ(serverBalance(d, "Coins"), coins0 + 100);
    EXPECT_EQ(text(d, "RewardWatchedText"), "1/6");
}

TEST_F(RewardScreens, TheSixthRewardEmptiesTheBoxUntilTheServerFillsItAgain) {
    Device& d = guest();
    d.tap("RewardBoxButton");
    run(d, 0.2);
    int localGems = 0;
    {
        App::Scope s(*d.app);
        localGems = GameData::Gems();
    }
    for (int i = 0; i < 6; ++i) {
        serverWaits(config.boxRewardGap);
        watchVideo(d);
        run(d, 16.6);
    }
    EXPECT_EQ(text(d, "RewardWatchedText"), "6/6");
    EXPECT_TRUE(active(d, "NoMoreRewardsPanel"));
    EXPECT_FALSE(active(d, "RewardRemainingBadge"));
    EXPECT_FALSE(button(d, "RewardWatchButton").interactable) << "disabled for good, no countdown";
    EXPECT_NE(text(d, "RewardWatchButtonText").rfind("wait", 0), 0u);
    EXPECT_FALSE(d.prefs->getString("RewardsCompletionDateTime", "").empty());
    EXPECT_EQ(serverBalance(d, "Gems"), 4);
    {
        App::Scope s(*d.app);
        EXPECT_EQ(GameData::Gems(), localGems) << "no gems counted only on the device";
        EXPECT_EQ(GameManager::Instance().myPlayerData.GetGems(), 4);
    }
    EXPECT_EQ(text(d, "RewardBoxGemsText"), "4");

    // Opened again before the wait is over: still empty; after it: full again.
    serverWaits(config.boxRefillWait - 1000);
    d.tap("RewardBoxCloseButton");
    d.tap("RewardBoxButton");
    run(d, 0.2);
    EXPECT_EQ(text(d, "RewardWatchedText"), "6/6");
    EXPECT_EQ(text(d, "RewardRefillText"), "More rewards in 00:00:01");
    // Left open, the box counts down and asks the server again when its time is up.
    serverWaits(1000);
    run(d, 2.2);
    EXPECT_EQ(text(d, "RewardWatchedText"), "0/6");
    EXPECT_TRUE(active(d, "RewardTile0"));
    EXPECT_TRUE(button(d, "RewardWatchButton").interactable);
    EXPECT_EQ(d.prefs->getString("RewardsCompletionDateTime", "x"), "");
}

TEST_F(RewardScreens, TheFreeSpinNoticeIsScheduledOnlyWithNotificationsOn) {
    for (int off : {0, 1}) {
        SCOPED_TRACE(off ? "notifications off" : "notifications on");
        Device& d = guest(nullptr, {{"EnableNotifications", off}});
        auto& notices = dynamic_cast<MemoryNotifications&>(*d.app->findSingle<Notifications>());
        EXPECT_GE(notices.cancels, 1) << "the previous notice is cancelled either way";
        if (off) {
            EXPECT_TRUE(notices.pending.empty());
        } else {
            ASSERT_EQ(notices.pending.count(1), 1u);
            EXPECT_DOUBLE_EQ(notices.pending[1].secondsFromNow, config.wheelFreeInterval / 1000.0);
            EXPECT_EQ(notices.pending[1].title, "ZelvoOnline");
            EXPECT_EQ(notices.pending[1].text, "Get your FREE fortune spin!");
        }
    }
}

TEST_F(RewardScreens, APaidSpinTurnsForFourSecondsAndStopsOnTheSectorTheServerDrew) {
    Device& d = guest();
    d.tap("FortuneWheelButton");
    run(d, 0.2);
    ASSERT_TRUE(active(d, "FortuneWheelPanel"));
    EXPECT_EQ(text(d, "NextFreeTurnTimerText"), "06:00:00");
    EXPECT_TRUE(active(d, "PaidTurnButton"));
    EXPECT_FALSE(active(d, "FreeTurnButton"));
    const auto coins0 = serverBalance(d, "Coins");
    ASSERT_GE(coins0, config.wheelCost);

    d.tap("PaidTurnButton");
    run(d, 0.05);
    auto& w = wheel(d);
    ASSERT_TRUE(w.spinning());
    const auto afterServer = serverBalance(d, "Coins");
    const int sector = w.finalSectorIndex();
    const auto prize = config.wheelSectors[static_cast<std::size_t>(sector)].prize;
    EXPECT_EQ(afterServer, coins0 - config.wheelCost + prize) << "paid on the server at once";
    EXPECT_EQ(w.finalAngle(), static_cast<float>(45 * (sector + 1) + 1800));
    EXPECT_EQ(text(d, "WheelDeltaText"), "-300");
    run(d, 1.95);  // halfway through the spin the eased turn is halfway
    auto* circle = d.find("Circle");
    EXPECT_NEAR(circle->transform.rotation.z, w.finalAngle() / 2, 30.f);
    EXPECT_FALSE(button(d, "PaidTurnButton").interactable) << "no second spin while one runs";
    run(d, 2.2);
    EXPECT_FALSE(w.spinning());
    EXPECT_FLOAT_EQ(circle->transform.rotation.z, std::fmod(w.finalAngle(), 360.f));
    // The prize paid is the one under the pointer, straight above the wheel's centre.
    const Vec3 centre = circle->worldPosition();
    const Vec3 label = d.find("SectorValue" + std::to_string(sector))->worldPosition();
    EXPECT_NEAR(label.x, centre.x, 1.f);
    EXPECT_LT(label.y, centre.y - 200);
    EXPECT_EQ(text(d, "SectorValue" + std::to_string(sector)), formatAmount(prize));
    EXPECT_EQ(text(d, "WheelDeltaText"), "+" + formatAmount(prize));
    run(d, 1);
    EXPECT_EQ(text(d, "WheelCoinsText"), formatAmount(afterServer));
    EXPECT_EQ(shownCoins(d), afterServer);
    EXPECT_TRUE(button(d, "PaidTurnButton").interactable);
}

TEST_F(RewardScreens, TheFreeSpinComesWhenTheServerSaysAndASpinTooSoonIsRefused) {
    Device& d = guest();
    d.tap("FortuneWheelButton");
    run(d, 0.2);
    auto& w = wheel(d);
    const auto coins0 = serverBalance(d, "Coins");
    // A client that believes its free spin is due when the server does not.
    {
        App::Scope s(*d.app);
        w.applyServerState({{"freeInSeconds", 2}, {"coins", coins0}, {"gems", 0}});
    }
    run(d, 0.1);
    EXPECT_EQ(text(d, "NextFreeTurnTimerText"), "00:00:02");
    run(d, 2);
    EXPECT_EQ(text(d, "NextFreeTurnTimerText"), "Ready!");
    EXPECT_TRUE(active(d, "FreeTurnReadyText"));
    ASSERT_TRUE(active(d, "FreeTurnButton"));
    d.tap("FreeTurnButton");
    run(d, 0.2);
    EXPECT_FALSE(w.spinning());
    EXPECT_EQ(serverBalance(d, "Coins"), coins0);
    EXPECT_TRUE(active(d, "WheelNoticeText"));
    EXPECT_EQ(text(d, "NextFreeTurnTimerText"), "06:00:00") << "the server's clock is shown again";

    // Once the server's interval has passed, the menu opened again offers the free spin.
    serverWaits(config.wheelFreeInterval);
    {
        App::Scope s(*d.app);
        d.engine().loadScene(kMenuScene);
    }
    run(d, 0.3);
    d.tap("FortuneWheelButton");
    run(d, 0.2);
    ASSERT_TRUE(active(d, "FreeTurnButton"));
    d.tap("FreeTurnButton");
    run(d, 4.5);
    auto& w2 = wheel(d);
    const auto prize = config.wheelSectors[static_cast<std::size_t>(w2.finalSectorIndex())].prize;
    EXPECT_EQ(serverBalance(d, "Coins"), coins0 + prize);
    EXPECT_EQ(shownCoins(d), coins0 + prize);
    EXPECT_EQ(text(d, "NextFreeTurnTimerText").rfind("05:59:5", 0), 0u)
        << "the next interval runs from the spin";
    EXPECT_FALSE(d.prefs->getString("LastFreeTurnTimeTicks", "").empty());
}

}  // namespace
}  // namespace zelvo::test
