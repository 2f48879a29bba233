/*
 * Keeps a list of builders for each scene name in one object held by the current App. Adding
 * appends to the list, and running calls the builders in that order; a scene with none is left as
 * it is.
 */
#include "scenes/scene_extras.h"

#include <map>
#include <vector>

#include "engine/app.h"
#include "engine/engine.h"

namespace zelvo {

namespace {
struct SceneExtras {
    std::map<std::string, std::vector<SceneExtra>> byScene;
};
}  // namespace

void addSceneExtra(Engine& engine, const std::string& scene, SceneExtra builder) {
    (void)engine;
    App::current().single<SceneExtras>().byScene[scene].push_back(std::move(builder));
}

void runSceneExtras(Engine& engine, const std::string& scene, SceneObject& root) {
    (void)engine;
    auto& all = App::current().single<SceneExtras>().byScene;
    auto it = all.find(scene);
    if (it == all.end()) return;
    for (auto& build : it->second) build(root);
}

}  // namespace zelvo
