// Throwaway PostgreSQL cluster for the store and end-to-end tests.
#include "server/pg_cluster.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace zelvo::test {

namespace {
std::string g_reason;
std::unique_ptr<PgCluster> g_cluster;
bool g_tried = false;

int run(const std::string& cmd) {
    return std::system(cmd.c_str());
}
}  // namespace

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

const std::string& PgCluster::skipReason() {
    return g_reason;
}

PgCluster* PgCluster::get() {
    if (!g_tried) {
        g_tried = true;
        std::unique_ptr<PgCluster> c(new PgCluster());
        if (c->start()) g_cluster = std::move(c);
    }
    return g_cluster.get();
}

bool PgCluster::start() {
    if (const char* url = std::getenv("ZELVO_PG_URL"); url && *url) {
        baseUrl_ = url;
        return true;
    }
    for (const char* b :
         {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/14/bin"})
        if (std::filesystem::exists(std::string(b) + "/initdb")) bin_ = b;
    if (bin_.empty()) {
        g_reason =
            "PostgreSQL server binaries (initdb, pg_ctl) are not installed; set ZELVO_PG_URL to use a server";
        return false;
    }
    char tmpl[] = "/tmp/zelvo-pg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        g_reason = "cannot make a temporary directory";
        return false;
    }
    dir_ = tmpl;
    port_ = freeLoopbackPort();
    // initdb refuses to run as root: run the server as the postgres user then.
    std::string as = geteuid() == 0 ? "runuser -u postgres -- " : "";
    if (geteuid() == 0) run("chown postgres " + dir_);
    std::string init = "cd / && " + as + bin_ + "/initdb -D " + dir_ +
                       "/data -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >" + dir_ +
                       "/initdb.log 2>&1";
    if (run(init) != 0) {
        g_reason = "initdb failed (see " + dir_ + "/initdb.log)";
        return false;
    }
    std::string startCmd = "cd / && " + as + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                           "/log -w -o \"-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " +
                           dir_ + " -c fsync=off\" start >/dev/null 2>&1";
    if (run(startCmd) != 0) {
        g_reason = "pg_ctl start failed (see " + dir_ + "/log)";
        return false;
    }
    baseUrl_ = "postgresql://postgres@127.0.0.1:" + std::to_string(port_);
    return true;
}

PgCluster::~PgCluster() {
    if (dir_.empty()) return;
    std::string as = geteuid() == 0 ? "runuser -u postgres -- " : "";
    run("cd / && " + as + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string PgCluster::freshDatabase() {
    std::string name = "zt_" + std::to_string(getpid()) + "_" + std::to_string(next_++);
    std::string admin = baseUrl_ + "/postgres";
    PGconn* c = PQconnectdb(admin.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("test PostgreSQL unreachable: " + msg);
    }
    // The name is ours (pid and a counter), not outside input.
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + msg);
    return baseUrl_ + "/" + name;
}

}  // namespace zelvo::test
