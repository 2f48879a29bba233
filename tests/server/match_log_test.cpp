// The queued writer of match records: callers never wait for the store, the steps of a match keep
// their order, and a store fault costs only the writes it hit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "server/core/match_log.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store_proxy.hpp"

namespace zelvo::server {
namespace {

TEST(MatchLog, CallsReturnWhileTheStoreIsHeldAndStepsLandInOrder) {
    SqliteStore store(":memory:");
    test::StoreProxy proxy(store);
    // The store is held until the test lets it go: every call below must return regardless.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    proxy.before = [&](const char*) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
    };
    std::vector<std::string> faults;
    MatchLog log(proxy, [&](const StoreError& e) { faults.push_back(e.what()); });

    auto first = log.started("ROOM1", {"P1", "P2"}, 0, 500, 100);
    auto second = log.started("ROOM2", {"P3", "P4"}, 1, 100, 101);
    for (int i = 0; i < 20; ++i) {
        log.event(first, i % 2, "throw", std::to_string(i), 200 + i);
        log.event(second, 0, "move", "{}", 300 + i);
    }
    log.ended(first, {"P2", "P1"}, {900}, 400);
    EXPECT_FALSE(log.recordId(first)) << "nothing written while the store is held";
    {
        std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    log.flush();

    auto id = log.recordId(first);
    ASSERT_TRUE(id);
    auto m = store.getMatch(*id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->room, "ROOM1");
    EXPECT_EQ(m->endedAt, 400);
    EXPECT_EQ(m->places, (std::vector<std::string>{"P2", "P1"}));
    ASSERT_EQ(m->events.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m->events[static_cast<std::size_t>(i)].payloadJson, std::to_string(i));
        EXPECT_EQ(m->events[static_cast<std::size_t>(i)].seq, i + 1);
    }
    EXPECT_EQ(store.getMatch(*log.recordId(second))->events.size(), 20u);
    EXPECT_EQ(store.getMatch(*log.recordId(second))->endedAt, 0);
    EXPECT_TRUE(faults.empty());
}

TEST(MatchLog, AFailedStartDropsItsMatchOnlyAndIsReported) {
    SqliteStore store(":memory:");
    test::StoreProxy proxy(store);
    std::atomic<int> starts{0};
    proxy.before = [&](const char* method) {
        if (std::string(method) == "matchStarted" && starts++ == 0)
            throw StoreError("disk full", StoreFault::DiskFull);
    };
    std::vector<StoreFault> faults;
    MatchLog log(proxy, [&](const StoreError& e) { faults.push_back(e.fault); });
    auto lost = log.started("ROOM1", {"P1"}, 0, 0, 1);
    log.event(lost, 0, "throw", "1", 2);
    log.ended(lost, {"P1"}, {}, 3);
    auto kept = log.started("ROOM2", {"P2"}, 0, 0, 4);
    log.event(kept, 0, "throw", "2", 5);
    log.flush();
    EXPECT_EQ(faults, (std::vector<StoreFault>{StoreFault::DiskFull}))
        << "one fault, its steps silently follow it";
    EXPECT_FALSE(log.recordId(lost));
    EXPECT_FALSE(store.latestMatchOfRoom("ROOM1"));
    ASSERT_TRUE(log.recordId(kept));
    EXPECT_EQ(store.getMatch(*log.recordId(kept))->events.size(), 1u);
}

}  // namespace
}  // namespace zelvo::server
