// The one place where the offline board reads and writes the shared game state (the offline
// menu's single-player choice), so the rules do not depend on how that state is kept.
#pragma once

namespace zelvo {
class App;
}

namespace zelvo::offline {

// The offline game is one player against the computer (true) or two on one device (false).
bool singalPlayerChoice(App& app);
// Records the choice as the offline menu does.
void setSingalPlayerChoice(App& app, bool singalPlayer);

}  // namespace zelvo::offline
