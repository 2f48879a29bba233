#include "app/game_app.h"

#include <chrono>
#include <cstdio>

#include "config/deployment.h"
#include "engine/paths.h"
#include "platform/local/local_kits.h"
#include "platform/local/local_services.h"
#include "platform/local/local_share.h"
#include "platform/net/net_kits.h"
#include "platform/net/net_kits_impl.h"
#include "platform/local/desktop_device.h"
#include "platform/local/file_credentials.h"
#include "platform/local/house_ads.h"
#include "platform/local/scheduled_notifications.h"
#include "platform/localization.h"
#include "scenes/game_scene.h"
#include "scenes/login_splash.h"
#include "scenes/main_menu.h"
#include "scenes/menu_scene.h"
#include "scenes/offline_board_view.h"
#include "scenes/rewards_screens.h"
#include "scenes/social_screens.h"
#include "scenes/store_screen.h"

namespace zelvo {

std::unique_ptr<App> makeGameApp(const GameOptions& options) {
    const auto configDir = options.profile ? *options.profile : userConfigDir();
    std::error_code ec;
    const bool existed = std::filesystem::exists(configDir, ec);
    std::filesystem::create_directories(configDir, ec);
    // The profile holds credentials: a folder we make is its owner's alone.
    if (!ec && !existed)
        std::filesystem::permissions(configDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) {
        std::fprintf(stderr, "zelvo: cannot use the profile folder %s: %s\n", configDir.c_str(),
                     ec.message().c_str());
        return nullptr;
    }
    AppOptions ao;
    ao.name = "zelvo";
    ao.seed = options.seed ? options.seed
                           : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    ao.logEcho = options.verbose ? stderr : nullptr;
    auto app = std::make_unique<App>(std::move(ao));
    app->setPrefs(std::make_unique<FilePrefs>(configDir / "prefs.json", &app->log()));
    app->provide<Credentials>(std::make_unique<FileCredentials>(configDir / "credentials.json", &app->log()));
    app->provide<Device>(std::make_unique<DesktopDevice>(app->log())).setQualityLevel(2);
    app->provide<Share>(std::make_unique<LocalShare>(&app->log()));
    // Local notices: the desktop's notification service when the session has one, else a banner in the game.
    app->provide<Notifications>(std::make_unique<ScheduledNotifications>(app->engine(), desktopNoticeShower("Zelvo")));
    if (auto* device = dynamic_cast<DesktopDevice*>(app->findSingle<Device>())) device->setOpenBrowser(options.openBrowser);
    app->provide<Localization>(std::make_unique<Localization>(defaultAssetsDir() / "text", app->prefs(), app->log(),
                                                              systemLanguageFromEnvironment()));
    if (!provideOnlineKits(*app, options, options.profile ? *options.profile : userDataDir())) return nullptr;
    if (options.houseAds) {
        App* device = app.get();
        app->provide<Ads>(std::make_unique<HouseAds>(app->engine(), [device] { return device->findSingle<Backend>(); }));
    }
    auto& deployment = app->single<DeploymentSettings>();
    if (options.settings && !deployment.loadFile(*options.settings, app->log()))
        std::fprintf(stderr, "zelvo: deployment settings %s ignored (see the log)\n", options.settings->c_str());
    return app;
}

bool provideOnlineKits(App& app, const GameOptions& options, const std::filesystem::path& dataDir) {
    if (!options.serverUrl.empty()) {
        std::string error;
        if (!provideNetKits(app, options.serverUrl, &error, options.voiceDevices)) {
            std::fprintf(stderr, "zelvo: --server %s: %s\n", options.serverUrl.c_str(), error.c_str());
            return false;
        }
        if (auto* social = dynamic_cast<net::NetSocial*>(app.findSingle<Social>())) social->setInteractive(true);
        return true;
    }
    // The embedded server: the services in this process, their records in one SQLite file.
    // Its records hold password hashes: a folder made here is its owner's alone.
    std::error_code ec;
    const bool existed = std::filesystem::exists(dataDir, ec);
    std::filesystem::create_directories(dataDir, ec);
    if (!ec && !existed)
        std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    try {
        LocalServicesOptions lo;
        lo.databasePath = (dataDir / "zelvo-server.db").string();
        auto& services = app.provide<LocalServices>(std::make_unique<LocalServices>(lo));
        provideLocalKits(app, services);
        // A player at the game signs in to the social network on its own screen.
        if (auto* social = dynamic_cast<LocalSocial*>(app.findSingle<Social>())) social->setInteractive(true);
        // A frame must not wait the ~85 ms a password hash takes.
        if (auto* backend = dynamic_cast<LocalBackend*>(app.findSingle<Backend>())) backend->setHashOffMainThread(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvo: the embedded server cannot keep its records in %s: %s\n", dataDir.c_str(),
                     e.what());
        return false;
    }
    return true;
}

void registerGameScenes(Engine& engine) {
    // The sign-in scene opens first; the offline menu stands at position 1, where a device
    // without network goes.
    registerLoginSplashScene(engine);
    registerMainMenuScene(engine);
    scenes::registerOfflineBoardWithView(engine);
    registerMenuScene(engine);
    registerGameScene(engine);
    registerSocialScreens(engine);
    registerRewardScreens(engine);
    registerStoreScreen(engine);
}

}  // namespace zelvo
