// The network front against the real server under operators' hands and abuse: HTTP requests a
// client should never send, stopping on a signal, running out of descriptors, and limits per
// address and on what slow readers may hold.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

const std::string kUpgrade =
    "GET /realtime HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

double metricIn(const std::string& text, const std::string& name) {
    auto at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

double metric(std::uint16_t port, const std::string& name) {
    return metricIn(httpRequest(port, "GET", "/metrics", "").raw, name);
}

bool exitedCleanly(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NetFront, AnswersHeadWrongMethodsAndMalformedLengths) {
    ServerProcess server;
    auto port = server.port();
    const std::string end = "Host: t\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string status;  // the status line
        std::string header;  // a header line the answer must carry
    };
    const Case cases[] = {
        {"HEAD /healthz", "HEAD /healthz HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK",
         "Content-Type: application/json"},
        {"HEAD /metrics", "HEAD /metrics HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK", "Content-Type: text/plain"},
        {"POST /healthz", "POST /healthz HTTP/1.1\r\nContent-Length: 0\r\n" + end,
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"DELETE /metrics", "DELETE /metrics HTTP/1.1\r\n" + end, "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET, HEAD"},
        {"PUT /realtime", "PUT /realtime HTTP/1.1\r\nContent-Length: 0\r\n" + end,
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET"},
        {"GET on a backend call", "GET /api/signInWithCustomId HTTP/1.1\r\n" + end,
         "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
        {"Content-Length not a number",
         "POST /api/signInWithCustomId HTTP/1.1\r\nContent-Length: ten\r\n" + end, "HTTP/1.1 400 Bad Request",
         "Connection: close"},
        {"negative Content-Length", "POST /api/signInWithCustomId HTTP/1.1\r\nContent-Length: -5\r\n" + end,
         "HTTP/1.1 400 Bad Request", "Connection: close"},
        {"two different Content-Lengths",
         "POST /api/signInWithCustomId HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n" + end + "{}",
         "HTTP/1.1 400 Bad Request", "Connection: close"},
        {"Content-Length overflowing 64 bits",
         "POST /api/signInWithCustomId HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n" + end,
         "HTTP/1.1 400 Bad Request", "Connection: close"},
    };
    for (const auto& c : cases) {
        std::string got = rawExchange(port, c.request);
        EXPECT_EQ(statusLine(got), c.status) << c.what << "\n" << got;
        EXPECT_NE(got.find("\r\n" + c.header), std::string::npos) << c.what << "\n" << got;
        if (c.request.rfind("HEAD", 0) == 0) {
            // The length GET would send, and no body.
            EXPECT_EQ(got.find("Content-Length: 0\r\n"), std::string::npos) << c.what;
            EXPECT_NE(got.find("Content-Length: "), std::string::npos) << c.what;
            EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4) << c.what << "\n" << got;
        }
    }
    // A HEAD answer keeps a kept-alive connection in step: the next answer on it is whole.
    std::string two =
        rawExchange(port, "HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\nGET /healthz HTTP/1.1\r\n" + end);
    auto second = two.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << two;
    EXPECT_NE(two.find("\"status\":\"ok\"", second), std::string::npos) << two;
    EXPECT_EQ(two.find("\"status\""), two.find("\"status\"", second)) << "the HEAD answer carried a body";
}

TEST(NetFront, SigtermAnswersWhatIsInFlightAndClosesWebSocketsWithGoingAway) {
    // A password cost that keeps a registration on a worker for a while. The deadline is far
    // beyond it: the drain ends when the last connection does, and a slow machine's hashing is
    // not cut short.
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 2, "memLimitBytes": 33554432},
                              "net": {"ioThreads": 2, "shutdownTimeoutSeconds": 60}})",
                          true}};
    auto port = server.port();
    auto polite = connectRealtime(port, signInDevice(port, "polite"));
    // A kept-alive HTTP connection the server has surely taken, then a registration on it that
    // is still arriving when the stop comes: all but its last byte are in the server's hands.
    int http = rawConnect(port);
    std::string in;
    ASSERT_TRUE(rawSend(http, "HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_NE(rawReadUntil(http, in, "\r\n\r\n").find("200 OK"), std::string::npos);
    in.clear();
    std::string body = R"({"email":"drain@example.org","password":"long enough"})";
    std::string request =
        "POST /api/register HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(rawSend(http, request.substr(0, request.size() - 1)));
    ASSERT_TRUE(rawDelivered(http));
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitForLog("stopping"));
    ASSERT_TRUE(rawSend(http, request.substr(request.size() - 1)));

    // Answered in full while stopping, and the connection closed after it.
    rawReadUntil(http, in, "sessionToken", 30000ms);
    EXPECT_EQ(statusLine(in), "HTTP/1.1 200 OK") << in;
    EXPECT_NE(in.find("\r\nConnection: close\r\n"), std::string::npos) << in;
    EXPECT_TRUE(rawClosedByServer(http));
    EXPECT_TRUE(polite->closedByServer());
    EXPECT_EQ(polite->closeCode(), 1001);
    EXPECT_TRUE(exitedCleanly(server.waitExit(30000ms)));
    EXPECT_NE(server.log().find("every connection closed"), std::string::npos) << server.log();
    ::close(http);
    // What was answered was kept.
    server.start();
    auto again = post(server.port(), "/api/signInWithEmail",
                      {{"email", "drain@example.org"}, {"password", "long enough"}});
    EXPECT_EQ(again.status, 200) << again.raw;
}

