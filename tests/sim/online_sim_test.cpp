// zelvo-sim online: a match played again from the same seed is the same match, event for event,
// so `--only M` shows exactly what a run saw.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "sim/online_sim.h"

namespace zelvo::sim {
namespace {

TEST(OnlineSim, AMatchPlayedAgainFromItsSeedRepeatsEveryEvent) {
    OnlineSimOptions options;
    options.seats = 4;
    options.humans = 2;
    options.mode = MyGameMode::Quick;
    options.seed = 4;
    const auto first = playOnlineMatch(1, options, true);
    const auto again = playOnlineMatch(1, options, true);
    ASSERT_TRUE(first.finished) << first.problem;
    EXPECT_EQ(first.desyncs, 0);
    ASSERT_GT(first.logLines.size(), 50u);
    EXPECT_EQ(again.logLines, first.logLines);
    EXPECT_EQ(again.coinsPaid, first.coinsPaid);
    options.seed = 5;
    EXPECT_NE(playOnlineMatch(1, options, true).logLines, first.logLines);
}

// Jumping over the frames in which no device has anything to do must leave every match as
// stepping through them does: the same events at the same times, boards and end.
TEST(OnlineSim, JumpingOverQuietFramesPlaysTheSameMatchAsSteppingThem) {
    struct Case {
        int seats, humans;
        MyGameMode mode;
        double drop;
        std::uint64_t seed;
        int match;
    };
    const Case cases[] = {
        {4, 2, MyGameMode::Classic, 0, 5, 0},
        {2, 2, MyGameMode::Master, 0, 5, 1},
        {4, 3, MyGameMode::Quick, 1, 9, 2},  // a device leaves mid-match
        {2, 1, MyGameMode::Quick, 1, 11, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seats << " seats, " << c.humans << " humans, seed " << c.seed);
        OnlineSimOptions options;
        options.seats = c.seats;
        options.humans = c.humans;
        options.mode = c.mode;
        options.drop = c.drop;
        options.seed = c.seed;
        options.jumpQuietFrames = false;
        const auto stepped = playOnlineMatch(c.match, options, true);
        options.jumpQuietFrames = true;
        const auto jumped = playOnlineMatch(c.match, options, true);
        ASSERT_TRUE(stepped.finished) << stepped.problem;
        EXPECT_EQ(stepped.dropped, c.drop > 0 ? 1 : 0);
        EXPECT_EQ(jumped.logLines, stepped.logLines);
        EXPECT_EQ(jumped.seconds, stepped.seconds);
        EXPECT_EQ(jumped.coinsPaid, stepped.coinsPaid);
        EXPECT_EQ(jumped.desyncs, 0);
        // Most of a match is waiting (thinking, turn timers, delays): a component of the board that
        // never says it is quiet would have every frame stepped through.
        EXPECT_EQ(stepped.framesStepped, static_cast<long long>(std::llround(stepped.seconds / options.step)));
        EXPECT_LT(jumped.framesStepped * 2, stepped.framesStepped);
    }
}

// Matches run on several worker threads at once play as they do one after another: no device's
// building or playing reaches state another thread's device shares.
TEST(OnlineSim, MatchesOnSeveralThreadsPlayAsOnOne) {
    OnlineSimOptions options;
    options.matches = 6;
    options.seats = 4;
    options.humans = 2;
    options.mode = MyGameMode::Quick;
    options.seed = 3;
    options.drop = 0.5;
    std::ostringstream alone, together;
    options.jobs = 1;
    options.log = &alone;
    const auto one = runOnlineSim(options);
    options.jobs = 6;
    options.log = &together;
    const auto six = runOnlineSim(options);
    EXPECT_EQ(one.finished, options.matches);
    EXPECT_EQ(six.finished, options.matches);
    EXPECT_EQ(six.desyncs, 0);
    EXPECT_EQ(six.payoutsPaid, one.payoutsPaid);
    EXPECT_GT(alone.str().size(), 1000u);
    EXPECT_EQ(together.str(), alone.str());
}

}  // namespace
}  // namespace zelvo::sim
