// Every screen in the player's language: the game is walked screen by screen, as a player
// would, once in English and once in Arabic; at each stop every text drawn on the canvas is
// read, and one written in the other language's letters fails the walk. A few words belong to
// no language of the screen: the players' names, the names of the languages on their own
// toggles, the game's own throw names and a close mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/game_app.h"
#include "app/script.h"
#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/canvas.h"
#include "engine/engine.h"
#include "engine/text_shaping.h"
#include "offline/throw_table.h"
#include "platform/localization.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

// The texts that reach the canvas, in the form they were given.
class DrawnTexts final : public Canvas {
public:
    std::vector<std::string> texts;
    void clear(Color) override {}
    void fillRect(const Rect&, Color) override {}
    void strokeRect(const Rect&, float, Color) override {}
    void fillPolygon(std::span<const Vec2>, Color) override {}
    void fillCircle(Vec2, float, Color) override {}
    void drawLine(Vec2, Vec2, float, Color) override {}
    void drawPicture(const Picture&, const Rect&, Color, FillMethod, float) override {}
    void drawText(std::string_view t, const Rect&, int, Color, TextAlign, bool) override {
        texts.emplace_back(t);
    }
    void drawRightToLeftText(std::string_view t, const Rect&, int, Color, TextAlign, bool) override {
        texts.emplace_back(t);
    }
};