TEST(NetFront, SigtermCutsAWebSocketThatNeverAnswersTheCloseAtTheDeadline) {
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "net": {"ioThreads": 2, "shutdownTimeoutSeconds": 1}})",
                          true}};
    auto port = server.port();
    // A WebSocket client that will never answer a close.
    int mute = rawConnect(port);
    std::string muteIn;
    ASSERT_TRUE(rawSend(mute, kUpgrade));
    ASSERT_NE(rawReadUntil(mute, muteIn, "\r\n\r\n").find(" 101 "), std::string::npos);
    muteIn.clear();
    server.signal(SIGTERM);
    // Told the server is going away...
    rawReadUntil(mute, muteIn, std::string("\x03\xe9", 2));
    EXPECT_EQ(muteIn.substr(0, 1), "\x88");
    EXPECT_NE(muteIn.find(std::string("\x03\xe9", 2)), std::string::npos);
    // ...then cut at the deadline, and the server exits all the same.
    EXPECT_TRUE(rawClosedByServer(mute, 10000ms));
    EXPECT_TRUE(exitedCleanly(server.waitExit(10000ms)));
    EXPECT_NE(server.log().find("still open at the deadline"), std::string::npos) << server.log();
    ::close(mute);
}

TEST(NetFront, SigtermExitsAsSoonAsIdleConnectionsAreClosed) {
    // A deadline far beyond the waits below: only closing the idle connections ends it in time.
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "net": {"ioThreads": 2, "shutdownTimeoutSeconds": 60}})",
                          true}};
    auto port = server.port();
    auto ws = connectRealtime(port, signInDevice(port, "idle"));
    int idle = rawConnect(port);
    std::string in;
    ASSERT_TRUE(rawSend(idle, "HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_NE(rawReadUntil(idle, in, "\r\n\r\n").find("200 OK"), std::string::npos);
    server.signal(SIGTERM);
    EXPECT_TRUE(rawClosedByServer(idle, 10000ms));
    EXPECT_TRUE(ws->closedByServer(10000ms));
    EXPECT_EQ(ws->closeCode(), 1001);
    EXPECT_TRUE(exitedCleanly(server.waitExit(10000ms)));
    EXPECT_NE(server.log().find("every connection closed"), std::string::npos) << server.log();
    ::close(idle);
}

TEST(NetFront, SighupIsLoggedAndIgnored) {
    ServerProcess server{{"", "", "", true}};
    server.signal(SIGHUP);
    EXPECT_TRUE(server.waitForLog("SIGHUP ignored"));
    EXPECT_EQ(httpRequest(server.port(), "GET", "/healthz", "").status, 200);
}

TEST(NetFront, TheOpenFileLimitCapsConnectionsAndSaysSoAtStart) {
    ServerProcess server{{"", "", "", true, 160}};
    auto port = server.port();
    std::string log = server.log();
    auto at = log.find("taking at most ");
    ASSERT_NE(at, std::string::npos) << log;
    int allowed = std::stoi(log.substr(at + 15));
    ASSERT_GT(allowed, 10);
    ASSERT_LT(allowed, 160);
    // Up to the cap every connection is held; the ones past it are closed at once, and the
    // server never runs out of descriptors taking them.
    std::vector<int> fds;
    for (int i = 0; i < allowed + 3; ++i) fds.push_back(rawConnect(port));
    for (int i = allowed; i < allowed + 3; ++i) EXPECT_TRUE(rawClosedByServer(fds[i])) << i;
    EXPECT_FALSE(rawClosedByServer(fds[allowed - 1], 100ms));
    // The figures are read on a connection the server holds: a new one, even after closing
    // others, could come before the server has seen those closes, and be turned away.
    std::string figures;
    ASSERT_TRUE(rawSend(fds[0], "GET /metrics HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    rawReadUntil(fds[0], figures, std::string(1, '\0'));  // no such byte: read until the server closes
    EXPECT_EQ(metricIn(figures, "zelvo_connections_refused_total"), 3) << figures;
    EXPECT_EQ(metricIn(figures, "zelvo_accept_failures_total"), 0) << figures;
    // The places closed are given back once the server has seen the closes.
    for (int fd : fds) ::close(fd);
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i)
        served = httpRequest(port, "GET", "/healthz", "").status == 200;
    EXPECT_TRUE(served);
}

TEST(NetFront, OutOfDescriptorsTheListenerBacksOffLogsAndRecovers) {
    ServerProcess server{{"", "", "", true}};
    auto port = server.port();
    ASSERT_EQ(httpRequest(port, "GET", "/healthz", "").status, 200);
    // Leave the running server two spare descriptors, then offer it more connections than that.
    std::size_t open = 0;
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"))
        ++open;
    rlimit old{}, tight{};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    tight = old;
    tight.rlim_cur = open + 2;
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) fds.push_back(rawConnect(port));
    EXPECT_TRUE(server.waitForLog("out of file descriptors"));
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    // Served again once descriptors are there; the failures were counted, a few, not a spin.
    EXPECT_EQ(httpRequest(port, "GET", "/healthz", "").status, 200);
    double failures = metric(port, "zelvo_accept_failures_total");
    EXPECT_GE(failures, 1);
    EXPECT_LT(failures, 50);
    for (int fd : fds) ::close(fd);
}

TEST(NetFront, ConnectionsPerAddressAreCappedAndTheirPlacesComeBack) {
    ServerProcess server{{"", "",
                          R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192},
                              "net": {"ioThreads": 2, "maxConnectionsPerAddress": 3}})"}};
    auto port = server.port();
    const std::string health = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    // Three held from 127.0.0.1, one of them upgraded: a WebSocket keeps its place.
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) held.push_back(rawConnect(port));
    std::string in;
    ASSERT_TRUE(rawSend(held[0], kUpgrade));
    ASSERT_NE(rawReadUntil(held[0], in, "\r\n\r\n").find(" 101 "), std::string::npos);
    int fourth = rawConnect(port);
    EXPECT_TRUE(rawClosedByServer(fourth));
    ::close(fourth);
    // Another address is served as usual.
    EXPECT_EQ(statusLine(rawExchange(port, health, 3000ms, "127.0.0.2")), "HTTP/1.1 200 OK");
    // A place given back is taken again (once the server has seen the close).
    ::close(held[0]);
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i)
        served = statusLine(rawExchange(port, health)) == "HTTP/1.1 200 OK";
    EXPECT_TRUE(served);
    for (int i = 1; i < 3; ++i) ::close(held[i]);
    double refused = -1;
    for (int i = 0; i < 100 && refused < 0; ++i)
        refused = metric(port, "zelvo_connections_refused_per_address_total");
    EXPECT_GE(refused, 1);
}

}  // namespace
}  // namespace zelvo::test
