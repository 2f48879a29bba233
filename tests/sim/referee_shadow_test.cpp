// The server's referee against the game itself: whole online matches of people, played by the
// game's own match code through the in-process server, which draws every throw and checks every
// move, end of turn and finish. The referee must accept every act of the devices (its board
// follows theirs, rule for rule), the devices must agree, and every results window must rank the
// seats as the server placed them, players leaving included.
#include <gtest/gtest.h>

#include "sim/online_sim.h"

namespace zelvo::sim {
namespace {

TEST(RefereeShadow, TheRefereeAcceptsEveryActOfTheGamesOwnMatchesAndPlacesAlike) {
    struct Case {
        int seats;
        MyGameMode mode;
        double drop;
        std::uint64_t seed;
    };
#ifdef ZELVO_SIM_SHORT
    const int matches = 3;
#else
    const int matches = 25;
#endif
    const Case cases[] = {
        {2, MyGameMode::Classic, 0, 5},  {2, MyGameMode::Master, 0, 6}, {4, MyGameMode::Classic, 0, 7},
        {4, MyGameMode::Quick, 0, 8},    {4, MyGameMode::Master, 0, 9}, {4, MyGameMode::Classic, 0.5, 10},
        {2, MyGameMode::Quick, 0.5, 11},
    };
    for (const auto& c : cases)
        for (int match = 0; match < matches; ++match) {
            OnlineSimOptions o;
            o.seats = c.seats;
            o.humans = c.seats;
            o.mode = c.mode;
            o.drop = c.drop;
            o.seed = c.seed;
            const auto r = playOnlineMatch(match, o, false);
            const std::string where = std::to_string(c.seats) + " seats, seed " + std::to_string(c.seed) +
                                      ", match " + std::to_string(match) + ": " + r.problem;
            ASSERT_TRUE(r.finished) << where;
            EXPECT_TRUE(r.refereed) << where;
            EXPECT_EQ(r.refused, 0) << where;
            EXPECT_EQ(r.desyncs, 0) << where;
            EXPECT_EQ(r.placesDisagree, 0) << where;
        }
}

// A match with bot seats stays with the devices: every device plays the bots itself.
TEST(RefereeShadow, AMatchWithBotsIsNotRefereed) {
    OnlineSimOptions o;
    o.seats = 4;
    o.humans = 2;
    o.seed = 3;
    const auto r = playOnlineMatch(0, o, false);
    ASSERT_TRUE(r.finished) << r.problem;
    EXPECT_FALSE(r.refereed);
}

}  // namespace
}  // namespace zelvo::sim
