// zelvo: the game. Opens a window when a display is available; runs headless on request.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/auto_player.h"
#include "app/game_app.h"
#include "app/script.h"
#include "engine/audio.h"
#include "engine/paths.h"
#include "engine/sdl/audio.h"
#include "engine/sdl/window.h"
#include "platform/device.h"
#include "platform/voice/sdl_voice_devices.h"

namespace {

// The caller picks the stream: requested help goes to stdout, while the help after an unknown
// option goes to stderr with the error.
void usage(std::FILE* out) {
    std::fputs(
        "usage: zelvo [options]\n"
        "  --headless          run without a window (screenshots still work)\n"
        "  --profile DIR       keep this device's preferences and credentials in DIR\n"
        "  --settings FILE     deployment settings (JSON)\n"
        "  --speed K           run the clock K times faster\n"
        "  --script FILE       drive the game from a script (see below)\n"
        "  --seconds S         stop after S seconds of game time\n"
        "  --scene NAME        open this scene first\n"
        "  --seed N            seed of the device's random numbers\n"
        "  --server URL        sign in to this zelvo-server (http[s]://HOST:PORT) instead of the embedded one\n"
        "  --autoplay online   sign in, play one quick two-seat game at the cheapest table as an automated\n"
        "                      player, leave, print one JSON line (place, coins before and after), exit\n"
        "  --mode M            the automated player's mode: classic (default), quick or master\n"
        "  --no-ads            show no house ads\n"
        "  --verbose           print the debug log\n"
        "  --help              this text\n"
        "  --version           the version\n"
        "script steps, one per line: tap NAME | type NAME TEXT | wait SECONDS |\n"
        "  until-scene NAME SECONDS | expect-text NAME TEXT | screenshot FILE | quit\n"
        "exit status: 0 done, 1 the game could not run or its script or automated game failed,\n"
        "2 bad options\n",
        out);
}

// Without a sound card or sound server there is nothing to open (and the sound library would
// fill the terminal with complaints).
bool soundPossible() {
    std::error_code noSound;
    // Either variable is enough by being set, whatever its value; the device folder is looked up
    // only when neither is. The error_code overload makes a failed lookup count as false instead
    // of throwing.
    return std::getenv("SDL_AUDIODRIVER") || std::getenv("XDG_RUNTIME_DIR") ||
           std::filesystem::exists("/dev/snd", noSound);
}

// Voice chat's microphone and speaker, opened when the voice engine is first made; what is
// missing is written to the log once.
zelvo::net::VoiceDevices openVoiceDevices() {
    zelvo::net::VoiceDevices d;
    // This runs later, as a callback held in the game options, so it asks for the current app
    // rather than being handed one. With no current app it still opens the devices and only skips
    // the log lines.
    zelvo::App* app = zelvo::App::currentOrNull();
    if (!soundPossible()) {
        if (app) app->log().write("No voice audio: no sound device");
        return d;
    }
    auto found = zelvo::voice::openSoundDevices();
    if (app && !found.note.empty()) app->log().write("Voice audio: " + found.note);
    d.microphone = std::move(found.microphone);
    d.speaker = std::move(found.speaker);
    return d;
}

// Accepts the text only when all of it is a number: "2.5" passes, "2.5x" stops at the x and fails,
// and "" fails because nothing was read. `out` is overwritten even on failure, so callers must
// test the result before using it.
bool parseDouble(const char* s, double& out) {
    char* end = nullptr;
    out = std::strtod(s, &end);
    return end && *end == '\0' && end != s;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelvo;
    GameOptions options;
    bool headless = false;
    // A negative `seconds` means no time limit, which is why --seconds refuses negative numbers.
    double speed = 1, seconds = -1;
    std::string scriptFile, firstScene;
    bool autoplay = false;
    AutoPlayerOptions autoOptions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves `i` onto it, so the loop continues behind
        // it. For "--seed 7 --verbose", `i` goes from --seed to 7, and the loop's own increment
        // then reaches --verbose. With nothing left it ends the program with status 2, so callers
        // never see a null.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zelvo: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zelvo %s\n", ZELVO_VERSION);
            return 0;
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--profile") {
            options.profile = value("a folder");
        } else if (a == "--settings") {
            options.settings = value("a file");
        } else if (a == "--speed") {
            if (!parseDouble(value("a number"), speed) || speed <= 0 || speed > 1000) {
                std::fprintf(stderr, "zelvo: --speed needs a number above 0 (at most 1000)\n");
                return 2;
            }
        } else if (a == "--seconds") {
            if (!parseDouble(value("a number"), seconds) || seconds < 0) {
                std::fprintf(stderr, "zelvo: --seconds needs a number of seconds\n");
                return 2;
            }
        } else if (a == "--script") {
            scriptFile = value("a file");
        } else if (a == "--scene") {
            firstScene = value("a scene name");
        } else if (a == "--seed") {
            const char* text = value("a number");
            char* end = nullptr;
            // strtoull reports an overflow only through errno and leaves it alone on success, so
            // an older error has to be cleared first.
            errno = 0;
            options.seed = std::strtoull(text, &end, 10);
            // The sign needs its own test because strtoull accepts "-1" and wraps it to
            // 18446744073709551615. "12x" fails since reading stops at the x. A seed of 0 passes,
            // but makeGameApp() then takes one from the clock.
            if (end == text || *end != '\0' || errno == ERANGE || text[0] == '-') {
                std::fprintf(stderr, "zelvo: --seed needs a whole number from 0 to 18446744073709551615\n");
                return 2;
            }
        } else if (a == "--server") {
            options.serverUrl = value("an address (http://HOST:PORT)");
        } else if (a == "--autoplay") {
            const std::string what = value("what to play (online)");
            if (what != "online") {
                std::fprintf(stderr, "zelvo: --autoplay knows only \"online\"\n");
                return 2;
            }
            autoplay = true;
        } else if (a == "--mode") {
            const std::string m = value("classic, quick or master");
            if (m == "classic") autoOptions.mode = MyGameMode::Classic;
            else if (m == "quick") autoOptions.mode = MyGameMode::Quick;
            else if (m == "master") autoOptions.mode = MyGameMode::Master;
            else {
                std::fprintf(stderr, "zelvo: --mode is classic, quick or master\n");
                return 2;
            }
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--no-ads") {
            options.houseAds = false;
        } else {
            std::fprintf(stderr, "zelvo: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // The script is read and parsed before the device is made, so a bad one ends with status 2
    // without touching the profile folder.
    std::optional<ScriptRunner> script;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) {
            std::fprintf(stderr, "zelvo: cannot read the script %s\n", scriptFile.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string err;
        auto steps = parseScript(text.str(), &err);
        if (!steps) {
            std::fprintf(stderr, "zelvo: %s: %s\n", scriptFile.c_str(), err.c_str());
            return 2;
        }
        script.emplace(std::move(*steps), nullptr);
    }

    // Link buttons may start a real browser only when a person is at the window, not in headless
    // or scripted runs.
    options.openBrowser = !headless && !script;
    if (autoplay) options.houseAds = false;  // the automated player watches no ads
    if (!headless) options.voiceDevices = openVoiceDevices;
    // The app is declared before the window and the automated player, so it is destroyed after
    // them. Keep that order: the automated player holds a reference to the app, and the window is
    // opened on its engine.
    auto app = makeGameApp(options);
    if (!app) return 1;
    App::Scope scope(*app);
    Engine& engine = app->engine();
    engine.clock().setTimeScale(speed);
    registerGameScenes(engine);
    // Scenes must be registered before this point. A scene named with --scene is opened by name;
    // otherwise position 0 opens, which is the first one registerGameScenes() registers.
    if (!firstScene.empty() ? !engine.loadScene(firstScene) : (engine.sceneCount() > 0 && !engine.loadScene(0))) {
        std::fprintf(stderr, "zelvo: no scene named %s\n", firstScene.c_str());
        return 2;
    }

    // SDL_VIDEODRIVER counts as a display too, since it lets the user name a video driver that
    // needs neither X11 nor Wayland.
    const bool haveDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
    if (!headless && !haveDisplay) {
        std::fputs("zelvo: no display found (DISPLAY is not set), so no window can open.\n"
                   "Run it headless instead:  ./run.sh --headless --seconds 10   (or --script FILE)\n",
                   stderr);
        return 1;
    }

    WindowOptions wo;
    // A headless run opens a window as well, but offscreen, so that scripts can take screenshots.
    // That is why a failure to open it ends only a windowed run; a headless one goes on without
    // pictures.
    wo.offscreen = headless;
    wo.assets = defaultAssetsDir();
    wo.fontDir = defaultFontDir();
    std::string error;
    auto window = GameWindow::open(engine, wo, &error);
    if (!window && !headless) {
        std::fprintf(stderr,
                     "zelvo: no window could be opened (%s).\n"
                     "Run it headless instead:  ./run.sh --headless --seconds 10   (or --script FILE)\n",
                     error.c_str());
        return 1;
    }
    if (!window) std::fprintf(stderr, "zelvo: screenshots are unavailable: %s\n", error.c_str());
    const bool canSound = soundPossible();
    if (!headless && !canSound) app->log().write("No sound: no sound device");
    if (!headless && canSound) {
        std::string audioError;
        if (auto mixer = openMixer(wo.assets / "sounds", &audioError)) {
            app->provide<AudioOut>(std::move(mixer));
        } else {
            app->log().write("No sound: " + audioError);
        }
    }
    if (script) {
        script->setScreenshot([&](const std::filesystem::path& f, std::string* err) {
            if (!window) {
                if (err) *err = "no canvas";
                return false;
            }
            // The headless loop never draws, so the current state has to be drawn here before the
            // picture is taken.
            window->present();
            return window->screenshot(f, err);
        });
    }
    std::optional<AutoPlayer> autoPlayer;
    if (autoplay) {
        if (!headless) {
            std::fputs("zelvo: --autoplay runs headless; add --headless\n", stderr);
            return 2;
        }
        autoPlayer.emplace(*app, autoOptions);
    }
    if (headless && !script && !autoplay && seconds < 0) {
        std::fputs("zelvo: headless without --script or --seconds has nothing to do; running one frame\n", stderr);
        seconds = 0;
    }

    // The game always moves in steps of 1/60 s of game time, so a run plays the same whatever
    // the drawing costs. Headless runs step as fast as they can; the window catches up with real
    // time (times the speed) and draws once per pass.
    constexpr double kGameStep = 1.0 / 60;
    // tick() is given real time and the engine's clock multiplies it by the speed. At speed 4 each
    // tick gets 1/240 s, which the clock turns back into 1/60 s of game time.
    const double realStep = kGameStep / speed;
    auto last = std::chrono::steady_clock::now();
    // Stays fixed while `last` moves on each pass. Headless runs against a server compute their
    // sleep from it, so small delays do not add up: at speed 2, game time 10 s is due 5 s after
    // this moment.
    const auto runStart = last;
    double owed = 0;  // real time not yet played
    int status = 0;
    bool running = true;
    // Plays one step and returns false when the run should end. The script acts before the tick
    // and may end the run there; the time limit and a quit request are checked next. The automated
    // player acts after the tick, on the state it produced. Only a failed script sets the status
    // here; a finished one leaves it at 0.
    auto step = [&]() {
        if (script && !script->beforeFrame(*app)) {
            if (script->failed()) {
                std::fprintf(stderr, "zelvo: script failed at %s\n", script->error().c_str());
                status = 1;
            }
            return false;
        }
        // The limit is in game time: at --speed 10, --seconds 60 lasts about six real seconds if
        // the steps keep up.
        if (seconds >= 0 && engine.time() >= seconds) return false;
        if (auto* device = app->findSingle<Device>(); device && device->quitRequested()) return false;
        app->tick(realStep);
        if (autoPlayer) {
            autoPlayer->step();
            if (autoPlayer->done()) return false;
        }
        return true;
    };
    while (running) {
        if (headless) {
            running = step();
            // Against a remote server the answers come in real time: a headless run keeps its
            // clock at real time (times --speed) so that waits in game time still mean something.
            if (!options.serverUrl.empty())
                std::this_thread::sleep_until(runStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(engine.time() / speed)));
            continue;
        }
        // Leaving the loop this way keeps status 0 and still reaches the saving of preferences
        // below.
        if (!window->pumpEvents()) break;
        auto now = std::chrono::steady_clock::now();
        // Caps the backlog, so a long stall is not replayed in full. After a 2 s freeze at speed
        // 1, only 0.25 s is owed, which is about 15 steps.
        owed = std::min(owed + std::chrono::duration<double>(now - last).count(), 0.25);
        last = now;
        int steps = 0;
        // The step limit matters at high speeds: at 1000, a backlog of 0.25 s would be 15000 steps
        // before the next drawing. What is left stays in `owed` for the next pass. At speed 1, 20
        // ms owed gives one step of 16.7 ms and carries 3.3 ms over.
        while (running && owed >= realStep && steps < 600) {
            running = step();
            owed -= realStep;
            ++steps;
        }
        window->present();
        // Nothing is due before the next step of game time (or the next refresh, for a change
        // the window left for it): sleep till then rather than spin.
        const double idle = std::min(realStep - owed, window->refreshInterval());
        // When the step limit left more than a step owed, `idle` is negative and the next pass
        // starts at once. Waits of half a millisecond or less are skipped too.
        if (idle > 0.0005) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    }
    // Every way out of the loop comes through here, so preferences are saved after a failed script
    // as well.
    app->prefs().save();
    if (autoPlayer) {
        const auto& ap = *autoPlayer;
        auto num = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); };
        // Makes a JSON string: quotes and backslashes get a backslash, control characters are
        // dropped. The cast matters where char is signed: bytes of UTF-8 letters would be negative
        // there, compare below 0x20 and vanish.
        auto quote = [](const std::string& v) {
            std::string t = "\"";
            for (char c : v) {
                if (c == '"' || c == '\\') t += '\\';
                if (static_cast<unsigned char>(c) >= 0x20) t += c;
            }
            return t + "\"";
        };
        std::string places;
        // An empty id still adds a pair of quotes, so `places` is empty only before the first
        // entry and the commas come out right.
        for (const auto& id : ap.placesShown()) places += (places.empty() ? "" : ",") + quote(id);
        std::printf("{\"finished\":%s,\"place\":%d,\"coins_before\":%s,\"coins_after\":%s,\"me\":%s,"
                    "\"room\":%s,\"places\":[%s],\"board\":%s}\n",
                    ap.done() ? "true" : "false", ap.place(), num(ap.coinsBefore()).c_str(),
                    num(ap.coinsAfter()).c_str(), quote(ap.myId()).c_str(), quote(ap.room()).c_str(),
                    places.c_str(), quote(ap.finalBoard()).c_str());
        std::fflush(stdout);
        // The line is printed even for an unfinished game, for example when --seconds ran out
        // first; the exit status then tells the caller that it did not complete.
        if (!ap.done()) status = 1;
    }
    if (options.verbose) {
        std::fprintf(stderr, "zelvo: %lld frames, %.1f s of game time\n", engine.frameCount(), engine.time());
        if (window && !headless) {
            const auto st = window->stats();
            std::fprintf(stderr, "zelvo: %lld frames drawn, %lld unchanged, %lld left for the next refresh\n", st.drawn,
                         st.unchanged, st.deferred);
        }
    }
    return status;
}
