// The store tells the truth about itself: a server refuses to start on a store that cannot serve
// (damaged or read-only SQLite file, a data directory already in use, a PostgreSQL that never
// answers), and a running server's /healthz, /readyz and WebSocket sign-in report an outage as one.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/pg_cluster.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// A fragment without outer braces: each config that uses it wraps it in "{" ... "}" and may append
// further sections after a comma.
const std::string kFastPasswords = R"("passwords": {"opsLimit": 1, "memLimitBytes": 8192})";

// Arguments for a server run by hand on `dir`. Port 0 lets the kernel pick a free port, so it
// cannot collide with a server already running. The config is looked up as config.json inside the
// data directory.
std::string serveArgs(const std::string& dir, const std::string& extra = "") {
    return "--listen 127.0.0.1:0 --data " + dir + " --config " + dir + "/config.json " + extra;
}

// A libpq session of the test's own on the cluster that holds a server's database.
class PgSession {
  public:
    // PQconnectdb blocks until the connection succeeds or fails and reports failure through the
    // status, which becomes an exception here, so a constructed session starts out connected.
    explicit PgSession(const std::string& url) : c_(PQconnectdb(url.c_str())) {
        if (PQstatus(c_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_));
    }
    ~PgSession() { PQfinish(c_); }
    // Runs `sql`; answers the number of rows.
    int exec(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        auto st = PQresultStatus(r);
        int n = PQntuples(r);
        // The message and the row count are copied out before PQclear, which frees the memory they
        // are read from.
        std::string msg = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(msg);
        return n;
    }

  private:
    PGconn* c_;
};

std::string databaseOf(const std::string& url) {
    return url.substr(url.rfind('/') + 1);
}
// The same cluster and user, but the "postgres" maintenance database: ".../abc" becomes
// ".../postgres". A session there is untouched by what a test does to its own database.
std::string adminUrlOf(const std::string& url) {
    return url.substr(0, url.rfind('/')) + "/postgres";
}

// Returns nullopt when there is no cluster to use; the callers turn that into a skipped test
// instead of a failure.
std::optional<std::string> postgresUrl() {
    auto* pg = PgCluster::get();
    if (!pg) return std::nullopt;
    return pg->freshDatabase();
}

// --- start-up --------------------------------------------------------------------------------

struct BadFile {
    // Selects the branch of the test body and also becomes the test's name suffix, so it has to
    // stay within the characters gtest accepts in names.
    const char* name;
    const char* fault;  // what the refusal names
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const BadFile& b, std::ostream* os) {
    *os << b.name;
}

class SqliteStartRefusal : public ::testing::TestWithParam<BadFile> {};

