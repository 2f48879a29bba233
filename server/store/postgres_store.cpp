// The PostgreSQL driver (libpq).
#include "server/store/postgres_store.hpp"

#include <libpq-fe.h>

#include <cstring>

namespace zelvo::server {

namespace {

class PostgresDriver final : public SqlDriver {
  public:
    explicit PostgresDriver(const std::string& url) {
        conn_ = PQconnectdb(url.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // libpq's message may echo connection parameters, never the password.
            std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw StoreError("cannot connect to PostgreSQL: " + msg);
        }
        execScript("SET client_min_messages = warning");
    }
    ~PostgresDriver() override { PQfinish(conn_); }

    std::vector<SqlRow> exec(const std::string& sql, const std::vector<SqlValue>& params) override {
        ensureConnected();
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
                values[i] = nullptr;
            }
        }
        PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        return take(res);
    }

    void execScript(const std::string& sql) override {
        ensureConnected();
        take(PQexec(conn_, sql.c_str()));
    }
    std::string beginSql() const override { return "BEGIN"; }
    const char* dialect() const override { return "postgres"; }

  private:
    void ensureConnected() {
        if (PQstatus(conn_) == CONNECTION_OK) return;
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw StoreError("PostgreSQL connection lost: " + std::string(PQerrorMessage(conn_)));
    }

    std::vector<SqlRow> take(PGresult* res) {
        auto status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            std::string msg = PQresultErrorMessage(res);
            bool unique = state && std::strcmp(state, "23505") == 0;
            PQclear(res);
            if (unique) throw UniqueViolation(msg);
            throw StoreError("postgres: " + msg);
        }
        std::vector<SqlRow> rows;
        int n = PQntuples(res), m = PQnfields(res);
        rows.reserve(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            SqlRow row;
            for (int c = 0; c < m; ++c) {
                if (PQgetisnull(res, r, c))
                    row.emplace_back();
                else
                    row.emplace_back(
                        std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
            }
            rows.push_back(std::move(row));
        }
        PQclear(res);
        return rows;
    }

    PGconn* conn_ = nullptr;
};

}  // namespace

PostgresStore::PostgresStore(const std::string& url) : SqlStore(std::make_unique<PostgresDriver>(url)) {
    migrate();
}

}  // namespace zelvo::server
