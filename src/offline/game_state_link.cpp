#include "offline/game_state_link.h"

#include "engine/app.h"

#if __has_include("config/game_manager.h")
#include "config/game_manager.h"
#define ZELVO_OFFLINE_HAS_GAME_MANAGER 1
#endif

namespace zelvo::offline {

#ifdef ZELVO_OFFLINE_HAS_GAME_MANAGER
bool singalPlayerChoice(App& app) {
    App::Scope scope(app);
    return GameManager::Instance().IsSingalPlayer;
}
void setSingalPlayerChoice(App& app, bool singalPlayer) {
    App::Scope scope(app);
    if (singalPlayer)
        GameManager::Instance().DoSingalGame();
    else
        GameManager::Instance().DoTwoPlayerGame();
}
#else
namespace {
// Stand-in for the game state until the shared configuration provides it: one per device.
struct OfflineChoice {
    bool IsSingalPlayer = true;
};
}  // namespace
bool singalPlayerChoice(App& app) { return app.single<OfflineChoice>().IsSingalPlayer; }
void setSingalPlayerChoice(App& app, bool singalPlayer) { app.single<OfflineChoice>().IsSingalPlayer = singalPlayer; }
#endif

}  // namespace zelvo::offline