// Fills a real database through a running server, stops it, spoils the file in the way the
// parameter asks, then starts a server on the same directory and expects exit code 1 with the
// fault named in its output.
TEST_P(SqliteStartRefusal, TheServerExitsNamingTheFault) {
    ServerProcess server;
    // Twenty players with 300 bytes of filler each put about 6000 bytes of data in the file, so
    // that it grows well past its first pages.
    for (int i = 0; i < 20; ++i) {
        auto d = signInDevice(server.port(), "device-" + std::to_string(i));
        ASSERT_EQ(post(server.port(), "/api/updatePlayerData", {{"data", {{"Filler", std::string(300, 'x')}}}},
                       d.session)
                      .status,
                  200);
    }
    server.stop();  // a clean stop folds the journal into the file
    const fs::path db = fs::path(server.dataDir()) / "zelvo.db";
    std::string user;
    if (std::string(GetParam().name) == "damaged") {
        // Overwrite the last page: the file still opens and its schema still reads.
        auto size = fs::file_size(db);
        // At least four blocks of 4096 bytes, 16384 in all, so the block overwritten below lies
        // far from the start of the file, where SQLite keeps its header and schema root.
        ASSERT_GE(size, 4096u * 4);
        // Opening for both reading and writing keeps the existing content; an output-only stream
        // would truncate the file to nothing.
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 4096));
        std::string junk(4096, '\xa5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    } else {
        // Replaces the whole mode with read-only for owner, group and others (0444), so even the
        // file's owner may not open it for writing.
        fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // Permissions do not bind root: run the server as nobody, owning the directory.
        if (geteuid() == 0) {
            user = "nobody";
            // The directory has to change hands too, otherwise "nobody" might fail on the
            // directory instead of on the file. The file's 0444 mode survives the chown and still
            // denies writing.
            ASSERT_EQ(std::system(("chown -R nobody " + server.dataDir()).c_str()), 0);
        }
    }
    auto run = runServerToEnd(serveArgs(server.dataDir()), 8, user);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(std::string("cannot serve (") + GetParam().fault + ")"), std::string::npos)
        << run.output;
    // The refusal has to come before the server announces that it listens, so nothing waiting for
    // that line takes a faulty store for a working one.
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Files, SqliteStartRefusal,
                         ::testing::Values(BadFile{"damaged", "damaged database"},
                                           BadFile{"readonly", "read-only"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StoreStartE2E, ASecondServerOnTheSameDataDirectoryIsRefused) {
    ServerProcess first;
    auto second = runServerToEnd(serveArgs(first.dataDir()), 5);
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("another zelvo-server"), std::string::npos) << second.output;
    // Being refused must leave the first server undisturbed: it still answers while holding the
    // directory.
    EXPECT_EQ(httpRequest(first.port(), "GET", "/healthz", "").status, 200);
    // Once the first has stopped, the directory is free again.
    first.stop();
    first.start();
    EXPECT_EQ(httpRequest(first.port(), "GET", "/healthz", "").status, 200);
}

