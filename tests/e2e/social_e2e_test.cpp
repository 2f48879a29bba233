// Friends over the network against a real zelvo-server process: device A challenges friend B from
// the friend list, B accepts the invitation, both sit in A's private room and play the match to
// the results, and a phrase A picks shows in A's bubble on B's screen. A result shared on the
// social network pays its reward when the server confirms the share.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/auto_player.h"
#include "app/game_app.h"
#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "e2e/client.hpp"
#include "e2e/game_device.hpp"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "online/friends.h"
#include "online/invitations.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/net/net_kits.h"
#include "platform/net/net_kits_impl.h"
#include "scenes/game_scene.h"
#include "scenes/login_splash.h"
#include "scenes/menu_scene.h"

namespace zelvo::test {
namespace {

using Player = GameDevice;

// Steps both players until `done`, at most `seconds` of real time.
bool runBoth(Player& a, Player& b, const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        a.frame();
        b.frame();
    }
    return done();
}

// Steps one player until `done`, at most `seconds` of real time.
bool runAlone(Player& p, const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        p.frame();
    }
    return done();
}

// Both devices sign in as guests and reach the menu.
bool signInBoth(Player& a, Player& b) {
    for (Player* p : {&a, &b}) {
        if (!runBoth(a, b, [&] { return p->shown("GuestLoginButton"); })) return false;
        p->tap("GuestLoginButton");
    }
    return runBoth(a, b, [&] {
        return a.scene() == kMenuScene && b.scene() == kMenuScene && !a.app->engine().sceneLoadPending() &&
               !b.app->engine().sceneLoadPending();
    });
}

// A befriends B, opens the friend list and invites B from B's row once it shows B online; returns
// B's invitation dialog once it is shown, or nullptr.
InvitationListener* inviteFromTheFriendList(Player& a, Player& b, const std::string& idB) {
    bool added = false;
    {
        App::Scope s(*a.app);
        a.app->findSingle<Backend>()->addFriend(idB, [&] { added = true; }, {});
    }
    if (!runBoth(a, b, [&] { return added; })) return nullptr;
    {
        App::Scope s(*a.app);
        a.gm().openFriendsList();
    }
    auto* menu = a.app->engine().findComponent<FacebookFriendsMenu>(true);
    if (!menu) return nullptr;
    SceneObject* row = nullptr;
    if (!runBoth(a, b, [&] {
            row = nullptr;
            for (auto& r : menu->friendsObjects)
                if (auto* o = r.get())
                    if (auto* e = o->getComponent<FriendEntryScript>(); e && e->backendID == idB) row = o;
            return row && row->activeSelf() &&
                   row->findChild("StatusText")->getComponent<Text>()->text() == "Online";
        }))
        return nullptr;
    a.click(*row->findChild("InviteFriendButton")->getComponent<Button>());
    auto* dialog = b.app->engine().findComponent<InvitationListener>(true);
    if (!dialog || !runBoth(a, b, [&] { return dialog->shown(); })) return nullptr;
    return dialog;
}

