// NatsBus: the cluster's bus between processes, over a NATS server.
//
// The connection is made in the background and kept for the life of the object: when the server
// is away the client tries again every reconnectWait, forever, and what is published meanwhile
// waits in a bounded buffer that goes out once the connection is back (beyond the buffer it is
// dropped; the cluster's periodic announcements repair that). Subscriptions are asynchronous:
// each handler runs on the client library's own thread and must not block for long. publish()
// may be called from any thread and never waits on the network.
//
// Errors never leave a callback: each change of the connection's state is logged once (lost,
// back, closed), and so is the first failure of each kind while the state stays the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/core/cluster.hpp"

namespace zelvo::server {

struct NatsBusOptions {
    std::string url;               // nats://HOST:PORT
    std::string name;              // shown by the NATS server for this connection
    int reconnectWaitMs = 250;     // between two attempts while the server is away
    int reconnectBufferBytes = 8 * 1024 * 1024;  // published while away, sent once back
    int pingIntervalMs = 1'000;    // a silent server is taken for lost after maxPingsOut of these
    int maxPingsOut = 2;
};

class NatsBus final : public ClusterBus {
  public:
    using Log = std::function<void(const std::string& line)>;
    // Starts connecting and returns at once (the server may come later). Throws
    // std::runtime_error only for a URL or option the client refuses outright.
    NatsBus(NatsBusOptions options, Log log);
    ~NatsBus() override;
    NatsBus(const NatsBus&) = delete;
    NatsBus& operator=(const NatsBus&) = delete;

    void publish(const std::string& subject, const std::string& payload) override;
    void subscribe(const std::string& pattern, Handler handler) override;
    bool up() const override;

    // Publications the client refused (buffer full, connection closed) since the start.
    std::uint64_t dropped() const;
    // Reconnections made since the start.
    std::uint64_t reconnects() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace zelvo::server
