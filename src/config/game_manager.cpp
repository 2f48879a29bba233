/*
 * Keeps run-wide state as single objects of the current `App`, so everything here but the reset
 * needs a current device. Coin and gem counts are read from memory after the first use, and a set
 * changes memory and preferences together.
 */
#include "config/game_manager.h"

#include "config/pref_keys.h"
#include "engine/app.h"

namespace zelvo {

GameManager& GameManager::Instance() { return App::current().single<GameManager>(); }

void GameManager::resetAllData() {
    gameSceneStarted = false;
    readyPlayersCount = 1;
    readySeatIds.clear();
    // New three-entry lists instead of `clear()`: the slots are written by index, so 0 to 2 must
    // exist.
    opponentsIDs = std::vector<std::string>(3);
    opponentsAvatars = std::vector<PictureRef>(3);
    opponentsNames = std::vector<std::string>(3);
    currentPlayersCount = 0;
    opponentDisconnected = false;
    offlineMode = false;
}

namespace {
GameData::Store& store() {
    App& app = App::current();
    auto& s = app.single<GameData::Store>();
    // One flag covers both counts, so even a setter called first loads the stored pair, then
    // replaces only its own.
    if (!s.loaded) {
        s.coins = prefs::read(app.prefs(), prefs::Coins);
        s.gems = prefs::read(app.prefs(), prefs::Gems);
        s.loaded = true;
    }
    return s;
}
}  // namespace

int GameData::Coins() { return store().coins; }
int GameData::Gems() { return store().gems; }

void GameData::setCoins(int value) {
    store().coins = value;
    prefs::write(App::current().prefs(), prefs::Coins, value);
}

void GameData::setGems(int value) {
    store().gems = value;
    prefs::write(App::current().prefs(), prefs::Gems, value);
}

void DontDestroyScript::awake() { engine().keepAcrossScenes(object()); }

void ClearPlayerPrefs::clear() {
    app().prefs().deleteAll();
    app().prefs().save();
}

}  // namespace zelvo
