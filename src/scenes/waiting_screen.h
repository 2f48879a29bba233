// Scene content of matchmaking: the waiting screen (`ControlAvatars` with its seat frames,
// pictures, progress bars, room code, start and cancel buttons), the join-by-code dialog and the
// shortage dialog. The menu scene places them over its own content.
#pragma once

namespace zelvo {

class SceneObject;
class ControlAvatars;
class EnterPrivateCodeDialogController;

ControlAvatars& buildWaitingScreen(SceneObject& root);
// Hidden until the menu shows it; it resets itself each time it opens.
EnterPrivateCodeDialogController& buildJoinByCodeDialog(SceneObject& root);
// The dialog that says the coins are short (the game state's `dialog`), hidden.
SceneObject& buildShortageDialog(SceneObject& root);

}  // namespace zelvo
