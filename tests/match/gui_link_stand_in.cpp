// Link stand-in for the match controller's definitions while they are not in the library: the
// board tests put their own match around the board (StandInMatch), so nothing here is called.
#include "match/game_gui_controller.h"

namespace zelvo {

void GameGUIController::awake() {}
void GameGUIController::start() {}
void GameGUIController::onDestroy() {}
void GameGUIController::PauseTimers() {}
void GameGUIController::restartTimer() {}
void GameGUIController::SendFinishTurn() {}
void GameGUIController::FinishedGame() {}
bool GameGUIController::seatOwnedBySender(int, int) const {
    return false;
}
int GameGUIController::slotOfSeat(int) const {
    return -1;
}

}  // namespace zelvo
