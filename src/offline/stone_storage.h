// A player's start area beside the board. Its child objects are the placeholders of the stones;
// when the board starts it makes one stone per placeholder, and it takes back stones that are hit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo::offline {

class PlayerStone;
class Tile;

// What every stone of one player is made from.
struct StoneTemplateSpec {
    int PlayerId = 0;
    std::string shape = "stone";  // picture name of the stone's body
};

class StoneStorage : public Component {
  public:
    StoneTemplateSpec StoneTemplate;
    // Entry 0: entry with entry value 1; entry 1: entry value 2; entry 2: the khal entry.
    std::array<Ref<Tile>, 3> StartingTile;
    Ref<AudioSource> AS;
    std::string clickSound = "click";
    // Look 0 normal, look 1 can make the current move, look 2 can only make the one-step khal move.
    std::array<PictureRef, 3> material;

    // Makes the stones, one per placeholder in child order.
    void awake() override;

    // Puts `stone` on `placeholder`, or on the first free placeholder when none is given. With
    // every placeholder taken it logs "don't have empty places" and leaves the stone where it is.
    // Returns whether the stone was placed.
    bool AddStoneToStorage(PlayerStone& stone, SceneObject* placeholder = nullptr);

    // The stones this storage made, in the order it made them.
    const std::vector<Ref<PlayerStone>>& stones() const { return stones_; }
    int placeholderCount() const;

  private:
    std::vector<Ref<PlayerStone>> stones_;
};

}  // namespace zelvo::offline
