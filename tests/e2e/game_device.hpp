// One headless device of the game over the network, for end-to-end tests against a real
// zelvo-server process: the game's own scenes, in-memory preferences and credentials, the network
// kits aimed at the server, stepped one frame at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/game_app.h"
#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/prefs.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/net/net_kits.h"
#include "platform/realtime.h"

namespace zelvo::test {

struct GameDevice {
    std::unique_ptr<App> app;

    GameDevice(std::uint16_t port, std::uint64_t seed) {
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
    ConnectionLostController::Notice notice() {
        auto& lost = gm().connectionLost;
        return lost ? lost->notice() : ConnectionLostController::Notice::None;
    }
    bool inMenu() { return scene() == kMenuScene && !app->engine().sceneLoadPending(); }
    Realtime& rt() { return *app->findSingle<Realtime>(); }
};

}  // namespace zelvo::test
