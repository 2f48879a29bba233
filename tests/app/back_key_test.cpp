// The back key (Escape, the phone's back button) on the game's own screens, headless: on each it
// does what that screen's back, close or cancel button does, and leaving a match or the game asks
// first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game_app.h"
#include "app/script.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

class Device {
  public:
    Device() {
        GameOptions options;
        options.profile = dir_.path() / "profile";
        options.seed = 7;
        options.houseAds = false;  // a walk that meets an interstitial would be stopped by it
        app_ = makeGameApp(options);
        if (!app_) return;
        App::Scope scope(*app_);
        registerGameScenes(app_->engine());
    }
    bool ready() const { return app_ != nullptr; }
    // Runs the script's steps from `scene` (or from where the last run left off).
    void run(const std::string& script, const std::string& scene = "") {
        std::string error;
        auto steps = parseScript(script + "quit\n", &error);
        ASSERT_TRUE(steps) << error;
        ScriptRunner runner(std::move(*steps), [](const std::filesystem::path&, std::string*) { return true; });
        App::Scope scope(*app_);
        if (!scene.empty()) app_->engine().loadScene(scene);
        for (int frame = 0; frame < 60 * 60 * 30 && runner.beforeFrame(*app_); ++frame) app_->tick(1.0 / 60);
        ASSERT_FALSE(runner.failed()) << runner.error();
    }
    bool shown(const std::string& name) {
        auto* o = app_->engine().findAny(name);
        return o && o->activeInHierarchy();
    }
    bool exists(const std::string& name) { return app_->engine().findAny(name) != nullptr; }
    std::string scene() const { return app_->engine().activeSceneName(); }

  private:
    test::TempDir dir_;
    std::unique_ptr<App> app_;
};

struct Case {
    const char* what;
    const char* steps;                  // what the player did before pressing back
    std::vector<const char*> shown;     // after back
    std::vector<const char*> hidden;    // after back
};

// Each case presses back once after its steps; the device goes on from where the last case left.
void check(Device& d, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d.run(std::string(c.steps) + "back\nwait 0.3\n");
        for (const char* name : c.shown) EXPECT_TRUE(d.shown(name)) << name << " should show";
        for (const char* name : c.hidden) {
            EXPECT_TRUE(d.exists(name)) << name << " is no object of this screen";
            EXPECT_FALSE(d.shown(name)) << name << " should be gone";
        }
    }
}

TEST(BackKey, OnTheOfflineMenuClosesPanelsAndAsksBeforeExit) {
    Device d;
    ASSERT_TRUE(d.ready());
    d.run("wait 1.5\n", "MainMenu");
    check(d, {
        {"the first-time help closes", "", {"OnePlayerButton"}, {"HelpPanel", "ExitConfirm"}},
        {"the settings close", "tap SettingsButton\nwait 0.3\n", {}, {"SettingsPanel", "ExitConfirm"}},
        {"the menu asks about exit", "", {"ExitConfirm", "ExitConfirmYes", "ExitConfirmNo"}, {}},
        {"back again keeps the game", "", {"OnePlayerButton"}, {"ExitConfirm"}},
        {"the exit button asks too", "tap ExitButton\nwait 0.3\ntap ExitConfirmNo\nwait 0.3\n", {"ExitConfirm"}, {}},
    });
    EXPECT_EQ(d.scene(), "MainMenu");
    // On the offline board back is its menu button: back to the offline menu.
    d.run("back\nwait 0.3\ntap OnePlayerButton\nuntil-scene Ara_GameBourd 10\nwait 1\nback\nuntil-scene MainMenu 10\n");
    EXPECT_EQ(d.scene(), "MainMenu");
}

TEST(BackKey, OnlineScreensCloseLikeTheirButtonsAndLeavingAMatchAsksFirst) {
    Device d;
    ASSERT_TRUE(d.ready());
    d.run("until-scene LoginSplash 10\nwait 1\n", "LoginSplash");
    check(d, {
        {"the e-mail dialog closes", "tap EmailLoginButton\nwait 0.3\n", {"GuestLoginButton"}, {"IdLoginDialog"}},
        {"the sign-in screen asks about exit", "", {"ExitConfirm"}, {}},
    });
    d.run("tap ExitConfirmNo\nwait 0.3\ntap GuestLoginButton\nuntil-scene MenuScene 60\nwait 2\n");
    check(d, {
        {"the menu's settings close", "tap SettingsButton\nwait 0.5\n", {"QuickGameButton"}, {"SettingsScreen"}},
        {"the table configuration closes", "tap TwoPlayersGameButton\nwait 0.5\n", {}, {"GameConfigurationScreen"}},
        {"the menu asks about exit", "", {"ExitConfirm"}, {}},
        {"and back again stays", "", {"QuickGameButton"}, {"ExitConfirm"}},
    });
    d.run("tap ModeQuickButton\ntap QuickGameButton\nuntil-scene GameScene 120\nwait 2\n");
    // The board's leave button asks; "No" keeps the match.
    d.run("tap LeaveButton\nwait 0.3\n");
    EXPECT_TRUE(d.shown("LeaveConfirm"));
    d.run("tap LeaveConfirmNo\nwait 0.3\n");
    EXPECT_FALSE(d.shown("LeaveConfirm"));
    EXPECT_EQ(d.scene(), "GameScene");
    d.run("tap PlayerFrame2\nwait 1\n");
    ASSERT_TRUE(d.shown("PlayerInfoWindow"));
    check(d, {
        {"the player card closes", "", {}, {"PlayerInfoWindow", "LeaveConfirm"}},
        {"back on the board asks the same", "", {"LeaveConfirm"}, {}},
        {"back on the question keeps the match", "", {}, {"LeaveConfirm"}},
    });
    EXPECT_EQ(d.scene(), "GameScene");
    d.run("back\nwait 0.3\ntap LeaveConfirmYes\nuntil-scene MenuScene 30\n");
    EXPECT_EQ(d.scene(), "MenuScene");
}

}  // namespace
}  // namespace zelvo
