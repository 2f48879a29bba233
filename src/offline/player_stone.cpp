/*
 * Moves one stone by the rules and animates it. A tap leads to MoveMe, which looks ahead, tests
 * the destination, and then changes cells, hits and score at once; the animation only catches up
 * with that result over later updates. Each update lifts, glides or lowers the stone, taking the
 * next cell from moveQueue until none is left. AnimationsPlaying on the StateManager counts stones
 * under way, so each departure must be matched by one comeToRest. Hit stones leave their cell
 * during the move but fly home only when the attacker comes down.
 */
#include "offline/player_stone.h"

#include <cmath>

#include "engine/engine.h"
#include "offline/smoothing.h"
#include "offline/state_manager.h"
#include "offline/stone_storage.h"
#include "offline/throw_table.h"
#include "offline/tile.h"

namespace zelvo::offline {

namespace {
// Height (z) is left out, so a stone hovering over its cell counts as arrived there.
float horizontalDistance(Vec3 a, Vec3 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}
}  // namespace

void PlayerStone::setLook(StoneLook l) {
    look_ = l;
    if (auto* image = rend.get()) {
        const auto& pic = material[static_cast<std::size_t>(l)];
        // An empty picture leaves the old one showing, though the look itself is already recorded.
        if (pic) image->picture = pic;
    }
}

Tile* PlayerStone::entryTile() const {
    const auto* sm = theStateManager.get();
    if (!sm) return nullptr;
    // The khal move is tested first, so its entry cell wins whatever DiceToStart says.
    if (sm->itsOneMoveOnly) return StartingTile[2].get();
    if (sm->DiceToStart == 2) return StartingTile[1].get();
    if (sm->DiceToStart == 1) return StartingTile[0].get();
    return nullptr;
}

// The result has exactly `steps` entries, and after the first nullptr the rest are nullptr too. On
// a board stone with two cells left, 3 steps give {a, b, nullptr}. From storage the entry cell
// itself uses up the first step. Steps must be above 0, which GetTilesAhead ensures.
std::vector<Tile*> PlayerStone::pathFrom(Tile* first, int steps, bool khal) const {
    std::vector<Tile*> out(static_cast<std::size_t>(steps), nullptr);
    Tile* at = first;
    int i = 0;
    if (first && inStorage()) out[static_cast<std::size_t>(i++)] = first;
    for (; i < steps && at; ++i) {
        at = nextTileFor(*at, PlayerId, khal);
        out[static_cast<std::size_t>(i)] = at;
    }
    return out;
}

std::vector<Tile*> PlayerStone::GetTilesAhead(int spacesToMove) const {
    if (spacesToMove <= 0) return {};
    if (!inStorage()) return pathFrom(CurrentTile(), spacesToMove, itsKhal);
    // A khal entry would give the stone the mark, so its way on is looked at with it.
    const auto* sm = theStateManager.get();
    const bool khalEntry = sm && sm->itsOneMoveOnly;
    return pathFrom(entryTile(), spacesToMove, itsKhal || khalEntry);
}

Tile* PlayerStone::GetTileAhead(int spacesToMove) const {
    if (spacesToMove <= 0) return CurrentTile();
    auto path = GetTilesAhead(spacesToMove);
    return path.back();
}

Tile* PlayerStone::GetTileAhead() const {
    const auto* sm = theStateManager.get();
    return GetTileAhead(sm ? sm->DiceToGo : 0);
}

Tile* PlayerStone::destinationFor(int moveValue) const {
    if (moveValue <= 0) return nullptr;
    // The move value does not matter here: with a value of 6, a stone in storage still ends on its
    // entry cell.
    if (inStorage()) return entryTile();
    return GetTileAhead(moveValue);
}

// A cell held by the opponent may be entered, which is how stones are hit, unless it is a sideline
// cell.
bool PlayerStone::CanLegallyMoveTo(const Tile* d) const {
    if (!d) return false;
    if (!d->heldByOpponentOf(PlayerId)) return true;
    return !d->IsSideline;
}

bool PlayerStone::CanLegallyMoveAhead(int spacesToMove) const {
    // A stone on a scoring cell has finished and makes no further move.
    if (auto* t = CurrentTile(); t && t->IsScoringSpace) return false;
    return CanLegallyMoveTo(destinationFor(spacesToMove));
}

bool PlayerStone::canStepOnce() const {
    return CanLegallyMoveAhead(1);
}

// Everything is worked out before the board changes, so a refusal leaves all stones on their
// cells. A refused attempt can still have altered movethestone, itsfirstStone and the speed
// button. Needs the player's turn, a finished throw and no stone already chosen in this move.
bool PlayerStone::MoveMe() {
    auto* sm = theStateManager.get();
    if (!sm || PlayerId != sm->CurrentPlayerId || !sm->IsDoneRolling || sm->IsDoneClicking) return false;
    if (auto* speed = sm->speedBTN.get()) speed->setActive(true);
    if (auto* t = CurrentTile(); t && t->IsScoringSpace) return false;

    const bool fromStorage = inStorage();
    const bool khalOnly = !fromStorage && noMoveOnlyKhal;
    int steps;
    if (fromStorage) {
        itsfirstStone = true;
        // Without an entry cell the old step count is used, but the path is then empty or all
        // nullptr, so the move is refused below.
        steps = entryTile() ? 1 : movethestone;
    } else if (khalOnly) {
        steps = 1;
    } else {
        itsfirstStone = false;
        steps = sm->DiceToGo;
    }
    movethestone = steps;

    const bool khalEntry = fromStorage && sm->itsOneMoveOnly;
    const bool routeMark = itsKhal || khalEntry;
    auto path = GetTilesAhead(steps);
    Tile* destination = path.empty() ? nullptr : path.back();
    if (!destination) {
        moveQueue.clear();
        return false;
    }
    if (!CanLegallyMoveTo(destination)) {
        // A refused finale cell is still entered, with the move value set to 1; any other refused
        // cell ends the attempt.
        if (!destination->IsFinaleTile) {
            moveQueue.clear();
            return false;
        }
        sm->DiceToGo = 1;
    }

    // The move goes ahead: from here on it changes the board.
    if (khalOnly) {
        sm->noMoveOnlyKhal = true;
        sm->IsRollAgain = true;
    }
    // The mark is set only now, because a refused entry must not change the stone's way.
    if (khalEntry) itsKhal = true;

    MoveEvent event;
    event.stone = index;
    event.player = PlayerId;
    // The starting cell has to be noted before currentTile_ is replaced below; -1 stands for
    // storage.
    event.from = fromStorage ? -1 : CurrentTile()->id;
    event.steps = steps;
    event.khalMark = routeMark;

    // Loops over a copy because forget takes stones off the cell's own list. A victim counts as in
    // storage from here on, although it is still seen on the board.
    for (const auto& other : std::vector<Ref<PlayerStone>>(destination->stones())) {
        auto* victim = other.get();
        if (!victim || victim->PlayerId == PlayerId) continue;
        stoneToBop.push_back(other);
        destination->forget(*victim);
        victim->currentTile_.reset();
        event.hit.push_back(victim->index);
    }

    leaveStorage();
    if (auto* from = CurrentTile()) from->forget(*this);
    currentTile_ = refOf(*destination);
    // Scoring cells do not record their stones, so a stone there is known only by its own
    // currentTile_.
    if (!destination->IsScoringSpace) destination->record(*this);
    if (destination->IsFinaleTile) {
        scoreMe = true;
        if (PlayerId == 0) ++sm->P1_winnigStone;
        if (PlayerId == 1) ++sm->P2_winnigStone;
        event.scored = true;
    }

    moveQueue.clear();
    // No null test is needed: a path ends at its first nullptr, so a valid last cell means all the
    // others are valid.
    for (auto* t : path) {
        moveQueue.push_back(refOf(*t));
        event.cells.push_back(t->id);
    }
    moveQueueIndex = 0;
    sm->IsDoneClicking = true;
    isAnimating = true;
    stoneOnTheTiles = false;
    ++sm->AnimationsPlaying;
    sm->reportMove(event);
    return true;
}

void PlayerStone::leaveStorage() {
    auto* storage = MyStoneStorage.get();
    SceneObject* board = storage ? storage->object().parent() : nullptr;
    if (object().parent() == board) return;
    // The world position is put back after the change of parent, so the stone does not jump on
    // screen.
    const Vec3 where = object().worldPosition();
    object().setParent(board);
    object().setWorldPosition(where);
}

// Starts from zero velocity and leaves AnimationsPlaying alone; counting is the caller's task.
void PlayerStone::SetNewTargetPosition(Vec3 p) {
    targetPosition = p;
    velocity = {};
    isAnimating = true;
}

void PlayerStone::AdvanceMoveQueue() {
    while (moveQueueIndex < static_cast<int>(moveQueue.size())) {
        auto* tile = moveQueue[static_cast<std::size_t>(moveQueueIndex++)].get();
        if (!tile) continue;
        SetNewTargetPosition(tile->position());
        return;
    }
    comeToRest();
}

// Ends both a board move and a flight home, and takes back the one AnimationsPlaying count added
// at departure. The snap removes the last small distance left by the smoothing.
void PlayerStone::comeToRest() {
    isAnimating = false;
    object().setWorldPosition(targetPosition);
    if (auto* sm = theStateManager.get()) --sm->AnimationsPlaying;
    if (auto* source = AS.get()) source->playOneShot(clickSound);
    myBounce();
}

void PlayerStone::myBounce() {
    auto* sm = theStateManager.get();
    if (!sm) return;
    if (isThrowAgainValue(sm->DiceToGo)) {
        sm->IsRollAgain = true;
    } else if (isKhalValue(sm->DiceToGo)) {
        // A khal value on entry earns a new throw; for a stone already on the board it sets
        // IsPlayingAgane instead.
        if (itsfirstStone)
            sm->IsRollAgain = true;
        else
            sm->IsPlayingAgane = true;
    }
}

void PlayerStone::ReturnToStorage() {
    isAnimating = true;
    if (auto* sm = theStateManager.get()) ++sm->AnimationsPlaying;
    moveQueue.clear();
    // Storing the stone gives the place to fly to. That place becomes the target, and the stone is
    // then set back where it was, so it glides there instead of jumping.
    const Vec3 where = object().worldPosition();
    if (auto* storage = MyStoneStorage.get()) storage->AddStoneToStorage(*this);
    SetNewTargetPosition(object().worldPosition());
    object().setWorldPosition(where);
}

// Hits nobody, reports no move and leaves AnimationsPlaying as it is, so stones already on the
// cell stay.
void PlayerStone::placeOn(Tile* tile) {
    if (auto* from = CurrentTile()) from->forget(*this);
    currentTile_.reset();
    if (!tile) {
        if (auto* storage = MyStoneStorage.get()) storage->AddStoneToStorage(*this);
    } else {
        leaveStorage();
        object().setWorldPosition(tile->position());
        currentTile_ = refOf(*tile);
        if (!tile->IsScoringSpace) tile->record(*this);
        scoreMe = tile->IsFinaleTile;
    }
    targetPosition = object().worldPosition();
}

void PlayerStone::onTap() {
    auto* sm = theStateManager.get();
    if (!sm) return;
    // The computer's stones are its own to move.
    if (sm->hasComputerOpponent(PlayerId)) return;
    // Only a move that went ahead gets the throw's value back; a refused tap during the khal
    // move must leave it a one-step move.
    if (MoveMe()) sm->ReallyDiceToGo();
}

void PlayerStone::start() {
    if (!theStateManager) {
        if (auto* sm = engine().findComponent<StateManager>(true)) theStateManager = refOf(*sm);
    }
    targetPosition = object().worldPosition();
    if (auto* image = rend.get()) image->object().setActive(true);
    setLook(StoneLook::Normal);
}

void PlayerStone::checkZones() {
    if (!zonesFound_) {
        zonesFound_ = true;
        for (auto* z : engine().findComponents<KhalTriggerZone>(true)) zones_.push_back(refOf(*z));
        insideZone_.assign(zones_.size(), false);
    }
    const Vec3 at = object().worldPosition();
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        auto* zone = zones_[i].get();
        const bool inside = zone && zone->contains(at);
        // Only a stone travelling its path on the board passes through the zones; one flying
        // back to its storage keeps its mark.
        if (inside && !insideZone_[i] && !moveQueue.empty()) itsKhal = false;
        insideZone_[i] = inside;
    }
}

