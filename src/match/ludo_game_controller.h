// The board half of an online match (`LudoGameController`, the scene object "GameSpecific"): for
// each throw it finds the current seat's pawns that may move, moves the only one by itself, lets
// the local player pick among several, plays the bot seats, grants extra throws and the automatic
// one-step "khal" move, and ends the turn when nothing is left. It applies the throws and moves of
// other devices (room events 50, 51, 52) and owns the board model every pawn's rules read.
//
// Room events are applied only from the device that owns the seat they name, for a seat and pawn
// that exist, with a move value a throw can have; anything else is dropped and logged. Before a
// remote move is applied, and before a bot or the local player decides, any move still animating
// is settled, so every device applies the same moves to the same board.
//
// Lifecycle: awake registers the room-event handler and makes this the game state's `miniGame`;
// start scales the board and takes the match controller; onDestroy removes the handler. The board
// model is bound to the scene's squares and seated pawns at its first use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/game_types.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/signal.h"
#include "platform/realtime.h"
#include "rules/pawn_rules.h"
#include "rules/turns.h"

namespace zelvo {

class GameManager;

class GameDiceController;
class GameGUIController;
class LudoPawnController;
class LudoPathObjectController;
struct PlayerObject;

// What the local player is asked to do now: nothing (another seat plays, or the move is under
// way), throw the shells, or choose one of the marked pawns.
enum class TurnCue { None, Throw, PickPawn };

// What the board needs of the match around it. The scene's match controller serves it (see
// `GameGUIController`); a test or a tool may put its own in its place with `setMatch`.
class BoardMatch {
  public:
    virtual ~BoardMatch() = default;
    virtual int currentSeat() const = 0;
    virtual PlayerObject* seat(int seat) const = 0;  // nullptr for no such seat
    virtual bool seatOwnedBySender(int seat, int senderActor) const = 0;
    // The throw object of the screen slot that shows `seat`, nullptr for none.
    virtual GameDiceController* slotDice(int seat) const = 0;
    virtual void PauseTimers() = 0;
    virtual void restartTimer() = 0;
    virtual void SendFinishTurn() = 0;
    virtual void FinishedGame() = 0;
    virtual void playMyTurnSound() = 0;
    // False when the match holds a received board event back until this device reaches the
    // sender's turn; it hands the event back through `OnEvent` then.
    virtual bool admitBoardEvent(std::uint8_t, const EventContent&, int) { return true; }
    // The server draws the throws of this match (the device asks for them).
    virtual bool refereed() const { return false; }
    // Tells the local player what to do now.
    virtual void showTurnCue(TurnCue) {}
    // In a refereed match: this device asks the server for the bots' throws (it holds the
    // room's master seat); the other devices wait for them.
    virtual bool asksForBots() const { return false; }
};

class LudoGameController : public Component, public IMiniGame {
  public:
    std::vector<Ref<SceneObject>> dice;  // throw objects by screen slot; 0 is the local player's
    Ref<SceneObject> GameGui;
    Ref<GameGUIController> gUIController;
    std::vector<Ref<SceneObject>> Pawns1, Pawns2, Pawns3, Pawns4;
    Ref<SceneObject> gameBoard, gameBoardScaler;
    int steps = 0;
    bool nextShotPossible = false;
    bool Khal = false;
    int SixStepsCount = 0;
    int botCounter = 0;
    int myvalue = 0;
    std::vector<Ref<LudoPawnController>> botPawns;

    void awake() override;
    void start() override;
    void onDestroy() override;

    // --- IMiniGame
    void setMyTurn() override;
    void setOpponentTurn() override;
    void CheckShot() override;
    void BotTurn(bool first) override;

