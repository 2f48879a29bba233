// One stone of the offline game: its cell, the cells ahead of it, whether a move is legal, the
// move itself (hit, score, hop animation) and the bonus it earns when it comes to rest.
//
// Looking ahead (`GetTilesAhead`, `GetTileAhead`, the legality tests) changes nothing on any
// stone: the legality check, the computer's choice and its danger scan all look ahead, and only
// the move itself may mark a stone.
//
// A stone in storage enters in a one-step move onto one of its entry cells; its move is marked,
// chosen and made against that entry cell (`destinationFor`).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo::offline {

class StateManager;
class StoneStorage;
class Tile;
class KhalTriggerZone;

enum class StoneLook { Normal = 0, CanMove = 1, KhalOnly = 2 };

class PlayerStone : public Component, public Tappable {
  public:
    // --- set by the storage that makes the stone
    std::array<Ref<Tile>, 3> StartingTile;
    std::array<PictureRef, 3> material;
    Ref<Image> rend;
    Ref<AudioSource> AS;
    std::string clickSound;
    int PlayerId = 0;
    Ref<StoneStorage> MyStoneStorage;

    // --- rule state
    bool itsKhal = false;          // takes the other player's way at every fork
    bool scoreMe = false;          // ended a move on a home cell
    bool itsfirstStone = false;    // the last move brought it in from storage
    bool stoneOnTheTiles = false;  // in storage and ready to enter with the current move
    bool noMoveOnlyKhal = false;   // may make only the one-step khal move
    Ref<StateManager> theStateManager;

    // --- movement state
    std::vector<Ref<Tile>> moveQueue;  // empty: no move in progress
    int moveQueueIndex = 0;
    int movethestone = 0;  // steps of the last move; kept between moves
    bool isAnimating = false;
    Vec3 targetPosition;
    Vec3 velocity;
    float smoothTimeVertical = 0.1f;
    float smoothDistance = 0.01f;
    float smoothHeight = 0.5f;
    std::vector<Ref<PlayerStone>> stoneToBop;  // opponent stones sent back when this one lands

    Tile* CurrentTile() const { return currentTile_.get(); }
    bool inStorage() const { return !currentTile_; }
    StoneLook look() const { return look_; }
    void setLook(StoneLook l);
    // Index of the stone in the board's stone list (what the log calls it); set by the controller.
    int index = -1;

    // --- looking ahead (no side effects)
    // The cells `spacesToMove` steps ahead, along this stone's way; entries past the end of the
    // path are nullptr. Empty for 0 steps. A stone in storage starts on the entry cell the
    // current move allows (none: every entry nullptr), and a khal entry is looked at with the
    // mark the stone would then carry.
    std::vector<Tile*> GetTilesAhead(int spacesToMove) const;
    Tile* GetTileAhead(int spacesToMove) const;  // CurrentTile for 0; nullptr past the end
    Tile* GetTileAhead() const;                  // with the current move value
    // The cell the stone's move would actually end on for a move value: the entry cell for a
    // stone in storage (entries are one-step moves), else the cell that many steps ahead.
    Tile* destinationFor(int moveValue) const;
    // The entry cell the current move allows for this stone, or nullptr.
    Tile* entryTile() const;
    bool CanLegallyMoveTo(const Tile* destinationTile) const;
    bool CanLegallyMoveAhead(int spacesToMove) const;
    // One step (the khal move, or the khal-only move of a stone marked look 2).
    bool canStepOnce() const;

    // --- acting
    // Makes the current move with this stone if it may; returns whether the stone set off.
    bool MoveMe();
    void ReturnToStorage();
    // Puts the stone on `tile` (or back into its storage for nullptr) at once, without a move:
    // for setting up a position in a test or a scripted board.
    void placeOn(Tile* tile);
    void SetNewTargetPosition(Vec3 p);
    void AdvanceMoveQueue();
    void myBounce();

    // Tappable: the release of a tap on the stone.
    bool acceptsTap() const override { return isActiveAndEnabled(); }
    void onTap() override;

    void start() override;
    void update() override;

  private:
    std::vector<Tile*> pathFrom(Tile* first, int steps, bool khal) const;
    void checkZones();
    // Off its placeholder, onto the board beside its storage, keeping its place.
    void leaveStorage();
    void comeToRest();

    Ref<Tile> currentTile_;
    StoneLook look_ = StoneLook::Normal;
    std::vector<Ref<KhalTriggerZone>> zones_;
    std::vector<bool> insideZone_;
    bool zonesFound_ = false;
};

}  // namespace zelvo::offline
