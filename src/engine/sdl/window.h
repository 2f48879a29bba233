// The game's window: draws the current scene of one device, laid out on the 1080×1920 portrait
// canvas, at the window's own size (letterboxed), and turns clicks and touches into taps. The
// only code that includes SDL sits behind this header (and audio.h).
//
// A frame costs only what changed: `present` records what the scene would draw and shows it only
// when that differs from what the window shows, at most once per display refresh. The frame
// shown is kept as a picture of the window's size, and a new one is drawn into it only over the
// part that differs (a turning shell, a moving stone); the board and the background around it
// are not drawn again.
//
// Offscreen mode draws into an image of canvas size without any display, so headless runs and
// tests can take the same screenshots a window would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/signal.h"

namespace zelvo {

class Engine;

struct WindowOptions {
    std::string title = "Zelvo";
    int width = 540, height = 960;   // initial window size; the canvas is scaled into it
    bool offscreen = false;          // no window: draw into an image (screenshots, headless)
    std::filesystem::path assets;    // folder of pictures (name → name.svg or name.png)
    std::filesystem::path fontDir;   // folder with DejaVuSans.ttf and DejaVuSans-Bold.ttf
    double frameSeconds = -1;        // least time between two frames shown; below 0: one display refresh
};

class GameWindow {
public:
    // Opens the window (or the offscreen image); nullptr and `error` when it cannot.
    static std::unique_ptr<GameWindow> open(Engine& engine, const WindowOptions& options, std::string* error);
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // Handles what the user did since the last call: taps, drags, typing. False once the user
    // closed the window.
    bool pumpEvents();
    // Draws the scene and shows it, if it changed since the window last showed it and a display
    // refresh has passed since then; true when it drew.
    bool present();
    // Writes the scene as it is now, drawn at canvas size, as a PNG file.
    bool screenshot(const std::filesystem::path& file, std::string* error);
    // The last frame shown, as the window shows it (its size, letterboxed): RGBA rows, top
    // first; empty offscreen or when it cannot be read.
    std::vector<unsigned char> shownPixels(int* width, int* height) const;
    // The time of one display refresh, in seconds.
    double refreshInterval() const;

    struct FrameStats {
        long long drawn = 0;          // frames drawn and shown
        long long unchanged = 0;      // presents with nothing new to show
        long long deferred = 0;       // changes left for the next refresh
        long long drawnArea = 0;      // window pixels drawn again, over all frames
        long long picturesMade = 0;   // pictures rasterised (or a missing one looked for)
        long long textsMade = 0;      // texts rendered into a texture of their own
    };
    FrameStats stats() const;
    // Drags on the canvas (camera swings), in canvas pixels since the last event.
    Signal<Vec2> onDrag;
    // Where a window point lands on the canvas (letterboxed scaling).
    Vec2 toCanvas(int windowX, int windowY) const;

private:
    struct Impl;
    explicit GameWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};


}  // namespace zelvo
