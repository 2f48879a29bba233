// nats-server and HAProxy as child processes of a test.
#include "e2e/cluster_processes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/pg_cluster.hpp"

namespace zelvo::test {

namespace {

std::string tempDir(const char* what) {
    std::string tmpl = std::string("/tmp/zelvo-") + what + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Until the program listens on `port`, at most 10 s; looks again every few milliseconds, since a
// child's listening socket has nothing this process could wait on.
void waitListening(std::uint16_t port, const std::string& what, const std::string& logFile) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::ifstream f(logFile);
            std::stringstream log;
            log << f.rdbuf();
            throw std::runtime_error(what + " did not listen on port " + std::to_string(port) + ": " + log.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

std::string clusterMissingPiece() {
    if (findProgram("nats-server").empty()) return "nats-server is not installed";
    if (findProgram("haproxy").empty()) return "haproxy is not installed";
    if (!PgCluster::get()) return PgCluster::skipReason();
    return {};
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::start(std::vector<std::string> argv, const std::string& logFile) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void ChildProcess::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

NatsProcess::NatsProcess() : NatsProcess("", "") {}

NatsProcess::NatsProcess(std::string user, std::string password)
    : dir_(tempDir("nats")), port_(static_cast<std::uint16_t>(freeLoopbackPort())), user_(std::move(user)),
      password_(std::move(password)) {
    try {
        start();
    } catch (...) {
        // No destructor runs for an object that was never made: leave nothing behind.
        proc_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

NatsProcess::~NatsProcess() {
    proc_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void NatsProcess::start() {
    if (proc_.running()) return;
    std::string bin = findProgram("nats-server");
    if (bin.empty()) throw std::runtime_error("nats-server is not installed");
    std::vector<std::string> args = {bin, "-a", "127.0.0.1", "-p", std::to_string(port_)};
    if (!user_.empty()) args.insert(args.end(), {"--user", user_, "--pass", password_});
    proc_.start(args, dir_ + "/nats.log");
    waitListening(port_, "nats-server", dir_ + "/nats.log");
}

void NatsProcess::stop() { proc_.stop(); }
void NatsProcess::kill9() { proc_.kill9(); }

std::string HaproxyProcess::config(std::uint16_t port, const std::vector<Node>& nodes) {
    std::ostringstream c;
    c << "global\n"
         "    maxconn 4000\n"
         "\n"
         "defaults\n"
         "    mode http\n"
         "    timeout connect 2s\n"
         "    timeout http-request 10s\n"
         // Beyond the server's own idle limit (net.idleTimeoutSeconds, 120 s), so the server, which
         // says why, is the one to end a quiet connection.
         "    timeout client 150s\n"
         "    timeout server 150s\n"
         // An upgraded WebSocket is a tunnel from then on: a game may sit quiet between turns.
         "    timeout tunnel 1h\n"
         "    timeout client-fin 5s\n"
         "\n"
         "frontend zelvo\n"
         "    bind 127.0.0.1:"
      << port
      << "\n"
         "    default_backend zelvo_nodes\n"
         "\n"
         "backend zelvo_nodes\n"
         // New players go to the node with the fewest connections; a draining or stopping node
         // answers /readyz with 503 and gets none.
         "    balance leastconn\n"
         "    option httpchk GET /readyz\n"
         "    http-check expect status 200\n";
    // A client sent to a node by a redirect names it in its URL (percent-encoded).
    for (const auto& n : nodes)
        c << "    use-server " << n.name << " if { urlp(node),url_dec -m str " << n.address << " }\n";
    for (const auto& n : nodes) c << "    server " << n.name << ' ' << n.address << " check inter 500ms fall 2 rise 2\n";
    return c.str();
}

HaproxyProcess::HaproxyProcess(std::vector<Node> nodes)
    : dir_(tempDir("haproxy")), port_(static_cast<std::uint16_t>(freeLoopbackPort())) {
    try {
        std::string bin = findProgram("haproxy");
        if (bin.empty()) throw std::runtime_error("haproxy is not installed");
        config_ = config(port_, nodes);
        std::ofstream(dir_ + "/haproxy.cfg") << config_;
        proc_.start({bin, "-db", "-f", dir_ + "/haproxy.cfg"}, dir_ + "/haproxy.log");
        waitListening(port_, "haproxy", dir_ + "/haproxy.log");
    } catch (...) {
        proc_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

HaproxyProcess::~HaproxyProcess() {
    proc_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace zelvo::test
