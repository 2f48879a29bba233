// Signed-in players in the menu, stepped together on the virtual clock, and rooms made straight
// on the hub (rooms with any properties, for the join-by-code dialog).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/deployment.h"
#include "config/static_strings.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online_fixture.h"
#include "platform/local/local_share.h"

namespace zelvo::test {

// A room owner that is not a device: its connection ignores everything it is told.
struct SilentPeer : server::RealtimePeer {
    void deliver(const server::RealtimeMessage&) override {}
    void kick(const server::Error&) override {}
};

class Matchmaking : public OnlineTest {
  protected:
    static constexpr double kFrame = 1.0 / 60;

    ~Matchmaking() override {
        for (auto c : hubRooms_) services_.realtime().disconnect(c, false);
    }

    // A guest player in the menu, with a share sheet.
    Device& player(const std::function<void(App&)>& kits = {}) {
        Device& d = startDevice(true, nullptr, false, false, kits);
        d.app->provide<Share>(std::make_unique<LocalShare>());
        d.tap("GuestLoginButton");
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        return d;
    }

    // Steps every device one frame at a time until `done`, at most `seconds` of game time.
    bool runAll(const std::function<bool()>& done, double seconds) {
        for (double t = 0; t < seconds; t += kFrame) {
            if (done()) return true;
            for (auto& d : devices_) d->app->tick(kFrame);
        }
        return done();
    }
    void runFor(double seconds) {
        runAll([] { return false; }, seconds);
    }

    static Realtime& rt(Device& d) { return *d.app->findSingle<Realtime>(); }
    static bool inRoom(Device& d) { return rt(d).currentRoom().has_value(); }
    static std::string roomName(Device& d) { return inRoom(d) ? rt(d).currentRoom()->name : "<none>"; }
    static const RoomProps& props(Device& d) { return rt(d).currentRoom()->props; }
    static std::string text(Device& d, const std::string& key) {
        if (!inRoom(d)) return "<no room>";
        auto it = props(d).find(key);
        if (it == props(d).end()) return "<missing>";
        if (auto* s = std::get_if<std::string>(&it->second)) return *s;
        if (auto* i = std::get_if<long long>(&it->second)) return std::to_string(*i);
        return "<switch>";
    }
    static std::string id(Device& d) { return d.online()->BackendId; }
    static ControlAvatars& screen(Device& d) { return *d.gm().controlAvatars; }
    static WaitingStatus waiting(Device& d) {
        App::Scope s(*d.app);
        return screen(d).status();
    }
    static bool shown(Device& d, const std::string& name) {
        auto* o = d.find(name);
        return o && o->activeInHierarchy();
    }

    // Quick or table matchmaking as the menu starts it.
    void startTable(Device& d, MyGameType type, int fee, MyGameMode mode = MyGameMode::Classic) {
        App::Scope s(*d.app);
        auto& gm = GameManager::Instance();
        gm.mode = mode;
        gm.type = type;
        gm.payoutCoins = fee;
        gm.JoinedByID = false;
        gm.facebookManager->startRandomGame();
    }
    bool runUntilInRoom(Device& d, double seconds = 2) {
        return runAll([&] { return inRoom(d); }, seconds);
    }
    // The slots as "id|id|id".
    static std::string slots(Device& d) {
        auto& ids = d.gm().opponentsIDs;
        return ids[0] + "|" + ids[1] + "|" + ids[2];
    }

    // A listed room made on the hub by someone who is not a device.
    void hubRoom(const std::string& name, server::Properties props, std::vector<std::string> lobbyKeys) {
        auto& hub = services_.realtime();
        auto conn = hub.connect(silent_, "hub-owner-" + std::to_string(hubRooms_.size()),
                                DeploymentSettings{}.RealtimeAppID, kGameVersion);
        hubRooms_.push_back(conn);
        server::CreateRoomOptions o;
        o.name = name;
        o.maxPlayers = 4;
        o.props = std::move(props);
        o.lobbyKeys = std::move(lobbyKeys);
        hub.createRoom(conn, o);
    }

    SilentPeer silent_;
    std::vector<server::ConnId> hubRooms_;
};

}  // namespace zelvo::test
