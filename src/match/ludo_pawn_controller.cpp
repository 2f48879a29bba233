/*
 * Carries pawn moves from a tap, a bot or a remote event to their landing on the board. MakeMove
 * (local, sent to the room) and MakeMovePC both go through moveCore, which advances the shared
 * board model first and then starts the hops. A chain of tweens ends in endHops, which runs either
 * the arrival in MoveFinished or the end of a return home. MoveFinished lets the rules land the
 * pawn, brings the scene into line with the result and decides how the turn goes on. The throw is
 * read from the board's `steps`, so that must be set before a move starts.
 */
#include "match/ludo_pawn_controller.h"

#include <algorithm>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/match_events.h"
#include "platform/realtime.h"

namespace zelvo {

namespace {

// Tries the reference already set, then the object named "GameSpecific", then a search of the
// whole scene. The result can be null, so callers test it before use.
LudoGameController* findBoard(Engine& engine, const Ref<LudoGameController>& set) {
    if (auto* b = set.get()) return b;
    if (auto o = engine.find("GameSpecific"))
        if (auto* b = o->getComponent<LudoGameController>()) return b;
    return engine.findComponent<LudoGameController>(true);
}

}  // namespace

// --- LudoPathObjectController

void LudoPathObjectController::start() {
    if (auto* image = object().getComponent<Image>()) image->setEnabled(false);
}

LudoGameController* LudoPathObjectController::controller() const {
    return findBoard(engine(), board);
}

// Returns a copy of the model's list, so changing the result leaves the board as it is. An unbound
// square (-1), or an id past the model's squares, gives an empty list.
std::vector<rules::PawnId> LudoPathObjectController::pawns() const {
    auto* b = controller();
    if (!b || squareId < 0) return {};
    auto& m = b->model();
    if (squareId >= static_cast<int>(m.squares.size())) return {};
    return m.squares[static_cast<std::size_t>(squareId)].pawns;
}

// Appending keeps the list in arrival order, which RepositionPawns relies on. Nothing here looks
// for a duplicate.
void LudoPathObjectController::AddPawn(rules::PawnId pawn) {
    auto* b = controller();
    if (!b || squareId < 0 || squareId >= static_cast<int>(b->model().squares.size())) return;
    b->model().squares[static_cast<std::size_t>(squareId)].pawns.push_back(pawn);
}

void LudoPathObjectController::RemovePawn(rules::PawnId pawn) {
    auto* b = controller();
    if (!b || squareId < 0 || squareId >= static_cast<int>(b->model().squares.size())) return;
    std::erase(b->model().squares[static_cast<std::size_t>(squareId)].pawns, pawn);
}

// --- LudoPawnController

LudoGameController* LudoPawnController::board() const {
    return findBoard(engine(), ludoController);
}

void LudoPawnController::awake() {
    if (!button) {
        if (auto* b = object().getComponent<Button>()) button = refOf(*b);
    }
    if (auto* b = button.get()) {
        b->interactable = false;
        // The handler holds a Ref instead of `this` because the connection has no end of its own.
        // The `highlighted_` test ignores clicks on a pawn that is not offered for the move.
        b->onClick.connectForever([self = refOf(*this)] {
            if (auto* p = self.get(); p && p->highlighted_) p->MakeMove();
        });
    }
    if (auto* h = highlight.get()) h->setActive(false);
}

// Must run while the pawn still stands in its start area: flyHome later returns it to the position
// taken here, and resetScale to the scale.
void LudoPawnController::start() {
    if (auto* b = board()) ludoController = refOf(*b);
    initPosition = object().worldPosition();
    initScale = object().transform.scale;
    canMakeJoint = GameManager::Instance().mode == MyGameMode::Master;
}

// -1 stands for a missing board and for a pawn the model does not know, such as one in a slot no
// seat uses. The `exists` test here and in the getters below comes before `pawn(id())` is looked
// up.
int LudoPawnController::currentPosition() const {
    auto* b = board();
    if (!b) return -1;
    auto& m = b->model();
    return m.exists(id()) ? m.pawn(id()).currentPosition : -1;
}
bool LudoPawnController::isOnBoard() const {
    auto* b = board();
    if (!b) return false;
    auto& m = b->model();
    return m.exists(id()) && m.pawn(id()).isOnBoard;
}
bool LudoPawnController::itsOut() const {
    auto* b = board();
    if (!b) return false;
    auto& m = b->model();
    return m.exists(id()) && m.pawn(id()).itsOut;
}
bool LudoPawnController::MoveOne() const {
    auto* b = board();
    if (!b) return false;
    auto& m = b->model();
    return m.exists(id()) && m.pawn(id()).MoveOne;
}
bool LudoPawnController::mainInJoint() const {
    auto* b = board();
    if (!b) return false;
    auto& m = b->model();
    return m.exists(id()) && m.pawn(id()).mainInJoint;
}
bool LudoPawnController::pawnIsProticted() const {
    auto* b = board();
    if (!b) return false;
    auto& m = b->model();
    return m.exists(id()) && m.pawn(id()).pawnIsProticted;
}
LudoPawnController* LudoPawnController::pawnInJoint() const {
    auto* b = board();
    if (!b || !rules::inJoint(b->model(), id())) return nullptr;
    return b->pawnOf(rules::partnerOf(b->model(), id()));
}

// An index outside the route, or an empty square reference, yields the pawn's own position, so a
// hop there leaves it in place.
Vec3 LudoPawnController::squarePosition(int routeIndex) const {
    if (routeIndex >= 0 && routeIndex < static_cast<int>(path.size()))
        if (auto* sq = path[static_cast<std::size_t>(routeIndex)].get()) return sq->object().worldPosition();
    return object().worldPosition();
}

// Asking also lights or unlights the pawn. For a bot's seat the answer can be true while the pawn
// stays unlit, because Highlight refuses bots.
bool LudoPawnController::CheckIfCanMove(int s) {
    auto* b = board();
    bool can = b && rules::CheckIfCanMove(b->model(), id(), s);
    Highlight(can);
    return can;
}

// Also stores `s` in the pawn's own `steps`, even when no board is found and the score is 0.
int LudoPawnController::GetMoveScore(int s) {
    steps = s;
    auto* b = board();
    return b ? rules::GetMoveScore(b->model(), id(), s) : 0;
}

void LudoPawnController::MakeMove() {
    auto* b = board();
    if (!b) return;
    // Settling comes first because a pending arrival can still change positions, joints and the
    // turn, all of which the lines below read.
    b->settleMoves();
    // A second tap, or a tap on a pawn still lit from a spent throw, has no throw to move with.
    if (!b->takeServerThrow()) {
        log().write("LudoPawnController: move of pawn " + std::to_string(index) +
                       " dropped: no throw of the server's to move with");
        return;
    }
    auto& gm = GameManager::Instance();
    // Read before moveCore, which halves `steps` for a joint and clears MoveOne. The room thus
    // gets the full throw, or 1 for a one-step move.
    const int sent = MoveOne() ? 1 : b->steps;
    if (!gm.offlineMode)
        if (auto* rt = app().findSingle<Realtime>())
            rt->raiseEvent(code(EnumGame::PawnMove), match::pawnMoveContent(index, b->currentSeat(), sent));
    // Has to be set before the arrival: MoveFinished continues a local turn only when it finds
    // this flag.
    gm.diceShot = true;
    b->match()->PauseTimers();
    b->Unhighlight();
    b->match()->showTurnCue(TurnCue::None);
    moveCore(true);
}

// Sends nothing to the room and spends no server throw. Since `myTurn` becomes false, the arrival
// restarts the timer, unless the seat is a bot's and the turn continues here.
void LudoPawnController::MakeMovePC() {
    moveCore(false);
}

void LudoPawnController::moveCore(bool local) {
    auto* b = board();
    if (!b) return;
    auto& m = b->model();
    const rules::PawnId me = id();
    if (!m.exists(me)) return;
    LudoPawnController* partner = pawnInJoint();
    // The two pawns of a joint share the throw: with 10, `steps` becomes 5 and the partner moves 5
    // squares. The halved value is written back to the board, so this must happen once per move.
    if (partner) b->steps /= 2;
    // The move's owner decides the landing, whichever pawn of a joint leads it.
    myTurn = local;
    if (partner) partner->myTurn = local;
    if (isOnBoard()) {
        if (partner) partner->MoveBySteps(b->steps);
        if (MoveOne()) {
            MoveBySteps(1);
            b->earnThrowAfterEntryOrStep();
        } else {
            MoveBySteps(b->steps);
        }
    } else {
        steps = b->steps;
        b->earnThrowAfterEntryOrStep();
        GoToStartPosition();
    }
    // Both flags are written last because the branches above choose the kind of move by their old
    // values.
    m.pawn(me).MoveOne = false;
    m.pawn(me).isOnBoard = true;
}

void LudoPawnController::GoToStartPosition() {
    auto* b = board();
    if (!b) return;
    object().setAsLastSibling();
    // The model enters the pawn first; the next line then reads its new position as the hop's
    // target.
    rules::beginEntry(b->model(), id(), b->steps);
    startHops({squarePosition(currentPosition())}, MoveToStartPositionSpeed, true, false);
}

void LudoPawnController::MoveBySteps(int n) {
    auto* b = board();
    if (!b) return;
    auto& m = b->model();
    // Taken before beginSteps, which advances the model; the old index is needed to find the
    // square being left and the first hop.
    const int from = currentPosition();
    rules::beginSteps(m, id(), n);
    if (from >= 0) {
        int sq = rules::squareOnRoute(m, playerIndex, from);
        // The pawns left behind spread out again over the freed room. The first of them makes the
        // call with its own route index, since the same square can have another index on another
        // seat's route.
        if (sq >= 0) {
            const auto& left = m.squares[static_cast<std::size_t>(sq)].pawns;
            if (!left.empty())
                if (auto* other = b->pawnOf(left.front()))
                    other->RepositionPawns(static_cast<int>(left.size()), other->currentPosition());
        }
    }
    object().setAsLastSibling();
    std::vector<Vec3> points;
    // One point per square, the old one excluded: from 4 to 7 gives squares 5, 6 and 7.
    for (int i = from + 1; i <= currentPosition(); ++i) points.push_back(squarePosition(i));
    // With no points nextHop would run the arrival at once, inside this call and before moveCore
    // has written its flags. A single hop to the current square keeps the arrival behind a tween.
    if (points.empty()) points.push_back(squarePosition(currentPosition()));
    startHops(std::move(points), singlePathSpeed, true, false);
}

void LudoPawnController::startHops(std::vector<Vec3> points, double seconds, bool playSound, bool toHome) {
    if (tween_) engine().tweens().cancel(tween_);
    tween_ = 0;
    hops_ = std::move(points);
    hopIndex_ = 0;
    hopSeconds_ = seconds;
    hopSound_ = playSound;
    // Exactly one of the two endings is pending, so a return home that replaces a move also drops
    // that move's arrival.
    arrivalPending_ = !toHome;
    homePending_ = toHome;
    if (!toHome) object().transform.scale = initScale * 1.2f;
    nextHop();
}

void LudoPawnController::nextHop() {
    if (hopIndex_ >= hops_.size()) {
        endHops();
        return;
    }
    if (hopSound_) playStep();
    const Vec3 from = object().worldPosition();
    const Vec3 to = hops_[hopIndex_++];
    tween_ = engine().tweens().tween(
        lifetime(), from, to, hopSeconds_, [this](Vec3 p) { UpdatePosition(p); },
        [this] {
            tween_ = 0;
            nextHop();
        });
}

void LudoPawnController::endHops() {
    // Must be zero before the arrival, because RepositionPawns skips animating pawns and would
    // leave this one out. Each pending flag is likewise cleared before its handler, so a settle
    // reached from inside finds nothing to run twice.
    tween_ = 0;
    if (arrivalPending_) {
        arrivalPending_ = false;
        MoveFinished();
    } else if (homePending_) {
        homePending_ = false;
        finishReturnHome();
    }
}

// Jumps to the last point and runs the pending ending before it returns, so the caller sees the
// landed board. Does nothing when the pawn is at rest.
void LudoPawnController::settle() {
    if (!tween_ && !arrivalPending_ && !homePending_) return;
    if (tween_) engine().tweens().cancel(tween_);
    tween_ = 0;
    if (!hops_.empty()) UpdatePosition(hops_.back());
    hopIndex_ = hops_.size();
    endHops();
}

// Unlike settle, leaves the pawn where the animation had brought it and lands nothing.
void LudoPawnController::cancelPending() {
    cancelAllInvokes();
    if (tween_) engine().tweens().cancel(tween_);
    tween_ = 0;
    arrivalPending_ = false;
    homePending_ = false;
}

void LudoPawnController::playStep() {
    if (sound.empty()) return;
    auto& s = sound[static_cast<std::size_t>(currentAudioSource) % sound.size()];
    if (auto* a = s.get()) a->play();
    currentAudioSource = (currentAudioSource + 1) % static_cast<int>(sound.size());
}

void LudoPawnController::finishReturnHome() {
    resetScale();
    if (auto* b = board(); b && b->model().exists(id())) {
        b->model().pawn(id()).pawnIsProticted = false;
        b->model().pawn(id()).MoveOne = false;
    }
}

void LudoPawnController::showJointTop(bool joint) {
    if (auto* t = pawnTop.get()) t->setActive(!joint);
    if (auto* t = pawnTopMultiple.get()) t->setActive(joint);
}

void LudoPawnController::MoveFinished() {
    resetScale();
    auto* b = board();
    if (!b) return;
    auto& m = b->model();
    const rules::PawnId me = id();
    if (!m.exists(me)) return;
    auto clearFlags = [&m](rules::PawnId p) {
        m.pawn(p).pawnIsProticted = false;
        m.pawn(p).MoveOne = false;
    };
    // The pawn has no place on the route, so there is nothing to land; just its flags are reset.
    if (currentPosition() < 0) {
        clearFlags(me);
        return;
    }
    // Must be read before `arrive`, which can change joints: a former partner would otherwise keep
    // the wrong top.
    const rules::PawnId partnerBefore = rules::partnerOf(m, me);
    const rules::Landing landing = rules::arrive(m, me);
    if (currentPosition() == rules::lastIndex(m, playerIndex))
        if (auto* a = inHomeSound.get()) a->play();
    if (!landing.landed) {
        clearFlags(me);
        return;
    }
    auto* lead = b->pawnOf(landing.lead);
    if (!lead) lead = this;
    const rules::PawnId partnerId = rules::partnerOf(m, landing.lead);
    // Every pawn of this arrival shows the top of what it is now: single, or in a joint.
    for (rules::PawnId p : {me, partnerBefore, landing.lead, partnerId})
        if (auto* pawn = b->pawnOf(p)) pawn->showJointTop(rules::inJoint(m, p));
    // The model has these pawns in the start area already; only the flight is left to show.
    for (rules::PawnId sent : landing.sentHome)
        if (auto* p = b->pawnOf(sent)) p->flyHome();
    if (auto* seat = b->seatObject(landing.lead.seat)) {
        seat->canEnterHome = m.seat(landing.lead.seat).canEnterHome;
        seat->finishedPawns = m.seat(landing.lead.seat).finishedPawns;
        if (seat->canEnterHome)
            for (auto& lock : seat->homeLockObjects)
                if (auto* o = lock.get()) o->setActive(false);
    }
    if (!rules::inJoint(m, landing.lead)) lead->RepositionPawns(0, lead->currentPosition());
    clearFlags(me);
    clearFlags(partnerBefore);

    const bool bot = b->seatIsBot(landing.lead.seat);
    const bool local = lead->myTurn;
    if (landing.seatFinished) {
        // A remote seat's own device reports its finish.
        if (local || bot) b->match()->FinishedGame();
        return;
    }
    // A bot's turn goes on wherever its pawn lands, a local one only after a throw was used. For a
    // remote player the device just restarts the timer and waits for the next event.
    if ((local && GameManager::Instance().diceShot) || bot) {
        b->continueAfterMove();
    } else {
        b->match()->restartTimer();
    }
}

void LudoPawnController::GoToInitPosition(bool) {
    auto* b = board();
    if (!b) return;
    for (rules::PawnId sent : rules::sendHome(b->model(), id()))
        if (auto* p = b->pawnOf(sent)) p->flyHome();
}

void LudoPawnController::flyHome() {
    if (auto* a = killedPawnSound.get()) a->play();
    object().setAsLastSibling();
    showJointTop(false);
    // The model is already in the start area: a move under way ends without its arrival.
    arrivalPending_ = false;
    startHops({initPosition}, MoveToStartPositionSpeed, false, true);
}

// The first argument is ignored; the count comes from the model's list.
void LudoPawnController::RepositionPawns(int, int position) {
    auto* b = board();
    if (!b) return;
    auto& m = b->model();
    const int sq = rules::squareOnRoute(m, playerIndex, position);
    if (sq < 0) return;
    const auto& list = m.squares[static_cast<std::size_t>(sq)].pawns;
    const int local = GameManager::Instance().myPlayerIndex;
    // Others first, the later-arrived in front of them; the local seat's last, so drawn on top.
    std::vector<rules::PawnId> order;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->seat != local) order.push_back(*it);
    // An arrival order of local L, then X, then Y gives Y, X, L from left to right.
    for (rules::PawnId p : list)
        if (p.seat == local) order.push_back(p);
    const int n = static_cast<int>(order.size());
    if (n == 0) return;
    // The pawns share a width of 20 around the centre and shrink as they grow in number. One pawn
    // gets offset 0 and scale 1.0; two get -5 and 5 at 0.95; four get -7.5, -2.5, 2.5 and 7.5 at
    // 0.85.
    const float w = 20.f / static_cast<float>(n);
    const float f = 1.05f - 0.05f * static_cast<float>(n);
    const Vec3 centre = squarePosition(position);
    for (int k = 0; k < n; ++k) {
        auto* p = b->pawnOf(order[static_cast<std::size_t>(k)]);
        // A running tween would overwrite the position. The skipped pawn's slot stays empty, so
        // the others need not shift.
        if (!p || p->animating()) continue;
        const float dx = w * static_cast<float>(k) + w / 2 - w * static_cast<float>(n) / 2;
        p->UpdatePosition(centre + Vec3{dx, 0, 0});
        p->object().transform.scale = p->initScale * f;
        p->object().setAsLastSibling();
    }
}

void LudoPawnController::Highlight(bool active) {
    auto* b = board();
    const bool bot = b && b->seatIsBot(b->currentSeat());
    highlighted_ = active && !bot;
    if (auto* btn = button.get()) btn->interactable = highlighted_;
    if (auto* h = highlight.get()) h->setActive(highlighted_);
}

void LudoPawnController::CheckTurnDelay() {
    // Being an invoke, the call is dropped by cancelPending if the match is torn down within the
    // second.
    invoke("CheckTurnDelay", 1.0, [this] {
        if (auto* b = board()) b->match()->SendFinishTurn();
    });
}

}  // namespace zelvo
