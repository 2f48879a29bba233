// The results window's share buttons on a real board: each says what became of the tap when the
// desktop shows nothing else, and sharing for the prize tells a player without a social-network
// sign-in why it cannot be used.
#include <gtest/gtest.h>

#include "config/pref_keys.h"
#include "menu/menu.h"
#include "match_fixture.h"
#include "platform/localized_text.h"

namespace zelvo::test {
namespace {

class ResultsShare : public MatchTest {};

TEST_F(ResultsShare, EachShareButtonSaysWhatBecameOfTheTap) {
    auto devices = signedIn(2);
    seat(devices);
    open(devices);
    Device& d = *devices[0];
    {
        App::Scope s(*d.app);
        d.find("GameFinishWindow")->setActive(true);
    }
    struct Case {
        const char* button;
        const char* words;
    };
    const Case cases[] = {{"ShareButton", "match.soon_share"}, {"SocialShareButton", "match.share_needs_social"}};
    for (const auto& c : cases) {
        d.tap(c.button);
        runAll({&d}, 0.1);
        auto* plate = d.find("BoardNoticePlate");
        ASSERT_TRUE(plate && plate->activeInHierarchy()) << c.button;
        App::Scope s(*d.app);
        EXPECT_EQ(d.find("BoardNoticeText")->getComponent<Text>()->text(), localizedWords(c.words)) << c.button;
    }
    EXPECT_NE(prefs::read(d.app->prefs(), prefs::LoggedType), "Facebook");
}


// The results window asks the ad manager for an interstitial on every second opening of a fresh
// install ("GameFinishWindow" 2, 4, ...), and never in the no-ads mode, which leaves the counter.
TEST_F(ResultsShare, TheResultsWindowAsksForAnInterstitialByItsCounter) {
    struct Case {
        int counter;  // before the window opens
        bool noAds;
        int asked, counterAfter;
    };
    const Case cases[] = {{1, false, 1, 2}, {2, false, 0, 3}, {3, false, 1, 4}, {1, true, 0, 1}};
    auto devices = signedIn(1);
    seat(devices, {"bot"});
    open(devices);
    Device& d = *devices[0];
    App::Scope s(*d.app);
    for (const auto& c : cases) {
        gui(d).FinishWindowActive = false;  // a new match's window
        prefs::write(d.app->prefs(), prefs::GameFinishWindow, c.counter);
        GameManager::Instance().setWith_Out_Ads_For_Admin(c.noAds);
        const int before = menuAds(*d.app).interstitialsAsked;
        gui(d).ShowGameFinishWindow();
        gui(d).ShowGameFinishWindow();  // one opening however often it is asked
        EXPECT_EQ(menuAds(*d.app).interstitialsAsked - before, c.asked) << c.counter;
        EXPECT_EQ(prefs::read(d.app->prefs(), prefs::GameFinishWindow), c.counterAfter) << c.counter;
    }
}

}  // namespace
}  // namespace zelvo::test
