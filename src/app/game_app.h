// Builds one device of the game as the desktop program runs it: preferences and credentials in
// the user's profile, deployment settings, and every scene registered in build order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/app.h"
#include "platform/net/net_voice.h"

namespace zelvo {

struct GameOptions {
    std::optional<std::filesystem::path> profile;   // one folder for preferences and credentials
    std::optional<std::filesystem::path> settings;  // deployment settings file
    std::uint64_t seed = 0;                         // 0: from the clock
    bool verbose = false;                           // echo the debug log to stderr
    bool openBrowser = false;                       // link buttons start the desktop's browser
    std::string serverUrl;                          // a zelvo-server to sign in to; empty: the embedded one
    bool houseAds = true;                           // the house ads kit (off: the game shows no ads)
    // The microphone and speaker voice chat uses, opened when voice is first needed; empty: none.
    std::function<net::VoiceDevices()> voiceDevices;
};

// Makes the device and registers the game's scenes. Returns nullptr (with a message on stderr)
// when the profile folder cannot be used.
std::unique_ptr<App> makeGameApp(const GameOptions& options);

// Installs the service kits: clients of the zelvo-server at `options.serverUrl`, or the embedded
// server with its records under `dataDir`. False (with a message on stderr) when neither works.
bool provideOnlineKits(App& app, const GameOptions& options, const std::filesystem::path& dataDir);

// Registers every scene of the game in build order (the first one opens at start).
void registerGameScenes(Engine& engine);

}  // namespace zelvo
