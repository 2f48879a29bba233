// The game's window: draws the current scene of one device on the 1080×1920 portrait canvas,
// scaled to fit, and turns clicks and touches into taps. The only code that includes SDL sits
// behind this header (and audio.h).
//
// Offscreen mode draws into an image of canvas size without any display, so headless runs and
// tests can take the same screenshots a window would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
    // Draws the scene and shows it.
    void present();
    // Writes the last drawn canvas as a PNG file.
    bool screenshot(const std::filesystem::path& file, std::string* error);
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
