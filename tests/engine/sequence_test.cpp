// Timed sequences and delayed calls on the virtual clock: no test here sleeps.
#include <gtest/gtest.h>

#include "engine/app.h"

namespace zelvo {
namespace {

// Coroutine sequences, delayed calls and tweens are started through one Owner component, and the
// clock is then moved by hand to see what ran and when. The coroutines report through references
// to the fixture's trace or to locals of the test, so those must stay alive for as long as a
// coroutine can still resume. Ending the work early goes through the owner too: destroying or
// deactivating its object, or stopping or cancelling by id or name.
struct Owner : Component {};

struct SequenceFixture : ::testing::Test {
    std::vector<std::string> trace;  // outlives the App and the sequences it ends
    App app;
    Owner* owner = nullptr;
    void SetUp() override { owner = &app.engine().createObject("owner").addComponent<Owner>(); }
    void run(double seconds, double step = 0.1) { app.advance(seconds, step); }
};

Sequence waits(std::vector<std::string>& trace, double& at, Engine& e) {
    trace.push_back("begin");
    co_await wait(2.0);
    at = e.time();
    trace.push_back("after-wait");
}

TEST_F(SequenceFixture, WaitResumesOnTheVirtualClock) {
    double at = -1;
    owner->startSequence(waits(trace, at, app.engine()));
    EXPECT_EQ(trace, (std::vector<std::string>{"begin"})) << "runs at once up to the first wait";
    // Steps of 0.1 bring the clock to about 1.9, short of the 2.0 wait; the single step after it
    // reaches the due time.
    run(1.9);
    EXPECT_EQ(trace.size(), 1u);
    run(0.1);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_NEAR(at, 2.0, 1e-6);
}

TEST_F(SequenceFixture, TimeScaleSpeedsWaits) {
    double at = -1;
    app.engine().clock().setTimeScale(4);
    owner->startSequence(waits(trace, at, app.engine()));
    run(0.5);
    EXPECT_EQ(trace.size(), 2u) << "two game seconds pass in half a real second at 4x";
}

Sequence polls(bool& flag, int& polls, double& doneAt, Engine& e) {
    co_await until([&] {
        ++polls;
        return flag;
    }, 0.05);
    doneAt = e.time();
}

TEST_F(SequenceFixture, UntilTestsFirstThenPollsAtItsInterval) {
    bool flag = true;
    int pollCount = 0;
    double doneAt = -1;
    owner->startSequence(polls(flag, pollCount, doneAt, app.engine()));
    EXPECT_EQ(pollCount, 1);
    EXPECT_EQ(doneAt, 0.0) << "a condition already true does not wait";

    // The first sequence has already finished, so resetting the flag and counters affects only the
    // second one.
    flag = false;
    pollCount = 0;
    doneAt = -1;
    owner->startSequence(polls(flag, pollCount, doneAt, app.engine()));
    run(0.5, 0.01);  // 50 ticks, polled every 0.05 s: about 10 polls, not 50
    // One test at the start plus 0.5 / 0.05 = 10 polls makes 11; the bounds leave one either way
    // for rounding.
    EXPECT_GE(pollCount, 10);
    EXPECT_LE(pollCount, 12);
    flag = true;
    // 0.06 is longer than one 0.05 interval, so a poll is sure to see the raised flag.
    run(0.06, 0.01);
    EXPECT_GT(doneAt, 0.5);
}

Sequence child(std::vector<std::string>& trace) {
    trace.push_back("child-begin");
    co_await wait(1.0);
    trace.push_back("child-end");
}
Sequence parent(std::vector<std::string>& trace) {
    trace.push_back("parent-begin");
    // The child starts at once and the parent resumes in the same tick the child ends, so
    // "parent-after-child" needs no extra frame; only nextFrame() does.
    co_await child(trace);
    trace.push_back("parent-after-child");
    co_await nextFrame();
    trace.push_back("parent-end");
}

TEST_F(SequenceFixture, NestedSequencesRunInOrder) {
    auto id = owner->startSequence(parent(trace));
    EXPECT_TRUE(app.engine().sequences().running(id));
    run(1.0);
    EXPECT_EQ(trace, (std::vector<std::string>{"parent-begin", "child-begin", "child-end", "parent-after-child"}));
    app.tick(0.1);
    EXPECT_EQ(trace.back(), "parent-end");
    EXPECT_FALSE(app.engine().sequences().running(id));
}

// A local whose destruction shows that the frame was released, not just left suspended.
struct Witness {
    // Written when the coroutine frame is destroyed, so the frame must be released before the
    // test's local bool goes out of scope; the App outlives that local.
    bool* released;
    ~Witness() { *released = true; }
};
Sequence forever(bool& released, int& ticks) {
    Witness w{&released};
    while (true) {
        ++ticks;
        co_await wait(0.1);
    }
}

TEST_F(SequenceFixture, SequencesStopWithTheirOwner) {
    bool released = false;
    int ticks = 0;
    owner->startSequence(forever(released, ticks));
    run(0.5);
    EXPECT_GE(ticks, 5);
    owner->object().destroy();
    app.tick(0.1);
    // Read after the tick, because destruction waits for the end of the frame and the sequence may
    // still run once within it.
    const int atDestroy = ticks;
    EXPECT_TRUE(released);
    run(1.0);
    EXPECT_EQ(ticks, atDestroy);
    EXPECT_EQ(app.engine().sequences().count(), 0u);
}

TEST_F(SequenceFixture, SequencesStopWhenTheObjectIsDeactivatedOrStopped) {
    bool released1 = false, released2 = false;
    int ticks1 = 0, ticks2 = 0;
    owner->startSequence(forever(released1, ticks1));
    owner->object().setActive(false);
    // No tick has passed: deactivating releases the frame immediately, and the witness exists
    // already because a sequence runs up to its first wait when started.
    EXPECT_TRUE(released1);
    owner->object().setActive(true);
    auto id = owner->startSequence(forever(released2, ticks2));
    owner->stopSequence(id);
    EXPECT_TRUE(released2);
    // An empty sequence starts nothing and yields id 0.
    EXPECT_EQ(owner->startSequence(Sequence{}), 0u);
}

Sequence stopsItself(Component& c, SequenceId& self, int& after) {
    // This wait lets startSequence return and the caller store the id; self is a reference, so the
    // line below reads the stored id rather than the initial 0.
    co_await wait(0.1);
    c.stopSequence(self);  // stops at its next wait, never under its own feet
    ++after;
    co_await wait(0.1);
    ++after;
}

TEST_F(SequenceFixture, ASequenceMayStopItself) {
    SequenceId id = 0;
    int after = 0;
    id = owner->startSequence(stopsItself(*owner, id, after));
    run(1.0);
    // The increment straight after the stop still runs, while the one behind the second wait never
    // does.
    EXPECT_EQ(after, 1);
}

TEST_F(SequenceFixture, DelayedCallsRunOnceAndCancelledOnesNever) {
    std::vector<std::string> calls;
    owner->invoke("late", 1.0, [&] { calls.push_back("late"); });
    owner->invoke("early", 0.5, [&] { calls.push_back("early"); });
    owner->invoke("cancelled", 0.2, [&] { calls.push_back("cancelled"); });
    EXPECT_TRUE(owner->isInvoking("cancelled"));
    owner->cancelInvoke("cancelled");
    EXPECT_FALSE(owner->isInvoking("cancelled"));
    run(2.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"early", "late"}));

