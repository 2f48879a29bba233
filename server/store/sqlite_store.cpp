// The SQLite driver.
#include "server/store/sqlite_store.hpp"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace zelvo::server {

namespace {

StoreFault faultOf(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
            return StoreFault::DiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return StoreFault::ReadOnly;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return StoreFault::Corrupt;
        default:
            return StoreFault::Other;
    }
}

class SqliteDriver final : public SqlDriver {
  public:
    // `image`, when given, is what the database starts as (a private in-memory one only).
    explicit SqliteDriver(const std::string& path, const std::string* image = nullptr) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            StoreFault f = db_ ? faultOf(sqlite3_extended_errcode(db_)) : StoreFault::Other;
            sqlite3_close(db_);
            throw StoreError("cannot open " + path + ": " + msg, f);
        }
        sqlite3_busy_timeout(db_, 5000);
        if (image) {
            auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(image->size()));
            if (!bytes) {
                sqlite3_close(db_);
                throw StoreError("cannot open " + path + ": out of memory", StoreFault::Other);
            }
            std::memcpy(bytes, image->data(), image->size());
            const auto size = static_cast<sqlite3_int64>(image->size());
            // SQLite owns the copy from here on, also when it refuses it.
            if (sqlite3_deserialize(db_, "main", bytes, size, size,
                                    SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
                std::string msg = sqlite3_errmsg(db_);
                sqlite3_close(db_);
                throw StoreError("cannot open " + path + ": " + msg, StoreFault::Other);
            }
        }
        // WAL lets readers run beside the writer; synchronous=FULL syncs the WAL on every commit,
        // so an acknowledged write survives a killed process and a power cut alike.
        // A savepoint's journal (each call in a shared commit has one) is kept in memory: it only
        // ever serves a rollback within the open transaction.
        execScript(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY;");
    }
    ~SqliteDriver() override {
        for (auto& [sql, p] : cache_) sqlite3_finalize(p.st);
        sqlite3_close(db_);
    }

    std::vector<SqlRow> exec(const std::string& sql, const std::vector<SqlValue>& params) override {
        Prepared& prep = prepare(sql);
        sqlite3_stmt* st = prep.st;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        // Where each $N sits in the statement, looked up once per statement.
        while (prep.slot.size() < params.size()) {
            const std::string name = "$" + std::to_string(prep.slot.size() + 1);
            prep.slot.push_back(sqlite3_bind_parameter_index(st, name.c_str()));
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int idx = prep.slot[i];
            if (idx == 0) continue;
            int rc = SQLITE_OK;
            if (auto* s = std::get_if<std::string>(&params[i]))
                // Not copied: `params` outlives every step, and the bindings are cleared before
                // this returns.
                rc = sqlite3_bind_text(st, idx, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
            else if (auto* n = std::get_if<std::int64_t>(&params[i]))
                rc = sqlite3_bind_int64(st, idx, *n);
            else
                rc = sqlite3_bind_null(st, idx);
            if (rc != SQLITE_OK) fail("bind");
        }
        std::vector<SqlRow> rows;
        for (;;) {
            int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                int ext = sqlite3_extended_errcode(db_);
                std::string msg = sqlite3_errmsg(db_);
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw UniqueViolation(msg);
                throw StoreError("sqlite: " + msg, faultOf(ext));
            }
            SqlRow row;
            int n = sqlite3_column_count(st);
            for (int c = 0; c < n; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return rows;
    }

    void execScript(const std::string& sql) override {
        char* err = nullptr;
        if (int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw StoreError("sqlite: " + msg,
                             faultOf(sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc));
        }
    }
    // IMMEDIATE takes the write lock at once, so two writers never deadlock on upgrade.
    std::string beginSql() const override { return "BEGIN IMMEDIATE"; }
    const char* dialect() const override { return "sqlite"; }
    bool inTransaction() override { return sqlite3_get_autocommit(db_) == 0; }
    // The whole database as bytes (empty when SQLite cannot give them).
    std::string image() {
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(db_, "main", &size, 0);
        if (!bytes) return {};
        std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        sqlite3_free(bytes);
        return out;
    }

  private:
    struct Prepared {
        sqlite3_stmt* st = nullptr;
        std::vector<int> slot;  // slot[i]: the bind index of $(i+1), 0 when absent
    };
    Prepared& prepare(const std::string& sql) {
        if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
            fail("prepare");
        return cache_.emplace(sql, Prepared{st, {}}).first->second;
    }
    [[noreturn]] void fail(const char* what) {
        throw StoreError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_),
                         faultOf(sqlite3_extended_errcode(db_)));
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, Prepared> cache_;
};

constexpr const char* kMemory = ":memory:";

}  // namespace

std::unique_ptr<SqlDriver> openSqliteDriver(const std::string& path) {
    return std::make_unique<SqliteDriver>(path);
}

// A new private in-memory database (tests and simulations make one for each run, many a second)
// starts as a copy of one this process migrated before, instead of running every schema script
// again: the scripts only make tables and indexes, so the copy is what they would have made.
std::shared_ptr<const std::string> SqliteStore::migratedImage() {
    static std::mutex mu;
    static std::shared_ptr<const std::string> image;
    std::lock_guard lock(mu);
    if (!image) {
        SqliteDriver* driver = nullptr;
        SqliteStore fresh(Connect([&driver] {
            auto d = std::make_unique<SqliteDriver>(kMemory);
            driver = d.get();
            return d;
        }));
        auto bytes = driver->image();
        if (bytes.empty()) return nullptr;
        image = std::make_shared<const std::string>(std::move(bytes));
    }
    return image;
}

SqliteStore::SqliteStore(Connect connect) : SqlStore(std::move(connect), 1, 0) { migrate(); }

// One connection: ":memory:" is private to its connection, and a file has one writer at a time.
SqliteStore::SqliteStore(const std::string& path)
    : SqlStore(
          [path, image = path == kMemory ? migratedImage() : nullptr]() -> std::unique_ptr<SqlDriver> {
              return std::make_unique<SqliteDriver>(path, image.get());
          },
          1, 0) {
    migrate();
    // Each commit syncs the file, and one writer's commits reach the disk one after another:
    // calls that arrive together share one. Reads go beside the writer on connections of their
    // own (WAL lets them), seeing only what is committed; a private in-memory database has only
    // its one connection.
    shareCommits(path == ":memory:" || path.empty() ? 0 : 4);
}

}  // namespace zelvo::server
