// Test clients of zelvo-server: HTTP with JSON, and WebSocket with JSON text frames.
// Every wait has a time limit, so a missing answer fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo::test {

using nlohmann::json;
using namespace std::chrono_literals;

struct HttpAnswer {
    int status = 0;
    json body;
    std::string raw;
    std::string retryAfter;  // the Retry-After header, when sent
};

// One request per connection.
HttpAnswer httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& bearer = "");
inline HttpAnswer post(std::uint16_t port, const std::string& path, const json& body,
                       const std::string& bearer = "") {
    return httpRequest(port, "POST", path, body.dump(), bearer);
}

// Raw bytes in, everything the server sent back until it closed (or `timeout`) out: for requests
// a well-behaved client would never write. `from` picks the loopback source address.
std::string rawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds timeout = 3000ms, const std::string& from = "");
// A bare TCP connection to the server (-1 when it failed); the caller closes it.
int rawConnect(std::uint16_t port, const std::string& from = "");
bool rawSend(int fd, const std::string& bytes);
// Reads from `fd` into `in` until `marker` is in it, the connection ends or `timeout`; answers `in`.
const std::string& rawReadUntil(int fd, std::string& in, const std::string& marker,
                                std::chrono::milliseconds timeout = 3000ms);
// True when the server ends the connection on `fd` within `timeout` (end of file or a reset).
bool rawClosedByServer(int fd, std::chrono::milliseconds timeout = 3000ms);
// True once the server's end has acknowledged every byte written on `fd` (within `timeout`): what
// was sent is then in the server's hands, not on its way, so acting on the server next cannot
// overtake it.
bool rawDelivered(int fd, std::chrono::milliseconds timeout = 3000ms);

class Ws {
  public:
    Ws(std::uint16_t port, const std::string& path);
    ~Ws();
    void send(const json& msg);
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // Binary frames received in `window`; the next one within `timeout`.
    std::vector<std::string> binaryFrames(std::chrono::milliseconds window = 200ms);
    std::optional<std::string> recvBinary(std::chrono::milliseconds timeout = 3000ms);
    // The next message, or nullopt when none came in time or the connection closed.
    std::optional<json> recv(std::chrono::milliseconds timeout = 3000ms);
    // Messages until one with "ev" == ev (answered); the skipped ones stay in skipped().
    json waitFor(const std::string& ev, std::chrono::milliseconds timeout = 3000ms);
    // Everything received in `window` (to show that nothing more arrives).
    std::vector<json> drain(std::chrono::milliseconds window = 200ms);
    // True when the server closed the connection within `timeout`.
    bool closedByServer(std::chrono::milliseconds timeout = 3000ms);
    const std::vector<json>& skipped() const { return skipped_; }
    // The code of the server's close frame once closed (0: none came).
    int closeCode() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<json> skipped_;
};

// A player signed in by custom id with a real-time token: the usual start of a device.
struct Device {
    std::string playerId, session, rtToken;
};
Device signInDevice(std::uint16_t port, const std::string& customId);
// A WebSocket on /realtime (or /chat) that has authenticated; fails the test otherwise. With a
// `node`, the URL names it (`?node=`, percent-encoded), as a client sent there by a redirect does:
// the balancer in front of a cluster routes it to that node.
std::unique_ptr<Ws> connectRealtime(std::uint16_t port, const Device& d, const std::string& version = "1.4",
                                    const std::string& node = "");
std::unique_ptr<Ws> connectChat(std::uint16_t port, const Device& d, const std::string& node = "");
// "?node=<address percent-encoded>".
std::string nodeQuery(const std::string& node);
// What a client does with {"ev":"redirect","op":...,"node":...}: connects /realtime again through
// `port` with the node in its URL, joins the lobby again when `inLobby`, and sends `op` again.
std::unique_ptr<Ws> followRedirect(std::uint16_t port, const Device& d, const json& redirect, const json& op,
                                   bool inLobby = false, const std::string& version = "1.4");
// Sends `op`; when the answer is a redirect, follows it (once) and answers the socket the op ran
// on, with the answer ("joinedRoom", "error", ...) in `answer`.
std::unique_ptr<Ws> sendFollowing(std::unique_ptr<Ws> ws, std::uint16_t port, const Device& d, const json& op,
                                  json& answer, bool inLobby = false);
// A WebSocket on /voice signed in with the real-time token.
std::unique_ptr<Ws> connectVoice(std::uint16_t port, const Device& d, const std::string& version = "1.4");

}  // namespace zelvo::test
