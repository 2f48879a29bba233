// Screens that other subsystems add to a scene: a subsystem registers a builder for a scene by
// name, and that scene's own builder runs every registered builder last, over its root object, so
// the added screens draw on top. Builders are kept per device.
#pragma once

#include <functional>
#include <string>

namespace zelvo {

class Engine;
class SceneObject;

using SceneExtra = std::function<void(SceneObject& root)>;

void addSceneExtra(Engine& engine, const std::string& scene, SceneExtra builder);
void runSceneExtras(Engine& engine, const std::string& scene, SceneObject& root);

}  // namespace zelvo
