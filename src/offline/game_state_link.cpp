/*
 * Opens an App::Scope for the given app before each use of GameManager::Instance(), which takes no
 * app argument itself.
 */
#include "offline/game_state_link.h"

#include "config/game_manager.h"
#include "engine/app.h"

namespace zelvo::offline {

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

}  // namespace zelvo::offline