// With a 300 ms connect timeout and a retry window of 1 second, the server makes a first attempt,
// announces another, and gives up after the second.
TEST(StoreStartE2E, APostgresThatAcceptsButNeverAnswersIsRetriedThenRefused) {
    // A listening socket nobody accepts from: the kernel completes the handshake, then silence.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname both reads and writes this length, so it has to hold the size of the address on
    // entry.
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    // The address was bound with port 0, so the port the kernel chose is known only after asking
    // for it; the server's URL below is built from it.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    char tmpl[] = "/tmp/zelvo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/config.json")
        << "{" << kFastPasswords << R"(, "store": {"connectTimeoutMs": 300, "startRetrySeconds": 1}})";

    auto run = runServerToEnd(serveArgs(dir, "--postgres postgresql://zelvo@127.0.0.1:" +
                                                 std::to_string(ntohs(addr.sin_port)) + "/zelvo"),
                              8);
    // The socket and the directory go before the checks, so a failed expectation leaves neither
    // behind.
    close(fd);
    fs::remove_all(dir);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The first line must end in "trying again"; the second must end right after "300 ms", and the
    // newline in the pattern is what proves that no third attempt was announced.
    for (const char* line : {"attempt 1: cannot connect to PostgreSQL: no answer within 300 ms; trying again",
                             "attempt 2: cannot connect to PostgreSQL: no answer within 300 ms\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
}

// --- a running server ------------------------------------------------------------------------

HttpAnswer health(std::uint16_t port, const char* path = "/healthz") {
    return httpRequest(port, "GET", path, "");
}

// Answers "" for a body that is not a JSON object, such as that of a default-constructed answer,
// because value() throws on other JSON types. This lets the polling loop below test an answer it
// has not fetched yet.
std::string reasonOf(const HttpAnswer& h) {
    return h.body.is_object() ? h.body.value("reason", "") : "";
}

struct Outage {
    const char* name;
    // Appended as it stands to "ALTER DATABASE <db> ", so it must complete that statement.
    const char* alter;   // ALTER DATABASE <db> ...
    const char* reason;  // what /healthz and /readyz name
    // True when the store can still be read: a read-only database can look up a token, while one
    // that refuses connections cannot, and sign-in then answers Unavailable.
    bool tokensStillChecked;
};
void PrintTo(const Outage& o, std::ostream* os) {
    *os << o.name;
}

class PostgresOutage : public ::testing::TestWithParam<Outage> {};

// Brings a server up healthy, imposes the outage on its database from outside, checks the probes,
// the WebSocket sign-in, the API status and the log, then lifts the outage and expects recovery in
// the same process.
TEST_P(PostgresOutage, HealthAndReadinessNameItAndSignInSaysUnavailable) {
    auto url = postgresUrl();
    if (!url) GTEST_SKIP() << PgCluster::skipReason();
    ServerProcess::Options opts;
    opts.postgresUrl = *url;
    char logTmpl[] = "/tmp/zelvo-e2e-log-XXXXXX";
    // mkstemp creates the file and writes its final name into logTmpl. Only the name is needed, so
    // the descriptor is closed at once.
    int logFd = mkstemp(logTmpl);
    ASSERT_GE(logFd, 0);
    close(logFd);
    opts.logFile = logTmpl;
    ServerProcess server(opts);
    auto d = signInDevice(server.port(), "device-outage");
    // A fresh process knows no token yet, so the sign-in below has to ask the store.
    server.stop();
    server.start();
    for (const char* path : {"/healthz", "/readyz"}) {
        auto ok = health(server.port(), path);
        EXPECT_EQ(ok.status, 200) << path << ok.raw;
        EXPECT_EQ(ok.body["status"], "ok") << path;
    }

    // Connected to the "postgres" database, so neither the ALTER nor the termination below hits
    // this session, and it can still undo the outage at the end.
    PgSession admin(adminUrlOf(*url));
    const std::string db = databaseOf(*url);  // our own generated name, not outside input
    admin.exec("ALTER DATABASE " + db + " " + GetParam().alter);
    // Changed database settings apply to new sessions only. Ending the existing ones forces the
    // server to reconnect and so to meet the outage.
    admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db + "'");

    // The first probe may meet the connection the outage cut; the next one meets the outage itself.
    HttpAnswer h;
    for (int i = 0; i < 3 && reasonOf(h) != GetParam().reason; ++i) h = health(server.port());
    EXPECT_EQ(h.status, 503) << h.raw;
    EXPECT_EQ(h.body["status"], "store unavailable");
    EXPECT_EQ(h.body["reason"], GetParam().reason);
    auto ready = health(server.port(), "/readyz");
    EXPECT_EQ(ready.status, 503) << ready.raw;
    EXPECT_EQ(ready.body["reason"], GetParam().reason);

    Ws ws(server.port(), "/realtime");
    ws.send({{"op", "auth"},
             {"userId", d.playerId},
             {"token", d.rtToken},
             {"appId", "zelvo"},
             {"gameVersion", "1.4"}});
    auto answer = ws.recv();
    ASSERT_TRUE(answer) << "no answer to auth";
    if (GetParam().tokensStillChecked) {
        EXPECT_EQ((*answer)["ev"], "connected") << answer->dump();
    } else {
        EXPECT_EQ((*answer)["code"], "Unavailable") << answer->dump();
        // After Unavailable the server also closes the socket, so the client has to open a new one
        // to try again.
        EXPECT_TRUE(ws.closedByServer());
    }
    // Failed calls name the cause in the log, once for the whole burst.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            post(server.port(), "/api/updatePlayerData", {{"data", {{"Filler", "1"}}}}, d.session).status,
            503);
    std::string log;
    {
        std::ifstream in(logTmpl);
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(logTmpl);
    std::string line = std::string("store fault (") + GetParam().reason + ")";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Searching again from just behind the first hit must find nothing: the probes, the sign-in
    // and the five failed calls share a single fault line.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("answered 503"), std::string::npos) << log;

    // The outage over, the server is healthy again without a restart.
    admin.exec("ALTER DATABASE " + db + " RESET ALL");
    admin.exec("ALTER DATABASE " + db + " ALLOW_CONNECTIONS true");
    // Sessions opened during a read-only outage keep that setting for life, so they are ended once
    // more to make the server open normal ones.
    admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db + "'");
    // `h` still holds the 503 from the outage, so at least one probe is sent. Up to three are
    // allowed, since the first may meet a connection that was just cut.
    for (int i = 0; i < 3 && h.status != 200; ++i) h = health(server.port());
    EXPECT_EQ(h.status, 200) << h.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PostgresOutage,
    ::testing::Values(Outage{"readonly", "SET default_transaction_read_only = on", "read-only", true},
                      Outage{"refusing", "ALLOW_CONNECTIONS false", "connection lost", false}),
    [](const auto& p) { return std::string(p.param.name); });

