// Devices are separate: two Apps in one process share no state.
#include <gtest/gtest.h>

#include <thread>

#include "engine/app.h"

namespace zelvo {
namespace {

// Builds two Apps in one process and checks that singles, preferences, log, scene objects, clock
// and random generator stay with the App they were reached through. Further tests pin down which
// App is current during a tick, when posted callbacks run, and the order of teardown. The last
// test needs no App and checks the bounds of Random directly.
struct Counter {
    int value = 0;
};

TEST(App, TwoAppsInOneProcessShareNoState) {
    App a({.name = "a", .seed = 1});
    App b({.name = "b", .seed = 1});
    a.single<Counter>().value = 5;
    EXPECT_EQ(b.single<Counter>().value, 0);
    a.prefs().setInt("Coins", 10);
    EXPECT_FALSE(b.prefs().hasKey("Coins"));
    a.log().write("only on a");
    EXPECT_FALSE(b.log().contains("only on a"));
    a.engine().createObject("x");
    EXPECT_FALSE(b.engine().find("x"));
    a.advance(1.0);
    EXPECT_NEAR(a.engine().time(), 1.0, 1e-9);
    EXPECT_EQ(b.engine().time(), 0.0);
    // Same seed, same sequence; the generators are still separate objects.
    EXPECT_EQ(a.random().next(), b.random().next());
    // This extra draw puts a one step ahead, so the next line compares a's third number with b's
    // second.
    a.random().next();
    EXPECT_NE(a.random().next(), b.random().next());
}

TEST(App, CurrentIsTheDeviceBeingStepped) {
    App a({.name = "a"});
    App b({.name = "b"});
    struct Probe : Component {
        App* seen = nullptr;
        void update() override { seen = &App::current(); }
    };
    auto& pa = a.engine().createObject("p").addComponent<Probe>();
    auto& pb = b.engine().createObject("p").addComponent<Probe>();
    a.tick(0.1);
    b.tick(0.1);
    // Stepping a again after b shows that the current App switches back and does not stay on the
    // last one stepped.
    a.tick(0.1);
    EXPECT_EQ(pa.seen, &a);
    EXPECT_EQ(pb.seen, &b);
    EXPECT_EQ(App::currentOrNull(), nullptr);
    {
        App::Scope s(b);
        EXPECT_EQ(&App::current(), &b);
    }
}

TEST(App, PostedCallbacksRunOnTheMainThreadInTheNextTick) {
    App a;
    std::thread::id ran;
    std::thread worker([&] { a.engine().post([&] { ran = std::this_thread::get_id(); }); });
    // Joining first guarantees the callback is already queued, so the still-default id proves that
    // post itself did not run it.
    worker.join();
    EXPECT_EQ(ran, std::thread::id{});
    a.tick(0.01);
    EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST(App, SinglesAreDestroyedAfterSceneObjectsInReverseOrder) {
    std::vector<std::string> order;
    struct A {
        std::vector<std::string>* o = nullptr;
        ~A() {
            if (o) o->push_back("A");
        }
    };
    struct B {
        std::vector<std::string>* o = nullptr;
        ~B() {
            if (o) o->push_back("B");
        }
    };
    struct Late : Component {
        std::vector<std::string>* o = nullptr;
        void onDestroy() override {
            // The lookup needs a current App even during teardown, and "object-alone" would mean A
            // was destroyed before the scene objects.
            o->push_back(App::current().findSingle<A>() ? "object-sees-A" : "object-alone");
        }
    };
    {
        App app;
        // First access creates the single, so A exists before B and the expected teardown is B,
        // then A.
        app.single<A>().o = &order;
        app.single<B>().o = &order;
        app.engine().createObject("late").addComponent<Late>().o = &order;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"object-sees-A", "B", "A"}));
}

TEST(Random, RangesFollowTheGameRules) {
    Random r(42);
    bool sawLow = false;
    for (int i = 0; i < 2000; ++i) {
        int v = r.range(0, 3);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 3) << "integer ranges exclude the upper end";
        sawLow = sawLow || v == 0;
        float f = r.range(1.5f, 2.5f);
        ASSERT_GE(f, 1.5f);
        ASSERT_LE(f, 2.5f);
    }
    EXPECT_TRUE(sawLow);
    // With equal bounds the excluded upper end would leave no integer to return, so the bound
    // itself comes back.
    EXPECT_EQ(r.range(5, 5), 5);
    EXPECT_EQ(r.range(2.f, 2.f), 2.f);
}

}  // namespace
}  // namespace zelvo
