// Board cells and the zones that clear the khal mark. The scene places them (src/scenes); the
// rules only read them. Positions are in board units: x, y across the board (one cell apart),
// z the height above it.
#pragma once

#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"

namespace zelvo::offline {

class PlayerStone;

// One cell of the track. No behaviour of its own.
class Tile : public Component {
  public:
    int id = -1;  // unique on the board; what the log calls the cell
    // Where a stone may go from here: none at the end of a path, one on a plain stretch, two at a
    // fork (entry 0 the way of player 0, entry 1 the way of player 1).
    std::vector<Ref<Tile>> NextTiles;
    bool IsScoringSpace = false;  // a stone here never moves again; the cell never records it
    bool IsRollAgain = false;     // the computer likes to reach it; it is never threatened
    bool IsSideline = false;      // safe: no stone may end here while an opponent stands here
    bool IsFinaleTile = false;    // home: a stone ending its move here has scored

    // Every stone standing here, in order of arrival. A cell keeps all of them, so one leaving
    // never hides another that is still here.
    const std::vector<Ref<offline::PlayerStone>>& stones() const { return stones_; }
    // The stone that arrived last, or nullptr.
    offline::PlayerStone* lastArrived() const;
    // True when a stone of another player than `playerId` stands here.
    bool heldByOpponentOf(int playerId) const;
    void record(offline::PlayerStone& stone);
    void forget(const offline::PlayerStone& stone);

    Vec3 position() const { return object().worldPosition(); }

  private:
    std::vector<Ref<offline::PlayerStone>> stones_;
};

// A zone on the board: a stone moving along its path that enters it loses the khal mark.
// An axis-aligned rectangle across the board, centred on the object, of any height.
class KhalTriggerZone : public Component {
  public:
    int id = -1;
    Vec2 halfSize{0.45f, 0.45f};
    bool contains(Vec3 worldPoint) const;
};

// The next cell a stone of `playerId` takes from `from`: entry 0 for player 0 and entry 1 for
// player 1 at a fork, the other one while `khal` is set; nullptr at the end of a path, and at a
// fork for any other player id.
Tile* nextTileFor(const Tile& from, int playerId, bool khal);

}  // namespace zelvo::offline
