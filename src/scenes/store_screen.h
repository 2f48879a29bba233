// The store screen of the online menu ("StoreScreen", hidden until the menu's Store button opens
// it), added to "MenuScene" by `registerStoreScreen` (see scene_extras.h).
#pragma once

namespace zelvo {

class Engine;
class SceneObject;

inline constexpr const char* kStoreScreen = "StoreScreen";

void registerStoreScreen(Engine& engine);
void buildStoreScreen(SceneObject& root);

}  // namespace zelvo
