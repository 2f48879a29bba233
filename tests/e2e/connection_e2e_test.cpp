// Connection trouble against a real zelvo-server process: a server that is down at sign-in, and a
// server killed in the middle of a match. The game never hangs: it says what happened, retries,
// offers the offline game, and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/auto_player.h"
#include "app/game_app.h"
#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/deployment.h"
#include "e2e/client.hpp"
#include "e2e/game_device.hpp"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/match_events.h"
#include "menu/menu.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/net/net_kits.h"
#include "platform/realtime.h"
#include "scenes/login_splash.h"

namespace zelvo::test {
namespace {

using Player = GameDevice;

// What one device's board shows: every seat's pawns, keyed by the seat's player id (screen slots
// differ between devices, the players do not), and whose turn it is.
struct BoardView {
    std::map<std::string, rules::SeatPositions> pawns;
    std::string turn;
    bool operator==(const BoardView&) const = default;
};

BoardView boardOf(Player& p) {
    App::Scope s(*p.app);
    BoardView v;
    auto* board = p.app->engine().findComponent<LudoGameController>();
    auto* gui = p.app->engine().findComponent<GameGUIController>();
    if (!board || !gui) return v;
    const auto positions = board->boardPositions();
    for (std::size_t seat = 0; seat < positions.size() && seat < gui->playerObjects.size(); ++seat)
        if (gui->playerObjects[seat]) v.pawns[gui->playerObjects[seat]->id] = positions[seat];
    const auto turn = static_cast<std::size_t>(gui->currentPlayerIndex);
    if (turn < gui->playerObjects.size() && gui->playerObjects[turn]) v.turn = gui->playerObjects[turn]->id;
    return v;
}

std::string describe(const BoardView& v) {
    std::string t = "turn " + v.turn + ":";
    for (const auto& [id, seat] : v.pawns) {
        t += " " + id + "[";
        for (const auto& pawn : seat) t += std::to_string(pawn.position) + (pawn.out ? "* " : " ");
        t += "]";
    }
    return t;
}

// The ids of the results window, first place first.
std::vector<std::string> placesShown(const GameGUIController& g) {
    std::vector<std::string> ids;
    for (const auto& p : g.playersFinished) ids.push_back(p ? p->id : "");
    return ids;
}

// The places the server wrote in the room's match record, empty while it has none.
std::vector<std::string> serverPlaces(const ServerProcess& server, const std::string& room) {
    std::istringstream in(server.runTool("--match " + room));
    std::string first;
    std::getline(in, first);
    if (first.empty()) return {};
    auto record = nlohmann::json::parse(first, nullptr, false);
    if (!record.is_object() || !record.contains("places") || !record["places"].is_array()) return {};
    std::vector<std::string> ids;
    for (const auto& id : record["places"]) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    return ids;
}

// Steps every player until `done`, at most `seconds` of real time.
bool run(std::initializer_list<Player*> players, const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        for (Player* p : players) p->frame();
    }
    return done();
}

using Notice = ConnectionLostController::Notice;

// The same player connects from elsewhere: the server drops the device's real-time connection
// (the seat is kept for the grace). The answer keeps that other connection until it goes.
std::unique_ptr<Ws> dropFromElsewhere(std::uint16_t port, Player& p) {
    const std::string id = p.online()->BackendId;
    auto other = signInDevice(port, p.app->prefs().getString("unique_identifier"));
    EXPECT_EQ(other.playerId, id);
    auto ws = std::make_unique<Ws>(port, "/realtime");
    ws->send({{"op", "auth"},
              {"appId", DeploymentSettings{}.RealtimeAppID},
              {"gameVersion", "1.4"},
              {"userId", id},
              {"token", other.rtToken}});
    ws->waitFor("connected");
    return ws;
}

// Two guests signed in and seated at the same quick table, both boards open. B looks for a table
// once A has made one, as a person arriving a little later would: two searches at the very same
// moment may each find no table and each make its own, and then each device plays bots alone.
bool seatBoth(Player& a, Player& b, int fee = 500) {
    for (Player* p : {&a, &b}) {
        if (!run({&a, &b}, [&] { return p->shown("GuestLoginButton"); })) return false;
        p->tap("GuestLoginButton");
    }
    if (!run({&a, &b}, [&] { return a.inMenu() && b.inMenu(); })) return false;
    for (Player* p : {&a, &b}) {
        {
            App::Scope s(*p->app);
            auto& gm = GameManager::Instance();
            gm.mode = MyGameMode::Classic;
            gm.type = MyGameType::TwoPlayer;
            gm.payoutCoins = fee;
            gm.facebookManager->startRandomGame();
        }
        if (!run({&a, &b}, [&] { return p->rt().currentRoom().has_value(); })) return false;
    }
    if (a.rt().currentRoom()->name != b.rt().currentRoom()->name) return false;
    return run({&a, &b}, [&] {
        for (Player* p : {&a, &b}) {
            auto* g = p->app->engine().findComponent<GameGUIController>();
            if (p->scene() != kGameSceneName || !g || !g->opened()) return false;
        }
        return true;
    }, 30);
}

TEST(ConnectionE2E, AServerDownAtSignInIsToldWithRetryAndOfflinePlayAndBothWaysLeadOnline) {
    ServerProcess server;
    Player p(server.port(), 11);
    ASSERT_TRUE(run({&p}, [&] { return p.shown("GuestLoginButton"); }));
    server.kill9();
    p.tap("GuestLoginButton");
    // Not an endless "Signing in...": the failure is said, with its ways out.
    ASSERT_TRUE(run({&p}, [&] { return p.notice() == Notice::SignInFailed; }));
    for (const char* name : {"ConnectionLostPanel", "RetryButton", "PlayOfflineButton", "CloseAppButton"})
        EXPECT_TRUE(p.shown(name)) << name;
    EXPECT_FALSE(p.shown("BackToMenuButton"));
    // A retry while the server is still down fails the same plain way.
    p.tap("RetryButton");
    ASSERT_TRUE(run({&p}, [&] { return p.notice() == Notice::SignInFailed; }));

    server.start();
    p.tap("RetryButton");
    ASSERT_TRUE(run({&p}, [&] { return p.inMenu(); }));
    EXPECT_EQ(p.notice(), Notice::None);

    // The server goes away in the menu: the retry is announced, the player goes offline, and
    // the offline menu leads back online once the server is there again.
    server.kill9();
    ASSERT_TRUE(run({&p}, [&] { return p.notice() == Notice::Reconnecting; }));
    EXPECT_TRUE(p.shown("PlayOfflineButton"));
    p.tap("PlayOfflineButton");
    ASSERT_TRUE(run({&p}, [&] { return p.scene() == kOfflineMenuScene; }));
    EXPECT_TRUE(p.gm().offlineMode);
    EXPECT_FALSE(p.shown("ConnectionLostPanel"));
    server.start();
    p.tap("PlayOnlineButton");
    ASSERT_TRUE(run({&p}, [&] { return p.inMenu() && p.online() && p.online()->isInLobby; }))
        << p.scene() << " " << static_cast<int>(p.notice()) << " " << (p.online() != nullptr) << "\n"
        << [&] { std::string t; for (auto& l : p.app->log().lines()) t += l + "\n"; return t; }();
    EXPECT_FALSE(p.gm().offlineMode);
    EXPECT_EQ(p.notice(), Notice::None);
}

TEST(ConnectionE2E, ADroppedSeatIsTakenBackMidMatchAndAKilledServerEndsTheMatchPlainly) {
    ServerProcess server;
    Player a(server.port(), 21), b(server.port(), 22);
    ASSERT_TRUE(seatBoth(a, b));

    // The server drops B's connection (the same player connects from elsewhere): B retries, takes
    // its seat back within the grace, and A never hears that B left. What B says while its
    // connection is down reaches A once B is back, once.
    std::vector<std::string> heard;
    auto listening = a.rt().onEvent.connect([&](std::uint8_t code, const EventContent& c, int) {
        if (code == static_cast<std::uint8_t>(EnumNetwork::SendChatMessage))
            if (auto* t = std::get_if<std::string>(&c)) heard.push_back(*t);
    });
    {
        auto elsewhere = dropFromElsewhere(server.port(), b);
        ASSERT_TRUE(run({&a, &b}, [&] { return b.notice() == Notice::Reconnecting; }));
        b.rt().raiseEvent(static_cast<std::uint8_t>(EnumNetwork::SendChatMessage),
                          match::chatContent("Well played", b.online()->BackendId));
        ASSERT_TRUE(run({&a, &b}, [&] { return !b.online()->reconnecting(); }));
    }
    ASSERT_TRUE(run({&a, &b}, [&] { return !heard.empty(); }, 5));
    run({&a, &b}, [] { return false; }, 0.5);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("Well played"), std::string::npos) << heard[0];
    EXPECT_TRUE(b.app->log().contains("Seat taken back in room"));
    EXPECT_FALSE(b.shown("ConnectionLostPanel"));
    EXPECT_EQ(b.scene(), kGameSceneName);
    EXPECT_FALSE(a.gm().opponentDisconnected);