    void HighlightPawnsToMove(int player, int steps);
    void Unhighlight();
    void dicevalue(int value);
    void OnEvent(std::uint8_t code, const EventContent& content, int senderActor);
    void sendFinishTurnWithDelay();
    void movePawn(Ref<LudoPawnController> pawn, bool delay);
    // The bot's throw of `seat`, unless the turn has passed from it meanwhile or (in a refereed
    // room) the server's throw came since the bot's turn went on (`throwsBefore` throws applied).
    void RollDiceWithDelay(int seat, long long throwsBefore);
    // Algorithm of the turn after a local or bot move has arrived: another throw, the khal move, or
    // the end of the turn.
    void continueAfterMove();
    // A pawn that enters, or a one-step move in place of a blocked 10 or 25, earns another throw.
    void earnThrowAfterEntryOrStep() {
        auto flags = turnFlags();
        rules::afterEntryOrStep(flags);
        setTurnFlags(flags);
    }
    rules::TurnFlags turnFlags() const;
    void setTurnFlags(const rules::TurnFlags& flags);

    // Ends every move still animating: remaining hops skipped, arrivals run.
    void settleMoves();
    // Makes at once the bot's move still waiting its delay. In a refereed room the server made it
    // when it drew the throw, so it goes before whatever came after: the bot's next throw, or a
    // player leaving.
    void makeWaitingBotMove();
    // Drops the bot's delayed throws and moves, the delayed end of turn and every pawn's move
    // under way, without running what they lead to.
    void cancelPending();

    // --- the board model
    rules::BoardModel& model();
    // Per seat index, its four pawns' route positions and out-of-play flags.
    std::vector<rules::SeatPositions> boardPositions();
    // Binds the model again to the scene's squares and seated pawns (after seats are assigned).
    void rebindBoard();
    LudoPawnController* pawnOf(rules::PawnId p);
    LudoPathObjectController* squareOf(int squareId);

    // --- the match around the board
    GameGUIController* gui() const;
    // The match the board plays in: the one set, or the scene's match controller.
    BoardMatch* match() const;
    void setMatch(std::unique_ptr<BoardMatch> m) { match_ = std::move(m); }
    int currentSeat() const;
    bool seatIsBot(int seat) const;
    PlayerObject* seatObject(int seat) const;
    GameDiceController* diceOfSeat(int seat) const;
    // The bot list entries at position (botCounter + 1) modulo their length.
    double botDelay() const;
    int botDiceValue() const;
    // In a refereed room the local seat moves only with the server's throw, once: true (and the
    // throw is spent) when this move may go out.
    bool takeServerThrow();

  private:
    void bind();
    void applyDiceRoll(const EventContent& content, int senderActor);
    void applyPawnMove(const EventContent& content, int senderActor);
    void applyPawnRemove(const EventContent& content, int senderActor);
    bool fromOwner(int seat, int senderActor, const char* what);
    Sequence movePawnAfterDelay(Ref<LudoPawnController> pawn);
    Sequence rollAfterDelay(double seconds, int seat, long long throwsBefore);
    // A refereed room's bot throw on a device without the master seat: it comes from the server;
    // should this device take the master seat before it does, this device asks for it.
    Sequence waitForBotThrow(int seat, long long throwsBefore);

    rules::BoardModel model_;
    GameManager* gameManager_ = nullptr;  // this device's, once model() asked for it
    // In a refereed room: the server's throw for the local seat, applied and not yet moved with.
    bool serverThrowInHand_ = false;
    Ref<LudoPawnController> waitingBotMove_;
    long long throwsApplied_ = 0;  // throw events applied to the board
    SequenceId waitingBotMoveSequence_ = 0;
    bool bound_ = false;
    bool settling_ = false;
    std::vector<std::vector<Ref<LudoPawnController>>> pawns_;  // by seat, then pawn index
    std::vector<Ref<LudoPathObjectController>> squares_;       // by square id
    Connection eventConnection_;
    std::unique_ptr<BoardMatch> match_;
    mutable std::unique_ptr<BoardMatch> guiMatch_;
};

}  // namespace zelvo