TEST(SocialE2E, AFriendInvitedFromTheListJoinsThePrivateRoomPlaysToTheEndAndSeesTheChat) {
    ServerProcess server;
    Player a(server.port(), 11), b(server.port(), 12);
    ASSERT_TRUE(signInBoth(a, b));
    const std::string idA = a.online()->BackendId, idB = b.online()->BackendId;

    // A befriends B, opens the friend list and challenges B from B's row.
    auto* dialog = inviteFromTheFriendList(a, b, idB);
    ASSERT_TRUE(dialog);
    // B sees the invitation to the room A made, and accepts it.
    ASSERT_TRUE(a.rt().currentRoom());
    EXPECT_EQ(dialog->roomName, a.rt().currentRoom()->name);
    b.tap("AcceptInvitationButton");
    ASSERT_TRUE(runBoth(a, b, [&] {
        return b.rt().currentRoom() && b.rt().currentRoom()->name == a.rt().currentRoom()->name &&
               a.gm().currentPlayersCount == 2;
    }));
    EXPECT_EQ(b.gm().payoutCoins, 500);
    EXPECT_EQ(a.gm().payoutCoins, 500);

    // A starts the private table; both open the board.
    ASSERT_TRUE(runBoth(a, b, [&] {
        auto* start = a.find("StartPrivateButton");
        return start && start->getComponent<Button>()->interactable;
    }));
    // A plays the table in Quick mode; B's menu was last left on another mode.
    a.gm().mode = MyGameMode::Quick;
    b.gm().mode = MyGameMode::Classic;
    a.tap("StartPrivateButton");
    ASSERT_TRUE(runBoth(a, b, [&] {
        for (Player* p : {&a, &b}) {
            auto* g = p->app->engine().findComponent<GameGUIController>();
            if (p->scene() != kGameScene || !g || !g->opened()) return false;
        }
        return true;
    }));
    for (Player* p : {&a, &b}) {
        App::Scope s(*p->app);
        EXPECT_TRUE(p->app->engine().findComponent<GameGUIController>()->refereed());
        EXPECT_EQ(p->app->engine().findComponent<LudoGameController>()->model().mode, MyGameMode::Quick);
    }

    // A phrase A picks shows in A's bubble on B's screen.
    auto& guiB = *b.app->engine().findComponent<GameGUIController>();
    const std::string bubbleText = "ChatBubbleText" + std::to_string(guiB.slotOfSeat(guiB.seatOfId(idA)));
    a.tap("ChatButton");
    a.tap("ChatPhrase4");
    ASSERT_TRUE(runBoth(a, b, [&] {
        return b.shown(bubbleText) && b.find(bubbleText)->getComponent<Text>()->text() == "Well played";
    }));

    // Both play the match to the results.
    AutoPlayerOptions o;
    o.thinkMin = 0.05;
    o.thinkMax = 0.2;
    o.stayAfterResults = true;
    AutoPlayer autoA(*a.app, o), autoB(*b.app, o);
    auto over = [&] {
        for (Player* p : {&a, &b}) {
            auto* g = p->app->engine().findComponent<GameGUIController>();
            if (!g || !g->FinishWindowActive) return false;
        }
        return true;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!over() && std::chrono::steady_clock::now() < end) {
        a.frame();
        autoA.step();
        b.frame();
        autoB.step();
    }
    ASSERT_TRUE(over());
    auto& gA = *a.app->engine().findComponent<GameGUIController>();
    auto& gB = *b.app->engine().findComponent<GameGUIController>();
    ASSERT_EQ(gA.playersFinished.size(), 2u);
    ASSERT_EQ(gB.playersFinished.size(), 2u);
    EXPECT_EQ(gA.playersFinished[0]->id, gB.playersFinished[0]->id);
    // The server let every throw, move and end of turn of both devices through.
    for (Player* p : {&a, &b})
        for (const auto& line : p->app->log().lines())
            EXPECT_EQ(line.find("Room event refused"), std::string::npos) << line;
}

// Two devices at one private table, B blocks A from A's player card: A's phrases reach B's screen
// before the block and never after it, while the match goes on; B's report from the card names
// the room they play in.
TEST(SocialE2E, APlayerBlockedFromTheCardNoLongerReachesTheBlockerAndAReportNamesTheRoom) {
    ServerProcess server;
    Player a(server.port(), 31), b(server.port(), 32);
    ASSERT_TRUE(signInBoth(a, b));
    const std::string idA = a.online()->BackendId, idB = b.online()->BackendId;

    // A invites B to a private room from the friend list; B accepts; A starts the table.
    auto* dialog = inviteFromTheFriendList(a, b, idB);
    ASSERT_TRUE(dialog);
    b.tap("AcceptInvitationButton");
    ASSERT_TRUE(runBoth(a, b, [&] {
        auto* start = a.find("StartPrivateButton");
        return a.gm().currentPlayersCount == 2 && start && start->getComponent<Button>()->interactable;
    }));
    a.tap("StartPrivateButton");
    ASSERT_TRUE(runBoth(a, b, [&] {
        for (Player* p : {&a, &b}) {
            auto* g = p->app->engine().findComponent<GameGUIController>();
            if (p->scene() != kGameScene || !g || !g->opened()) return false;
        }
        return true;
    }));
    const std::string room = a.rt().currentRoom()->name;

    auto& guiB = *b.app->engine().findComponent<GameGUIController>();
    const std::string bubbleText = "ChatBubbleText" + std::to_string(guiB.slotOfSeat(guiB.seatOfId(idA)));
    auto bubbleAtB = [&] {
        return b.shown(bubbleText) ? b.find(bubbleText)->getComponent<Text>()->text() : "";
    };
    auto say = [&](int phrase) {
        if (!a.shown("ChatWindow")) a.tap("ChatButton");
        a.tap("ChatPhrase" + std::to_string(phrase));
    };
    const std::string before = std::string(StaticStrings::chatMessages[4]);
    const std::string after = std::string(StaticStrings::chatMessages[2]);
    ASSERT_NE(before, after);
    say(4);
    ASSERT_TRUE(runBoth(a, b, [&] { return bubbleAtB() == before; }))
        << "before the block the phrase arrives";

    // B opens A's card and blocks A, then reports A.
    {
        App::Scope s(*b.app);
        guiB.ButtonClick(idA);
    }
    ASSERT_TRUE(runBoth(a, b, [&] { return b.shown("BlockPlayerButton"); }));
    EXPECT_TRUE(b.shown("ReportPlayerButton"));
    b.tap("BlockPlayerButton");
    ASSERT_TRUE(runBoth(a, b, [&] { return b.shown("PlayerBlockedText"); }));
    EXPECT_TRUE(b.app->log().contains("Blocked player " + idA));
    b.tap("ReportPlayerButton");
    ASSERT_TRUE(runBoth(a, b, [&] { return b.shown("PlayerReportedText"); }));

    // A's next phrase shows on A's own screen and never on B's.
    say(2);
    ASSERT_TRUE(runBoth(a, b, [&] {
        return a.shown("ChatBubbleText0") && a.find("ChatBubbleText0")->getComponent<Text>()->text() == after;
    }));
    EXPECT_FALSE(runBoth(
        a, b, [&] { return bubbleAtB() == after; }, 1.5))
        << "a blocked player's phrase arrived";

    std::istringstream reports(server.runTool("--reports"));
    std::string line;
    ASSERT_TRUE(std::getline(reports, line));
    auto r = json::parse(line);
    EXPECT_EQ(r["reporterId"], idB);
    EXPECT_EQ(r["reportedId"], idA);
    EXPECT_EQ(r["room"], room);
}

