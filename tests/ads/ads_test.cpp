// Ads on the real menu scene over house ads and one in-process server core on a clock the test
// moves: the interstitial placements as the player meets them, the main menu's rewarded video paid
// on the server, the reward box's two controllers, and the server's completion tokens.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ads/ads.h"
#include "config/pref_keys.h"
#include "economy/rewards.h"
#include "menu/menu.h"
#include "online/online_fixture.h"
#include "platform/local/house_ads.h"
#include "scenes/rewards_screens.h"
#include "server/core/backend.hpp"

namespace zelvo::test {
namespace {

// Stands for the reward box: the two members its video controllers use, and what they did.
class FixtureBox : public Component {
  public:
    bool isAdWatched = false;
    std::vector<bool> closes;  // isAdWatched at each AdClose
    void AdClose() {
        closes.push_back(isAdWatched);
        isAdWatched = false;
    }
};

constexpr double kStep = 0.02;  // one frame; the server's clock moves 20 ms with it

class AdsTest : public ::testing::Test {
  protected:
    AdsTest() : services_(LocalServicesOptions{":memory:", true, true}) {}

    // A guest in the menu on a device with house ads.
    Device& guest(const std::map<std::string, int>& prefs = {}) {
        auto d = std::make_unique<Device>();
        AppOptions o;
        o.name = "device" + std::to_string(devices_.size());
        o.seed = 300 + devices_.size();
        auto p = std::make_unique<MemoryPrefs>();
        for (const auto& [k, v] : prefs) p->setInt(k, v);
        d->prefs = p.get();
        o.prefs = std::move(p);
        d->app = std::make_unique<App>(std::move(o));
        App& app = *d->app;
        app.provide<Credentials>(std::make_unique<MemoryCredentials>());
        d->device = &static_cast<DesktopDevice&>(
            app.provide<zelvo::Device>(std::make_unique<DesktopDevice>(app.log(), true)));
        provideLocalKits(app, services_);
        App* device = &app;
        app.provide<Ads>(
            std::make_unique<HouseAds>(app.engine(), [device] { return device->findSingle<Backend>(); }));
        {
            App::Scope s(app);
            registerLoginSplashScene(app.engine());
            registerMainMenuScene(app.engine());
            registerMenuScene(app.engine());
            registerRewardScreens(app.engine());
            app.engine().loadScene(kLoginSplashScene);
        }
        devices_.push_back(std::move(d));
        Device& dev = *devices_.back();
        run(dev, 0.1);
        dev.tap("GuestLoginButton");
        EXPECT_TRUE(dev.runUntilScene(kMenuScene));
        run(dev, 0.5);
        return dev;
    }
    // Steps the device and the server's clock together.
    void run(Device& d, double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += kStep) {
            services_.manualClock()->advance(20);
            d.app->tick(kStep);
        }
    }
    static HouseAds& kit(Device& d) { return d.kit<HouseAds, Ads>(); }
    static bool active(Device& d, const std::string& name) {
        auto o = d.engine().find(name);
        return o && o->activeInHierarchy();
    }
    static void tapIfThere(Device& d, const std::string& name) {
        if (active(d, name)) d.tap(name);
    }
    // The server's coins of the device's player.
    long long coins(Device& d) {
        auto r = services_.store().getPlayerData(d.online()->BackendId);
        return std::stoll(r.at("Coins").value);
    }
    static int logged(Device& d, const std::string& line) {
        int n = 0;
        for (const auto& l : d.app->log().lines()) n += l.find(line) != std::string::npos;
        return n;
    }
    static AdsManager& manager(Device& d) { return *AdsManager::find(*d.app); }
    void reopenMenu(Device& d) {
        {
            App::Scope s(*d.app);
            d.engine().loadScene(kMenuScene);
        }
        run(d, 0.2);
    }
    // Plays the shown video for `seconds`, then taps its close button.
    void watch(Device& d, double seconds) {
        EXPECT_TRUE(active(d, "HouseAdVideo"));
        run(d, seconds);
        d.tap("HouseAdCloseButton");
        run(d, 0.2);
    }
    server::Result<nlohmann::json> call(const std::string& player, const std::string& fn,
                                        const nlohmann::json& params = nlohmann::json::object()) {
        return services_.backend().functions().call(player, fn, params);
    }

