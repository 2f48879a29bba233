// The wire under the network kits, with no Boost type in sight: one I/O thread per device, an
// HTTP connection that sends JSON requests one after another (so they reach the server in the
// order they were made), and WebSocket links of JSON text frames (and binary ones, for voice). Every callback here runs on the
// I/O thread; the kits hand results to their device's engine.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zelvo::net {

struct Endpoint {
    std::string host;
    std::string port;
    bool tls = false;  // https: TLS with the system's trusted certificates and the host name checked
};

// "http://HOST[:PORT]" or "https://HOST[:PORT]" (a trailing "/" allowed) → the endpoint; false
// when it is not of that form.
bool parseServerUrl(const std::string& url, Endpoint& out, std::string* error);

// `path` for a service of the node `node` of a cluster: "/realtime?node=<address, percent-encoded>",
// which the balancer in front routes to that node. An empty node leaves the path as it is (any node).
std::string pathToNode(const std::string& path, const std::string& node);

class WsLink {
  public:
    virtual ~WsLink() = default;
    // Queues one text frame; frames go out in order, one write in flight.
    virtual void send(std::string text) = 0;
    // Queues one binary frame, in order with the text frames.
    virtual void sendBinary(std::string bytes) = 0;
    // Starts the closing handshake; `onClose` follows.
    virtual void close() = 0;
};

struct WsHandlers {
    std::function<void()> onOpen;
    std::function<void(std::string)> onMessage;
    std::function<void(std::string)> onBinary;  // binary frames; dropped when unset
    std::function<void(std::string)> onClose;  // the reason; called once, also when opening failed
};

class NetIo {
  public:
    explicit NetIo(Endpoint endpoint);
    // Stops the thread; callbacks not yet run are dropped.
    ~NetIo();
    NetIo(const NetIo&) = delete;
    NetIo& operator=(const NetIo&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    // POSTs `body` to `path`; `done(status, body)` with status 0 and the reason when nothing came back.
    void postJson(const std::string& path, const std::string& bearer, std::string body,
                  std::function<void(int, std::string)> done);
    // Opens a WebSocket on `path`.
    std::shared_ptr<WsLink> openWs(const std::string& path, WsHandlers handlers);

    struct Impl;

  private:
    Endpoint endpoint_;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<class HttpSender> http_;  // the request queue, made on first use
};

}  // namespace zelvo::net
