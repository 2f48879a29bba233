// The network kits over TLS: a server whose certificate the system does not trust is refused; one
// it trusts (here through SSL_CERT_FILE) and whose name matches is spoken to. The server is a few
// lines of OpenSSL on a thread, with a certificate made for the test by the openssl program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/net/net_transport.h"
#include "test_support/temp_dir.h"

namespace zelvo::net {
namespace {

// Answers every request on one TLS connection at a time with a small JSON body.
class TinyTlsServer {
  public:
    // Prepares the certificate, key and listening socket. The steps are chained with &&, so the
    // first that fails leaves ok_ false and skips the rest; nothing is thrown, and callers must
    // check ok().
    TinyTlsServer(const std::string& cert, const std::string& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        ok_ = ctx_ && SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) == 1;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port stays 0 from the zeroed address, which makes the system pick a free one;
        // getsockname reads it back below.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ok_ = ok_ && bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd_, 4) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        // Started last, because run() uses ctx_ and fd_ from its first accept.
        thread_ = std::thread([this] { run(); });
    }
    ~TinyTlsServer() {
        // The flag is set before the shutdown that gets run() out of a blocking accept, so the
        // loop cannot go round again. The context is freed only after the join, since run() makes
        // its connections from it.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        SSL_CTX_free(ctx_);
    }
    bool ok() const { return ok_; }
    std::string port() const { return std::to_string(port_); }

  private:
    void run() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            // A handshake that fails skips the exchange but still reaches the clean-up, and the
            // loop goes on to the next client. One server can therefore refuse and answer in turn.
            if (SSL_accept(ssl) == 1) {
                char buf[4096];
                std::string in;
                // The blank line ending the headers may be split between two reads, so the search
                // runs over all that has arrived. The request body is not waited for.
                while (in.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    in.append(buf, static_cast<std::size_t>(n));
                }
                // Content-Length is written by hand: {"tls":true} is 12 bytes, and the two must
                // change together.
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                    "Connection: close\r\n\r\n{\"tls\":true}";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
            close(c);
        }
    }
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Turns the callback-style post into a blocking call of at most ten seconds. If no answer comes,
// the pair stays 0 and an empty string.
std::pair<int, std::string> request(const Endpoint& ep) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::pair<int, std::string> result;
    {
        // The inner block destroys io before result is returned and while mu and cv, which the
        // callback uses, still exist. The lock is declared after io, so it is released first and a
        // late callback is not blocked by it.
        NetIo io(ep);
        io.postJson("/api/anything", "", "{}", [&](int status, std::string body) {
            std::lock_guard lock(mu);
            result = {status, std::move(body)};
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        // The predicate covers spurious wake-ups and an answer that came before the wait began.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    return result;
}

TEST(Tls, UntrustedCertificatesAreRefusedAndTrustedOnesSpokenTo) {
    test::TempDir dir;
    auto cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    // The certificate is self-signed, so it can serve as its own trusted root, and names only
    // localhost. With -nodes the key is unencrypted and loads without a passphrase.
    std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    TinyTlsServer server(cert, key);
    ASSERT_TRUE(server.ok());

    // Not trusted: no request goes out.
    unsetenv("SSL_CERT_FILE");
    auto refused = request({"localhost", server.port(), true});
    EXPECT_EQ(refused.first, 0);
    // Status 0 is also what a timeout leaves, so the message is checked to show that the
    // connection was refused.
    EXPECT_NE(refused.second.find("no secure connection"), std::string::npos) << refused.second;

    // Trusted, but under another name than the certificate's.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // This reaches the same listening socket with the certificate now trusted; only the host name
    // differs from the passing request below.
    auto wrongName = request({"127.0.0.1", server.port(), true});
    EXPECT_EQ(wrongName.first, 0) << wrongName.second;

    auto spoken = request({"localhost", server.port(), true});
    // The variable belongs to the whole process, so it is removed before later tests can pick it
    // up.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(spoken.first, 200) << spoken.second;
    EXPECT_EQ(spoken.second, "{\"tls\":true}");
}

}  // namespace
}  // namespace zelvo::net