    LocalServices services_;
    std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(AdsTest, TheStoreShowsAnInterstitialOnItsSecondOpeningAndTheNoAdsModeShowsNone) {
    struct Case {
        int admin;  // -1: no key
        std::vector<bool> shown;
        int counterAfter;
    };
    const Case cases[] = {
        {-1, {false, true, false}, 4}, {0, {false, true, false}, 4}, {1, {false, false, false}, 1}};
    for (const auto& c : cases) {
        std::map<std::string, int> prefs;
        if (c.admin >= 0) prefs["Admin"] = c.admin;
        Device& d = guest(prefs);
        SCOPED_TRACE("Admin " + std::to_string(c.admin));
        std::vector<bool> shown;
        for (int i = 0; i < 3; ++i) {
            d.tap("StoreButton");
            run(d, 0.1);
            shown.push_back(active(d, "HouseAdInterstitial"));
            if (!shown.back()) continue;
            // Its close button comes after five seconds; until then the ad stays.
            EXPECT_FALSE(active(d, "HouseAdCloseButton"));
            run(d, 4.5);
            EXPECT_FALSE(active(d, "HouseAdCloseButton"));
            run(d, 0.6);
            d.tap("HouseAdCloseButton");
            run(d, 0.1);
            EXPECT_FALSE(active(d, "HouseAdInterstitial"));
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(d.prefs->getInt("showAdStore", 1), c.counterAfter);
    }
}

TEST_F(AdsTest, EveryPlacementPacesTheInterstitialsTheManagerShows) {
    // Each placement on a fresh install, opened six times: the openings that show an ad.
    Device& d = guest();
    auto openings = [&](const std::function<void()>& open) {
        std::vector<int> at;
        for (int i = 1; i <= 6; ++i) {
            open();
            run(d, 0.1);
            if (active(d, "HouseAdInterstitial")) {
                at.push_back(i);
                run(d, 5.1);
                d.tap("HouseAdCloseButton");
                run(d, 0.1);
            }
        }
        return at;
    };
    auto& menu = *d.engine().findComponent<InitMenuScript>();
    auto inMenu = [&](auto fn) {
        return [&, fn] {
            App::Scope s(*d.app);
            (menu.*fn)();
        };
    };
    EXPECT_EQ(openings(inMenu(&InitMenuScript::showAdStore)), (std::vector<int>{2, 5}));
    EXPECT_EQ(openings(inMenu(&InitMenuScript::showFacebookFriends)), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(openings([&] {
                  App::Scope s(*d.app);
                  menu.ShowGameConfiguration(0);
              }),
              (std::vector<int>{2, 5}));
    // The menu's opening shows one when "GamesStart" is a multiple of 3 (the match's leaving
    // moves it on; here the test does).
    std::vector<int> starts;
    for (int i = 1; i <= 6; ++i) {
        reopenMenu(d);
        if (active(d, "HouseAdInterstitial")) {
            starts.push_back(d.prefs->getInt("GamesStart", 1));
            run(d, 5.1);
            d.tap("HouseAdCloseButton");
            run(d, 0.1);
        }
        d.prefs->setInt("GamesStart", d.prefs->getInt("GamesStart", 1) + 1);
    }
    EXPECT_EQ(starts, (std::vector<int>{4, 7}));  // shown at 3 and 6, then moved on by one
}

TEST_F(AdsTest, TheMenuVideoPaysOnTheServerOnlyWhenWatchedToItsEnd) {
    struct Case {
        const char* what;
        int admin;
        double watched;
        long long paid;
    };
    const Case cases[] = {
        {"watched to the end", -1, 15.5, 250},
        {"closed before the reward", -1, 10, 0},
        {"watched in no-ads mode", 1, 15.5, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, int> prefs;
        if (c.admin >= 0) prefs["Admin"] = c.admin;
        Device& d = guest(prefs);
        const long long before = coins(d);
        ASSERT_TRUE(manager(d).isVideoAvaiable());
        d.tap("VideoRewardButton");
        d.tap("WatchVideoButton");
        run(d, 0.2);
        watch(d, c.watched);
        EXPECT_EQ(coins(d) - before, c.paid);
        EXPECT_EQ(d.gm().myPlayerData.GetCoins(), coins(d)) << "the menu shows the server's balance";
        EXPECT_TRUE(manager(d).isVideoAvaiable()) << "the next video was asked for at once";
    }
}

TEST_F(AdsTest, OneVideoPaysOnceAfterManySceneLoads) {
    Device& d = guest();
    for (int i = 0; i < 5; ++i) reopenMenu(d);
    EXPECT_EQ(d.engine().findComponents<AdsManager>(true).size(), 1u);
    // The manager and the menu's reward box alone listen to the shared video's reward: the copies
    // that went left nothing subscribed.
    EXPECT_EQ(kit(d).rewardedVideo().rewarded.size(), 2u);
    const long long before = coins(d);
    {
        App::Scope s(*d.app);
        AdsManager::Instance().ShowVideoReward();
    }
    run(d, 0.2);
    watch(d, 15.5);
    EXPECT_EQ(coins(d) - before, 250);
    EXPECT_EQ(logged(d, "The video reward was paid"), 1);
    EXPECT_EQ(logged(d, "The video reward was refused"), 0);
}

TEST_F(AdsTest, EachVideoPaysItsOwnPlacement) {
    Device& d = guest();
    FixtureBox* box = nullptr;
    RewardedAdController* boxController = nullptr;
    {
        App::Scope s(*d.app);
        auto& o = d.engine().createObject("RewardBox");
        box = &o.addComponent<FixtureBox>();
        boxController = &o.addComponent<RewardedAdController>();
        boxController->rewardBox = rewardBoxPort(*box);
    }
    run(d, 0.2);
    auto& controller = *boxController;
    const long long start = coins(d);

    // The menu's video: the box hears nothing of it.
    d.tap("VideoRewardButton");
    d.tap("WatchVideoButton");
    run(d, 0.2);
    watch(d, 15.5);
    EXPECT_EQ(coins(d) - start, 250);
    EXPECT_TRUE(box->closes.empty());

    // The box's video: the box is told it was earned, the menu pays nothing.
    {
        App::Scope s(*d.app);
        controller.ShowAd();
    }
    run(d, 0.2);
    watch(d, 15.5);
    EXPECT_EQ(box->closes, (std::vector<bool>{true}));
    EXPECT_EQ(coins(d) - start, 250);

    // The box's video closed early: closed, not earned.
    {
        App::Scope s(*d.app);
        controller.ShowAd();
    }
    run(d, 0.2);
    watch(d, 5);
    EXPECT_EQ(box->closes, (std::vector<bool>{true, false}));
    EXPECT_EQ(coins(d) - start, 250);
}

TEST_F(AdsTest, TheWatchButtonRecoversWhenTheRequestedVideoComesLate) {
    struct Case {
        const char* what;
        bool newer;
        double arrivesAfter;  // seconds after the tap; < 0: fails to load
        bool shown;
        std::vector<bool> closes;  // what the box heard by the end
    };
    const Case cases[] = {
        {"older, arrives in time", false, 3, true, {true}},
        {"older, arrives too late", false, 12, false, {false}},
        {"older, fails to load", false, -1, false, {false}},
        {"newer, arrives in time", true, 3, true, {true}},
        {"newer, arrives too late", true, 12, false, {false}},
        {"newer, fails to load", true, -1, false, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device& d = guest();
        FixtureBox* box = nullptr;
        RewardedAdController* older = nullptr;
        RewardedAdControllerV2* newer = nullptr;
        // Nothing is loaded when the box asks: the manager's video is being watched elsewhere.
        kit(d).setHold(true);
        {
            App::Scope s(*d.app);
            auto& o = d.engine().createObject("RewardBox");
            box = &o.addComponent<FixtureBox>();
            if (c.newer) {
                newer = &o.addComponent<RewardedAdControllerV2>();
                newer->rewardBox = rewardBoxPort(*box);
            } else {
                older = &o.addComponent<RewardedAdController>();
                older->rewardBox = rewardBoxPort(*box);
            }
        }
        run(d, 0.1);
        if (older) {
            {
                App::Scope s(*d.app);
                manager(d).ShowVideoReward();  // takes the one loaded video
                older->ShowAd();
            }
            EXPECT_TRUE(older->waitingForVideo());
            // The manager's video goes on; close it at once.
            run(d, 0.2);
            tapIfThere(d, "HouseAdCloseButton");
        } else {
            App::Scope s(*d.app);
            newer->RequestRewardAd();
        }
        if (c.arrivesAfter < 0) kit(d).setFill(false);
        run(d, c.arrivesAfter < 0 ? 1 : c.arrivesAfter);
        kit(d).setHold(false);
        kit(d).release();
        run(d, 0.2);
        EXPECT_EQ(active(d, "HouseAdVideo"), c.shown);
        if (c.shown) watch(d, 15.5);
        run(d, 12);  // nothing comes up by itself afterwards
        EXPECT_FALSE(active(d, "HouseAdVideo"));
        EXPECT_EQ(box->closes, c.closes);
    }
}

TEST_F(AdsTest, AVideoRewardIsPaidOnlyAgainstAFreshTokenOfItsOwnPlayer) {
    Device& a = guest();
    Device& b = guest();
    const std::string pa = a.online()->BackendId, pb = b.online()->BackendId;
    const long long startA = coins(a), startB = coins(b);
    auto view = call(pa, "adVideoStart");
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view.value()["seconds"], 15);
    const nlohmann::json v{{"view", view.value()["view"]}};

    services_.manualClock()->advance(14'000);
    auto early = call(pa, "adVideoFinish", v);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().code, server::ErrorCode::Forbidden) << "the video has not played to its end";
    services_.manualClock()->advance(1'000);
    EXPECT_FALSE(call(pb, "adVideoFinish", v).ok()) << "another player's view";
    auto done = call(pa, "adVideoFinish", v);
    ASSERT_TRUE(done.ok());
    EXPECT_FALSE(call(pa, "adVideoFinish", v).ok()) << "a view finishes once";
    const nlohmann::json token{{"token", done.value()["token"]}};

    struct Try {
        const char* what;
        std::string player;
        nlohmann::json params;
        bool pays;
    };
    const Try tries[] = {
        {"another player's token", pb, token, false},
        {"a forged token", pa, nlohmann::json{{"token", std::string(64, 'a')}}, false},
        {"the view instead of the token", pa, nlohmann::json{{"token", v["view"]}}, false},
        {"no token", pa, nlohmann::json::object(), false},
        {"a token of the wrong shape", pa, nlohmann::json{{"token", 42}}, false},
        {"the token", pa, token, true},
        {"the token again", pa, token, false},
    };
    for (const auto& t : tries) {
        auto r = call(t.player, "rewardVideoAd", t.params);
        EXPECT_EQ(r.ok(), t.pays) << t.what;
        if (r.ok()) {
            EXPECT_EQ(r.value()["coins"], startA + 250) << t.what;
        }
    }
    EXPECT_EQ(coins(a), startA + 250);
    EXPECT_EQ(coins(b), startB);
}

TEST_F(AdsTest, TheInterstitialLoaderLogsItsEventsAndLoadsAgainAfterEachClose) {
    Device& d = guest();
    auto make = [&] {
        App::Scope s(*d.app);
        return &d.engine().createObject("InterstitialAds").addComponent<InterstitialAdsControllerScript>();
    };
    auto* loader = make();
    run(d, 0.1);
    EXPECT_EQ(logged(d, "OnAdLoaded event received."), 1);
    // A second loader (a later scene's) leaves the first in charge.
    make();
    run(d, 0.1);
    EXPECT_EQ(d.engine().findComponents<InterstitialAdsControllerScript>(true).size(), 1u);
    EXPECT_EQ(d.gm().interstitialAds.get(), loader);
    {
        App::Scope s(*d.app);
        loader->showInterstitial();
    }
    run(d, 0.1);
    EXPECT_TRUE(active(d, "HouseAdInterstitial"));
    EXPECT_EQ(logged(d, "OnAdOpened event received."), 1);
    kit(d).setFill(false);
    run(d, 5);
    d.tap("HouseAdCloseButton");
    run(d, 0.1);
    EXPECT_EQ(logged(d, "OnAdClosed event received."), 1);
    EXPECT_EQ(logged(d, "Interstitial Failed to load: No ad to show"), 1) << "the next one was asked for";
    {
        App::Scope s(*d.app);
        loader->showInterstitial();  // nothing loaded: nothing shown
    }
    run(d, 0.1);
    EXPECT_FALSE(active(d, "HouseAdInterstitial"));
}

TEST_F(AdsTest, AfterThePlayerLeavesThroughAnInterstitialTheNextDueOpeningAsksForANewOne) {
    Device& d = guest();
    auto& menu = *d.engine().findComponent<InitMenuScript>();
    auto openStore = [&] {
        {
            App::Scope s(*d.app);
            menu.showAdStore();
        }
        run(d, 0.1);
        return active(d, "HouseAdInterstitial");
    };
    EXPECT_FALSE(openStore());
    ASSERT_TRUE(openStore());  // 3
    d.tap("HouseAdMoreButton");
    run(d, 0.1);
    EXPECT_FALSE(active(d, "HouseAdInterstitial"));
    EXPECT_EQ(manager(d).interstitial(), nullptr) << "leaving the game destroyed it";
    EXPECT_FALSE(openStore());
    EXPECT_FALSE(openStore());
    EXPECT_FALSE(openStore()) << "6: the new one is asked for now";
    EXPECT_NE(manager(d).interstitial(), nullptr);
    EXPECT_FALSE(openStore());
    EXPECT_FALSE(openStore());
    EXPECT_TRUE(openStore()) << "9: and shown";
}

// The menu's own reward box over the older controller the scene binds to it through the box's two
// members and its show hook: a watched video has the box claim its reward from the server, a video
// that comes too late leaves the watch button usable again, and the menu's video pays nothing to
// the box.
TEST_F(AdsTest, TheMenusRewardBoxClaimsOnlyForItsOwnWatchedVideo) {
    Device& d = guest();
    RewardBox* box = nullptr;
    {
        App::Scope s(*d.app);
        box = d.engine().findComponent<RewardBox>(true);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->object().getComponent<RewardedAdController>(), nullptr);
        ASSERT_TRUE(box->showAd);
    }
    run(d, 0.2);
    d.tap("RewardBoxButton");
    run(d, 0.5);
    auto watchable = [&] { return box->watchAdButton && box->watchAdButton->interactable; };
    ASSERT_TRUE(watchable());

    d.tap("VideoRewardButton");
    d.tap("WatchVideoButton");
    run(d, 0.2);
    watch(d, 15.5);
    EXPECT_EQ(box->claimsSent(), 0) << "the menu's video is not the box's";

    d.tap("RewardWatchButton");
    run(d, 0.2);
    watch(d, 15.5);
    EXPECT_EQ(box->claimsSent(), 1);

    // The next video is asked for and comes after the controller stopped waiting for it.
    run(d, 20);  // the button's countdown
    ASSERT_TRUE(watchable());
    kit(d).setHold(true);
    {
        App::Scope s(*d.app);
        manager(d).ShowVideoReward();  // the one loaded video goes to the menu
    }
    run(d, 0.2);
    tapIfThere(d, "HouseAdCloseButton");
    d.tap("RewardWatchButton");
    run(d, kLateVideoWait + 1);
    kit(d).setHold(false);
    kit(d).release();
    run(d, 0.5);
    EXPECT_FALSE(active(d, "HouseAdVideo")) << "a late video does not pop up by itself";
    run(d, 20);
    EXPECT_TRUE(watchable()) << "the button is usable again";
    EXPECT_EQ(box->claimsSent(), 1);
}

}  // namespace
}  // namespace zelvo::test
