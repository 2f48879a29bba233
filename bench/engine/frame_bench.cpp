// What one frame of the game costs in a 540×960 window: the tick (update) and the drawing and
// showing (present), on SDL's dummy video driver with the software renderer, so the figures
// are the CPU's own and the same on any machine with no display.
//
// Each benchmark plays a board as a person would (scripted taps, as the window tests drive the
// game): the offline board against the computer, and the online board in a quick game against a
// bot on the embedded server. Counters: the median and the 99th percentile of the main thread's
// CPU time per frame, in milliseconds, the process's resident memory at the end, in MB, the share
// of frames that had something new to show and the share of the window those drew again.
// Measuring starts after one second of play on the board, once its pictures and texts are
// made. Frames come at 60 per second of real time, as in the game's window (which draws at most once
// per display refresh, and the embedded server plays in real time), so a run of N frames takes
// N/60 seconds.
//
// Run each board in a process of its own for its memory figure:
//   frame_bench --benchmark_filter=OfflineBoard --benchmark_min_time=10
//   frame_bench --benchmark_filter=OnlineBoard --benchmark_min_time=10
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/game_app.h"
#include "app/script.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/sdl/window.h"

namespace zelvo {
namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double residentMb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<ScriptStep> steps(const std::string& text) {
    std::string error;
    auto parsed = parseScript(text, &error);
    if (!parsed) {
        std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
        std::abort();
    }
    return std::move(*parsed);
}

// One device of the game in its window, on a board, with a script that keeps playing there.
struct Session {
    std::filesystem::path profile;
    std::unique_ptr<App> app;
    std::unique_ptr<App::Scope> scope;
    std::unique_ptr<GameWindow> window;
    std::optional<ScriptRunner> script;
    std::string playScript;  // run again each time it ends (a game over, a new game)
    bool realTime = true;
    std::chrono::steady_clock::time_point nextFrame;

    Session(const std::string& firstScene, const std::string& reachBoard, std::string play, bool paced)
        : playScript(std::move(play)), realTime(paced) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-frame-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        profile = tmpl;
        GameOptions o;
        o.profile = profile;
        o.seed = 7;
        app = makeGameApp(o);
        if (!app) std::abort();
        scope = std::make_unique<App::Scope>(*app);
        registerGameScenes(app->engine());
        app->engine().loadScene(firstScene);
        WindowOptions wo;
        wo.width = 540;
        wo.height = 960;
        wo.assets = defaultAssetsDir();
        wo.fontDir = defaultFontDir();
        std::string error;
        window = GameWindow::open(app->engine(), wo, &error);
        if (!window) {
            std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
            std::abort();
        }
        // Reach the board without drawing; the embedded server answers in real time, so the
        // game's clock is kept near it.
        script.emplace(steps(reachBoard), nullptr);
        while (script->beforeFrame(*app)) {
            app->tick(1.0 / 60);
            if (realTime) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (script->failed()) {
            std::fprintf(stderr, "frame_bench: %s\n", script->error().c_str());
            std::abort();
        }
        script.emplace(steps(playScript), nullptr);
        nextFrame = std::chrono::steady_clock::now();
        // The first second on the board makes the pictures and texts it shows; what is
        // measured is play after that.
        for (int i = 0; i < 60; ++i) frame();
    }
    ~Session() {
        window.reset();
        scope.reset();
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }

    // One frame as the window runs it: the script's taps, the tick, the drawing.
    double frame() {
        if (realTime) {
            nextFrame += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(nextFrame);
        }
        const double start = threadCpuMs();
        if (!script->beforeFrame(*app)) {
            if (script->failed()) std::fprintf(stderr, "frame_bench: %s\n", script->error().c_str());
            script.emplace(steps(playScript), nullptr);
        }
        app->tick(1.0 / 60);
        window->pumpEvents();
        window->present();
        return threadCpuMs() - start;
    }
};

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 90 / 100)];
    state.counters["resident_MB"] = residentMb();
}

// ZELVO_FRAME_TRACE=FILE writes one line per measured frame: its CPU milliseconds, whether it
// was drawn, the window pixels drawn again, and the pictures and texts it had to make, so the
// slow frames can be told apart.
void runBoard(benchmark::State& state, Session& s) {
    std::vector<double> ms;
    std::FILE* trace = nullptr;
    if (const char* path = std::getenv("ZELVO_FRAME_TRACE")) trace = std::fopen(path, "a");
    const auto before = s.window->stats();
    auto last = before;
    for (auto _ : state) {
        ms.push_back(s.frame());
        if (!trace) continue;
        const auto now = s.window->stats();
        std::fprintf(trace, "%.3f drawn=%lld area=%lld pictures=%lld texts=%lld\n", ms.back(), now.drawn - last.drawn,
                     now.drawnArea - last.drawnArea, now.picturesMade - last.picturesMade,
                     now.textsMade - last.textsMade);
        last = now;
    }
    if (trace) std::fclose(trace);
    const auto after = s.window->stats();
    report(state, std::move(ms));
    // How often a frame had something new to draw, and how much of the window it drew again.
    const double drawn = static_cast<double>(after.drawn - before.drawn);
    state.counters["drawn_share"] = drawn / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["area_share"] =
        drawn > 0 ? static_cast<double>(after.drawnArea - before.drawnArea) / (drawn * 540.0 * 960.0) : 0.0;
}

// Sessions live across the runs Google Benchmark makes of one benchmark.
Session& offlineBoard() {
    static Session s("MainMenu",
                     "wait 0.5\ntap HelpCloseButton\ntap OnePlayerButton\nuntil-scene Ara_GameBourd 10\nwait 1\n",
                     "repeat-until-active menuPanil 100000\n"
                     "  tap RollButton\n  wait 1.2\n"
                     "  tap Stone0_0\n  tap Stone0_1\n  tap Stone0_2\n  tap Stone0_3\n  wait 1.2\n"
                     "end\n"
                     "wait 1\ntap PlayAgainButton\nuntil-scene Ara_GameBourd 10\nwait 1\n",
                     true);
    return s;
}

Session& onlineBoard() {
    static Session s("LoginSplash",
                     "until-scene LoginSplash 10\nwait 1\ntap GuestLoginButton\nuntil-scene MenuScene 60\nwait 0.5\n"
                     "tap ModeQuickButton\ntap QuickGameButton\nuntil-scene GameScene 120\nwait 2\n",
                     "repeat-until-active GameFinishWindow 100000\n"
                     "  tap Canvas/Dices/Dice_0/TapArea\n  wait 1\n"
                     "  tap Pawn0_0\n  tap Pawn0_1\n  tap Pawn0_2\n  tap Pawn0_3\n  wait 1\n"
                     "end\n"
                     "wait 1\ntap ResultsLeaveButton\nuntil-scene MenuScene 10\nwait 0.5\n"
                     "tap ModeQuickButton\ntap QuickGameButton\nuntil-scene GameScene 120\nwait 2\n",
                     true);
    return s;
}

void BM_OfflineBoardFrame(benchmark::State& state) { runBoard(state, offlineBoard()); }
BENCHMARK(BM_OfflineBoardFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnlineBoardFrame(benchmark::State& state) { runBoard(state, onlineBoard()); }
BENCHMARK(BM_OnlineBoardFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();
