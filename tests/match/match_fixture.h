// Devices signed in as guests on one in-process server core, put together in one room with a
// published roster, and the online board opened on each: the match controller's tests drive
// real matches from there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/auto_player.h"
#include "config/room_keys.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "online/online_fixture.h"
#include "scenes/game_scene.h"

namespace zelvo::test {

class MatchTest : public OnlineTest {
  public:
    // `count` devices signed in as guests, in the menu; `kits` may replace a device's kits.
    std::vector<Device*> signedIn(int count, const std::function<void(App&)>& kits = {}) {
        std::vector<Device*> out;
        for (int i = 0; i < count; ++i) {
            auto& d = startDevice(true, nullptr, false, false, kits);
            {
                App::Scope s(*d.app);
                registerGameScene(d.engine());
            }
            d.tap("GuestLoginButton");
            EXPECT_TRUE(d.runUntilScene(kMenuScene));
            out.push_back(&d);
        }
        return out;
    }
    static std::string idOf(Device& d) { return d.online()->BackendId; }
    static Realtime& rt(Device& d) { return *d.app->findSingle<Realtime>(); }

    // All devices in one room named "match" with this roster (ids joined by ";"); extra ids (bots)
    // are appended. The first device is the room's master.
    void seat(const std::vector<Device*>& devices, const std::vector<std::string>& bots = {}, int firstPlayer = 0,
              MyGameMode mode = MyGameMode::Classic, int fee = 500, bool refereed = false) {
        std::string roster;
        for (auto* d : devices) roster += (roster.empty() ? "" : ";") + idOf(*d);
        for (const auto& b : bots) roster += ";" + b;
        RoomOptions o;
        o.maxPlayers = 4;
        o.props[room_keys::Roster] = roster;
        o.props[room_keys::FirstPlayer] = static_cast<long long>(firstPlayer);
        if (refereed) o.props[room_keys::Refereed] = true;
        {
            App::Scope s(*devices[0]->app);
            rt(*devices[0]).createRoom("match", o);
        }
        runAll(devices, 0.2);
        for (std::size_t i = 1; i < devices.size(); ++i) {
            App::Scope s(*devices[i]->app);
            rt(*devices[i]).joinRoom("match");
        }
        runAll(devices, 0.2);
        for (auto* d : devices) {
            App::Scope s(*d->app);
            auto& gm = GameManager::Instance();
            gm.mode = mode;
            gm.payoutCoins = fee;
            gm.type = devices.size() + bots.size() == 2 ? MyGameType::TwoPlayer : MyGameType::FourPlayer;
            gm.requiredPlayers = static_cast<int>(devices.size() + bots.size());
            // Opponent slots as matchmaking leaves them: the other players and the bots.
            int slot = 0;
            for (auto* other : devices)
                if (other != d) gm.opponentsIDs[slot++] = idOf(*other);
            for (const auto& b : bots) gm.opponentsIDs[slot++] = b;
        }
    }
    void open(const std::vector<Device*>& devices) {
        for (auto* d : devices) {
            App::Scope s(*d->app);
            d->engine().loadScene(kGameScene);
        }
        runAll(devices, 0.1);
    }
    static void runAll(const std::vector<Device*>& devices, double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60)
            for (auto* d : devices) d->app->tick(1.0 / 60);
    }
    static GameGUIController& gui(Device& d) { return *d.engine().findComponent<GameGUIController>(); }
    static LudoGameController& board(Device& d) { return *d.engine().findComponent<LudoGameController>(); }
};

}  // namespace zelvo::test
