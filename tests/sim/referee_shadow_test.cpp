// The server's referee against the game itself: whole online matches of people, played by the
// game's own match code through the in-process server, which draws every throw and checks every
// move, end of turn and finish. The referee must accept every act of the devices (its board
// follows theirs, rule for rule), the devices must agree, and every results window must rank the
// seats as the server placed them, players leaving included.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "rules/throw_table.h"
#include "sim/online_sim.h"

namespace zelvo::sim {
namespace {

// One table of matches: how many seats, how many of them people, the mode, the chance a device
// leaves mid-match, and the run's seed.
struct Table {
    int seats, humans;
    MyGameMode mode;
    double drop;
    std::uint64_t seed;
};

// Plays match `match` of the run and checks the referee accepted every act, the devices agreed
// and every results window placed the seats as the server did.
void expectInStep(const Table& t, int match) {
    OnlineSimOptions o;
    o.seats = t.seats;
    o.humans = t.humans;
    o.mode = t.mode;
    o.drop = t.drop;
    o.seed = t.seed;
    const auto r = playOnlineMatch(match, o, false);
    const std::string where = std::to_string(t.seats) + " seats, " + std::to_string(t.humans) + " people, seed " +
                              std::to_string(t.seed) + ", match " + std::to_string(match) + ": " + r.problem;
    ASSERT_TRUE(r.finished) << where;
    EXPECT_TRUE(r.refereed) << where;
    EXPECT_EQ(r.refused, 0) << where;
    EXPECT_EQ(r.desyncs, 0) << where;
    EXPECT_EQ(r.placesDisagree, 0) << where;
}

TEST(RefereeShadow, TheRefereeAcceptsEveryActOfTheGamesOwnMatchesAndPlacesAlike) {
#ifdef ZELVO_SIM_SHORT
    const int matches = 3;
#else
    const int matches = 25;
#endif
    const Table tables[] = {
        {2, 2, MyGameMode::Classic, 0, 5},  {2, 2, MyGameMode::Master, 0, 6}, {4, 4, MyGameMode::Classic, 0, 7},
        {4, 4, MyGameMode::Quick, 0, 8},    {4, 4, MyGameMode::Master, 0, 9}, {4, 4, MyGameMode::Classic, 0.5, 10},
        {2, 2, MyGameMode::Quick, 0.5, 11},
    };
    for (const auto& t : tables)
        for (int match = 0; match < matches; ++match) expectInStep(t, match);
}

// Bot seats are refereed too: the master's device asks for their throws, the server moves them by
// the bots' rule and every device plays the same move, people leaving and coming back included.
TEST(RefereeShadow, MatchesWithBotsAreRefereedAndEveryDeviceFollowsTheServersBots) {
#ifdef ZELVO_SIM_SHORT
    const int matches = 3;
#else
    const int matches = 15;
#endif
    const Table tables[] = {
        {4, 2, MyGameMode::Classic, 0, 3},   {4, 1, MyGameMode::Quick, 0, 4},  {2, 1, MyGameMode::Master, 0, 12},
        {4, 3, MyGameMode::Master, 0.5, 13}, {4, 2, MyGameMode::Quick, 0.5, 14},
    };
    for (const auto& t : tables)
        for (int match = 0; match < matches; ++match) expectInStep(t, match);
}

// Single matches in which a device once fell out of step with the server: a seat that finished
// and left before its word of it came (Quick), and a player who left while a bot's move waited
// its delay on a device after the server had made it.
TEST(RefereeShadow, MatchesWhereAPlayerLeftAtAnAwkwardMomentStayInStep) {
    expectInStep({4, 4, MyGameMode::Quick, 0.3, 21}, 95);
    expectInStep({4, 2, MyGameMode::Quick, 0.5, 23}, 594);
}

// The throws the server drew for a logged run of refereed matches: their shell counts follow
// C(6, k)/64 (chi-square, six degrees of freedom, not exceeded by chance once in a thousand).
TEST(RefereeShadow, TheServersThrowsInALoggedRunAreFair) {
    OnlineSimOptions o;
    o.seats = 4;
    o.humans = 4;
    o.seed = 12;
    std::array<long long, 7> seen{};
#ifdef ZELVO_SIM_SHORT
    const int matches = 4;
#else
    const int matches = 40;
#endif
    for (int match = 0; match < matches; ++match) {
        const auto r = playOnlineMatch(match, o, true);
        ASSERT_TRUE(r.refereed) << r.problem;
        std::map<int, std::string> playerOf;  // device → its player
        for (const auto& line : r.logLines) {
            const auto j = nlohmann::json::parse(line);
            if (j.value("dir", "") == "sent" && j.contains("device"))
                playerOf[j.at("device").get<int>()] = j.at("sender").get<std::string>();
        }
        for (const auto& line : r.logLines) {
            const auto j = nlohmann::json::parse(line);
            // Each throw once: as the thrower's own device received it.
            if (j.value("dir", "") != "received" || j.value("code", 0) != 50) continue;
            if (playerOf[j.at("device").get<int>()] != j.at("sender").get<std::string>()) continue;
            const std::string text = j.at("content");
            const auto count = rules::shellCountForSteps(std::stoi(text.substr(0, text.find(';'))));
            ASSERT_TRUE(count.has_value()) << text;
            if (*count <= 6) ++seen[static_cast<std::size_t>(*count)];  // 7: the one-step move
        }
    }
    constexpr std::array<int, 7> ways{1, 6, 15, 20, 15, 6, 1};
    long long n = 0;
    for (auto v : seen) n += v;
    ASSERT_GT(n, matches * 20);
    double chi = 0;
    for (std::size_t k = 0; k < 7; ++k) {
        const double expected = static_cast<double>(n) * ways[k] / 64.0;
        chi +=
            (static_cast<double>(seen[k]) - expected) * (static_cast<double>(seen[k]) - expected) / expected;
    }
    EXPECT_LT(chi, 22.458) << n << " throws";
}

}  // namespace
}  // namespace zelvo::sim
