// zelvo-sim online: a match played again from the same seed is the same match, event for event,
// so `--only M` shows exactly what a run saw.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelvo::sim
