/*
 * Keeps the stones on a cell in arrival order and picks the way at forks. Stones are held as
 * references that can go empty, so the lookups skip those and forget() drops them.
 */
#include "offline/tile.h"

#include <algorithm>
#include <cmath>

#include "offline/player_stone.h"

namespace zelvo::offline {

PlayerStone* Tile::lastArrived() const {
    for (auto it = stones_.rbegin(); it != stones_.rend(); ++it)
        if (auto* s = it->get()) return s;
    return nullptr;
}

bool Tile::heldByOpponentOf(int playerId) const {
    return std::any_of(stones_.begin(), stones_.end(),
                       [&](const Ref<offline::PlayerStone>& s) { return s && s->PlayerId != playerId; });
}

void Tile::record(offline::PlayerStone& stone) {
    // Removing the stone first keeps it listed once and moves it to the end, where lastArrived()
    // looks.
    forget(stone);
    stones_.push_back(refOf(stone));
}

void Tile::forget(const offline::PlayerStone& stone) {
    std::erase_if(stones_, [&](const Ref<offline::PlayerStone>& s) { return !s || s.get() == &stone; });
}

bool KhalTriggerZone::contains(Vec3 p) const {
    const Vec3 c = object().worldPosition();
    return std::abs(p.x - c.x) <= halfSize.x && std::abs(p.y - c.y) <= halfSize.y;
}

Tile* nextTileFor(const Tile& from, int playerId, bool khal) {
    const auto& next = from.NextTiles;
    if (next.empty()) return nullptr;
    if (next.size() == 1) return next[0].get();
    if (playerId != 0 && playerId != 1) return nullptr;
    // The khal mark flips the choice: player 1 normally takes entry 1, but with khal set (false !=
    // true) takes entry 0.
    const bool takeFirst = (playerId == 0) != khal;
    return next[takeFirst ? 0 : 1].get();
}

}  // namespace zelvo::offline
