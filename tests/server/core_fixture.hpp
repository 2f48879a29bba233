// In-process backend over a private in-memory SQLite database and a hand-driven clock.
#pragma once

#include <memory>

#include "server/core/backend.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server::test {

struct CoreWorld {
    ManualClock clock;
    SqliteStore store{":memory:"};
    SocialStandIn social{clock};
    OutboxMailer mailer{store, clock};
    std::unique_ptr<BackendService> backend;

    CoreWorld() {
        CoreConfig cfg;
        cfg.pwOpsLimit = 1;     // crypto_pwhash_OPSLIMIT_MIN: the real algorithm, test-sized cost
        cfg.pwMemLimit = 8192;  // crypto_pwhash_MEMLIMIT_MIN
        backend = std::make_unique<BackendService>(store, social, mailer, clock, cfg);
    }
    SignInResult guest(const std::string& device) {
        return backend->signInWithCustomId(device, true).value();
    }
};

}  // namespace zelvo::server::test
