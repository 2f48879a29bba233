// The PostgreSQL driver (libpq). It speaks to the server without blocking and waits with poll(),
// so that no wait outlasts its deadline however the server or the network misbehaves.
#include "server/store/postgres_store.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace zelvo::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Exact codes are tried before the 08 class. A null state means the error carries no SQLSTATE, as
// with errors libpq raises itself; it maps to Other here, and finish() turns it into
// ConnectionLost if the connection turns out to be down.
StoreFault faultOfState(const char* state) {
    if (!state) return StoreFault::Other;
    std::string s = state;
    if (s == "53100") return StoreFault::DiskFull;
    if (s == "25006") return StoreFault::ReadOnly;
    if (s == "XX001" || s == "XX002") return StoreFault::Corrupt;
    if (s == "57014") return StoreFault::Timeout;  // the server-side statement_timeout
    // rfind with position 0 is a prefix test: "08006" matches, "40800" does not.
    if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03")
        return StoreFault::ConnectionLost;
    return StoreFault::Other;
}

// Owns one libpq connection and has no locking, so one call at a time may use it. When a wait
// times out or the link breaks, the connection is dropped and the call throws. The statement is
// never resent; the next exec or execScript reconnects.
class PostgresDriver final : public SqlDriver {
  public:
    PostgresDriver(std::string url, const StoreConfig& cfg)
        : url_(std::move(url)), connectMs_(cfg.connectTimeoutMs), statementMs_(cfg.statementTimeoutMs) {
        connect();
    }
    ~PostgresDriver() override { drop(); }

