// The computer opponent. `AIPlayer` throws with the board's `DiceRoller` and moves one of its
// candidate stones (a uniform pick); `AIPlayer_UtilityAI` scores each candidate by what its
// move achieves (entering, a roll-again cell, home, a hit, a scoring space) and by how much
// safer it leaves the stone, against a danger map of the cells the opponent's stones reach.
//
// After a throw of 10 or 25 whose only selectable stones are marked for the khal move alone,
// the computer moves one of those stones one step, chosen by the same scoring.
#pragma once

#include <vector>

#include "engine/ref.h"

namespace zelvo::offline {

class DiceRoller;
class PlayerStone;
class StateManager;
class Tile;

class AIPlayer {
  public:
    explicit AIPlayer(StateManager& stateManager);
    virtual ~AIPlayer();
    AIPlayer(const AIPlayer&) = delete;
    AIPlayer& operator=(const AIPlayer&) = delete;

    Ref<StateManager> stateManager;

    virtual void DoAI();
    virtual void DoRoll();
    virtual void DoClick();
    virtual PlayerStone* PickStoneToMove(const std::vector<PlayerStone*>& legalStones);

    // Stones of the player in turn that can make the current move, in board order.
    std::vector<PlayerStone*> GetLegalMoves() const;
    // Stones of the player in turn marked for the one-step khal move only (look 2).
    std::vector<PlayerStone*> khalOnlyStones() const;

  protected:
    // The cell a candidate's move is valued by: where it would land if moved now, except that a
    // stone in storage counts the move value on from its entry cell.
    Tile* valuedCellOf(const PlayerStone& stone) const;

  private:
    Ref<DiceRoller> roller_;
};

// The danger of every cell, indexed by the cell's id.
class TileDangerMap {
  public:
    void reset(int tileCount) { danger_.assign(static_cast<std::size_t>(tileCount), 0.f); }
    float operator[](const Tile* t) const;
    void add(const Tile* t, float amount);
    int size() const { return static_cast<int>(danger_.size()); }

  private:
    std::vector<float> danger_;
};

class AIPlayer_UtilityAI : public AIPlayer {
  public:
    using AIPlayer::AIPlayer;

    TileDangerMap tileDanger;

    PlayerStone* PickStoneToMove(const std::vector<PlayerStone*>& legalStones) override;
    virtual void CalcTileDanger(int myPlayerId);
    virtual float GetStoneGoodness(const PlayerStone& stone, const Tile* currentTile, const Tile* futureTile);
};

}  // namespace zelvo::offline
