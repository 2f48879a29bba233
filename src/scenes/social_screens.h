// Scene content of the social screens: the friend list and the invitation dialog in
// "MenuScene"; the chat picker, the player card and the friend-request dialog in "GameScene".
// `registerSocialScreens` adds them to those scenes (see scene_extras.h).
#pragma once

namespace zelvo {

class Engine;
class SceneObject;
class GameGUIController;

void registerSocialScreens(Engine& engine);

void buildFriendsScreen(SceneObject& root);
void buildInvitationDialog(SceneObject& root);
void buildChatPicker(SceneObject& root, GameGUIController& gui);
void buildPlayerCard(SceneObject& root, GameGUIController& gui);
void buildFriendRequestDialog(SceneObject& root, GameGUIController& gui);

}  // namespace zelvo