// Blocks the health probe on a table lock and shows that an ordinary call is answered meanwhile,
// and that the probe itself ends with a 503 at the 3000 ms statement timeout.
TEST(PostgresStallE2E, AStalledStatementTimesOutWhileOtherCallsGoOn) {
    auto url = postgresUrl();
    if (!url) GTEST_SKIP() << PgCluster::skipReason();
    ServerProcess::Options opts;
    opts.postgresUrl = *url;
    opts.configJson = "{" + kFastPasswords + R"(, "store": {"statementTimeoutMs": 3000}})";
    ServerProcess server(opts);
    auto d = signInDevice(server.port(), "device-stall");

    // Another session holds the health row's table: the probe's statement waits on it.
    PgSession holder(*url);
    // LOCK TABLE needs an open transaction and lasts until it ends. ACCESS EXCLUSIVE conflicts
    // with every other lock mode, so even a plain SELECT on the table waits.
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE store_health IN ACCESS EXCLUSIVE MODE");
    std::atomic<bool> probeAnswered{false};
    HttpAnswer probe;
    // The probe blocks until it is answered, so it gets its own thread. `probe` is written there
    // and read here only after the join; the atomic flag is the one thing shared before that.
    std::thread t([&] {
        probe = health(server.port());
        probeAnswered = true;
    });
    PgSession watcher(*url);
    bool waiting = false;
    // Waits up to 500 rounds of 10 ms, about 5 seconds, for the probe to be seen blocked. The
    // watcher's own query also contains "store_health", but it is not waiting on a lock, so it
    // does not match itself.
    for (int i = 0; i < 500 && !waiting; ++i) {
        waiting = watcher.exec(
                      "SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                      "'%store_health%'") > 0;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
    // whole process.
    EXPECT_TRUE(waiting);
    // Another connection of the pool serves this call while the probe is stuck.
    auto data = post(server.port(), "/api/getPlayerData", json::object(), d.session);
    EXPECT_EQ(data.status, 200) << data.raw;
    // The player data came back while the probe was still waiting, so the two calls did not queue
    // behind each other.
    EXPECT_FALSE(probeAnswered.load());
    t.join();
    EXPECT_EQ(probe.status, 503) << probe.raw;
    EXPECT_EQ(probe.body["reason"], "timed out") << probe.raw;
    holder.exec("ROLLBACK");
    EXPECT_EQ(health(server.port()).status, 200);
}

// A TCP relay between the server and PostgreSQL that can freeze: from then on it still accepts
// connections but carries no byte either way, as a stopped database host would.
class FreezableRelay {
  public:
    // The port is settled and the listener open before the thread starts, so port() is valid as
    // soon as the constructor returns and the loop never sees a half-built relay.
    explicit FreezableRelay(int upstreamPort) : upstream_(upstreamPort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The thread is joined before any descriptor is closed, so the loop cannot use a closed one.
    // Its poll wakes at least every 20 ms, which keeps the join short.
    ~FreezableRelay() {
        stop_ = true;
        thread_.join();
        for (auto [x, y] : pairs_) close(x), close(y);
        close(listener_);
    }
    int port() const { return port_; }
    // The loop reads the flag once per pass, so a pass already under way may still carry one round
    // of bytes.
    void freeze(bool on) { frozen_ = on; }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        return a;
    }
    void loop() {
        while (!stop_) {
            // Slot 0 is the listener, and pair k takes slots 1 + 2k and 2 + 2k. While frozen the
            // pairs are left out, since their unread bytes would make poll return at once, again
            // and again.
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            bool carry = !frozen_;
            if (carry)
                for (auto [x, y] : pairs_) fds.push_back({x, POLLIN, 0}), fds.push_back({y, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int client = accept(listener_, nullptr, nullptr);
                int up = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback(upstream_);
                if (client >= 0 && connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    pairs_.emplace_back(client, up);
            }
            for (std::size_t i = 1; carry && i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                // Undoes the slot layout: slots 3 and 4 give (3 - 1) / 2 = 1 and (4 - 1) / 2 = 1,
                // the second pair.
                auto [x, y] = pairs_[(i - 1) / 2];
                int from = fds[i].fd, to = from == x ? y : x;
                char buf[16384];
                ssize_t n = read(from, buf, sizeof buf);
                if (n > 0) {
                    ssize_t w = write(to, buf, static_cast<std::size_t>(n));
                    (void)w;
                } else {
                    // Passes the end of the stream on to the other side while leaving the opposite
                    // direction open for data still to come.
                    shutdown(to, SHUT_WR);
                }
            }
        }
    }
    int upstream_, listener_ = -1, port_ = 0;
    std::vector<std::pair<int, int>> pairs_;
    std::atomic<bool> frozen_{false}, stop_{false};
    // Declared last, so the flags and the pair list the loop uses are initialised before it and
    // destroyed after it.
    std::thread thread_;
};

TEST(PostgresStallE2E, AFrozenDatabaseFailsEachCallAtItsDeadlineInsteadOfHangingIt) {
    auto url = postgresUrl();
    if (!url) GTEST_SKIP() << PgCluster::skipReason();
    // postgresql://user@127.0.0.1:PORT/db from the test cluster.
    auto host = url->find("@127.0.0.1:");
    if (host == std::string::npos) GTEST_SKIP() << "the test database is not on this host's loopback";
    auto portAt = host + std::strlen("@127.0.0.1:"), portEnd = url->find('/', portAt);
    // Declared before the server, so it is destroyed after it and the server keeps its route to
    // the database while it shuts down.
    FreezableRelay relay(std::stoi(url->substr(portAt, portEnd - portAt)));
    ServerProcess::Options opts;
    // Swaps the port alone: user, host and database name stay as they were, and the server reaches
    // the same database through the relay.
    opts.postgresUrl = url->substr(0, portAt) + std::to_string(relay.port()) + url->substr(portEnd);
    opts.configJson =
        "{" + kFastPasswords + R"(, "store": {"statementTimeoutMs": 600, "connectTimeoutMs": 600}})";
    ServerProcess server(opts);
    auto d = signInDevice(server.port(), "device-frozen");

    // The sign-in above has already passed through the relay, so the freeze strikes a server that
    // was working a moment before.
    relay.freeze(true);
    auto h = health(server.port());
    EXPECT_EQ(h.status, 503) << h.raw;
    EXPECT_EQ(reasonOf(h), "timed out") << h.raw;
    // The next call meets a fresh connection attempt that gets no answer either.
    auto data = post(server.port(), "/api/getPlayerData", json::object(), d.session);
    EXPECT_EQ(data.status, 503) << data.raw;
    EXPECT_EQ(data.body["error"]["code"], "Unavailable");

    // The same server process has to recover once bytes flow again.
    relay.freeze(false);
    EXPECT_EQ(health(server.port()).status, 200);
}

}  // namespace
}  // namespace zelvo::test