    std::vector<SqlRow> exec(const std::string& sql, const std::vector<SqlValue>& params) override {
        ensureConnected();
        // Both vectors get their full size first: growing `texts` later would move its strings and
        // leave the pointers in `values` dangling.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (auto* s = std::get_if<std::string>(&params[i])) {
                texts[i] = *s;
                values[i] = texts[i].c_str();
            } else if (auto* n = std::get_if<std::int64_t>(&params[i])) {
                texts[i] = std::to_string(*n);
                values[i] = texts[i].c_str();
            } else {
                // A null pointer is how libpq is told SQL NULL; an empty string stays an empty
                // string.
                values[i] = nullptr;
            }
        }
        // With no types given the server infers each parameter's type, and the final 0 asks for
        // results as text. This protocol accepts a single statement per call, so scripts go
        // through execScript.
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               nullptr, nullptr, 0))
            lost("cannot send a statement");
        return finish();
    }

    // The simple query protocol takes several statements separated by semicolons, but no
    // parameters. Any rows are discarded.
    void execScript(const std::string& sql) override {
        ensureConnected();
        if (!PQsendQuery(conn_, sql.c_str())) lost("cannot send a statement");
        finish();
    }
    void rollback() override {
        // Without a live connection there is nothing to undo: the server abandons an open
        // transaction when its session ends.
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) exec("ROLLBACK", {});
    }
    // Moves two limits together: the server's statement_timeout, where 0 means none, and the
    // client deadline that finish() derives from unbounded_.
    void unbounded(bool on) override {
        if (on == unbounded_) return;
        // SET (not SET LOCAL) so that it holds for the rest of the transaction and after it.
        execScript("SET statement_timeout = " + std::to_string(on ? 0 : statementMs_));
        // Changed only after the SET succeeded, so the SET that lifts the limit still runs under
        // the old deadline.
        unbounded_ = on;
    }
    std::string beginSql() const override { return "BEGIN"; }
    const char* dialect() const override { return "postgres"; }

  private:
    SteadyClock::time_point after(int ms) const { return SteadyClock::now() + std::chrono::milliseconds(ms); }

    // Waits for the socket until `deadline`; false when the deadline passed first.
    bool waitFor(short events, SteadyClock::time_point deadline) {
        for (;;) {
            // Recomputed on each round, so interrupted or capped polls never extend the deadline.
            // Less than a whole millisecond left truncates to 0 and counts as expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return false;
            // The socket is asked for each time because libpq may switch to another one while
            // connecting.
            pollfd p{PQsocket(conn_), events, 0};
            // The cap keeps the value within int even for an unbounded deadline. With 150000 ms
            // left, the polls last at most 60000, 60000 and 30000.
            int n = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return true;  // let libpq find and report the fault
        }
    }

    void connect() {
        const char* keys[] = {"dbname", nullptr};
        const char* vals[] = {url_.c_str(), nullptr};
        // The final 1 makes libpq expand "dbname", so it can hold a whole connection string or
        // URI.
        conn_ = PQconnectStartParams(keys, vals, 1);
        if (!conn_)
            throw StoreError("cannot connect to PostgreSQL: out of memory", StoreFault::ConnectionLost);
        if (PQstatus(conn_) == CONNECTION_BAD) lostConnecting();
        auto deadline = after(connectMs_);
        // libpq requires the first wait to be for writing, before PQconnectPoll has been called at
        // all.
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (st != PGRES_POLLING_OK) {
            if (st == PGRES_POLLING_FAILED) lostConnecting();
            if (!waitFor(st == PGRES_POLLING_WRITING ? POLLOUT : POLLIN, deadline)) {
                drop();
                throw StoreError(
                    "cannot connect to PostgreSQL: no answer within " + std::to_string(connectMs_) + " ms",
                    StoreFault::Timeout);
            }
            st = PQconnectPoll(conn_);
        }
        // From here on a send may leave data queued, which is why finish() flushes before it
        // reads.
        PQsetnonblocking(conn_, 1);
        // The server gives up on a statement too, so a slow one does not hold its locks after we left.
        execScript("SET client_min_messages = warning; SET statement_timeout = " +
                   std::to_string(statementMs_));
    }
    [[noreturn]] void lostConnecting() {
        // libpq's message may echo connection parameters, never the password.
        std::string msg = conn_ ? PQerrorMessage(conn_) : "";
        // PQfinish frees the message buffer, so the text is copied before this.
        drop();
        throw StoreError("cannot connect to PostgreSQL: " + msg, StoreFault::ConnectionLost);
    }
    void ensureConnected() {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
        drop();
        connect();
    }
    void drop() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        unbounded_ = false;  // a new connection starts with the limit
    }
    [[noreturn]] void lost(const char* what) {
        std::string msg = PQerrorMessage(conn_);
        drop();
        throw StoreError(std::string("PostgreSQL connection lost (") + what + "): " + msg,
                         StoreFault::ConnectionLost);
    }

    // Sends what is queued and collects every result of the statement, within the statement's
    // deadline; the first error wins.
    std::vector<SqlRow> finish() {
        // One deadline covers sending and every result: if flushing took 2000 of 5000 ms, 3000
        // remain for the answer.
        auto deadline = unbounded_ ? SteadyClock::time_point::max() : after(statementMs_);
        auto timeout = [&] {
            // A late answer left on this connection could be taken for the next statement's.
            drop();
            throw StoreError("PostgreSQL did not answer within " + std::to_string(statementMs_) + " ms",
                             StoreFault::Timeout);
        };
        for (;;) {
            int f = PQflush(conn_);
            if (f < 0) lost("write");
            if (f == 0) break;
            // Read while waiting to write, so a server that answers early never stalls us both.
            if (!waitFor(POLLIN | POLLOUT, deadline)) timeout();
            if (!PQconsumeInput(conn_)) lost("read");
        }
        std::vector<SqlRow> rows;
        std::optional<StoreError> failure;
        bool unique = false;
        for (;;) {
            // PQgetResult would block while libpq is busy, beyond the reach of the deadline.
            while (PQisBusy(conn_)) {
                if (!waitFor(POLLIN, deadline)) timeout();
                if (!PQconsumeInput(conn_)) lost("read");
            }
            // Read until null even after a failure, since libpq accepts no new statement before
            // that.
            PGresult* res = PQgetResult(conn_);
            if (!res) break;
            if (!failure) take(res, rows, failure, unique);
            PQclear(res);
        }
        if (failure) {
            // Checked after draining, so an error that also ended the session is reported as
            // ConnectionLost whatever its SQLSTATE said.
            if (PQstatus(conn_) != CONNECTION_OK) {
                std::string msg = failure->what();
                drop();
                throw StoreError(msg, StoreFault::ConnectionLost);
            }
            // Kept distinct so that callers such as createAccount can answer with the clashing
            // key.
            if (unique) throw UniqueViolation(failure->what());
            throw *failure;
        }
        return rows;
    }

    static void take(PGresult* res, std::vector<SqlRow>& rows, std::optional<StoreError>& failure,
                     bool& unique) {
        auto status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            unique = state && std::strcmp(state, "23505") == 0;
            failure.emplace("postgres: " + std::string(PQresultErrorMessage(res)), faultOfState(state));
            return;
        }
        int n = PQntuples(res), m = PQnfields(res);
        // Each successful result replaces the one before, so a script ends with the rows of its
        // last statement, or none if that returned none.
        rows.clear();
        rows.reserve(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            SqlRow row;
            for (int c = 0; c < m; ++c) {
                // PQgetvalue gives an empty string for NULL too, so only this test tells them
                // apart.
                if (PQgetisnull(res, r, c))
                    row.emplace_back();
                else
                    row.emplace_back(
                        std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
            }
            rows.push_back(std::move(row));
        }
    }

    std::string url_;
    int connectMs_, statementMs_;
    PGconn* conn_ = nullptr;
    bool unbounded_ = false;
};

}  // namespace

// The lambda copies url and config because the pool calls it again whenever it grows. A call waits
// for a free connection up to both timeouts added: 5000 and 10000 ms would give 15000.
PostgresStore::PostgresStore(const std::string& url, const StoreConfig& config)
    : SqlStore([url, config] { return std::make_unique<PostgresDriver>(url, config); },
               static_cast<std::size_t>(config.poolSize),
               config.connectTimeoutMs + config.statementTimeoutMs) {
    // Needs the base constructor finished, as it borrows the pool's first connection.
    migrate();
}

}  // namespace zelvo::server
