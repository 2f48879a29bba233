// The built web game served by the real server beside its services: the page, its script and
// module with the types a browser needs, revalidation by tag, and no way out of the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// Finds the first "\r\n" + name + ": " in the raw answer and returns the rest of that line. The
// match is case-sensitive, so the name must be spelled as the server sends it. An absent header
// gives "", which the tables below use to expect that there is none.
std::string header(const std::string& raw, const std::string& name) {
    auto at = raw.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Steps over the line break before the name and the ": " after it, two characters each.
    at += name.size() + 4;
    return raw.substr(at, raw.find("\r\n", at) - at);
}

std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// Gives "" both for an empty body and for an answer with no blank line, so callers check the
// status line as well.
std::string bodyOf(const std::string& raw) {
    auto at = raw.find("\r\n\r\n");
    return at == std::string::npos ? "" : raw.substr(at + 4);
}

// The target goes into the request line as written, with no tidying of dots or escapes. `extra`
// must be whole header lines, each ending in "\r\n".
std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    return rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "Connection: close\r\n\r\n");
}

// The process id in the name keeps test processes running at once apart. `outside` is built from
// `root`, so `root` has to be declared first.
struct WebFolder {
    fs::path root = fs::temp_directory_path() / ("zelvo-web-" + std::to_string(::getpid()));
    fs::path outside = root.string() + "-secret.txt";
    WebFolder() {
        // Clears what an earlier process with the same id may have left; an existing link.txt
        // would make create_symlink throw.
        fs::remove_all(root);
        fs::create_directories(root / "assets");
        std::ofstream(root / "index.html") << "<!doctype html><title>zelvo</title>";
        std::ofstream(root / "zelvo.js") << "var Module={};";
        // The length is given because the bytes begin with a zero, at which a plain C string would
        // end.
        std::ofstream(root / "zelvo.wasm", std::ios::binary) << std::string("\0asm\1\0\0\0", 8);
        std::ofstream(root / "assets" / "a.svg") << "<svg/>";
        // A compressed copy beside the script, and a stale one (older than its file) beside the picture.
        std::ofstream(root / "zelvo.js.gz", std::ios::binary) << "GZ-OF-JS";
        std::ofstream(root / "assets" / "a.svg.gz", std::ios::binary) << "STALE";
        // The age is set by hand because files written moments apart may carry the same time.
        // zelvo.js.gz needs no such step, being written after its script.
        fs::last_write_time(root / "assets" / "a.svg.gz",
                            fs::last_write_time(root / "assets" / "a.svg") - std::chrono::hours(1));
        std::ofstream(root / ".hidden") << "no";
        std::ofstream(outside) << "secret";
        fs::create_symlink(outside, root / "link.txt");
    }
    // remove_all deletes link.txt itself and not its target, so the outside file needs its own
    // removal.
    ~WebFolder() {
        fs::remove_all(root);
        fs::remove(outside);
    }
};

