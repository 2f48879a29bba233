// Headless runs jump over ticks in which nothing would happen; a jump must leave the device as
// ticking through would have. Also the engine's kept answers (the update walk, findComponent and
// findComponents) follow every change to the tree.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "engine/app.h"

namespace zelvo {
namespace {

struct Idle : Component {};

// Counts its updates and says it is quiet for `quietFor` of them, replaying skipped ones as counts.
struct Counter : Component {
    long long updates = 0;
    long long quietFor = 0;
    void update() override { ++updates; }
    long long quietTicks(double, long long limit) override { return std::min(limit, quietFor); }
    void skipTicks(long long n, double) override { updates += n; }
};

struct Busy : Component {
    int updates = 0;
    void update() override { ++updates; }
};

Sequence waitThenNote(std::vector<double>& at, Engine& e, double seconds) {
    co_await wait(seconds);
    at.push_back(e.time());
}

// One device that jumps whenever it can and one that ticks every time, side by side.
struct Twin {
    std::vector<double> at;
    App app;
    Twin() {
        auto& o = app.engine().createObject("o");
        auto& idle = o.addComponent<Idle>();
        idle.startSequence(waitThenNote(at, app.engine(), 1.3));
        idle.invoke("call", 0.7, [this] { at.push_back(app.engine().time()); });
        app.tick(0.1);  // starts the components: a tick with a start to run is never quiet
    }
};

TEST(QuietTicks, AJumpLandsOnTheTickEachTimerIsDueInAtTheSameTimeAsTicking) {
    Twin jumping, ticking;
    const double step = 1.0 / 30;
    std::vector<long long> jumps;
    while (jumping.app.engine().time() < 2.0) {
        const long long n = jumping.app.quietTicks(step, 1000);
        jumps.push_back(n);
        jumping.app.skipTicks(n, step);
        for (long long i = 0; i < n; ++i) ticking.app.tick(step);
        ASSERT_EQ(jumping.app.engine().time(), ticking.app.engine().time());
        jumping.app.tick(step);
        ticking.app.tick(step);
        ASSERT_EQ(jumping.at, ticking.at);
    }
    EXPECT_EQ(jumping.app.engine().frameCount(), ticking.app.engine().frameCount());
    ASSERT_EQ(jumping.at.size(), 2u);
    EXPECT_NEAR(jumping.at[0], 0.7, 1e-9) << "the call";
    EXPECT_NEAR(jumping.at[1], 1.3, 1e-9) << "the wait";
    // Jumps to the call and to the wait, then nothing is left: the limit.
    ASSERT_GE(jumps.size(), 3u);
    EXPECT_EQ(jumps[0], 17);
    EXPECT_EQ(jumps[1], 17);
    EXPECT_EQ(jumps[2], 1000);
}

// A jump moves the clock on in one call; it must land on the very sums that ticking adds up,
// whatever the step and the time scale, or timers due at a tick would come a tick early or late.
TEST(QuietTicks, TheClockMovedOnInOneCallMatchesTickByTick) {
    struct Case {
        double step, scale;
        long long ticks;
    };
    for (const Case c : {Case{1.0 / 20, 1, 100000}, Case{1.0 / 60, 1, 7}, Case{1.0 / 30, 2.5, 12345},
                         Case{0.1, 0.3, 999}, Case{-0.5, 1, 10}}) {
        VirtualClock stepped, jumped;
        stepped.setTimeScale(c.scale);
        jumped.setTimeScale(c.scale);
        for (long long i = 0; i < c.ticks; ++i) stepped.advance(c.step);
        jumped.advance(c.ticks, c.step);
        EXPECT_EQ(jumped.now(), stepped.now()) << c.step << " x" << c.ticks;
        EXPECT_EQ(jumped.unscaledNow(), stepped.unscaledNow());
        EXPECT_EQ(jumped.deltaTime(), stepped.deltaTime());
        EXPECT_EQ(jumped.frameCount(), stepped.frameCount());
    }
    VirtualClock none;
    none.advance(0, 1.0);
    EXPECT_EQ(none.frameCount(), 0);
    EXPECT_EQ(none.now(), 0);
}

TEST(QuietTicks, NoJumpWhileAnythingIsWaitingForTheNextTick) {
    App app;
    auto& o = app.engine().createObject("o");
    auto& counter = o.addComponent<Counter>();
    app.tick(0.1);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0) << "a component that updates is quiet only when it says so";
    counter.quietFor = 7;
    EXPECT_EQ(app.quietTicks(0.1, 50), 7);
    app.skipTicks(7, 0.1);
    EXPECT_EQ(counter.updates, 8);
    EXPECT_EQ(app.engine().frameCount(), 8);
    counter.quietFor = 1000;

