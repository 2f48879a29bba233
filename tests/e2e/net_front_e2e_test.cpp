// The network front against the real server under operators' hands and abuse: HTTP requests a
// client should never send, stopping on a signal, running out of descriptors, and limits per
// address and on what slow readers may hold.
#include <gtest/gtest.h>

#include <string>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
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
        {"HEAD /healthz", "HEAD /healthz HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK", "Content-Type: application/json"},
        {"HEAD /metrics", "HEAD /metrics HTTP/1.1\r\n" + end, "HTTP/1.1 200 OK", "Content-Type: text/plain"},
        {"POST /healthz", "POST /healthz HTTP/1.1\r\nContent-Length: 0\r\n" + end, "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET, HEAD"},
        {"DELETE /metrics", "DELETE /metrics HTTP/1.1\r\n" + end, "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET, HEAD"},
        {"PUT /realtime", "PUT /realtime HTTP/1.1\r\nContent-Length: 0\r\n" + end, "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET"},
        {"GET on a backend call", "GET /api/signInWithCustomId HTTP/1.1\r\n" + end,
         "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
        {"Content-Length not a number", "POST /api/signInWithCustomId HTTP/1.1\r\nContent-Length: ten\r\n" + end,
         "HTTP/1.1 400 Bad Request", "Connection: close"},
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
    std::string two = rawExchange(port, "HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\nGET /healthz HTTP/1.1\r\n" + end);
    auto second = two.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << two;
    EXPECT_NE(two.find("\"status\":\"ok\"", second), std::string::npos) << two;
    EXPECT_EQ(two.find("\"status\""), two.find("\"status\"", second)) << "the HEAD answer carried a body";
}

}  // namespace
}  // namespace zelvo::test
