// The squares and pawns of the online board as scene objects. Their rule state lives in the board
// controller's model (pawn_rules.h); these components place, animate and highlight, and read and
// write that model through the board controller.
//
// A move: the model is advanced when the move starts (the pawn leaves its square), the pawn hops
// square by square (one tween of `singlePathSpeed` seconds per square, chained), and the arrival
// (`MoveFinished`) puts it on its square's list and lands it. `settle()` ends a move at once: the
// remaining hops are skipped and the arrival runs, so a pawn is never on two squares' lists.
#pragma once

#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/scheduler.h"
#include "engine/widgets.h"
#include "rules/pawn_rules.h"

namespace zelvo {

class GameDiceController;
class LudoGameController;

// One square: an invisible anchor. Its pawn list is the board model's; `squareId` names it there.
class LudoPathObjectController : public Component {
  public:
    int squareId = -1;
    bool isProtectedPlace = false;
    Ref<LudoGameController> board;  // found as "GameSpecific" when not set

    void start() override;  // switches off its own display: squares are anchors
    // The pawns standing here, in arrival order.
    std::vector<rules::PawnId> pawns() const;
    void AddPawn(rules::PawnId pawn);
    void RemovePawn(rules::PawnId pawn);

  private:
    LudoGameController* controller() const;
};

class LudoPawnController : public Component {
  public:
    Ref<AudioSource> killedPawnSound;
    Ref<AudioSource> inHomeSound;
    Ref<SceneObject> pawnTop, pawnTopMultiple;
    Ref<SceneObject> dice;
    Ref<GameDiceController> diceController;
    Ref<SceneObject> highlight;
    Ref<Button> button;
    Ref<LudoGameController> ludoController;  // found as "GameSpecific" when not set
    std::vector<Ref<LudoPathObjectController>> path;
    float singlePathSpeed = 0.13f;
    float MoveToStartPositionSpeed = 0.25f;
    Vec3 initScale{1, 1, 1};
    int index = 0;
    bool myTurn = false;
    int steps = 0;
    int playerIndex = -1;  // set by the match controller; -1: a slot no seat uses
    std::vector<Ref<AudioSource>> sound;
    Vec3 initPosition;  // world position in the start area, taken when the pawn starts
    bool canMakeJoint = false;
    int currentAudioSource = 0;

    void awake() override;
    void start() override;

    // --- rule state, kept in the board model
    rules::PawnId id() const { return {playerIndex, index}; }
    int currentPosition() const;
    bool isOnBoard() const;
    bool itsOut() const;
    bool MoveOne() const;
    bool mainInJoint() const;
    bool pawnIsProticted() const;
    LudoPawnController* pawnInJoint() const;

    // --- operations
    bool CheckIfCanMove(int steps);
    int GetMoveScore(int steps);
    void MakeMove();
    void MakeMovePC();
    void GoToStartPosition();
    void MoveBySteps(int n);
    void MoveFinished();
    void GoToInitPosition(bool callEnd = false);
    void RepositionPawns(int otherCount, int currentPosition);
    void Highlight(bool active);
    void CheckTurnDelay();
    void setPlayerIndex(int i) { playerIndex = i; }
    void resetScale() { object().transform.scale = initScale; }
    void UpdatePosition(Vec3 pos) { object().setWorldPosition(pos); }

    // A move or a return home is under way.
    bool animating() const { return tween_ != 0; }
    // Ends the move at once: the remaining hops are skipped and the arrival runs.
    void settle();
    // Drops the move and the delayed calls under way without running what they lead to.
    void cancelPending();
    bool highlighted() const { return highlighted_; }

  private:
    LudoGameController* board() const;
    Vec3 squarePosition(int routeIndex) const;
    // Starts the hops through `points` (from where the pawn stands), `seconds` each.
    void startHops(std::vector<Vec3> points, double seconds, bool playSound, bool toHome);
    void nextHop();
    void endHops();
    void playStep();
    void finishReturnHome();
    void showJointTop(bool joint);
    // Animates the pawn back to its start area (its model is already there).
    void flyHome();
    void moveCore(bool local);

    TweenId tween_ = 0;
    std::vector<Vec3> hops_;
    std::size_t hopIndex_ = 0;
    double hopSeconds_ = 0;
    bool hopSound_ = false;
    bool arrivalPending_ = false;  // the running tween ends with MoveFinished
    bool homePending_ = false;     // the running tween ends a return home
    bool highlighted_ = false;
};

}  // namespace zelvo
