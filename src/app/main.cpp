// zelvo: the game. Runs in a window when a display is available, or headless.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/game_app.h"

namespace {

void usage(std::FILE* out) {
    std::fputs(
        "usage: zelvo [options]\n"
        "  --headless          run without a window\n"
        "  --profile DIR       keep this device's preferences and credentials in DIR\n"
        "  --settings FILE     deployment settings (JSON)\n"
        "  --speed K           run the clock K times faster\n"
        "  --seconds S         stop after S seconds of game time (headless runs)\n"
        "  --seed N            seed of the device's random numbers\n"
        "  --verbose           print the debug log\n"
        "  --help              this text\n",
        out);
}

bool parseDouble(const char* s, double& out) {
    char* end = nullptr;
    out = std::strtod(s, &end);
    return end && *end == '\0' && end != s;
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::GameOptions options;
    bool headless = false;
    double speed = 1, seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--profile") {
            options.profile = value("a folder");
        } else if (a == "--settings") {
            options.settings = value("a file");
        } else if (a == "--speed") {
            if (!parseDouble(value("a number"), speed) || speed <= 0) {
                std::fprintf(stderr, "zelvo: --speed needs a positive number\n");
                return 2;
            }
        } else if (a == "--seconds") {
            if (!parseDouble(value("a number"), seconds) || seconds < 0) {
                std::fprintf(stderr, "zelvo: --seconds needs a number of seconds\n");
                return 2;
            }
        } else if (a == "--seed") {
            options.seed = std::strtoull(value("a number"), nullptr, 10);
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(stderr, "zelvo: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    auto app = makeGameApp(options);
    if (!app) return 1;
    app->engine().clock().setTimeScale(speed);
    if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs("zelvo: no display found; the window needs one. Run headless with: zelvo --headless\n", stderr);
    }
    // The window and the scenes arrive with the game; until then a run opens and closes the runtime.
    app->advance(seconds / speed);
    std::printf("zelvo: runtime ran %.2f s of game time and closed\n", app->engine().time());
    return 0;
}