bool hasLatinLetters(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Words that may stand on a screen of either language.
std::vector<std::string> fixedExceptions() {
    // What the player typed (an e-mail address) is the player's own.
    // The emoticon pack's faces are drawn with letters in every language.
    std::vector<std::string> out = {"العربية", "English", "X", "nobody@example.com", ":o", ";D", ":P"};
    for (int i = 0; i <= 6; ++i) {
        const std::string name(offline::throwValuesFor(i)->name);
        out.push_back(name);
        out.push_back(shapeArabic(name));
    }
    return out;
}

struct Finding {
    std::string screen, text;
};

class LanguageWalk {
public:
    explicit LanguageWalk(bool arabic) : arabic_(arabic) {
        GameOptions options;
        options.profile = dir_.path() / "profile";
        options.seed = 7;
        options.houseAds = false;  // a walk that meets an interstitial would be stopped by it
        app_ = makeGameApp(options);
        if (!app_) return;
        App::Scope scope(*app_);
        registerGameScenes(app_->engine());
        // The device's own language is English; an Arabic player picks Arabic on the menu.
        app_->findSingle<Localization>()->setLanguage(kLanguageEnglish);
    }
    bool ready() const { return app_ != nullptr; }

    // Runs a script from `scene`; its `screenshot NAME` steps are the stops where the screen is read.
    void run(const std::string& scene, const std::string& script) {
        std::string error;
        auto steps = parseScript(script, &error);
        ASSERT_TRUE(steps) << error;
        ScriptRunner runner(std::move(*steps), [this](const std::filesystem::path& name, std::string*) {
            read(name.string());
            return true;
        });
        App::Scope scope(*app_);
        app_->engine().loadScene(scene);
        for (int frame = 0; frame < 60 * 60 * 60 && runner.beforeFrame(*app_); ++frame) app_->tick(1.0 / 60);
        ASSERT_FALSE(runner.failed()) << runner.error();
        ASSERT_TRUE(runner.finished()) << "the walk did not end";
    }

    const std::vector<Finding>& findings() const { return findings_; }
    const std::set<std::string>& screens() const { return screens_; }
    std::size_t textsRead() const { return textsRead_; }

private:
    void read(const std::string& screen) {
        App::Scope scope(*app_);
        screens_.insert(screen);
        DrawnTexts canvas;
        paintScene(app_->engine(), canvas);
        auto allowed = fixedExceptions();
        auto& gm = GameManager::Instance();
        allowed.push_back(gm.nameMy);
        for (const auto& n : gm.opponentsNames) allowed.push_back(n);
        // Longest first, so a name is taken out whole before a shorter one inside it.
        std::sort(allowed.begin(), allowed.end(),
                  [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& drawn : canvas.texts) {
            ++textsRead_;
            std::string rest = drawn;
            for (const auto& word : allowed) {
                if (word.empty()) continue;
                for (auto at = rest.find(word); at != std::string::npos; at = rest.find(word, at))
                    rest.replace(at, word.size(), " ");
            }
            const bool wrong = arabic_ ? hasLatinLetters(rest) : containsArabic(rest);
            if (wrong) findings_.push_back({screen, drawn});
        }
    }

    bool arabic_;
    test::TempDir dir_;
    std::unique_ptr<App> app_;
    std::vector<Finding> findings_;
    std::set<std::string> screens_;
    std::size_t textsRead_ = 0;
};

// The offline menu and board, then the online screens from sign-in to the end of a game.
std::string offlineWalk(bool arabic) {
    return std::string(
               "wait 1.5\n"
               "tap HelpCloseButton\n") +
           (arabic ? "tap ArabicToggle\n" : "") +
           "wait 0.5\n"
           "screenshot main-menu\n"
           "tap HelpButton\nwait 0.3\nscreenshot help\ntap HelpCloseButton\n"
           "tap SettingsButton\nwait 0.3\nscreenshot settings\ntap SettingsCloseButton\n"
           "tap ExitButton\nwait 0.3\nscreenshot exit-question\ntap ExitConfirmNo\n"
           "tap OnePlayerButton\n"
           "until-scene Ara_GameBourd 10\n"
           "wait 1\n"
           "screenshot board\n"
           "tap RollButton\nwait 0.4\nscreenshot board-thrown\nwait 3\nscreenshot board-after-throw\n"
           "tap MenuButton\nwait 0.5\nscreenshot board-menu\n"
           "quit\n";
}

const char* kSignInWalk =
    "until-scene LoginSplash 10\n"
    "wait 1\n"
    "screenshot sign-in\n"
    "tap EmailLoginButton\nwait 0.3\nscreenshot e-mail-sign-in\n"
    "type LoginEmail nobody@example.com\ntype LoginPassword wrong-password\ntap LoginSubmitButton\nwait 3\n"
    "screenshot e-mail-sign-in-refused\n"
    "tap ShowForgetPasswordButton\nwait 0.3\nscreenshot reset-password\n"
    "type ResetPasswordEmail nobody@example.com\ntap ResetPasswordButton\nwait 3\nscreenshot "
    "reset-password-answer\n"
    "tap CloseForgetPasswordButton\nwait 0.3\n"
    "tap EmailLoginButton\nwait 0.3\ntap ShowRegisterButton\nwait 0.3\nscreenshot register\n"
    "tap RegisterSubmitButton\nwait 0.5\nscreenshot register-refused\n"
    "tap CloseRegisterButton\nwait 0.3\n"
    "tap GuestLoginButton\n"
    "until-scene MenuScene 60\n"
    "wait 2\n"
    "screenshot menu\n"
    "tap FriendsButton\nwait 1\nscreenshot friends\ntap CloseFriendsButton\n"
    "tap SettingsButton\nwait 0.5\nscreenshot menu-settings\ntap SettingsCloseButton\n"
    "tap JoinByCodeEntryButton\nwait 0.5\nscreenshot join-by-code\n"
    "type RoomCodeInput 12345678\ntap JoinByCodeButton\nwait 3\nscreenshot no-room-has-this-code\n"
    "tap RoomNotFoundDialogOkButton\ntap CloseCodeDialogButton\nwait 0.3\n"
    "tap TwoPlayersGameButton\nwait 0.5\nscreenshot game-configuration\ntap ConfigCloseButton\nwait 0.3\n"
    "tap TablesButton\nwait 0.5\nscreenshot tables\n"
    "tap Table4Seats50kButton\nwait 1\nscreenshot not-enough-coins\ntap ShortageDialogOkButton\nwait 0.3\n"
    "tap TablesBackButton\nwait 0.3\n"
    "tap ChangeNameButton\nwait 0.5\nscreenshot change-name\ntap ChangeNameCloseButton\nwait 0.3\n"
    "tap FeedbackButton\nwait 0.5\nscreenshot feedback\ntap FeedbackCloseButton\nwait 0.3\n"
    "tap MyAvatarButton\nwait 0.5\nscreenshot profile\ntap ProfileCloseButton\nwait 0.5\n"
    "tap VideoRewardButton\nwait 0.5\nscreenshot video-reward\ntap RewardCloseButton\nwait 0.3\n"
    "tap RewardBoxButton\nwait 0.5\nscreenshot reward-box\ntap RewardWatchButton\nwait 1.5\n"
    "screenshot reward-box-waiting\ntap RewardBoxCloseButton\nwait 0.3\n"
    "tap FortuneWheelButton\nwait 0.5\nscreenshot fortune-wheel\ntap PaidTurnButton\nwait 1.5\n"
    "screenshot fortune-wheel-turning\nwait 3\ntap FortuneWheelCloseButton\nwait 0.3\n"
    "tap StoreButton\nwait 0.5\nscreenshot store\ntap StoreTab0\nwait 0.3\nscreenshot store-gems\n"
    "tap GemPackBuy\nwait 0.3\nscreenshot store-purchase-question\ntap PurchaseConfirmNo\nwait 0.3\n"
    "tap StoreTab3\nwait 0.3\nscreenshot store-emoji\ntap StoreCloseButton\nwait 0.3\n"
    "tap PrivateRoomButton\nwait 3\nscreenshot waiting-for-a-friend\ntap CancelButton\nwait 1\n"
    "screenshot menu-again\n"
    "tap ModeQuickButton\n"
    "tap QuickGameButton\nwait 1\nscreenshot waiting-for-players\n"
    "until-scene GameScene 120\n"
    "wait 2\n"
    "screenshot game\n"
    "tap ChatButton\nwait 0.5\nscreenshot chat-picker\ntap ChatButton\nwait 0.5\nscreenshot chat-closed\n"
    "tap ChatButton\nwait 0.3\ntap ChatPhrase0\nwait 0.5\nscreenshot chat-bubble\n"
    "tap PlayerFrame2\nwait 1\nscreenshot player-card\ntap ClosePlayerInfoButton\nwait 0.3\n"
    "repeat-until-active TurnCue 120\n"
    "  wait 0.1\n"
    "end\n"
    "screenshot your-turn\n"
    "tap LeaveButton\nwait 0.3\nscreenshot leave-question\ntap LeaveConfirmNo\nwait 0.3\n"
    "tap Canvas/Dices/Dice_0/TapArea\nwait 1.5\nscreenshot game-thrown\n"
    "repeat-until-active GameFinishWindow 6000\n"
    "  tap Canvas/Dices/Dice_0/TapArea\n"
    "  wait 0.5\n"
    "  tap Pawn0_0\n"
    "  tap Pawn0_1\n"
    "  tap Pawn0_2\n"
    "  tap Pawn0_3\n"
    "  wait 0.5\n"
    "end\n"
    "screenshot dice-thrown\n"
    "wait 1\n"
    "screenshot results\n"
    "quit\n";

class EveryScreen : public ::testing::TestWithParam<bool> {};

TEST_P(EveryScreen, ShowsOnlyThePlayersLanguage) {
    const bool arabic = GetParam();
    LanguageWalk walk(arabic);
    ASSERT_TRUE(walk.ready());
    walk.run("MainMenu", offlineWalk(arabic));
    walk.run("LoginSplash", kSignInWalk);
    EXPECT_GE(walk.screens().size(), 25u) << "the walk stopped early";
    EXPECT_GT(walk.textsRead(), 300u);
    if (std::getenv("ZELVO_WALK_LIST"))
        for (const auto& s : walk.screens()) std::fprintf(stderr, "screen %s\n", s.c_str());
    for (const auto& f : walk.findings())
        ADD_FAILURE() << (arabic ? "Latin letters" : "Arabic letters") << " on the " << f.screen
                      << " screen: \"" << f.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryScreen, ::testing::Values(false, true),
                         [](const auto& language) { return language.param ? "Arabic" : "English"; });

}  // namespace
}  // namespace zelvo
