// In-process backend over a private in-memory SQLite database and a hand-driven clock, or over
// any SqlStore (see test_database.hpp) with an optional Store in front of it for the services.
#pragma once

#include <memory>
#include <string>

#include "server/core/backend.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server::test {

inline CoreConfig testCoreConfig() {
    CoreConfig cfg;
    cfg.pwOpsLimit = 1;     // crypto_pwhash_OPSLIMIT_MIN: the real algorithm, test-sized cost
    cfg.pwMemLimit = 8192;  // crypto_pwhash_MEMLIMIT_MIN
    return cfg;
}

struct CoreWorld {
    ManualClock clock;
    std::unique_ptr<SqlStore> ownStore;
    SqlStore& store;
    SocialStandIn social{clock};
    OutboxMailer mailer{store, clock};
    std::unique_ptr<BackendService> backend;

    CoreWorld() : CoreWorld(std::make_unique<SqliteStore>(":memory:")) {}
    // `front`, when given, is what the services call instead of `store` (which it must wrap).
    explicit CoreWorld(std::unique_ptr<SqlStore> s, Store* front = nullptr, CoreConfig cfg = testCoreConfig())
        : ownStore(std::move(s)), store(*ownStore) {
        backend = std::make_unique<BackendService>(front ? *front : store, social, mailer, clock, cfg);
    }
    // A fresh backend straight over the store, as after a restart: nothing cached.
    void restart() {
        backend = std::make_unique<BackendService>(store, social, mailer, clock, backend->config());
    }
    SignInResult guest(const std::string& device) {
        return backend->signInWithCustomId(device, true).value();
    }
};

}  // namespace zelvo::server::test
