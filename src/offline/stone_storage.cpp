/*
 * Makes one stone per placeholder and puts stones back on free ones. awake() copies the
 * StoneTemplate and the shared sound, pictures and entry tiles into each new stone, then seats it
 * through AddStoneToStorage(), the same call that takes a stone back later. It must run before
 * StateManager::findBoard(), which collects the stones from stones().
 */
#include "offline/stone_storage.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "offline/player_stone.h"

namespace zelvo::offline {

namespace {
// A child carrying a PlayerStone is a stone, so it neither counts as a place nor gets a stone of
// its own.
bool isPlaceholder(const SceneObject& o) {
    return !o.getComponent<PlayerStone>();
}
}  // namespace

int StoneStorage::placeholderCount() const {
    int n = 0;
    for (auto& ch : object().children()) n += isPlaceholder(*ch) ? 1 : 0;
    return n;
}

void StoneStorage::awake() {
    std::vector<SceneObject*> places;
    for (auto& ch : object().children())
        if (isPlaceholder(*ch)) places.push_back(ch.get());
    for (std::size_t i = 0; i < places.size(); ++i) {
        // Stones live beside their storage (under the board), so they stay in the board's space.
        auto& obj = engine().createObject(
            "Stone" + std::to_string(StoneTemplate.PlayerId) + "_" + std::to_string(i), object().parent());
        auto& visual = obj.addChild("rend");
        auto& image = visual.addComponent<Image>();
        image.size = {0.8f, 0.8f};
        image.tapTarget = true;  // a tap on the picture reaches the stone
        image.picture = makePicture(StoneTemplate.shape);
        visual.setActive(false);
        auto& stone = obj.addComponent<PlayerStone>();
        stone.PlayerId = StoneTemplate.PlayerId;
        stone.StartingTile = StartingTile;
        stone.MyStoneStorage = refOf(*this);
        stone.AS = AS;
        stone.clickSound = clickSound;
        stone.material = material;
        stone.rend = refOf(image);
        stones_.push_back(refOf(stone));
        AddStoneToStorage(stone, places[i]);
    }
}

bool StoneStorage::AddStoneToStorage(PlayerStone& stone, SceneObject* placeholder) {
    if (!placeholder) {
        for (auto& ch : object().children()) {
            // A placeholder is free while it has no children, because a seated stone becomes its
            // child. A placeholder passed by the caller is not tested for this.
            if (isPlaceholder(*ch) && ch->children().empty()) {
                placeholder = ch.get();
                break;
            }
        }
    }
    if (!placeholder) {
        log().write("don't have empty places");
        return false;
    }
    stone.object().setParent(placeholder);
    // Clears the offset left from the stone's last place, so it sits exactly on the placeholder.
    stone.object().transform.position = {};
    return true;
}

}  // namespace zelvo::offline
