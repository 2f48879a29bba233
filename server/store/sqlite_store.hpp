// SqliteStore: the default store, one SQLite file (WAL journal, synchronous=FULL so that a write
// is on disk before its call returns and survives a killed process or a power cut). Calls that
// arrive together share one commit (SqlStore's shared mode), so concurrent sign-ins pay one sync
// between them rather than one each.
// ":memory:" gives a private in-memory database for tests and simulations.
#pragma once

#include <memory>
#include <string>

#include "server/store/sql_store.hpp"

namespace zelvo::server {

class SqliteStore final : public SqlStore {
  public:
    // Opens or creates the database at `path` and brings its schema up to date. Throws StoreError.
    explicit SqliteStore(const std::string& path);

  private:
    // A freshly migrated store over `connect` (the image below is taken from one).
    explicit SqliteStore(Connect connect);
    // The bytes of a freshly migrated private in-memory database, made once per process; null
    // when SQLite cannot give them (each store then migrates its own).
    static std::shared_ptr<const std::string> migratedImage();
};

// The bare SQLite connection under SqliteStore (WAL, synchronous=FULL). Throws StoreError.
std::unique_ptr<SqlDriver> openSqliteDriver(const std::string& path);

}  // namespace zelvo::server
