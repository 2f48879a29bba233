// The other programs a cluster of zelvo-server nodes runs with, as child processes for end-to-end
// tests: a nats-server (the bus) and an HAProxy (the one address in front), each on a free
// loopback port and stopped by its destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {

// Where a program is installed (Debian puts these under /usr/sbin), or empty when it is not.
std::string findProgram(const std::string& name);

// Why a cluster (nats-server, HAProxy, PostgreSQL) cannot be put together here, or empty.
std::string clusterMissingPiece();

// Repeats `probe` until it holds or `limit` has passed; answers whether it held. For what another
// process does in its own time (a node's health check, a cache that ages, a bus coming back).
template <class F>
bool eventually(F probe, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A child process that is started from a fixed command line and may be stopped and started again.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Runs argv (standard output and error appended to `logFile`); throws when it cannot start.
    void start(std::vector<std::string> argv, const std::string& logFile);
    void stop();   // SIGTERM and wait
    void kill9();  // SIGKILL and wait
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// A nats-server on 127.0.0.1, on a port picked once: stop() and start() bring it back there, as
// an operator's restart would.
class NatsProcess {
  public:
    NatsProcess();  // started; throws when it does not answer
    // One that admits only `user` with `password` (the URL then carries no credentials).
    NatsProcess(std::string user, std::string password);
    ~NatsProcess();
    std::uint16_t port() const { return port_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    void start();
    void stop();
    void kill9();

  private:
    std::string dir_;
    std::uint16_t port_ = 0;
    std::string user_, password_;
    ChildProcess proc_;
};

// An HAProxy in front of zelvo-server nodes, with the configuration docs/operating.md shows: a
// connection whose URL names a node (`node=ADDR`) goes to that node, any other to the node with
// the fewest connections among those whose /readyz answers 200.
class HaproxyProcess {
  public:
    struct Node {
        std::string name;     // the server's name in the configuration: n1, n2, ...
        std::string address;  // the node's --node-address, also where it listens (HOST:PORT)
    };
    explicit HaproxyProcess(std::vector<Node> nodes);  // started; throws when it does not answer
    ~HaproxyProcess();
    std::uint16_t port() const { return port_; }
    const std::string& configText() const { return config_; }
    // The configuration for `nodes`, listening on `port`.
    static std::string config(std::uint16_t port, const std::vector<Node>& nodes);

  private:
    std::string dir_, config_;
    std::uint16_t port_ = 0;
    ChildProcess proc_;
};

}  // namespace zelvo::test
