// The queued writer of match records: callers never wait for the store, the steps of a match keep
// their order, and a store fault costs only the writes it hit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "server/core/match_log.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store_proxy.hpp"

namespace zelvo::server {
namespace {

// Written one call per step, or everything queued as one transaction: the record is the same.
class HeldStore : public ::testing::TestWithParam<bool> {};

TEST_P(HeldStore, CallsReturnWhileTheStoreIsHeldAndStepsLandInOrder) {
    SqliteStore store(":memory:");
    test::StoreProxy proxy(store);
    proxy.forwardBatches = GetParam();
    std::atomic<int> batches{0};
    // The store is held until the test lets it go: every call below must return regardless.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    proxy.before = [&](const char* method) {
        if (std::string(method) == "writeMatchBatch") ++batches;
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
    // Held, the writer found everything queued after its first write: at most two passes.
    if (GetParam()) {
        EXPECT_LE(batches.load(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, HeldStore, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Together" : "OneByOne"; });

// A batch the store refuses is written again one call at a time: nothing is lost to it.
TEST(MatchLog, AFailedBatchIsWrittenAgainOneByOne) {
    SqliteStore store(":memory:");
    test::StoreProxy proxy(store);
    proxy.forwardBatches = true;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> refused{0};
    proxy.before = [&](const char* method) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        if (std::string(method) == "writeMatchBatch") ++refused, throw StoreError("disk I/O error");
    };
    std::vector<std::string> faults;
    MatchLog log(proxy, [&](const StoreError& e) { faults.push_back(e.what()); });
    auto m = log.started("ROOM1", {"P1", "P2"}, 0, 0, 1);
    for (int i = 0; i < 10; ++i) log.event(m, i % 2, "throw", std::to_string(i), 10 + i);
    log.ended(m, {"P1", "P2"}, {}, 50);
    {
        std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    log.flush();
    ASSERT_TRUE(log.recordId(m));
    auto rec = store.getMatch(*log.recordId(m));
    ASSERT_EQ(rec->events.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rec->events[static_cast<std::size_t>(i)].payloadJson, std::to_string(i));
    EXPECT_EQ(rec->endedAt, 50);
    EXPECT_TRUE(faults.empty());
    EXPECT_GE(refused.load(), 1) << "held on the start, the writer then found the rest queued together";
}

// A process killed while it records keeps, for each match, its first steps in order with no gap,
// and every step it had flushed.
TEST(MatchLog, AKilledRecorderLeavesEachRecordAWholePrefixOfItsSteps) {
    char dir[] = "/tmp/zelvo-matchlog-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/zelvo.db";
    { SqliteStore make(path); }
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    const int matches = 3;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ack[0]);
        SqliteStore store(path);
        MatchLog log(store, nullptr);
        std::vector<MatchLog::Ticket> t;
        for (int k = 0; k < matches; ++k) t.push_back(log.started("ROOM" + std::to_string(k), {"P1", "P2"}, 0, 0, k));
        for (int i = 0; i < 1000000; ++i) {
            for (int k = 0; k < matches; ++k) log.event(t[static_cast<std::size_t>(k)], i % 2, "move", std::to_string(i), i);
            if (i % 50 == 49) {
                log.flush();
                const int done = i + 1;
                if (write(ack[1], &done, sizeof done) != sizeof done) _exit(1);
            }
        }
        _exit(0);
    }
    close(ack[1]);
    int flushed = 0;
    while (flushed < 400 && read(ack[0], &flushed, sizeof flushed) == sizeof flushed) {
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ack[0]);
    ASSERT_GE(flushed, 400);

    SqliteStore store(path);
    for (int k = 0; k < matches; ++k) {
        SCOPED_TRACE("ROOM" + std::to_string(k));
        auto id = store.latestMatchOfRoom("ROOM" + std::to_string(k));
        ASSERT_TRUE(id);
        auto rec = store.getMatch(*id);
        EXPECT_GE(rec->events.size(), static_cast<std::size_t>(flushed));
        for (std::size_t i = 0; i < rec->events.size(); ++i) {
            ASSERT_EQ(rec->events[i].seq, static_cast<int>(i) + 1);
            ASSERT_EQ(rec->events[i].payloadJson, std::to_string(i));
        }
    }
    std::filesystem::remove_all(dir);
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