// With the default values a stone rises until z reaches 0.49, glides at about 0.5 until within
// 0.01 of the cell sideways, then takes the next cell or comes down. A stone setting off from rest
// is still on its old target, so its first update goes straight to the queue.
void PlayerStone::update() {
    if (!isAnimating) return;
    auto* sm = theStateManager.get();
    const float dt = static_cast<float>(deltaTime());
    Vec3 pos = object().worldPosition();
    const float h = horizontalDistance(pos, targetPosition);
    if (h >= smoothDistance) {
        if (pos.z < smoothHeight - smoothDistance) {
            pos = smoothDampStep(pos, {pos.x, pos.y, smoothHeight}, velocity, smoothTimeVertical, dt);
        } else {
            const float glide = sm ? sm->smothTime : 0.2f;
            pos =
                smoothDampStep(pos, {targetPosition.x, targetPosition.y, smoothHeight}, velocity, glide, dt);
        }
        object().setWorldPosition(pos);
    } else if (moveQueueIndex < static_cast<int>(moveQueue.size())) {
        AdvanceMoveQueue();
    } else if (pos.z > targetPosition.z + smoothDistance) {
        pos = smoothDampStep(pos, {pos.x, pos.y, targetPosition.z}, velocity, smoothTimeVertical, dt);
        object().setWorldPosition(pos);
        // Victims leave on the first step of the descent, and the list is cleared so that none is
        // sent home twice.
        for (auto& victim : stoneToBop)
            if (auto* v = victim.get(); v && v->PlayerId != PlayerId) v->ReturnToStorage();
        stoneToBop.clear();
    } else {
        AdvanceMoveQueue();
    }
    // Runs after the stone has moved, so the zones are tested against this frame's position,
    // including the final snap.
    checkZones();
}

}  // namespace zelvo::offline
