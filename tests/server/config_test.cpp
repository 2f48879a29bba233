// The config file: values land where they belong, and a typo or a wrong type stops the start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/net/config_file.hpp"

namespace zelvo::server {
namespace {

std::string writeTemp(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(ConfigFile, ReadsSettingsAndTheRelayPasswordFromItsOwnFile) {
    std::string pw = writeTemp("zelvo-smtp-pw", "s3cret\n");
    auto c = loadConfigFile(writeTemp("zelvo-good.json", R"({
        "tokens": {"sessionTtlSeconds": 60},
        "realtime": {"reconnectGraceMs": 2500},
        "net": {"messagesPerSecond": 50, "ioThreads": 2, "ioTickMicros": 0, "hashThreads": 3, "hashQueue": 7},
        "smtp": {"url": "smtp://relay.example.org:587", "passwordFile": ")" +
                                                             pw + R"(", "retrySeconds": 9},
        "mail": {"recoveryMailsPerHour": 2},
        "social": {"standIn": false, "maxUsers": 50, "tokenTtlSeconds": 600}
    })"));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->core.sessionTtl, 60'000);
    EXPECT_EQ(c->realtime.reconnectGrace, 2500);
    EXPECT_EQ(c->net.messagesPerSecond, 50);
    EXPECT_EQ(c->net.ioThreads, 2);
    EXPECT_EQ(c->net.ioTickMicros, 0);
    EXPECT_EQ(c->smtp.password, "s3cret");
    EXPECT_FALSE(c->socialStandIn);
    EXPECT_EQ(c->net.hashThreads, 3);
    EXPECT_EQ(c->net.hashQueue, 7u);
    EXPECT_EQ(c->smtp.retrySeconds, 9);
    EXPECT_EQ(c->core.recoveryMailsPerHour, 2u);
    EXPECT_EQ(c->social.maxUsers, 50u);
    EXPECT_EQ(c->social.tokenTtl, 600'000);
    EXPECT_EQ(c->core.maxDataValueLength, CoreConfig{}.maxDataValueLength);  // untouched defaults stay
}

TEST(ConfigFile, RefusesWhatItCannotUse) {
    const char* bad[] = {
        R"({"realtime": {"reconectGraceMs": 1}})",  // a typo
        R"({"relay": {}})",
        R"({"net": {"messagesPerSecond": "fast"}})",
        R"({"net": {"messagesPerSecond": 0}})",
        R"({"net": {"ioTickMicros": -1}})",
        R"({"net": {"idleTimeoutSeconds": 0}})",
        R"({"passwords": {"opsLimit": 0}})",
        R"({"smtp": {"password": "in-the-clear"}})",  // only passwordFile or the environment
        R"([1, 2])",
        R"({"net": )",
    };
    int i = 0;
    for (const char* text : bad) {
        auto c = loadConfigFile(writeTemp("zelvo-bad-" + std::to_string(i++) + ".json", text));
        EXPECT_FALSE(c.ok()) << text;
    }
    EXPECT_FALSE(loadConfigFile("/nonexistent/zelvo.json").ok());
}

}  // namespace
}  // namespace zelvo::server
