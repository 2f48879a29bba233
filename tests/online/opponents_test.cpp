// Opponents' records and pictures filling the waiting screen's slots.
#include <gtest/gtest.h>

#include "online_fixture.h"

namespace zelvo::test {
namespace {

// Checks how an opponent's record becomes a name, a picture and a playerJoined event on a device
// signed in as a guest. Each test writes records for new accounts straight into the server core,
// seats them with the game's own loading call, steps the virtual clock, and compares the opponent
// arrays with the list of events. The device, its event connection and that list are shared by
// helpers and tests; the list starts empty for each test and keeps the order in which the events
// came.
class Opponents : public OnlineTest {
  protected:
    void SetUp() override {
        me = &startDevice();
        me->tap("GuestLoginButton");
        ASSERT_TRUE(me->runUntilScene(kMenuScene));
        conn = me->online()->playerJoined.connect(
            [this](int i, const std::string& id) { joined.push_back(std::to_string(i) + ":" + id); });
    }
    // Another player whose record says how its picture is found.
    std::string opponent(std::map<std::string, std::string> fields) {
        // The counter gives each call a new custom id ("opponent-1", then "opponent-2"), so two
        // opponents in one test never share an account.
        auto s = services_.backend().signInWithCustomId("opponent-" + std::to_string(++made), true);
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(services_.backend().updatePlayerData(s->sessionToken, fields, true).ok());
        return s->playerId;
    }
    void sit(int slot, const std::string& id) {
        // Each device has its own GameManager, and Instance() finds it through the app in scope,
        // so the scope has to be open before the slot is written.
        App::Scope s(*me->app);
        GameManager::Instance().opponentsIDs[static_cast<std::size_t>(slot)] = id;
        me->online()->loadOpponent(slot, id);
    }
    Device* me = nullptr;
    Connection conn;
    std::vector<std::string> joined;
    int made = 0;
};

TEST_F(Opponents, BuiltInAvatarsAndTheRulesOfTheRecord) {
    auto a = opponent({{"LoggedType", "Guest"}, {"PlayerName", "Sami"}, {"AvatarIndex", "3"}});
    auto noName = opponent({{"LoggedType", "Guest"}, {"AvatarIndex", "1"}});
    auto noKind = opponent({{"PlayerName", "Ghost"}});
    auto fbNoUrl = opponent({{"LoggedType", "Facebook"}, {"AvatarIndex", "fb"}});
    sit(0, a);
    sit(1, noName);
    sit(2, noKind);
    // The condition never holds, so this simply runs 0.2 s of game time for the answers to arrive.
    me->runUntil([] { return false; }, 0.2);
    auto& gm = me->gm();
    EXPECT_EQ(gm.opponentsNames[0], "Sami");
    EXPECT_EQ(gm.opponentsAvatars[0]->name, "avatars/3");
    EXPECT_EQ(gm.opponentsAvatars[1], nullptr);  // no name: never shown as filled
    EXPECT_EQ(gm.opponentsAvatars[2], nullptr);  // no account kind
    // Comparing the whole list also proves that slots 1 and 2 raised no event.
    EXPECT_EQ(joined, std::vector<std::string>{"0:" + a});

    // A social record lacking both name and address is still seated, with a fallback name and
    // picture 0, unlike the nameless guest that held this slot before.
    sit(1, fbNoUrl);
    me->runUntil([] { return false; }, 0.2);
    EXPECT_EQ(gm.opponentsNames[1], "Guest857643");
    EXPECT_EQ(gm.opponentsAvatars[1]->name, "avatars/0");
}

TEST_F(Opponents, AFailedOrLatePictureStillFillsTheSlotWithTheDefault) {
    auto& downloads = me->kit<LocalDownloads, Downloads>();
    auto failing = opponent({{"LoggedType", "Facebook"},
                             {"PlayerName", "Lina"},
                             {"AvatarIndex", "fb"},
                             {"PlayerAvatarUrl", "https://pictures.example/missing.png"}});
    sit(0, failing);
    me->runUntil([&] { return !joined.empty(); }, 1);
    EXPECT_EQ(joined, std::vector<std::string>{"0:" + failing});
    EXPECT_EQ(me->gm().opponentsAvatars[0]->name, "avatars/0");

    // A download that never answers: the slot is filled when the wait runs out.
    downloads.setHold(true);
    auto slow = opponent({{"LoggedType", "Facebook"},
                          {"PlayerName", "Omar"},
                          {"AvatarIndex", "fb"},
                          {"PlayerAvatarUrl", "https://pictures.example/slow.png"}});
    sit(1, slow);
    // Stops one second short of the timeout, where only the first player may have joined; the two
    // seconds that follow cross it.
    me->runUntil([&] { return joined.size() == 2; }, kOpponentPictureTimeout - 1);
    EXPECT_EQ(joined.size(), 1u);
    ASSERT_TRUE(me->runUntil([&] { return joined.size() == 2; }, 2));
    EXPECT_EQ(me->gm().opponentsAvatars[1]->name, "avatars/0");
}

TEST_F(Opponents, ALateAnswerNeverWritesIntoASlotSomeoneElseHoldsNow) {
    auto& downloads = me->kit<LocalDownloads, Downloads>();
    auto picture = makePicture("left-player");
    downloads.serve("https://pictures.example/left.png", picture);
    downloads.setHold(true);
    auto leaving = opponent({{"LoggedType", "Facebook"},
                             {"PlayerName", "Left"},
                             {"AvatarIndex", "fb"},
                             {"PlayerAvatarUrl", "https://pictures.example/left.png"}});
    auto next = opponent({{"LoggedType", "Guest"}, {"PlayerName", "Next"}, {"AvatarIndex", "2"}});
    sit(0, leaving);
    // The request has to be outstanding before the seat changes hands, or the release below would
    // have no late answer to deliver.
    me->runUntil([&] { return downloads.pending() == 1; }, 1);
    // The player leaves and another takes the slot before the picture arrives.
    sit(0, next);
    me->runUntil([&] { return !joined.empty(); }, 1);
    downloads.release();
    me->runUntil([] { return false; }, 0.5);
    auto& gm = me->gm();
    EXPECT_EQ(gm.opponentsNames[0], "Next");
    EXPECT_EQ(gm.opponentsAvatars[0]->name, "avatars/2");
    EXPECT_EQ(joined, std::vector<std::string>{"0:" + next});
}

}  // namespace
}  // namespace zelvo::test
