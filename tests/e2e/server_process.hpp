// A zelvo-server child process for end-to-end tests: started on 127.0.0.1 with port 0 (the server
// prints the port it bound), with its own data directory, stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

class ServerProcess {
  public:
    struct Options {
        std::string dataDir;      // empty: a fresh temporary directory, removed at the end
        std::string postgresUrl;  // empty: SQLite in dataDir
        std::string configJson;   // written to dataDir/config.json; test-sized password cost by default
        bool captureLog = false;  // standard error goes to dataDir/server.log (see log())
        long openFileLimit = 0;   // when set, the server's RLIMIT_NOFILE (soft and hard)
        std::string logFile;      // when set, the server's standard error is appended to it
        std::uint16_t port = 0;   // 0: a free one, picked by the server
        std::vector<std::string> extraArgs;  // after the usual ones (--cluster URL, --node-address ADDR)
    };
    ServerProcess() : ServerProcess(Options{}) {}
    explicit ServerProcess(Options options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& dataDir() const { return options_.dataDir; }
    void kill9();  // SIGKILL, no chance to flush anything
    void stop();   // SIGTERM and wait
    void start();  // again, same data and options
    // Runs the binary once with extra arguments (e.g. --outbox) and answers its standard output.
    std::string runTool(const std::string& args) const;

    pid_t pid() const { return pid_; }
    void signal(int sig);  // sends it and returns at once
    // The exit status once the process has ended within `timeout`, or -1 while it still runs.
    int waitExit(std::chrono::milliseconds timeout);
    // With captureLog: what the server has logged so far, and a wait for a line holding `text`.
    std::string log() const;
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    Options options_;
    bool ownDir_ = false;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// How a zelvo-server run ended: its exit code (-1 when it had to be killed at the limit) and all it
// wrote to standard output and standard error.
struct ServerRun {
    int exitCode = 0;
    std::string output;
};
// Runs the binary with `args` until it exits on its own, at most `limitSeconds`. With a non-empty
// `asUser` it runs as that user (e.g. so that file permissions bind even when the tests are root).
ServerRun runServerToEnd(const std::string& args, int limitSeconds = 8, const std::string& asUser = "");

}  // namespace zelvo::test
