// The cluster's bus over a real nats-server: delivery between two connections, what is published
// while the server is away, and a handler that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cluster_processes.hpp"
#include "server/net/nats_bus.hpp"

namespace zelvo::test {
namespace {

using namespace std::chrono_literals;
using server::NatsBus;
using server::NatsBusOptions;

// What a subscription received, with a wait for the next message.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> got;
    void add(const std::string& subject, const std::string& payload) {
        std::lock_guard lock(mu);
        got.emplace_back(subject, payload);
        cv.notify_all();
    }
    bool waitFor(const std::string& payload, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] {
            for (const auto& [s, p] : got)
                if (p == payload) return true;
            return false;
        });
    }
};

struct Logged {
    std::mutex mu;
    std::vector<std::string> lines;
    NatsBus::Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mu);
            lines.push_back(line);
        };
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
};

TEST(NatsBusE2e, DeliversAcrossConnectionsKeepsWhatIsSentWhileAwayAndOutlivesAFailingHandler) {
    if (findProgram("nats-server").empty()) GTEST_SKIP() << "nats-server is not installed";
    NatsProcess nats;
    Logged logA, logB;
    NatsBusOptions o;
    o.url = nats.url();
    NatsBus a(o, logA.log()), b(o, logB.log());
    Inbox inbox;
    b.subscribe("zelvo.>", [&](const std::string& subject, const std::string& payload) {
        if (payload == "boom") throw std::runtime_error("a handler's own fault");
        inbox.add(subject, payload);
    });
    // Its own messages come back to a bus too (as a node's own announcements do).
    Inbox own;
    a.subscribe("zelvo.msg", [&](const std::string& subject, const std::string& payload) { own.add(subject, payload); });
    ASSERT_TRUE(eventually([&] { return a.up() && b.up(); }));
    // A subscription takes effect once the server has it: wait for a first message through.
    ASSERT_TRUE(eventually([&] {
        a.publish("zelvo.node.n1", "hello");
        return inbox.waitFor("hello", 100ms);
    }));
    a.publish("zelvo.other", "also ours");  // any subject below the prefix
    a.publish("zelvox.msg", "not-ours");
    a.publish("zelvo.msg", "boom");
    a.publish("zelvo.msg", "after the fault");
    EXPECT_TRUE(inbox.waitFor("after the fault")) << "a failing handler does not stop delivery";
    EXPECT_TRUE(inbox.waitFor("also ours"));
    EXPECT_EQ(logB.count("a message handler failed"), 1u);
    {
        std::lock_guard lock(inbox.mu);
        for (const auto& [s, p] : inbox.got) EXPECT_NE(p, "not-ours") << s;
    }

    nats.stop();
    EXPECT_TRUE(eventually([&] { return !a.up() && !b.up(); }));
    for (int i = 0; i < 3; ++i) a.publish("zelvo.msg", "while away " + std::to_string(i));
    nats.start();
    EXPECT_TRUE(eventually([&] { return a.up() && b.up(); }, 10s));
    // What a published while away went out once it was back. (Whether another connection hears
    // it depends on which of the two is back first: the bus promises no more than that, and the
    // nodes' periodic announcements make up for it.)
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(own.waitFor("while away " + std::to_string(i))) << "buffered and sent once back";
    EXPECT_TRUE(eventually([&] {
        a.publish("zelvo.msg", "back");
        return inbox.waitFor("back", 100ms);
    })) << "and the other connection hears it again";
    // Each change of the connection's state is logged once.
    EXPECT_EQ(logA.count("lost the connection"), 1u);
    EXPECT_EQ(logA.count("connected again"), 1u);
}

// A bus that asks for a password: the right one in the URL joins it, a wrong one never does, and
// neither password reaches the log.
TEST(NatsBusE2e, APasswordInTheUrlJoinsAGuardedBusAndNeverReachesTheLog) {
    if (findProgram("nats-server").empty()) GTEST_SKIP() << "nats-server is not installed";
    NatsProcess nats("zelvo", "right-pass-42");
    const std::string hostPort = nats.url().substr(std::string("nats://").size());
    Logged logGood, logBad;
    NatsBusOptions good, bad;
    good.url = "nats://zelvo:right-pass-42@" + hostPort;
    bad.url = "nats://zelvo:wrong-pass-17@" + hostPort;
    NatsBus a(good, logGood.log()), b(good, logGood.log()), c(bad, logBad.log());
    Inbox inbox;
    b.subscribe("zelvo.>", [&](const std::string& subject, const std::string& payload) { inbox.add(subject, payload); });
    ASSERT_TRUE(eventually([&] { return a.up() && b.up(); }));
    EXPECT_TRUE(eventually([&] {
        a.publish("zelvo.msg", "guarded hello");
        return inbox.waitFor("guarded hello", 100ms);
    }));
    EXPECT_FALSE(c.up()) << "a wrong password is not let in";
    EXPECT_EQ(logGood.count("right-pass-42"), 0u);
    EXPECT_EQ(logBad.count("wrong-pass-17"), 0u);
    EXPECT_EQ(logGood.count("***@"), logGood.count("nats://")) << "every URL logged is the redacted one";
}

TEST(NatsBusE2e, AServerThatIsNotThereYetIsJoinedWhenItComes) {
    if (findProgram("nats-server").empty()) GTEST_SKIP() << "nats-server is not installed";
    NatsProcess nats;
    nats.stop();
    Logged log;
    NatsBusOptions o;
    o.url = nats.url();
    NatsBus early(o, log.log());
    EXPECT_FALSE(early.up());
    EXPECT_EQ(log.count("not reachable yet"), 1u);
    Inbox inbox;
    early.subscribe("zelvo.>", [&](const std::string& s, const std::string& p) { inbox.add(s, p); });
    nats.start();
    NatsBus late(o, nullptr);
    ASSERT_TRUE(eventually([&] { return early.up() && late.up(); }, 10s));
    EXPECT_TRUE(eventually([&] {
        late.publish("zelvo.msg", "welcome");
        return inbox.waitFor("welcome", 100ms);
    })) << "the subscription made before the server came is in force";
}

}  // namespace
}  // namespace zelvo::test
