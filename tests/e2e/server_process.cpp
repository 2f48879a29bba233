// Spawning and stopping zelvo-server.
#include "e2e/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelvo::test {

namespace {
// Test-sized password cost, and sockets on two threads of their own (the other arrangement, on
// the hub's thread, is what the bad-input tests run).
const char* kDefaultConfig =
    R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2}})";
}  // namespace

// A directory named by the caller outlives this object; one made here is marked by ownDir_ for
// removal. mkdtemp fills in the X's in place, so the template must be a writable array. The config
// file is complete before start() hands its path to the server.
ServerProcess::ServerProcess(Options options) : options_(std::move(options)), port_(options_.port) {
    if (options_.dataDir.empty()) {
        char tmpl[] = "/tmp/zelvo-e2e-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        options_.dataDir = tmpl;
        ownDir_ = true;
    }
    std::ofstream(options_.dataDir + "/config.json")
        << (options_.configJson.empty() ? kDefaultConfig : options_.configJson);
    start();
}

ServerProcess::~ServerProcess() {
    // The server ends first, so it no longer writes into the directory being removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    stop();
    if (ownDir_) {
        std::error_code ec;
        std::filesystem::remove_all(options_.dataDir, ec);
    }
}

// Can be called again after stop() or kill9(): port_ then holds the port read last time, so the
// new process listens at the same address. Call it only with no process running, since pid_ is
// overwritten.
void ServerProcess::start() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {ZELVO_SERVER_BIN,
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "--data",
                                     options_.dataDir,
                                     "--config",
                                     options_.dataDir + "/config.json"};
    if (!options_.postgresUrl.empty()) {
        args.push_back("--postgres");
        args.push_back(options_.postgresUrl);
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
        if (options_.captureLog) {
            int logFd =
                ::open((options_.dataDir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (logFd >= 0) dup2(logFd, 2);
        }
        if (options_.openFileLimit > 0) {
            rlimit files{static_cast<rlim_t>(options_.openFileLimit),
                         static_cast<rlim_t>(options_.openFileLimit)};
            setrlimit(RLIMIT_NOFILE, &files);
        }
        dup2(fds[1], 1);
        // Comes after the captureLog redirect, so with both options set standard error goes to
        // logFile and not to the file log() reads.
        if (!options_.logFile.empty()) {
            int log = open(options_.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) dup2(log, 2);
        }
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test process.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early leaves the pipe without writers:
    // read() returns 0 and the loop ends instead of waiting out the poll.
    close(fds[1]);
    // Wait for "zelvo-server listening on 127.0.0.1:PORT ...".
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&p, 1, 15000) <= 0) break;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    auto at = line.find("127.0.0.1:");
    if (at == std::string::npos) {
        // No destructor runs when the constructor throws, so the child is ended and reaped here.
        stop();
        throw std::runtime_error("zelvo-server did not start: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + 10)));
}

void ServerProcess::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the child. With pid_ back at -1, a later stop(), signal() or destructor does not hit a
    // process that has since been given the same number.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void ServerProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Answers the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS: exit code 3 comes
// back as 768. Collecting it clears pid_, so a second call answers -1.
int ServerProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        // A child's exit has no descriptor to wait on here; look again shortly.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ServerProcess::log() const {
    std::ifstream f(options_.dataDir + "/server.log");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Each round reads the whole file, which the server opens for appending, so text from before this
// call or from an earlier start() also counts.
bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ServerProcess::runTool(const std::string& args) const {
    std::string cmd = std::string(ZELVO_SERVER_BIN) + " --data " + options_.dataDir + " " + args;
    if (!options_.postgresUrl.empty()) cmd += " --postgres '" + options_.postgresUrl + "'";
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    pclose(f);
    return out;
}

ServerRun runServerToEnd(const std::string& args, int limitSeconds, const std::string& asUser) {
    std::string cmd = "timeout -s KILL " + std::to_string(limitSeconds) + " ";
    if (!asUser.empty()) cmd += "setpriv --reuid=" + asUser + " --regid=nogroup --clear-groups ";
    cmd += std::string(ZELVO_SERVER_BIN) + " " + args + " 2>&1";
    ServerRun run;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return ServerRun{-1, "popen failed"};
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) run.output.append(buf.data(), n);
    int status = pclose(f);
    // When timeout has to send KILL the status is 137, that is 128 + 9; it becomes -1, as does
    // death by a signal.
    run.exitCode = WIFEXITED(status) && WEXITSTATUS(status) != 137 ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace zelvo::test