    struct Ask {
        const char* what;
        std::function<void()> make;
    };
    const Ask asks[] = {
        {"a posted callback", [&] { app.engine().post([] {}); }},
        {"a tap", [&] { app.engine().tap(o.ref()); }},
        {"a tween ending in the next tick",
         [&] { app.engine().tweens().tween(o.lifetime(), {}, {1, 0, 0}, 0.1, [](Vec3) {}); }},
        {"a new component to start", [&] { o.addComponent<Idle>(); }},
        {"a destruction", [&] { o.addChild("gone").destroy(); }},
        {"a call due now", [&] { counter.invoke("now", 0, [] {}); }},
    };
    for (const auto& a : asks) {
        EXPECT_EQ(app.quietTicks(0.1, 50), 50) << "before " << a.what;
        a.make();
        EXPECT_EQ(app.quietTicks(0.1, 50), 0) << a.what;
        for (int i = 0; i < 30; ++i) app.tick(0.1);  // lets it happen and end
    }
    // A component that updates without a word stops every jump.
    o.addComponent<Busy>();
    app.tick(0.1);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0);
}

// What is shown is asked again when the tree changed since the last tick, so hiding the one busy
// component lets the very next check jump, and showing it again stops the next one.
TEST(QuietTicks, ShowingOrHidingIsSeenByTheNextCheckWithoutATickBetween) {
    App app;
    auto& counter = app.engine().createObject("quiet").addComponent<Counter>();
    counter.quietFor = 1000;
    auto& busyObject = app.engine().createObject("busy");
    auto& busy = busyObject.addComponent<Busy>();
    app.tick(0.1);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0);
    busyObject.setActive(false);
    ASSERT_EQ(app.quietTicks(0.1, 50), 50) << "the hidden component is not updated by the next ticks";
    app.skipTicks(50, 0.1);
    app.tick(0.1);
    EXPECT_EQ(busy.updates, 1);
    EXPECT_EQ(counter.updates, 52);
    busyObject.setActive(true);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0) << "shown again, it updates in the next tick";
    app.tick(0.1);
    EXPECT_EQ(busy.updates, 2);
    auto& later = app.engine().createObject("later");
    later.setActive(false);
    later.addComponent<Busy>();
    app.tick(0.1);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0) << "busy is still shown";
    busyObject.setActive(false);
    EXPECT_EQ(app.quietTicks(0.1, 50), 50);
    later.setActive(true);
    EXPECT_EQ(app.quietTicks(0.1, 50), 0) << "a component shown for the first time starts in the next tick";
}

// A tween running is no reason to tick: a jump moves it along to where its ticks would have, and
// stops before the tick that ends it, whose completion starts the next one as ticking does.
TEST(QuietTicks, AJumpMovesTweensAlongAndStopsBeforeEachEnds) {
    struct Hops {
        App app;
        std::vector<std::pair<long long, int>> ended;  // frame and hop of each end
        int hops = 0;
        Vec3 at;
        void hop() {
            const float x = static_cast<float>(hops);
            app.engine().tweens().tween(
                app.engine().createObject("o").lifetime(), {x, 0, 0}, {x + 1, 2, 0}, 0.45 + 0.1 * hops,
                [this](Vec3 p) { at = p; },
                [this] {
                    ended.emplace_back(app.engine().frameCount(), hops);
                    if (++hops < 4) hop();
                },
                hops % 2 ? Ease::OutBack : Ease::InOutQuad);
        }
        Hops() {
            App::Scope scope(app);
            hop();
        }
    } jumping, ticking;
    const double step = 1.0 / 20;
    long long jumped = 0;
    while (ticking.hops < 4) {
        const long long n = jumping.app.quietTicks(step, 1000);
        jumped += n;
        jumping.app.skipTicks(n, step);
        for (long long i = 0; i < n; ++i) ticking.app.tick(step);
        ASSERT_EQ(jumping.at, ticking.at) << "after a jump of " << n;
        jumping.app.tick(step);
        ticking.app.tick(step);
        ASSERT_EQ(jumping.at, ticking.at);
        ASSERT_EQ(jumping.ended, ticking.ended);
    }
    EXPECT_EQ(jumping.hops, 4);
    EXPECT_EQ(jumping.app.engine().frameCount(), ticking.app.engine().frameCount());
    EXPECT_GT(jumped, 10) << "most ticks of a tween are jumped over";
    EXPECT_EQ(jumping.app.quietTicks(step, 1000), 1000) << "no tween left";
}

