// Scene content of the social screens: the friend list and the invitation dialog in
// "MenuScene"; the chat picker, the player card and the friend-request dialog in "GameScene".
// `registerSocialScreens` adds them to those scenes (see scene_extras.h).
#pragma once

#include <vector>

#include "engine/widgets.h"

namespace zelvo {

class Engine;
class SceneObject;
class GameGUIController;

void registerSocialScreens(Engine& engine);

void buildFriendsScreen(SceneObject& root);
void buildInvitationDialog(SceneObject& root);
// The chat emoji, pack by pack (emoji j of pack p at 6p + j): pictures "emoji/<index>".
const std::vector<PictureRef>& chatEmojiTable();
void buildChatPicker(SceneObject& root, GameGUIController& gui);
void buildPlayerCard(SceneObject& root, GameGUIController& gui);
void buildFriendRequestDialog(SceneObject& root, GameGUIController& gui);

}  // namespace zelvo