    int repeats = 0;
    // Calls fall due at about 0, 0.5 and 1.0, and the third cancels the repetition from inside its
    // own callback; the 5 seconds run afterwards would otherwise show many more.
    owner->invokeRepeating("tick", 0.0, 0.5, [&] {
        if (++repeats == 3) owner->cancelInvoke("tick");
    });
    run(5.0);
    EXPECT_EQ(repeats, 3);

    bool ran = false;
    owner->invoke("orphan", 0.5, [&] { ran = true; });
    owner->object().destroy();
    run(1.0);
    EXPECT_FALSE(ran) << "a delayed call ends with its component";
}

TEST_F(SequenceFixture, TweensStepAndCompleteAndEndWithTheirOwner) {
    std::vector<float> xs;
    bool done = false;
    app.engine().tweens().tween(owner->lifetime(), {0, 0, 0}, {10, 0, 0}, 1.0, [&](Vec3 v) { xs.push_back(v.x); },
                                [&] { done = true; });
    run(1.0);
    ASSERT_FALSE(xs.empty());
    EXPECT_FLOAT_EQ(xs.back(), 10);
    EXPECT_TRUE(done);
    // Strict growth also shows that the end value is delivered only once.
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);

    bool called = false;
    app.engine().tweens().tween(owner->lifetime(), {}, {1, 1, 1}, 1.0, [&](Vec3) { called = true; });
    owner->object().destroy();
    app.tick(0.0);  // destruction at the end of this frame
    // Cleared after the tick, since the tween may step once more before the owner is gone; only
    // later calls count as a failure.
    called = false;
    run(2.0);
    EXPECT_FALSE(called);
    EXPECT_EQ(app.engine().tweens().count(), 0u);
}

}  // namespace
}  // namespace zelvo
