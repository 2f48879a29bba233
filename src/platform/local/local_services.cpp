#include "platform/local/local_services.h"

#include <sodium.h>

#include "engine/app.h"
#include "platform/local/local_kits.h"
#include "server/core/shop.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo {

LocalServices::LocalServices(LocalServicesOptions options) {
    if (options.idSeed) ids_.emplace(*options.idSeed);
    if (options.manualClock) {
        auto manual = std::make_unique<server::ManualClock>();
        manual_ = manual.get();
        clock_ = std::move(manual);
    } else {
        clock_ = std::make_unique<server::SystemClock>();
    }
    store_ = std::make_unique<server::SqliteStore>(options.databasePath);
    social_ = std::make_unique<server::SocialStandIn>(*clock_);
    mailer_ = std::make_unique<server::OutboxMailer>(*store_, *clock_);
    server::CoreConfig config;
    if (options.fastPasswordHashing) {
        config.pwOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        config.pwMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    }
    // The embedded server runs the sandbox store; its receipt key is kept next to the database, so
    // a purchase made before a restart is still redeemed (once) after it.
    config.sandboxStore = true;
    config.receiptKey = options.databasePath == ":memory:" || options.databasePath.empty()
                            ? server::randomReceiptKey()
                            : server::keepReceiptKey(options.databasePath + ".receipt-key");
    backend_ = std::make_unique<server::BackendService>(*store_, *social_, *mailer_, *clock_, config);
    // Nothing here drives the hub's timer, and the devices of one process need no shield from
    // each other's room changes: the lobby hears of each at once.
    server::RealtimeConfig realtime;
    realtime.lobbyUpdatesPerSecond = 0;
    realtime_ = std::make_unique<server::RealtimeHub>(*clock_, realtime);
    // A seeded run draws the same shells again, so a refereed match replays event for event.
    if (options.idSeed) {
        shells_ = std::make_unique<server::SeededShellSource>(*options.idSeed ^ 0x5eed5e11ULL);
        realtime_->setShellSource(*shells_);
    }
    // Refereed matches take their fees and pay their prizes as the server's do.
    wallet_ = std::make_unique<server::StoreWallet>(*store_, *clock_, nullptr);
    realtime_->setWallet(*wallet_);
    chat_ = std::make_unique<server::ChatHub>(server::ChatConfig{});
    // Everything runs on the thread that steps the devices: a change reaches the hubs at once.
    backend_->onBlocksChanged = [this](const std::string& player,
                                       server::BackendService::BlockSnapshot snap) {
        realtime_->setBlocks(player, snap.blocked, snap.version);
        chat_->setBlocks(player, std::move(snap.blocked), snap.version);
    };
}

LocalServices::~LocalServices() = default;

void provideLocalKits(App& app, LocalServices& services) {
    Engine& e = app.engine();
    app.provide<Backend>(std::make_unique<LocalBackend>(e, services));
    app.provide<Realtime>(std::make_unique<LocalRealtime>(e, services));
    app.provide<Chat>(std::make_unique<LocalChat>(e, services));
    app.provide<Social>(std::make_unique<LocalSocial>(e, services));
    app.provide<Downloads>(std::make_unique<LocalDownloads>(e));
}

}  // namespace zelvo
