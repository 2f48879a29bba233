// The offline turn controller of "Ara_GameBourd": whose turn it is, whether the move's throw and
// stone are done, which bonus a finished move earned (another throw, or the one-step khal move),
// when the turn passes and when a player has won. Throw controls, stones and the computer
// opponent find it in the scene and read or set its fields.
//
// Every frame, in this order: the win and loss checks; then, once the move's throw and stone
// are done and nothing moves, the move is resolved (khal move, new throw, or next player);
// otherwise the computer opponent of the player in turn, if any, acts.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/sequence.h"
#include "engine/signal.h"

namespace zelvo::offline {

class AIPlayer;
class PlayerStone;
class Tile;

// What a throw (or a granted khal move) left on the board, for observers such as the game log.
struct ThrowEvent {
    int player = 0;
    int shellsUp = 0;
    int moveValue = 0;
    int entryValue = 0;
    bool khalMove = false;                    // the one-step khal move, no shells thrown
    std::vector<std::pair<int, int>> marked;  // (stone index, look) of stones with look 1 or 2
};

struct MoveEvent {
    int stone = -1;
    int player = 0;
    int from = -1;  // cell id, -1 from storage
    int steps = 0;
    bool khalMark = false;   // the mark the route was taken with
    std::vector<int> cells;  // every cell of the move, the landing cell last
    std::vector<int> hit;    // stones sent back
    bool scored = false;
};

class StateManager : public Component {
  public:
    StateManager();
    ~StateManager() override;

    int NumberOfPlayers = 2;
    int CurrentPlayerId = 0;
    int winCounter = 0;
    int DiceTotal = 1;
    int DiceToGo = 0;
    int DiceToStart = 0;
    int P1_winnigStone = 0;
    int P2_winnigStone = 0;
    int AnimationsPlaying = 0;
    std::vector<std::unique_ptr<AIPlayer>> PlayerAIs;
    bool IsDoneRolling = false;
    bool IsDoneClicking = false;
    bool IsPlayingAgane = false;
    bool IsRollAgain = false;
    bool noMoveOnlyKhal = false;
    bool isSingalPlayer = true;
    bool itsOneMoveOnly = false;
    Ref<SceneObject> NoLegalMovesPopup, LegalMovesAginPopup, PlayAginPopup, winpup, lostpupup, menuPanil;
    Ref<SceneObject> speedBTN;
    float smothTime = 0.2f;

    // Set when the win or loss sequence starts: the player whose four stones scored.
    int winner = -1;

    // --- operations
    void CheckLegalMoves();
    void ReallyDiceToGo();
    void NewTurn();
    void RollAgain();
    void PlayAgain();
    void DoRoll();
    void retornToMaterial();
    void speedUp() { smothTime = 0.1f; }
    void DoSingalPlayer();
    void DoTwoPlayer();

    // --- timed sequences
    Sequence NoLegalMoveSequence();
    Sequence LegalMoveAgainSequence();
    Sequence playAgine();
    Sequence winning();
    Sequence losting();

    // --- the board, as the scene made it
    const std::vector<Ref<PlayerStone>>& stones() const { return stones_; }
    const std::vector<Ref<Tile>>& tiles() const { return tiles_; }
    int tileCount() const { return static_cast<int>(tiles_.size()); }
    // True when `player` has a stone that can make the one-step khal move.
    bool anyStoneCanStepOnce(int player) const;
    bool hasComputerOpponent(int player) const;

    // --- for observers (the game log, simulations)
    Signal<const ThrowEvent&> thrown;
    Signal<const MoveEvent&> moved;
    Signal<int> turnPassed;    // the player now in turn
    Signal<int> gameFinished;  // the winner, when the win or loss sequence starts
    void reportMove(const MoveEvent& e) { moved.emit(e); }
    long long throwCount() const { return throws_; }

    void start() override;
    void update() override;

  private:
    void findBoard();
    void showSpeedButton(bool on);
    void passTurn();
    std::vector<Ref<PlayerStone>> stones_;
    std::vector<Ref<Tile>> tiles_;
    long long throws_ = 0;
};

}  // namespace zelvo::offline
