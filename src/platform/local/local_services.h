// The server core in-process: one backend, one real-time hub and one chat hub that every device's
// local kits speak to directly (tests, simulation, and the embedded server of the desktop game).
//
// `LocalServices` owns the store (SQLite: a file, or ":memory:"), the social-network stand-in,
// the outbox mailer and the hubs. It must outlive every kit made over it. The hubs belong to the
// thread that steps the devices; the kits queue every answer on their device's engine, so the
// hubs are never re-entered from a delivery.
//
// `provideLocalKits(app, services)` installs Backend, Realtime, Chat, Social and Downloads kits
// on a device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/core/backend.hpp"
#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"
#include "server/core/social.hpp"

namespace zelvo {

class App;

struct LocalServicesOptions {
    std::string databasePath = ":memory:";
    bool fastPasswordHashing = false;  // the library's lowest argon2id cost (tests, simulation)
    bool manualClock = false;          // service time set by the owner (tests)
    // Player ids and room names from this seed instead of at random, on the thread that makes the
    // services, for as long as they live (simulation: seat orders follow the ids).
    std::optional<std::uint64_t> idSeed;
};

class LocalServices {
  public:
    explicit LocalServices(LocalServicesOptions options = {});
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    server::BackendService& backend() { return *backend_; }
    server::RealtimeHub& realtime() { return *realtime_; }
    server::ChatHub& chat() { return *chat_; }
    server::SocialStandIn& social() { return *social_; }
    server::Store& store() { return *store_; }
    // Null unless made with `manualClock`.
    server::ManualClock* manualClock() { return manual_; }

  private:
    std::optional<server::ScopedIdSeed> ids_;  // first made, last gone
    std::unique_ptr<server::Clock> clock_;
    server::ManualClock* manual_ = nullptr;
    std::unique_ptr<server::Store> store_;
    std::unique_ptr<server::SocialStandIn> social_;
    std::unique_ptr<server::Mailer> mailer_;
    std::unique_ptr<server::BackendService> backend_;
    std::unique_ptr<server::ShellSource> shells_;  // seeded with the ids, else the hub's own
    std::unique_ptr<server::MatchWallet> wallet_;
    std::unique_ptr<server::RealtimeHub> realtime_;
    std::unique_ptr<server::ChatHub> chat_;
};

// Installs the local Backend, Realtime, Chat, Social and Downloads kits on `app`.
void provideLocalKits(App& app, LocalServices& services);

}  // namespace zelvo
