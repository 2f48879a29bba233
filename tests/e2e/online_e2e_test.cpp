// Two game programs play each other through a real zelvo-server: each signs in as a guest,
// starts a quick two-seat game at the cheapest table, plays it to the results window as an
// automated player and leaves. They must meet in the same room (no bots), both finish, and each
// one's coins change by the prize rule: the winner gains the fee, the other loses it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/autoplay_game.hpp"
#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "test_support/temp_dir.h"

namespace zelvo::test {
namespace {

long long metric(std::uint16_t port, const std::string& name) {
    auto answer = httpRequest(port, "GET", "/metrics", "", "");
    std::smatch m;
    std::regex line("\n" + name + " ([0-9]+)");
    if (std::regex_search(answer.raw, m, line)) return std::stoll(m[1]);
    return -1;
}

TEST(OnlineE2E, TwoAutomatedPlayersMeetAtTheCheapestTableAndThePrizeMovesTheFee) {
    ServerProcess server;
    TempDir dir;
    Game a = startGame(dir, "a", server.port());
    ASSERT_GT(a.pid, 0);
    // The second player looks for a room once the first one has made it, as a person arriving a
    // little later would.
    for (int i = 0; i < 600 && metric(server.port(), "zelvo_rooms") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(metric(server.port(), "zelvo_rooms"), 1);
    Game b = startGame(dir, "b", server.port());
    ASSERT_GT(b.pid, 0);
    const int statusA = waitFor(a);
    const int statusB = waitFor(b);
    const std::string outA = readFile(a.out), outB = readFile(b.out);
    ASSERT_EQ(statusA, 0) << outA << readFile(a.out.string() + ".err");
    ASSERT_EQ(statusB, 0) << outB << readFile(b.out.string() + ".err");
    auto ja = nlohmann::json::parse(outA.substr(outA.find('{')));
    auto jb = nlohmann::json::parse(outB.substr(outB.find('{')));
    ASSERT_TRUE(ja["finished"].get<bool>());
    ASSERT_TRUE(jb["finished"].get<bool>());
    // One room for both: the two places are 1 and 2.
    std::set<int> places{ja["place"].get<int>(), jb["place"].get<int>()};
    EXPECT_EQ(places, (std::set<int>{1, 2})) << outA << outB;
    // Both results windows list the same players in the same order, on the same final board, and
    // the server's record of the room has those places.
    EXPECT_EQ(ja["room"], jb["room"]);
    EXPECT_EQ(ja["places"], jb["places"]) << outA << outB;
    ASSERT_EQ(ja["places"].size(), 2u) << outA;
    for (const auto* j : {&ja, &jb})
        EXPECT_EQ((*j)["places"][(*j)["place"].get<int>() - 1], (*j)["me"]) << j->dump();
    EXPECT_EQ(ja["board"], jb["board"]) << outA << outB;
    EXPECT_FALSE(ja["board"].get<std::string>().empty());
    nlohmann::json record;
    for (int i = 0; i < 50; ++i) {
        std::istringstream in(server.runTool("--match " + ja["room"].get<std::string>()));
        std::string first;
        std::getline(in, first);
        record = nlohmann::json::parse(first, nullptr, false);
        if (record.is_object() && record.value("places", nlohmann::json::array()).size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(record.value("places", nlohmann::json::array()), ja["places"]) << record.dump();
    const int fee = 500;
    for (const auto* j : {&ja, &jb}) {
        const int before = (*j)["coins_before"].get<int>(), after = (*j)["coins_after"].get<int>();
        EXPECT_EQ(after - before, (*j)["place"].get<int>() == 1 ? fee : -fee) << j->dump();
    }
}

}  // namespace
}  // namespace zelvo::test
