// The window's frames on SDL's dummy video driver: a frame drawn again only where it changed
// looks exactly like one drawn whole, the scene is laid out at the window's size, and a scene
// that did not change is not drawn again.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/sdl/window.h"
#include "engine/widgets.h"

namespace zelvo {
namespace {

class Frames : public ::testing::Test {
public:
    Frames() : scope(app) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        auto& e = app.engine();
        image(e, "Background", {540, 960}, {1080, 1920}, Color::rgb(0x5d3a1a));
        box = &image(e, "Box", {300, 400}, {200, 200}, Color::rgb(0xc62828));
        shade = &image(e, "Shade", {540, 900}, {900, 300}, Color::rgb(0x000000, 0.5f));
        auto& t = e.createObject("Label");
        t.transform.position = {540, 1500, 0};
        label = &t.addComponent<Text>();
        label->size = {800, 100};
        label->fontSize = 48;
        label->color = Color::rgb(0xfff3d0);
        label->setText("Your turn");
        ring = &image(e, "Ring", {800, 1200}, {120, 120}, Color::rgb(0xffd54f));
        ring->object().setActive(false);
        app.tick(0);
    }

    Image& image(Engine& e, const std::string& name, Vec2 at, Vec2 size, Color c) {
        auto& o = e.createObject(name);
        o.transform.position = {at.x, at.y, 0};
        auto& img = o.addComponent<Image>();
        img.size = size;
        img.color = c;
        return img;
    }

    std::unique_ptr<GameWindow> open(int w, int h, double frameSeconds) {
        WindowOptions o;
        o.width = w;
        o.height = h;
        o.frameSeconds = frameSeconds;
        o.assets = defaultAssetsDir();
        o.fontDir = defaultFontDir();
        std::string error;
        auto window = GameWindow::open(app.engine(), o, &error);
        EXPECT_TRUE(window) << error;
        return window;
    }

    App app;
    App::Scope scope;
    Image* box = nullptr;
    Image* shade = nullptr;
    Text* label = nullptr;
    Image* ring = nullptr;
};

TEST_F(Frames, AFrameDrawnAgainWhereItChangedLooksLikeOneDrawnWhole) {
    // Wider than the canvas: the scene is letterboxed, with bars at the sides.
    auto window = open(640, 960, 0);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->present());
    struct Change {
        const char* what;
        void (*apply)(Frames&);
    };
    const Change changes[] = {
        {"a box moves", [](Frames& f) { f.box->object().transform.position = {420, 520, 0}; }},
        {"under a shade", [](Frames& f) { f.box->object().transform.position = {600, 900, 0}; }},
        {"a text grows longer", [](Frames& f) { f.label->setText("The other player's turn, and a long wait"); }},
        {"a text shrinks", [](Frames& f) { f.label->setText("Go"); }},
        {"a colour changes", [](Frames& f) { f.shade->color = Color::rgb(0x1565c0, 0.4f); }},
        {"a box goes", [](Frames& f) { f.box->object().setActive(false); }},
        {"changes far apart, one shown between",
         [](Frames& f) {
             f.box->object().setActive(true);
             f.box->object().transform.position = {300, 150, 0};
             f.label->setText("Your turn again");
             f.ring->object().setActive(true);
         }},
        {"one goes between two that stay", [](Frames& f) { f.ring->object().setActive(false); }},
    };
    for (const Change& c : changes) {
        c.apply(*this);
        app.tick(1.0 / 60);
        ASSERT_TRUE(window->present()) << c.what;
        auto whole = open(640, 960, 0);
        ASSERT_TRUE(whole && whole->present());
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const auto partly = window->shownPixels(&w, &h);
        const auto fresh = whole->shownPixels(&w2, &h2);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 960);
        ASSERT_EQ(partly.size(), fresh.size()) << c.what;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < partly.size(); i += 4)
            differing += partly[i] != fresh[i] || partly[i + 1] != fresh[i + 1] || partly[i + 2] != fresh[i + 2];
        EXPECT_EQ(differing, 0u) << c.what;
    }
    EXPECT_LT(window->stats().drawnArea, 640LL * 960 * 4) << "most frames were drawn only in part";
}

TEST_F(Frames, TheSceneIsLaidOutAtTheWindowsSize) {
    auto window = open(640, 960, 0);
    ASSERT_TRUE(window && window->present());
    int w = 0, h = 0;
    const auto px = window->shownPixels(&w, &h);
    ASSERT_EQ(px.size(), 640u * 960u * 4u);
    auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    // Half the canvas's size, 50 pixels in from each side: the box's centre lands at (200, 200).
    EXPECT_EQ(at(200, 200), (std::array<int, 3>{0xc6, 0x28, 0x28}));
    EXPECT_EQ(at(200, 260), (std::array<int, 3>{0x5d, 0x3a, 0x1a})) << "below the box";
    EXPECT_EQ(at(20, 480), (std::array<int, 3>{0, 0, 0})) << "the bar at the side";
    EXPECT_EQ(at(620, 480), (std::array<int, 3>{0, 0, 0})) << "the bar at the other side";
    // The text is drawn, within its box (y 725..775 on the window).
    int lit = 0;
    for (int y = 725; y < 775; ++y)
        for (int x = 150; x < 490; ++x) lit += at(x, y)[0] > 200;
    EXPECT_GT(lit, 100);
}

TEST_F(Frames, AnUnchangedSceneIsNotDrawnAgainAndAChangeWaitsForTheNextRefresh) {
    auto window = open(540, 960, 3600);  // one refresh an hour: a change always waits
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->present());
    for (int i = 0; i < 5; ++i) {
        app.tick(1.0 / 60);
        EXPECT_FALSE(window->present());
    }
    box->object().transform.position = {310, 400, 0};
    app.tick(1.0 / 60);
    EXPECT_FALSE(window->present());
    const auto stats = window->stats();
    EXPECT_EQ(stats.drawn, 1);
    EXPECT_EQ(stats.unchanged, 5);
    EXPECT_EQ(stats.deferred, 1);

    auto eager = open(540, 960, 0);
    ASSERT_TRUE(eager && eager->present());
    EXPECT_FALSE(eager->present()) << "nothing changed";
    box->object().transform.position = {320, 400, 0};
    app.tick(1.0 / 60);
    EXPECT_TRUE(eager->present());
    // Less than a visible part of a pixel is no change.
    box->object().transform.position = {320.01f, 400, 0};
    app.tick(1.0 / 60);
    EXPECT_FALSE(eager->present());
}

}  // namespace
}  // namespace zelvo
