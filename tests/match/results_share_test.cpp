// The results window's share buttons on a real board: each says what became of the tap when the
// desktop shows nothing else, and sharing for the prize tells a player without a social-network
// sign-in why it cannot be used.
#include <gtest/gtest.h>

#include "config/pref_keys.h"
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

}  // namespace
}  // namespace zelvo::test
