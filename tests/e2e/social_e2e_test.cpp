// Friends over the network against a real zelvo-server process: device A challenges friend B from
// the friend list, B accepts the invitation, both sit in A's private room and play the match to
// the results, and a phrase A picks shows in A's bubble on B's screen.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/auto_player.h"
#include "app/game_app.h"
#include "config/game_manager.h"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_gui_controller.h"
#include "online/friends.h"
#include "online/invitations.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/net/net_kits.h"
#include "scenes/game_scene.h"
#include "scenes/login_splash.h"
#include "scenes/menu_scene.h"

namespace zelvo::test {
namespace {

// One headless device of the game over the network, with the social screens.
struct Player {
    std::unique_ptr<App> app;

    Player(std::uint16_t port, std::uint64_t seed) {
        AppOptions o;
        o.seed = seed;  // each device its own guest id
        o.logEcho = std::getenv("ZELVO_E2E_LOG") ? stderr : nullptr;
        o.prefs = std::make_unique<MemoryPrefs>();
        app = std::make_unique<App>(std::move(o));
        app->provide<Credentials>(std::make_unique<MemoryCredentials>());
        app->provide<zelvo::Device>(std::make_unique<DesktopDevice>(app->log()));
        std::string error;
        EXPECT_TRUE(provideNetKits(*app, "http://127.0.0.1:" + std::to_string(port), &error)) << error;
        App::Scope s(*app);
        registerGameScenes(app->engine());  // the game's own scene set
        app->engine().loadScene(kLoginSplashScene);
        app->tick(1.0 / 60);
        app->tick(1.0 / 60);
    }
    void frame() {
        app->tick(1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string scene() const { return app->engine().activeSceneName(); }
    SceneObject* find(const std::string& name) { return app->engine().findAny(name); }
    bool shown(const std::string& name) {
        auto* o = find(name);
        return o && o->activeInHierarchy();
    }
    void click(Button& b) {
        App::Scope s(*app);
        b.click();
    }
    void tap(const std::string& name) {
        auto* o = find(name);
        ASSERT_TRUE(o && o->activeInHierarchy()) << name;
        click(*o->getComponent<Button>());
    }
    OnlineManager* online() { return app->engine().findComponent<OnlineManager>(true); }
    GameManager& gm() {
        App::Scope s(*app);
        return GameManager::Instance();
    }
    Realtime& rt() { return *app->findSingle<Realtime>(); }
};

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

TEST(SocialE2E, AFriendInvitedFromTheListJoinsThePrivateRoomPlaysToTheEndAndSeesTheChat) {
    ServerProcess server;
    Player a(server.port(), 11), b(server.port(), 12);
    for (Player* p : {&a, &b}) {
        ASSERT_TRUE(runBoth(a, b, [&] { return p->shown("GuestLoginButton"); }));
        p->tap("GuestLoginButton");
    }
    ASSERT_TRUE(runBoth(a, b, [&] {
        return a.scene() == kMenuScene && b.scene() == kMenuScene && !a.app->engine().sceneLoadPending() &&
               !b.app->engine().sceneLoadPending();
    }));
    const std::string idA = a.online()->BackendId, idB = b.online()->BackendId;
    for (Player* p : {&a, &b}) p->gm().mode = MyGameMode::Quick;

    // A befriends B, opens the friend list and challenges B from B's row.
    bool added = false;
    {
        App::Scope s(*a.app);
        a.app->findSingle<Backend>()->addFriend(idB, [&] { added = true; }, {});
    }
    ASSERT_TRUE(runBoth(a, b, [&] { return added; }));
    {
        App::Scope s(*a.app);
        a.gm().openFriendsList();
    }
    auto* menu = a.app->engine().findComponent<FacebookFriendsMenu>(true);
    ASSERT_TRUE(menu);
    SceneObject* row = nullptr;
    ASSERT_TRUE(runBoth(a, b, [&] {
        row = nullptr;
        for (auto& r : menu->friendsObjects)
            if (auto* o = r.get())
                if (auto* e = o->getComponent<FriendEntryScript>(); e && e->backendID == idB) row = o;
        return row && row->activeSelf() &&
               row->findChild("StatusText")->getComponent<Text>()->text() == "Online";
    }));
    a.click(*row->findChild("InviteFriendButton")->getComponent<Button>());

    // B sees the invitation to the room A made, and accepts it.
    auto* dialog = b.app->engine().findComponent<InvitationListener>(true);
    ASSERT_TRUE(runBoth(a, b, [&] { return dialog->shown(); }));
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
    a.tap("StartPrivateButton");
    ASSERT_TRUE(runBoth(a, b, [&] {
        for (Player* p : {&a, &b}) {
            auto* g = p->app->engine().findComponent<GameGUIController>();
            if (p->scene() != kGameScene || !g || !g->opened()) return false;
        }
        return true;
    }));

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
}

}  // namespace
}  // namespace zelvo::test