TEST(QuietTicks, KeptAnswersFollowEveryChangeToTheTree) {
    App app;
    Engine& e = app.engine();
    auto& a = e.createObject("a");
    auto& busy = a.addComponent<Busy>();
    EXPECT_EQ(e.findComponent<Busy>(), &busy);
    app.tick(0.1);
    app.tick(0.1);
    EXPECT_EQ(busy.updates, 2);

    a.setActive(false);
    EXPECT_EQ(e.findComponent<Busy>(), nullptr);
    EXPECT_EQ(e.findComponent<Busy>(true), &busy);
    app.tick(0.1);
    EXPECT_EQ(busy.updates, 2) << "an inactive object is not updated";
    a.setActive(true);
    EXPECT_EQ(e.findComponent<Busy>(), &busy);

    auto& b = e.createObject("b");
    auto& later = b.addComponent<Busy>();
    a.setParent(&b);  // a now comes after b's components in tree order
    EXPECT_EQ(e.findComponent<Busy>(), &later);
    app.tick(0.1);
    EXPECT_EQ(later.updates, 1) << "starts and updates in its first tick";
    app.tick(0.1);
    EXPECT_EQ(later.updates, 2);
    EXPECT_EQ(busy.updates, 4);

    later.destroy();
    EXPECT_EQ(e.findComponent<Busy>(), &busy) << "a component asked to go is not found";
    app.tick(0.1);
    b.destroy();
    EXPECT_EQ(e.findComponent<Busy>(), nullptr) << "nor one whose ancestor goes";
    app.tick(0.1);
    EXPECT_EQ(e.findComponent<Busy>(), nullptr);
    auto& c = e.createObject("c").addComponent<Busy>();
    EXPECT_EQ(e.findComponent<Busy>(), &c);
}

// Notes its object's name each update, and answers as a second base at a non-zero offset.
struct Labelled {
    virtual ~Labelled() = default;
    virtual std::string label() const = 0;
};
struct Noting : Component, Labelled {
    std::vector<std::string>* seen = nullptr;
    std::function<void()> then;  // once, after the next update
    void update() override {
        seen->push_back(name());
        if (auto f = std::exchange(then, nullptr)) f();
    }
    std::string label() const override { return name(); }
};

TEST(QuietTicks, TheWalkAndKeptListsFollowShowingHidingAndReordering) {
    App app;
    Engine& e = app.engine();
    std::vector<std::string> seen;
    auto& p = e.createObject("p");
    std::map<std::string, SceneObject*> objects{{"p", &p}};
    std::map<std::string, Noting*> noting;
    for (const char* n : {"x", "y", "z"}) {
        auto& o = p.addChild(n);
        noting[n] = &o.addComponent<Noting>();
        noting[n]->seen = &seen;
        o.addChild("plain").addComponent<Idle>();
        objects[n] = &o;
    }
    auto labels = [&](bool includeInactive) {
        std::string out;
        for (auto* l : e.findComponents<Labelled>(includeInactive)) out += l->label();
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* updated;  // in order, over one tick
        const char* shown;    // findComponents of active objects
        const char* all;      // and of every object
    };
    const Step steps[] = {
        {"as built", [] {}, "xyz", "xyz", "xyz"},
        {"y hidden", [&] { objects["y"]->setActive(false); }, "xz", "xz", "xyz"},
        {"hidden y moved last", [&] { objects["y"]->setAsLastSibling(); }, "xz", "xz", "xzy"},
        {"y shown again", [&] { objects["y"]->setActive(true); }, "xzy", "xzy", "xzy"},
        {"x moved last", [&] { objects["x"]->setAsLastSibling(); }, "zyx", "zyx", "zyx"},
        {"the parent hidden", [&] { p.setActive(false); }, "", "", "zyx"},
        {"z hidden under it", [&] { objects["z"]->setActive(false); }, "", "", "zyx"},
        {"the parent shown", [&] { p.setActive(true); }, "yx", "yx", "zyx"},
        {"z shown", [&] { objects["z"]->setActive(true); }, "zyx", "zyx", "zyx"},
        {"a child's plain part hidden and shown", [&] {
             objects["y"]->children().front()->setActive(false);
             objects["y"]->children().front()->setActive(true);
         }, "zyx", "zyx", "zyx"},
        {"y hidden again", [&] { objects["y"]->setActive(false); }, "zx", "zx", "zyx"},
        {"y shown by z's update, waiting for the next tick",
         [&] { noting["z"]->then = [&] { objects["y"]->setActive(true); }; }, "zx", "zyx", "zyx"},
        {"the tick after", [] {}, "zyx", "zyx", "zyx"},
        {"y hidden while the walk is made again", [&] {
             objects["y"]->setActive(false);
             p.addChild("w").addComponent<Idle>();
         }, "zx", "zx", "zyx"},
        {"y shown after that", [&] { objects["y"]->setActive(true); }, "zyx", "zyx", "zyx"},
        {"y's part destroyed while hidden", [&] {
             objects["y"]->setActive(false);
             noting["y"]->destroy();
         }, "zx", "zx", "zx"},
        {"y shown without it", [&] { objects["y"]->setActive(true); }, "zx", "zx", "zx"},
    };
    app.tick(0.1);  // starts everything
    for (const auto& s : steps) {
        s.change();
        seen.clear();
        app.tick(0.1);
        std::string updated;
        for (auto& n : seen) updated += n;
        EXPECT_EQ(updated, s.updated) << s.what;
        EXPECT_EQ(labels(false), s.shown) << s.what;
        EXPECT_EQ(labels(true), s.all) << s.what;
        // Asked again, from the kept answers.
        EXPECT_EQ(labels(true), s.all) << s.what;
        EXPECT_EQ(e.findComponent<Labelled>(true)->label(), std::string(1, s.all[0])) << s.what;
    }
}

}  // namespace
}  // namespace zelvo
