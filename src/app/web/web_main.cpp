// zelvo in a web browser: the same game as the desktop program, its loop driven by the browser's
// animation frames. Preferences, credentials and the embedded server's records live in the
// browser's storage; the services are the zelvo-server that served the page (or the one named by
// ?server=ADDRESS), or, with ?server=embedded or from a page not served over HTTP, the embedded one.
// ?scene=NAME opens that scene first; ?script=STEPS runs the steps of a script (as the desktop program's --script, one a line) for
// automation; the page shows how far the game is in Module.zelvoState (scene, script) and what
// its frames cost in Module.zelvoFrameCost (milliseconds, over the last 120 frames).
// ?speed=K runs the clock K times faster, as the desktop program's --speed. ?autoplay=online (with
// ?mode=classic|quick|master) hands the page to the same automated player as the desktop
// program's --autoplay online: it signs in as a guest, plays one two-seat game at the cheapest
// table by tapping as a person would, and stays on the results window, whose figures it shows in
// Module.zelvoAutoplay (phase; once the results are noted: place, coins_before, coins_after, me,
// room, places, board).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/auto_player.h"
#include "app/game_app.h"
#include "app/script.h"
#include "engine/audio.h"
#include "engine/sdl/audio.h"
#include "engine/sdl/window.h"
#include "platform/device.h"
#include "platform/local/local_kits.h"
#include "platform/web/web_device.h"
#include "platform/web/web_js.h"
#include "platform/web/web_share.h"