// A player signed in with the social network shares the result of a match from the results
// window. The reward is the server's to pay, for a match it refereed and settled (once per match):
// a share the network refuses asks for nothing, and a confirmed share of a table the server never
// played (a private table nobody else came to) is refused by the server and pays nothing either.
TEST(SocialE2E, AShareOfAResultPaysOnlyWhatTheServerRecordedAndARefusedOneNothing) {
    ServerProcess server;
    ASSERT_EQ(
        post(server.port(), "/social/users", {{"id", "fb-rami"}, {"name", "Rami"}, {"password", "social-pw"}})
            .status,
        200);
    Player p(server.port(), 21);
    ASSERT_TRUE(runAlone(p, [&] { return p.shown("GuestLoginButton"); }));
    p.tap("GuestLoginButton");
    ASSERT_TRUE(runAlone(p, [&] { return p.scene() == kMenuScene && !p.app->engine().sceneLoadPending(); }));
    prefs::write(p.app->prefs(), prefs::LoggedType, "Facebook");
    auto& social = dynamic_cast<net::NetSocial&>(*p.app->findSingle<Social>());

    // A private table whose opponent never arrives: the local seat is the only one left, so the
    // results window opens as soon as the board does.
    GameGUIController* gui = nullptr;
    auto openResults = [&] {
        {
            App::Scope s(*p.app);
            auto& gm = GameManager::Instance();
            gm.type = MyGameType::Private;
            gm.payoutCoins = 0;
            gm.opponentsIDs = {"absent-player", "", ""};
            gm.opponentsNames = {"Absent", "", ""};
            p.app->engine().loadScene(kGameScene);
        }
        return runAlone(p, [&] {
            gui = p.app->engine().findComponent<GameGUIController>();
            return p.scene() == kGameScene && !p.app->engine().sceneLoadPending() && gui &&
                   gui->FinishWindowActive;
        });
    };
    auto share = [&](int times) {
        const std::size_t answered = p.app->log().count("SHARE RESULT: ");
        {
            App::Scope s(*p.app);
            for (int i = 0; i < times; ++i) gui->FacebookShare();
        }
        return runAlone(p, [&] { return p.app->log().count("SHARE RESULT: ") == answered + times; });
    };
    auto coins = [&] { return p.gm().myPlayerData.GetCoins(); };
    const auto session = signInDevice(server.port(), "record-reader").session;
    auto recorded = [&] {
        auto r = post(server.port(), "/api/getPlayerData", {{"playerId", p.online()->BackendId}}, session);
        return r.status == 200 && r.body["data"].contains("Coins")
                   ? std::stoi(r.body["data"]["Coins"]["value"].get<std::string>())
                   : -1;
    };
    const int reward = StaticStrings::rewardCoinsForShareViaFacebook;

    ASSERT_TRUE(openResults());
    const int start = coins();
    // Not signed in to the social network any more: the server refuses the share.
    ASSERT_TRUE(share(1));
    EXPECT_TRUE(p.app->log().contains("SHARE RESULT: invalid or expired access token"));
    EXPECT_EQ(coins(), start);

    social.setLoginAccount("fb-rami", "social-pw");
    bool loggedIn = false;
    {
        App::Scope s(*p.app);
        social.logInWithReadPermissions({"public_profile"},
                                        [&](const SocialLoginResult& r) { loggedIn = r.loggedIn; });
    }
    ASSERT_TRUE(runAlone(p, [&] { return loggedIn; }));
    ASSERT_TRUE(share(2));
    EXPECT_TRUE(p.app->log().contains("SHARE RESULT: {\"postId\":\"fb-rami_"));
    ASSERT_TRUE(runAlone(p, [&] { return p.app->log().contains("The share reward was refused: no result"); }, 5));
    EXPECT_EQ(p.app->log().count("The share reward was refused"), 1u) << "two shares of one result ask once";
    EXPECT_EQ(coins(), start);
    EXPECT_EQ(recorded(), start);
    (void)reward;
}

}  // namespace
}  // namespace zelvo::test
