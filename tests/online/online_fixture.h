// Devices of the game against one in-process server core: each device has memory preferences and
// credentials, a desktop device stand-in and the local kits, and runs the real scenes on the
// virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/local/local_kits.h"
#include "platform/local/local_services.h"
#include "scenes/login_splash.h"
#include "scenes/main_menu.h"
#include "scenes/menu_scene.h"

namespace zelvo::test {

// A real-time kit whose lobby answer waits until the test lets it through.
class HeldLobbyRealtime : public LocalRealtime {
  public:
    using LocalRealtime::LocalRealtime;
    void joinLobby() override {
        if (hold) {
            asked = true;
            return;
        }
        LocalRealtime::joinLobby();
    }
    void letIn() {
        hold = false;
        if (asked) LocalRealtime::joinLobby();
    }
    bool hold = true;
    bool asked = false;
};

// A backend kit whose record writes reach the service only when the test lets them through, as a
// slow network or a busy backend would have it.
class HeldWritesBackend : public LocalBackend {
  public:
    using LocalBackend::LocalBackend;
    void updatePlayerData(const DataChanges& changes, bool isPublic, Done ok, Fail fail) override {
        held.push_back({changes, isPublic, std::move(ok), std::move(fail)});
    }
    void getPlayerData(const std::string& playerId, Ok<DataEntries> ok, Fail fail) override {
        ++reads;
        LocalBackend::getPlayerData(playerId, std::move(ok), std::move(fail));
    }
    void flush() {
        auto all = std::move(held);
        held.clear();
        for (auto& w : all)
            LocalBackend::updatePlayerData(w.changes, w.isPublic, std::move(w.ok), std::move(w.fail));
    }
    struct Write {
        DataChanges changes;
        bool isPublic;
        Done ok;
        Fail fail;
    };
    std::vector<Write> held;
    int reads = 0;
};

struct Device {
    std::unique_ptr<App> app;
    MemoryPrefs* prefs = nullptr;
    DesktopDevice* device = nullptr;

    Engine& engine() { return app->engine(); }
    GameManager& gm() {
        App::Scope s(*app);
        return GameManager::Instance();
    }
    std::string scene() { return app->engine().activeSceneName(); }
    template <class Kit, class Interface>
    Kit& kit() {
        return dynamic_cast<Kit&>(*app->findSingle<Interface>());
    }
    // Steps the device in frames of 1/60 s until `done` holds, at most `seconds` of game time.
    bool runUntil(const std::function<bool()>& done, double seconds = 20) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            if (done()) return true;
            app->tick(1.0 / 60);
        }
        return done();
    }
    bool runUntilScene(const std::string& name, double seconds = 20) {
        return runUntil([&] { return scene() == name && !engine().sceneLoadPending(); }, seconds);
    }
    // Any object of that name, shown or not.
    SceneObject* find(const std::string& name) { return app->engine().findAny(name); }
    void tap(const std::string& name) {
        auto o = app->engine().find(name);
        ASSERT_TRUE(o) << name;
        App::Scope s(*app);
        o->getComponent<Button>()->click();
    }
    void type(const std::string& name, const std::string& text) {
        auto o = app->engine().find(name);
        ASSERT_TRUE(o) << name;
        o->getComponent<InputField>()->setText(text);
    }
    OnlineManager* online() { return app->engine().findComponent<OnlineManager>(true); }
};

class OnlineTest : public ::testing::Test {
  protected:
    OnlineTest() : services_(LocalServicesOptions{":memory:", true, false}) {}

    // A device that starts the game at the sign-in scene. `prefsFrom` carries the local
    // preferences and credentials of an earlier run of the same device. `kits` may replace kits
    // before the game starts.
    Device& startDevice(bool reachable = true, Device* prefsFrom = nullptr, bool holdLobby = false,
                        bool holdWrites = false, const std::function<void(App&)>& kits = {}) {
        auto d = std::make_unique<Device>();
        AppOptions o;
        o.name = "device" + std::to_string(devices_.size());
        o.seed = 100 + devices_.size();
        auto prefs = std::make_unique<MemoryPrefs>();
        if (prefsFrom) {
            for (const auto& [k, v] : prefsFrom->prefs->values()) {
                if (auto* i = std::get_if<int>(&v))
                    prefs->setInt(k, *i);
                else
                    prefs->setString(k, std::get<std::string>(v));
            }
        }
        d->prefs = prefs.get();
        o.prefs = std::move(prefs);
        d->app = std::make_unique<App>(std::move(o));
        App& app = *d->app;
        auto creds = std::make_unique<MemoryCredentials>();
        if (prefsFrom)
            if (auto pw = prefsFrom->app->findSingle<Credentials>()->load("password"))
                creds->store("password", *pw);
        app.provide<Credentials>(std::move(creds));
        d->device = &static_cast<DesktopDevice&>(
            app.provide<zelvo::Device>(std::make_unique<DesktopDevice>(app.log(), reachable)));
        provideLocalKits(app, services_);
        if (holdWrites) app.provide<Backend>(std::make_unique<HeldWritesBackend>(app.engine(), services_));
        if (holdLobby) app.provide<Realtime>(std::make_unique<HeldLobbyRealtime>(app.engine(), services_));
        if (kits) kits(app);
        {
            App::Scope s(app);
            registerLoginSplashScene(app.engine());
            registerMainMenuScene(app.engine());
            registerMenuScene(app.engine());
            app.engine().loadScene(kLoginSplashScene);
        }
        // The scene loads at the end of the first frame; its objects start in the next.
        app.tick(1.0 / 60);
        app.tick(1.0 / 60);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }

    // The record the backend keeps for `playerId`.
    server::PlayerDataMap record(const std::string& playerId) {
        return services_.store().getPlayerData(playerId);
    }
    std::string value(const std::string& playerId, const std::string& key) {
        auto r = record(playerId);
        auto it = r.find(key);
        return it == r.end() ? "<missing>" : it->second.value;
    }

    LocalServices services_;
    std::vector<std::unique_ptr<Device>> devices_;
};

// Whether the object of that name is shown, and the text it draws ("<none>" for no such text).
inline bool active(Device& d, const std::string& name) {
    auto* o = d.find(name);
    return o && o->activeInHierarchy();
}
inline std::string text(Device& d, const std::string& name) {
    auto* o = d.find(name);
    auto* t = o ? o->getComponent<Text>() : nullptr;
    return t ? t->text() : "<none>";
}

}  // namespace zelvo::test
