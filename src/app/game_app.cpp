#include "app/game_app.h"

#include <chrono>
#include <cstdio>

#include "config/deployment.h"
#include "engine/paths.h"
#include "engine/paths.h"
#include "platform/local/desktop_device.h"
#include "platform/local/file_credentials.h"
#include "platform/localization.h"
#include "scenes/main_menu.h"
#include "scenes/offline_board_view.h"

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
    if (auto* device = dynamic_cast<DesktopDevice*>(app->findSingle<Device>())) device->setOpenBrowser(options.openBrowser);
    app->provide<Localization>(std::make_unique<Localization>(defaultAssetsDir() / "text", app->prefs(), app->log(),
                                                              systemLanguageFromEnvironment()));
    auto& deployment = app->single<DeploymentSettings>();
    if (options.settings && !deployment.loadFile(*options.settings, app->log()))
        std::fprintf(stderr, "zelvo: deployment settings %s ignored (see the log)\n", options.settings->c_str());
    return app;
}

void registerGameScenes(Engine& engine) {
    registerMainMenuScene(engine);
    scenes::registerOfflineBoardWithView(engine);
}

}  // namespace zelvo
