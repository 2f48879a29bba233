// The config file: values land where they belong, and a typo or a wrong type stops the start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "server/net/config_file.hpp"
#include "server/net/node_address.hpp"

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
        "realtime": {"reconnectGraceMs": 2500, "turnGraceMs": 1500, "maxMissedMessages": 64},
        "voice": {"maxFrameBytes": 400, "framesPerSecond": 52.5},
        "net": {"messagesPerSecond": 50, "ioThreads": 2, "ioTickMicros": 0, "hashThreads": 3, "hashQueue": 7},
        "smtp": {"url": "smtp://relay.example.org:587", "passwordFile": ")" +
                                                             pw + R"(", "retrySeconds": 9},
        "mail": {"recoveryMailsPerHour": 2},
        "social": {"standIn": false, "maxUsers": 50, "tokenTtlSeconds": 600}
    })"));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->core.sessionTtl, 60'000);
    EXPECT_EQ(c->realtime.reconnectGrace, 2500);
    EXPECT_EQ(c->realtime.turnGrace, 1500);
    EXPECT_EQ(c->realtime.turnTime, 20'000);
    EXPECT_EQ(c->realtime.maxMissedMessages, 64u);
    EXPECT_EQ(c->net.messagesPerSecond, 50);
    EXPECT_EQ(c->voice.maxFrameBytes, 400u);
    EXPECT_EQ(c->voice.framesPerSecond, 52.5);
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
        R"({"cluster": {"url": "http://127.0.0.1:4222"}})",
        R"({"cluster": {"nodeAddress": "10.0.0.1:8080 backup"}})",  // would end the balancer's line
        R"({"cluster": {"nodeAddress": "a.>"}})",                   // a bus wildcard
        R"({"cluster": {"subjectPrefix": "zelvo.game"}})",
        R"({"cluster": {"tokenCacheMs": 5000}})",                   // a second at most
        R"({"cluster": {"tokenCacheMs": 0}})",                      // 0 would be "for good"
    };
    int i = 0;
    for (const char* text : bad) {
        auto c = loadConfigFile(writeTemp("zelvo-bad-" + std::to_string(i++) + ".json", text));
        EXPECT_FALSE(c.ok()) << text;
    }
    EXPECT_FALSE(loadConfigFile("/nonexistent/zelvo.json").ok());
}

// Each refusal names the key and the allowed range, so the operator can mend the file at once.
TEST(ConfigFile, RefusesValuesOutsideTheirRangeNamingKeyAndRange) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        // A negative size must not wrap into a huge one.
        {R"({"net": {"maxFrameBytes": -1}})", "net.maxFrameBytes must be between 1024 and 16777216, not -1"},
        {R"({"net": {"maxFrameBytes": 1023}})",
         "net.maxFrameBytes must be between 1024 and 16777216, not 1023"},
        {R"({"net": {"maxHttpBodyBytes": 18446744073709551615}})",
         "net.maxHttpBodyBytes must be between 1024 and 16777216, not 18446744073709551615"},
        {R"({"net": {"maxQueuedBytes": -4096}})", "net.maxQueuedBytes must be between 4096 and"},
        {R"({"net": {"workerThreads": -2}})", "net.workerThreads must be between 0 and 256, not -2"},
        {R"({"net": {"ioThreads": 4294967297}})", "net.ioThreads must be between 0 and 64, not 4294967297"},
        {R"({"net": {"messagesPerSecond": 0.5}})",
         "net.messagesPerSecond must be between 1 and 1000000, not 0.5"},
        {R"({"net": {"maxConnections": 0}})", "net.maxConnections must be between 1 and 1000000, not 0"},
        {R"({"net": {"maxConnections": 1.5}})", "net.maxConnections must be a whole number"},
        {R"({"tokens": {"sessionTtlSeconds": -60}})",
         "tokens.sessionTtlSeconds must be between 60 and 31536000"},
        // Seconds are turned into milliseconds: a huge value must not overflow into a negative TTL.
        {R"({"tokens": {"recoveryTtlSeconds": 9223372036854775807}})",
         "tokens.recoveryTtlSeconds must be between"},
        {R"({"passwords": {"memLimitBytes": 4096}})",
         "passwords.memLimitBytes must be between 8192 and 1073741824"},
        {R"({"passwords": {"minLength": 0}})", "passwords.minLength must be between 1 and 128, not 0"},
        {R"({"realtime": {"reconnectGraceMs": -1}})",
         "realtime.reconnectGraceMs must be between 0 and 600000"},
        {R"({"realtime": {"maxPlayersPerRoom": 1}})", "realtime.maxPlayersPerRoom must be between 2 and 256"},
        {R"({"realtime": {"turnGraceMs": 30001}})", "realtime.turnGraceMs must be between 0 and 30000"},
        {R"({"realtime": {"turnTimeMs": 0}})", "realtime.turnTimeMs must be between 1000 and 120000"},
        {R"({"realtime": {"maxMissedMessages": -1}})", "realtime.maxMissedMessages must be between 0 and 1000000"},
        {R"({"chat": {"maxMessageLength": 0}})", "chat.maxMessageLength must be between 1 and 65536, not 0"},
        {R"({"voice": {"maxFrameBytes": 100000}})", "voice.maxFrameBytes must be between 16 and 16384, not 100000"},
        {R"({"limits": {"maxDataValueLength": -16384}})",
         "limits.maxDataValueLength must be between 1 and 1048576"},
        {R"({"limits": {"maxBlocks": 0}})", "limits.maxBlocks must be between 1 and 10000, not 0"},
        {R"({"limits": {"maxReportLength": 65537}})", "limits.maxReportLength must be between 1 and 65536"},
        {R"({"store": {"matchRetentionDays": 0}})", "store.matchRetentionDays must be between 1 and 3650, not 0"},
        {R"({"store": {"matchRetentionDays": 3651}})", "store.matchRetentionDays must be between 1 and 3650"},
        {R"({"store": {"matchGatherMs": 10001}})", "store.matchGatherMs must be between 0 and 10000, not 10001"},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto r = loadConfigFile(writeTemp("zelvo-range-" + std::to_string(i++) + ".json", c.text));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_THAT(r.error().message, ::testing::HasSubstr(c.message)) << c.text;
    }
}