TEST(WebFiles, ServesThePageBesideTheServicesWithTypesAndTags) {
    // Declared before the server and so destroyed after it, which keeps the files in place while
    // the server runs.
    WebFolder web;
    ServerProcess::Options o;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2, "webRoot": ")" +
                   web.root.string() + R"("}})";
    ServerProcess server(o);
    const auto port = server.port();

    struct Case {
        const char* target;
        const char* type;
        const char* body;
    };
    // The module has no body here because comparing with a C string would stop at its first zero
    // byte; its size is checked after the loop. The query in "?v=2" must not change which file is
    // found.
    const Case files[] = {
        {"/", "text/html; charset=utf-8", "<!doctype html><title>zelvo</title>"},
        {"/index.html?v=2", "text/html; charset=utf-8", "<!doctype html><title>zelvo</title>"},
        {"/zelvo.js", "text/javascript; charset=utf-8", "var Module={};"},
        {"/zelvo.wasm", "application/wasm", nullptr},
        {"/assets/a.svg", "image/svg+xml", "<svg/>"},
    };
    for (const auto& c : files) {
        auto got = get(port, c.target);
        EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK") << c.target << "\n" << got;
        EXPECT_EQ(header(got, "Content-Type"), c.type) << c.target;
        EXPECT_EQ(header(got, "Cache-Control"), "no-cache") << c.target;
        if (c.body) {
            EXPECT_EQ(bodyOf(got), c.body) << c.target;
        }
        // The same file again with its tag: not modified, no body.
        const auto tag = header(got, "ETag");
        // Stops here, as the conditional request below would mean nothing with an empty tag.
        ASSERT_FALSE(tag.empty()) << c.target;
        auto again = get(port, c.target, "If-None-Match: " + tag + "\r\n");
        EXPECT_EQ(statusLine(again), "HTTP/1.1 304 Not Modified") << c.target << "\n" << again;
        EXPECT_EQ(bodyOf(again), "") << c.target;
    }
    EXPECT_EQ(bodyOf(get(port, "/zelvo.wasm")).size(), 8u);

    // The compressed copy goes to a browser that takes gzip, tagged apart from the plain file.
    struct Coding {
        const char* target;
        const char* accept;
        const char* encoding;  // the Content-Encoding expected ("" for none)
        const char* body;
    };
    // In the second row gzip is chosen although br ranks higher, since the folder holds no br
    // copy, and the coding's name matches in any case. A q of 0 refuses gzip outright.
    const Coding codings[] = {
        {"/zelvo.js", "gzip, deflate, br", "gzip", "GZ-OF-JS"},
        {"/zelvo.js", "br;q=1.0, GZIP;q=0.5", "gzip", "GZ-OF-JS"},
        {"/zelvo.js", "gzip;q=0", "", "var Module={};"},
        {"/zelvo.js", "br", "", "var Module={};"},
        {"/assets/a.svg", "gzip", "", "<svg/>"},  // the copy is older than the file
        {"/index.html", "gzip", "", "<!doctype html><title>zelvo</title>"},
    };
    // Fetched without Accept-Encoding, so this is the tag of the uncompressed script.
    const auto plainTag = header(get(port, "/zelvo.js"), "ETag");
    for (const auto& c : codings) {
        auto got = get(port, c.target, std::string("Accept-Encoding: ") + c.accept + "\r\n");
        EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK") << c.target << " " << c.accept;
        EXPECT_EQ(header(got, "Content-Encoding"), c.encoding) << c.target << " " << c.accept;
        // Expected on plain answers too, so that a cache does not hand one browser's coding to
        // another.
        EXPECT_EQ(header(got, "Vary"), "Accept-Encoding") << c.target << " " << c.accept;
        EXPECT_EQ(bodyOf(got), c.body) << c.target << " " << c.accept;
        if (*c.encoding) {
            // With a shared tag, a 304 could confirm a cached body of the other coding.
            EXPECT_NE(header(got, "ETag"), plainTag) << c.accept;
        }
    }
    EXPECT_EQ(statusLine(get(port, "/zelvo.js.gz")), "HTTP/1.1 200 OK") << "the copy itself is a file too";

    // Nothing outside the folder, hidden, listed or escaped is answered.
    const std::string up = "/../" + web.outside.filename().string();
    // Several targets lead to files that do exist, such as "/assets/../index.html" and
    // "/assets//a.svg", so their 404 shows that the form of the path is refused.
    for (const std::string& target : {up, std::string("/assets/../index.html"), std::string("/assets/"),
                                      std::string("/assets"), std::string("/.hidden"), std::string("/link.txt"),
                                      std::string("/%2e%2e/index.html"), std::string("/missing.js"),
                                      std::string("//etc/passwd"), std::string("/assets//a.svg")}) {
        auto got = get(port, target);
        EXPECT_EQ(statusLine(got), "HTTP/1.1 404 Not Found") << target << "\n" << got;
        // The first target has "secret" in its own name, so this also fails if the 404 body
        // repeats the path.
        EXPECT_EQ(bodyOf(got).find("secret"), std::string::npos) << target;
    }

    // The services keep their paths and their own headers.
    const std::string body = R"({"customId":"web-files","create":true})";
    auto signIn = rawExchange(port, "POST /api/signInWithCustomId HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(statusLine(signIn), "HTTP/1.1 200 OK") << signIn;
    EXPECT_EQ(header(signIn, "Cache-Control"), "no-store");
    auto health = get(port, "/healthz");
    EXPECT_EQ(statusLine(health), "HTTP/1.1 200 OK");
    // index.html exists, so the 404 comes from the method: a POST does not get the page.
    EXPECT_EQ(statusLine(rawExchange(port, "POST /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n"
                                           "Connection: close\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
}

TEST(WebFiles, OffByDefault) {
    ServerProcess server;
    auto got = get(server.port(), "/");
    EXPECT_EQ(statusLine(got), "HTTP/1.1 404 Not Found") << got;
}

}  // namespace
}  // namespace zelvo::test
