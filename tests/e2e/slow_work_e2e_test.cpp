// Slow work against the real server: a mail relay that never answers and a flood of password
// checks each hold only their own workers, so a cheap call still answers; a full hashing queue
// and a guessing client hear 429 with when to come back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

// A loopback port whose connections the kernel completes but nobody ever reads or greets: an SMTP
// relay that hangs.
class SilentRelay {
  public:
    SilentRelay() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentRelay() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Runs `n` requests at once and answers them in order.
std::vector<HttpAnswer> together(int n, const std::function<HttpAnswer(int)>& request) {
    std::vector<std::future<HttpAnswer>> running;
    for (int i = 0; i < n; ++i) running.push_back(std::async(std::launch::async, request, i));
    std::vector<HttpAnswer> out;
    for (auto& f : running) out.push_back(f.get());
    return out;
}

TEST(SlowWork, ASilentMailRelayHoldsNoBackendCall) {
    SilentRelay relay;
    ServerProcess server({.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
        "net": {"ioThreads": 2, "workerThreads": 2},
        "smtp": {"url": "smtp://127.0.0.1:)" +
                                        std::to_string(relay.port()) +
                                        R"(", "requireTls": false, "timeoutSeconds": 1},
        "mail": {"recoveryMailsPerHour": 100}})"});
    auto port = server.port();
    ASSERT_EQ(post(port, "/api/register", {{"email", "ana@example.org"}, {"password", "secret1"}}).status,
              200);
    // More recovery requests than workers: each only records its mail.
    for (const auto& r : together(8, [&](int) {
             return post(port, "/api/sendRecoveryEmail", {{"email", "ana@example.org"}});
         }))
        EXPECT_EQ(r.status, 200) << r.raw;
    auto cheap = post(port, "/api/signInWithCustomId", {{"customId", "device-1"}});
    EXPECT_EQ(cheap.status, 200) << cheap.raw;
}

TEST(SlowWork, AFullHashingQueueAnswers429AndCheapCallsGoOn) {
    // A password check costs tens of milliseconds here, so the flood outlasts one worker and its
    // one queued call.
    ServerProcess server({.configJson = R"({"passwords": {"opsLimit": 3, "memLimitBytes": 67108864},
        "net": {"ioThreads": 2, "workerThreads": 2, "hashThreads": 1, "hashQueue": 1}})"});
    auto port = server.port();
    std::future<HttpAnswer> cheap;
    auto answers = together(8, [&](int i) {
        return post(port, "/api/register",
                    {{"email", "p" + std::to_string(i) + "@example.org"}, {"password", "secret1"}});
    });
    int ok = 0, busy = 0;
    for (const auto& r : answers) {
        if (r.status == 200) ++ok;
        if (r.status != 429) continue;
        ++busy;
        EXPECT_EQ(r.body["error"]["code"], "LimitExceeded") << r.raw;
        EXPECT_EQ(r.retryAfter, "1");
    }
    EXPECT_GE(ok, 1);
    EXPECT_GE(busy, 1);
    EXPECT_EQ(ok + busy, 8);
    EXPECT_EQ(post(port, "/api/signInWithCustomId", {{"customId", "device-1"}}).status, 200);
}

// Guesses at one account, by e-mail and on the social stand-in, are held off with 429 and a
// Retry-After, even when the right password finally comes.
TEST(SlowWork, GuessingIsHeldOffWithRetryAfter) {
    ServerProcess server;
    auto port = server.port();
    ASSERT_EQ(post(port, "/api/register", {{"email", "ana@example.org"}, {"password", "secret1"}}).status,
              200);
    ASSERT_EQ(
        post(port, "/social/users", {{"id", "fb-ana"}, {"name", "Ana"}, {"password", "fbpass1"}}).status,
        200);
    struct Case {
        const char* path;
        json wrong, right;
    } cases[] = {
        {"/api/signInWithEmail",
         {{"email", "ana@example.org"}, {"password", "guess1"}},
         {{"email", "ana@example.org"}, {"password", "secret1"}}},
        {"/social/login",
         {{"userId", "fb-ana"}, {"password", "guess1"}},
         {{"userId", "fb-ana"}, {"password", "fbpass1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(post(port, c.path, c.wrong).status, 401);
        auto held = post(port, c.path, c.right);
        EXPECT_EQ(held.status, 429) << held.raw;
        EXPECT_EQ(held.body["error"]["code"], "LimitExceeded");
        EXPECT_EQ(held.body["error"]["retryAfterSeconds"], 1);
        EXPECT_EQ(held.retryAfter, "1");
    }
}

}  // namespace
}  // namespace zelvo::test