namespace {

using namespace zelvo;

// The folder kept in the browser's storage.
constexpr const char* kProfile = "/zelvo";
// What changed is written back to the browser's storage this often (and when the page is hidden).
constexpr double kFlushSeconds = 2;

struct WebGame {
    std::unique_ptr<App> app;
    std::optional<App::Scope> scope;
    std::unique_ptr<GameWindow> window;
    std::optional<ScriptRunner> script;
    std::optional<AutoPlayer> autoPlayer;
    std::string scene, scriptState, autoplayState;
    double realStep = 1.0 / 60;  // the real time one step of game time takes (1/60 s over the speed)
    double last = 0, owed = 0, sinceFlush = 0;
    // What the frames cost (the game's steps and the drawing), shown every kStatFrames frames.
    double costSum = 0, costMax = 0;
    int costFrames = 0;
};

constexpr int kStatFrames = 120;

WebGame* game = nullptr;

// clang-format off
EM_JS(void, zelvo_js_state, (const char* scene, const char* script), {
    // (firstFrame: milliseconds from the navigation to the first frame drawn.)
    if (!Module.zelvoFirstFrame) Module.zelvoFirstFrame = performance.now();
    Module.zelvoState = { scene: UTF8ToString(scene), script: UTF8ToString(script), firstFrame: Module.zelvoFirstFrame };
});
EM_JS(void, zelvo_js_autoplay, (const char* json), {
    Module.zelvoAutoplay = JSON.parse(UTF8ToString(json));
});
EM_JS(void, zelvo_js_frame_cost, (double meanMs, double maxMs), {
    Module.zelvoFrameCost = { meanMs: meanMs, maxMs: maxMs };
});
// clang-format on

void showState(WebGame& g) {
    const std::string& scene = g.app->engine().activeSceneName();
    if (scene == g.scene && !g.scriptState.empty()) return;
    g.scene = scene;
    zelvo_js_state(g.scene.c_str(), g.scriptState.c_str());
}

constexpr double kGameStep = 1.0 / 60;

const char* phaseName(AutoPlayer::Phase p) {
    switch (p) {
        case AutoPlayer::Phase::SigningIn: return "signing-in";
        case AutoPlayer::Phase::Menu: return "menu";
        case AutoPlayer::Phase::Matching: return "matching";
        case AutoPlayer::Phase::Playing: return "playing";
        case AutoPlayer::Phase::Results: return "results";
        case AutoPlayer::Phase::Left: return "left";
    }
    return "";
}

void showAutoplay(WebGame& g) {
    const AutoPlayer& ap = *g.autoPlayer;
    nlohmann::json j = {{"phase", phaseName(ap.phase())}, {"taps", ap.taps()}};
    if (ap.resultsNoted()) {
        auto num = [](const std::optional<int>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
        j.update({{"place", ap.place()}, {"coins_before", num(ap.coinsBefore())}, {"coins_after", num(ap.coinsAfter())},
                  {"me", ap.myId()}, {"room", ap.room()}, {"places", ap.placesShown()}, {"board", ap.finalBoard()}});
    }
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text == g.autoplayState) return;
    g.autoplayState = std::move(text);
    zelvo_js_autoplay(g.autoplayState.c_str());
}

// One animation frame: the game catches up with real time in steps of 1/60 s of game time, then draws.
void frame() {
    try {
        WebGame& g = *game;
        const double now = emscripten_get_now() / 1000;
        g.owed = std::min(g.owed + (now - g.last), 0.25);
        g.last = now;
        g.window->pumpEvents();
        int steps = 0;
        while (g.owed >= g.realStep && steps < 600) {
            if (g.script && !g.script->beforeFrame(*g.app)) {
                g.scriptState = g.script->failed() ? "failed at " + g.script->error() : "done";
                std::fprintf(stderr, "zelvo: script %s\n", g.scriptState.c_str());
                g.script.reset();
                g.scene.clear();
            }
            g.app->tick(g.realStep);
            if (g.autoPlayer) g.autoPlayer->step();
            g.owed -= g.realStep;
            ++steps;
        }
        g.window->present();
        showState(g);
        if (g.autoPlayer) showAutoplay(g);
        const double cost = emscripten_get_now() - now * 1000;
        g.costSum += cost;
        g.costMax = std::max(g.costMax, cost);
        if (++g.costFrames == kStatFrames) {
            zelvo_js_frame_cost(g.costSum / kStatFrames, g.costMax);
            g.costSum = g.costMax = 0;
            g.costFrames = 0;
        }
        g.sinceFlush += steps * g.realStep;
        if (g.sinceFlush >= kFlushSeconds) {
            g.sinceFlush = 0;
            web::flushStorage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvo: a frame failed: %s\n", e.what());
    }
}

void start() {
    GameOptions options;
    options.profile = kProfile;
    std::string server = web::pageParameter("server");
    if (server.empty()) server = web::pageOrigin();
    if (server != "embedded") options.serverUrl = server;
    options.verbose = !web::pageParameter("verbose").empty();
    double speed = 1;
    if (auto text = web::pageParameter("speed"); !text.empty()) {
        char* end = nullptr;
        const double k = std::strtod(text.c_str(), &end);
        if (end && *end == '\0' && k > 0 && k <= 1000) speed = k;
        else std::fprintf(stderr, "zelvo: ?speed needs a number above 0 (at most 1000); running at 1\n");
    }
    std::optional<AutoPlayerOptions> autoOptions;
    if (auto what = web::pageParameter("autoplay"); !what.empty()) {
        if (what != "online") {
            std::fprintf(stderr, "zelvo: ?autoplay knows only \"online\"\n");
        } else {
            autoOptions.emplace();
            // The automated player stays on the results window, for whoever watches the page.
            autoOptions->stayAfterResults = true;
            const std::string m = web::pageParameter("mode");
            if (m == "quick") autoOptions->mode = MyGameMode::Quick;
            else if (m == "master") autoOptions->mode = MyGameMode::Master;
            else if (!m.empty() && m != "classic") std::fprintf(stderr, "zelvo: ?mode is classic, quick or master\n");
            options.houseAds = false;  // the automated player watches no ads
        }
    }
    std::optional<std::vector<ScriptStep>> steps;
    if (auto text = web::pageParameter("script"); !text.empty()) {
        std::string err;
        steps = parseScript(text, &err);
        if (!steps) std::fprintf(stderr, "zelvo: the script: %s\n", err.c_str());
    }
    auto app = makeGameApp(options);
    if (!app) {
        std::fprintf(stderr, "zelvo: the game could not start\n");
        return;
    }
    game = new WebGame;
    WebGame& g = *game;
    g.app = std::move(app);
    g.scope.emplace(*g.app);
    g.scriptState = steps ? "running" : "none";
    if (steps) g.script.emplace(std::move(*steps), nullptr);
    g.app->provide<Share>(std::make_unique<WebShare>(&g.app->log()));
    g.app->provide<Device>(std::make_unique<WebDevice>(g.app->log())).setQualityLevel(2);
    // The page has one thread: a password hash runs in the frame that asked for it.
    if (auto* backend = dynamic_cast<LocalBackend*>(g.app->findSingle<Backend>())) backend->setHashOffMainThread(false);
    Engine& engine = g.app->engine();
    engine.clock().setTimeScale(speed);
    g.realStep = kGameStep / speed;
    registerGameScenes(engine);
    // ?scene=NAME opens that scene first, as the desktop program's --scene does.
    const std::string first = web::pageParameter("scene");
    if (!first.empty() ? !engine.loadScene(first) : (engine.sceneCount() > 0 && !engine.loadScene(0)))
        std::fprintf(stderr, "zelvo: no scene named %s\n", first.c_str());

    double cssW = 540, cssH = 960;
    emscripten_get_element_css_size("#canvas", &cssW, &cssH);
    WindowOptions wo;
    wo.width = std::max(1, static_cast<int>(cssW));
    wo.height = std::max(1, static_cast<int>(cssH));
    wo.assets = "/assets";
    wo.fontDir = "/fonts";
    std::string error;
    g.window = GameWindow::open(engine, wo, &error);
    if (!g.window) {
        std::fprintf(stderr, "zelvo: no canvas: %s\n", error.c_str());
        return;
    }
    // Browsers hold sound back until the player first taps; the mixer starts then by itself.
    std::string audioError;
    if (auto mixer = openMixer(wo.assets / "sounds", &audioError)) g.app->provide<AudioOut>(std::move(mixer));
    else g.app->log().write("No sound: " + audioError);
    if (autoOptions) g.autoPlayer.emplace(*g.app, *autoOptions);
    g.last = emscripten_get_now() / 1000;
    emscripten_set_main_loop(frame, 0, 0);
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void zelvo_web_flush() {
    if (game && game->app) game->app->prefs().save();
    zelvo::web::flushStorage();
}

int main() {
    setenv("ZELVO_ASSETS", "/assets", 1);
    setenv("ZELVO_FONTS", "/fonts", 1);
    zelvo::web::mountStorage(kProfile, [] {
        try {
            start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zelvo: the game could not start: %s\n", e.what());
        }
    });
    emscripten_exit_with_live_runtime();
}