    server.kill9();
    ASSERT_TRUE(run({&a, &b}, [&] { return a.notice() == Notice::Reconnecting && b.notice() == Notice::Reconnecting; }));
    EXPECT_EQ(a.scene(), kGameSceneName);
    server.start();
    // The restarted server has no rooms: each device says the match is over, never hangs.
    ASSERT_TRUE(run({&a, &b}, [&] { return a.notice() == Notice::MatchEnded && b.notice() == Notice::MatchEnded; }, 40));
    for (Player* p : {&a, &b}) {
        EXPECT_TRUE(p->shown("BackToMenuButton"));
        EXPECT_FALSE(p->online()->reconnecting());
        p->tap("BackToMenuButton");
    }
    ASSERT_TRUE(run({&a, &b}, [&] { return a.inMenu() && b.inMenu(); }));
    EXPECT_FALSE(a.shown("ConnectionLostPanel"));
    // The lobby's answer may come a few frames after the menu.
    EXPECT_TRUE(run({&a, &b}, [&] { return a.online()->isInLobby; }));
}

// A refereed match: B's connection is cut while both play; B takes its seat back, catches up
// from what the server kept for it, and both devices play the match to its end.
TEST(ConnectionE2E, ASeatCutMidRefereedMatchIsTakenBackAndBothDevicesPlayItToTheEnd) {
    ServerProcess server;
    Player a(server.port(), 41), b(server.port(), 42);
    ASSERT_TRUE(seatBoth(a, b));
    AutoPlayerOptions o;
    o.thinkMin = 0.05;
    o.thinkMax = 0.2;
    o.stayAfterResults = true;
    AutoPlayer autoA(*a.app, o), autoB(*b.app, o);
    auto play = [&](const std::function<bool()>& done, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            a.frame();
            autoA.step();
            b.frame();
            autoB.step();
        }
        return done();
    };
    auto& gA = *a.app->engine().findComponent<GameGUIController>();
    auto& gB = *b.app->engine().findComponent<GameGUIController>();
    const std::string room = a.rt().currentRoom()->name;
    // One match, between the two people.
    for (Player* p : {&a, &b}) {
        const auto seats = boardOf(*p).pawns;
        EXPECT_EQ(seats.size(), 2u);
        EXPECT_TRUE(seats.count(a.online()->BackendId) && seats.count(b.online()->BackendId));
    }
    // A few turns first.
    const auto start = std::chrono::steady_clock::now();
    play([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(3); }, 5);
    ASSERT_FALSE(gA.FinishWindowActive);
    // The cut comes as B's turn begins, so B throws and moves while its connection is down: the
    // throw must still be the server's, asked for once B is back.
    ASSERT_TRUE(play([&] { return boardOf(b).turn == b.online()->BackendId; }, 60));
    auto elsewhere = dropFromElsewhere(server.port(), b);
    ASSERT_TRUE(play([&] { return b.notice() == Notice::Reconnecting; }, 10));
    ASSERT_TRUE(play([&] { return !b.online()->reconnecting(); }, 20));
    EXPECT_TRUE(b.app->log().contains("Seat taken back in room"));
    EXPECT_FALSE(a.gm().opponentDisconnected);
    // Right after, with nobody acting, both boards agree down to whose turn it is: what B did
    // while cut off reached A once B was back.
    ASSERT_TRUE(run({&a, &b}, [&] { return boardOf(a) == boardOf(b); }, 10))
        << "A: " << describe(boardOf(a)) << "\nB: " << describe(boardOf(b));
    // The match goes on to its end on both devices: nobody left, and nothing waits for ever on
    // a throw or a move lost in the cut.
    ASSERT_TRUE(play([&] { return gA.FinishWindowActive && gB.FinishWindowActive; }, 480));
    EXPECT_EQ(gA.playersFinished.size(), 2u);
    EXPECT_EQ(gB.playersFinished.size(), 2u);
    EXPECT_FALSE(a.gm().opponentDisconnected);
    EXPECT_FALSE(b.gm().opponentDisconnected);
    // Both results windows name the same winner and order, on the same final board, and the
    // server's record of the room has those places too.
    EXPECT_EQ(placesShown(gA), placesShown(gB));
    // The last move may still be on its way on the device that made it when the server's results
    // come: it lands there too.
    EXPECT_TRUE(run({&a, &b}, [&] { return boardOf(a) == boardOf(b); }, 10))
        << "A: " << describe(boardOf(a)) << "\nB: " << describe(boardOf(b));
    std::vector<std::string> places;
    for (int i = 0; i < 100 && places.size() < 2; ++i) {
        places = serverPlaces(server, room);
        if (places.size() < 2) run({&a, &b}, [] { return false; }, 0.1);
    }
    EXPECT_EQ(places, placesShown(gA));
}

}  // namespace
}  // namespace zelvo::test