TEST(ConfigFile, TakesTheEndsOfEachRange) {
    auto c = loadConfigFile(writeTemp("zelvo-ends.json", R"({
        "net": {"maxFrameBytes": 1024, "maxHttpBodyBytes": 16777216, "workerThreads": 0,
                "messagesPerSecond": 1000000},
        "realtime": {"reconnectGraceMs": 0},
        "store": {"matchRetentionDays": 3650}
    })"));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->net.maxFrameBytes, 1024u);
    EXPECT_EQ(c->net.maxHttpBodyBytes, 16777216u);
    EXPECT_EQ(c->net.workerThreads, 0);
    EXPECT_EQ(c->net.messagesPerSecond, 1'000'000);
    EXPECT_EQ(c->realtime.reconnectGrace, 0);
    EXPECT_EQ(c->core.matchRetentionDays, 3650);
}

TEST(ConfigFile, ReadsTheClusterSection) {
    auto c = loadConfigFile(writeTemp("zelvo-cluster.json", R"({"cluster": {"url": "nats://10.0.0.5:4222",
        "nodeAddress": "game-2.internal:8080", "subjectPrefix": "zelvo-eu", "tokenCacheMs": 250}})"));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c->cluster.url, "nats://10.0.0.5:4222");
    EXPECT_EQ(c->cluster.nodeAddress, "game-2.internal:8080");
    EXPECT_EQ(c->cluster.subjectPrefix, "zelvo-eu");
    EXPECT_EQ(c->cluster.tokenCacheMs, 250);
    auto plain = loadConfigFile(writeTemp("zelvo-no-cluster.json", "{}"));
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->cluster.url.empty()) << "one node alone unless told";
}

// The `node` of a redirected client's URL, as the server compares it with its own address.
TEST(NodeAddress, TheQueryParameterIsFoundAndDecodedAndBrokenEscapesAreNoAddress) {
    struct Case {
        const char* query;
        std::optional<std::string> node;
    };
    for (const Case& c : {Case{"node=127.0.0.1%3A8080", "127.0.0.1:8080"}, Case{"node=127.0.0.1:8080", "127.0.0.1:8080"},
                          Case{"x=1&node=game-2.internal%3a9000&y=2", "game-2.internal:9000"},
                          Case{"nodes=a&node=b", "b"}, Case{"node=", ""}, Case{"", std::nullopt},
                          Case{"x=node%3Da", std::nullopt}, Case{"node=a%3", std::nullopt},
                          Case{"node=a%zz", std::nullopt}}) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(queryParam(c.query, "node"), c.node);
    }
    for (const char* good : {"127.0.0.1:8080", "game-2.internal:9000", "node_3"}) EXPECT_TRUE(validNodeAddress(good)) << good;
    for (const char* bad : {"", "a b", "a.*", "a.>", "a\nb", "[::1]:80"}) EXPECT_FALSE(validNodeAddress(bad)) << bad;
}

// What the server logs of its bus's URL: never the password or token in it.
TEST(NodeAddress, ABusUrlIsLoggedWithoutItsCredentials) {
    struct Case {
        const char* url;
        const char* logged;
    };
    for (const Case& c : {Case{"nats://zelvo:s3cret@nats.internal:4222", "nats://***@nats.internal:4222"},
                          Case{"nats://t0ken@10.0.0.5:4222", "nats://***@10.0.0.5:4222"},
                          Case{"nats://u:p@ss@h:1/x@y", "nats://***@h:1/x@y"},
                          Case{"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
                          Case{"nats://h:1/?q=a@b", "nats://h:1/?q=a@b"}, Case{"", ""}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(withoutCredentials(c.url), c.logged);
    }
}

}  // namespace
}  // namespace zelvo::server
