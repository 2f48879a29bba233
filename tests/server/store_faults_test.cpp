// The store fault log: one line per kind of fault per window, naming the cause and counting the
// repeats it held back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/store_faults.hpp"

namespace zelvo::server {
namespace {

struct LogFixture {
    ManualClock clock;
    std::vector<std::string> lines;
    StoreFaultLog log{clock, [this](const std::string& l) { lines.push_back(l); }, 10'000};
};

TEST(StoreFaultLog, OneLinePerKindPerWindowWithTheHeldBackCount) {
    LogFixture f;
    StoreError full("sqlite: database or disk is full", StoreFault::DiskFull);
    for (int i = 0; i < 5; ++i) f.log.report(full, "/api/updatePlayerData");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0],
              "store fault (disk full) in /api/updatePlayerData: sqlite: database or disk is full");

    // Another kind is not held back by the first.
    f.log.report(
        StoreError("postgres: server closed the connection\n\tunexpectedly\n", StoreFault::ConnectionLost),
        "a WebSocket sign-in");
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[1],
              "store fault (connection lost) in a WebSocket sign-in: postgres: server closed the connection "
              "unexpectedly");

    f.clock.advance(9'999);
    f.log.report(full, "/api/addFriend");
    EXPECT_EQ(f.lines.size(), 2u);
    f.clock.advance(1);
    f.log.report(full, "/api/addFriend");
    ASSERT_EQ(f.lines.size(), 3u);
    EXPECT_EQ(f.lines[2],
              "store fault (disk full) in /api/addFriend: sqlite: database or disk is full"
              " [5 more of this kind since the last report]");
    // The count starts again after each line.
    f.clock.advance(10'000);
    f.log.report(full, "/api/addFriend");
    EXPECT_EQ(f.lines.back().find("more of this kind"), std::string::npos) << f.lines.back();
}

}  // namespace
}  // namespace zelvo::server
