// One test database that several connections can open, the way several server processes share
// one: "sqlite" (a file in a temporary directory, removed at the end) or "postgres" (a fresh
// database of the test cluster).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/pg_cluster.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server::test {

// One database of either kind that several connections can open, the way several server
// processes share one: "sqlite" (a file in a temporary directory) or "postgres" (a fresh database
// of the test cluster).
class TestDatabase {
  public:
    explicit TestDatabase(const std::string& kind) {
        if (kind == "postgres") {
            auto* pg = zelvo::test::PgCluster::get();
            if (!pg) {
                skip_ = zelvo::test::PgCluster::skipReason();
                return;
            }
            url_ = pg->freshDatabase();
            return;
        }
        char tmpl[] = "/tmp/zelvo-db-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    ~TestDatabase() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Empty when the database can be opened; otherwise why not.
    const std::string& skipReason() const { return skip_; }
    // A new connection to the same database.
    std::unique_ptr<SqlStore> open() const {
        if (!url_.empty()) return std::make_unique<PostgresStore>(url_);
        return std::make_unique<SqliteStore>(dir_ + "/zelvo.db");
    }

  private:
    std::string dir_, url_, skip_;
};

}  // namespace zelvo::server::test
