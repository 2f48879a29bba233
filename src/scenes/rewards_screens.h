// Scene content of the reward box and the fortune wheel: their panels over "MenuScene" and the two
// buttons beside the menu's title that open them. `registerRewardScreens` adds them to the scene
// (see scene_extras.h).
#pragma once

namespace zelvo {

class Engine;
class SceneObject;

void registerRewardScreens(Engine& engine);
void buildRewardScreens(SceneObject& root);

}  // namespace zelvo
