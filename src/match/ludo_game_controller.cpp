/*
 * Runs the board side of a match: it binds the scene's squares and pawns to a rules model, carries
 * a turn from throw to move, and applies the throws, moves and removals that arrive from the room.
 * The match around it is reached only through `match()`, which is either a supplied `BoardMatch`
 * or an adapter over the scene's controller. A throw leads to `HighlightPawnsToMove`, which ends
 * the turn, moves a pawn or leaves the pick to the player; `continueAfterMove` then gives another
 * throw or ends the turn. The flags of the last throw, `steps`, `botCounter` and `throwsApplied_`
 * are shared between these steps. Hops still running must be settled before the model is read for
 * a decision, and delayed work checks that its seat still has the turn.
 */
#include "match/ludo_game_controller.h"

#include <algorithm>
#include <string>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_pawn_controller.h"
#include "match/match_events.h"
#include "platform/realtime.h"
#include "rules/moves.h"

namespace zelvo {

namespace {

constexpr double kDefaultBotDelay = 2.0;  // a room without bot lists
constexpr double kBotThrowPoll = 1.0;     // how often a device without the master seat looks again

void logLine(LogSink& log, const std::string& line) {
    log.write("LudoGameController: " + line);
}

// The scene's match controller, as the board sees it.
class GuiBoardMatch : public BoardMatch {
  public:
    // The controller is looked up on each call, so one that appears late or goes away needs no
    // handling here. Without a controller the answers are neutral: seat 0 has the turn, no seat
    // exists and the room is not refereed.
    explicit GuiBoardMatch(const LudoGameController& board) : board_(board) {}
    int currentSeat() const override {
        auto* g = board_.gui();
        return g ? g->GetCurrentPlayerIndex() : 0;
    }
    PlayerObject* seat(int s) const override {
        auto* g = board_.gui();
        if (!g || s < 0 || s >= static_cast<int>(g->playerObjects.size())) return nullptr;
        return g->playerObjects[static_cast<std::size_t>(s)].get();
    }
    bool seatOwnedBySender(int s, int actor) const override {
        auto* g = board_.gui();
        return g && g->seatOwnedBySender(s, actor);
    }
    bool admitBoardEvent(std::uint8_t c, const EventContent& content, int actor) override {
        auto* g = board_.gui();
        // Without a controller nothing can hold events back, so they are let through; `fromOwner`
        // then drops them, because no seat object is found either.
        return !g || g->admitBoardEvent(c, content, actor);
    }
    bool refereed() const override {
        auto* g = board_.gui();
        return g && g->refereed();
    }
    bool asksForBots() const override {
        auto* g = board_.gui();
        return g && g->master();
    }
    GameDiceController* slotDice(int s) const override {
        auto* g = board_.gui();
        // A seat that no screen slot shows gives -1 and so no throw object.
        const int slot = g ? g->slotOfSeat(s) : -1;
        if (slot < 0 || slot >= 4) return nullptr;
        return g->PlayersDices[static_cast<std::size_t>(slot)].get();
    }
    void PauseTimers() override {
        if (auto* g = board_.gui()) g->PauseTimers();
    }
    void restartTimer() override {
        if (auto* g = board_.gui()) g->restartTimer();
    }
    void SendFinishTurn() override {
        if (auto* g = board_.gui()) g->SendFinishTurn();
    }
    void FinishedGame() override {
        if (auto* g = board_.gui()) g->FinishedGame();
    }
    void playMyTurnSound() override {
        if (auto* g = board_.gui())
            if (auto* a = g->myTurnSource.get()) a->play();
    }
    void showTurnCue(TurnCue cue) override {
        if (auto* g = board_.gui()) g->showTurnCue(cue);
    }

  private:
    const LudoGameController& board_;
};

}  // namespace

// Registers this board as the current mini game, the interface the match controller drives it by.
// If there is no `Realtime`, no handler is connected and the board simply receives no room events.
void LudoGameController::awake() {
    GameManager::Instance().miniGame = refAs<IMiniGame>(*this);
    if (auto* rt = app().findSingle<Realtime>())
        eventConnection_ = rt->onEvent.connect(
            [this](std::uint8_t c, const EventContent& content, int sender) { OnEvent(c, content, sender); });
}

void LudoGameController::start() {
    if (auto* board = gameBoard.get(); board && gameBoardScaler) {
        auto* scaler = gameBoardScaler->getComponent<Widget>();
        auto* art = board->getComponent<Widget>();
        if (scaler && art && art->size.x > 0) {
            // The art is scaled to the scaler's width on screen: a scaler 600 wide at world scale
            // 1.5 and art 1200 wide give 600 * 1.5 / 1200 = 0.75. The check on `art->size.x` above
            // keeps this from dividing by zero.
            const float k = scaler->size.x * gameBoardScaler->worldScale().x / art->size.x;
            board->transform.scale = {k, k, 1};
        }
    }
    if (auto* o = GameGui.get())
        if (auto* g = o->getComponent<GameGUIController>()) gUIController = refOf(*g);
}

void LudoGameController::onDestroy() {
    eventConnection_.disconnect();
    auto& gm = GameManager::Instance();
    // The registration is cleared only if it still points here, so a board that has registered
    // since keeps its place.
    if (gm.miniGame.get() == static_cast<IMiniGame*>(this)) gm.miniGame.reset();
}

// --- the match around the board

GameGUIController* LudoGameController::gui() const {
    // Three places are tried, cheapest first: the reference taken in `start`, the `GameGui`
    // object, then a search of the whole engine. Callers before `start` therefore still get an
    // answer, but the result can be null.
    if (auto* g = gUIController.get()) return g;
    if (auto* o = GameGui.get())
        if (auto* g = o->getComponent<GameGUIController>()) return g;
    return engine().findComponent<GameGUIController>(true);
}

BoardMatch* LudoGameController::match() const {
    // A match that was set explicitly wins; otherwise the adapter is made on first use and kept.
    // The result is never null.
    if (match_) return match_.get();
    if (!guiMatch_) guiMatch_ = std::make_unique<GuiBoardMatch>(*this);
    return guiMatch_.get();
}

int LudoGameController::currentSeat() const {
    return match()->currentSeat();
}

PlayerObject* LudoGameController::seatObject(int seat) const {
    return match()->seat(seat);
}

bool LudoGameController::seatIsBot(int seat) const {
    auto* p = seatObject(seat);
    // Either sign is enough: the flag on the seat or an id in the form of a bot's.
    return p && (p->isBot || isBotId(p->id));
}

GameDiceController* LudoGameController::diceOfSeat(int seat) const {
    // The seat's own throw object comes first; the screen slot is asked only when the seat is
    // missing, has no such object, or the object lacks the component.
    if (auto* p = seatObject(seat))
        if (auto* o = p->dice.get())
            if (auto* d = o->getComponent<GameDiceController>()) return d;
    return match()->slotDice(seat);
}

double LudoGameController::botDelay() const {
    const auto& delays = GameManager::Instance().botDelays;
    if (delays.empty()) return kDefaultBotDelay;
    // The entry after the counter is taken, wrapping round the list: with 3 delays and
    // `botCounter` 4 the index is 5 % 3 = 2.
    return delays[static_cast<std::size_t>(botCounter + 1) % delays.size()];
}

int LudoGameController::botDiceValue() const {
    const auto& values = GameManager::Instance().botDiceValues;
    if (values.empty()) return 1;
    // `BotTurn` raises the counter between reading the delay and this value. Starting from 4, the
    // delay uses counter 4 and the throw uses counter 5, which in a list of 3 is index 6 % 3 = 0.
    return values[static_cast<std::size_t>(botCounter + 1) % values.size()];
}

// --- the board model

void LudoGameController::bind() {
    // Rebuilds the links from ids to scene objects, but only resizes the model's lists, so the
    // state of seats already there survives a rebind.
    bound_ = true;
    squares_.clear();
    int maxSquare = -1;
    for (auto* sq : engine().findComponents<LudoPathObjectController>(true))
        maxSquare = std::max(maxSquare, sq->squareId);
    // The list is sized by the largest id, so that ids index it directly; gaps stay empty
    // references. With no squares `maxSquare` is -1 and the size is 0.
    squares_.resize(static_cast<std::size_t>(maxSquare + 1));
    model_.squares.resize(static_cast<std::size_t>(maxSquare + 1));
    for (auto* sq : engine().findComponents<LudoPathObjectController>(true)) {
        if (sq->squareId < 0) continue;
        squares_[static_cast<std::size_t>(sq->squareId)] = refOf(*sq);
        model_.squares[static_cast<std::size_t>(sq->squareId)].safe = sq->isProtectedPlace;
    }
    // The count starts from the seats the match knows and grows if a pawn belongs to a higher one:
    // 2 known seats and a pawn with `playerIndex` 3 give 4.
    int seats = 0;
    while (seatObject(seats)) ++seats;
    const auto pawns = engine().findComponents<LudoPawnController>(true);
    for (auto* p : pawns)
        if (p->playerIndex >= 0 && p->index >= 0 && p->index < rules::kPawnsPerSeat)
            seats = std::max(seats, p->playerIndex + 1);
    pawns_.assign(static_cast<std::size_t>(seats),
                  std::vector<Ref<LudoPawnController>>(rules::kPawnsPerSeat));
    model_.seats.resize(static_cast<std::size_t>(seats));
    for (auto* p : pawns) {
        if (p->playerIndex < 0 || p->playerIndex >= seats || p->index < 0 || p->index >= rules::kPawnsPerSeat)
            continue;
        pawns_[static_cast<std::size_t>(p->playerIndex)][static_cast<std::size_t>(p->index)] = refOf(*p);
        auto& route = model_.seat(p->playerIndex).route;
        // The first pawn found with a path supplies the route for its whole seat, and a route
        // already filled is kept. A missing square becomes -1 so that the later positions keep
        // their index.
        if (route.empty())
            for (auto& sq : p->path) route.push_back(sq ? sq->squareId : -1);
    }
    for (int s = 0; s < seats; ++s)
        if (auto* po = seatObject(s)) {
            // Progress is merged upwards only: a right to enter home or a count of finished pawns
            // already in the model is not lost when the seat object lags behind it.
            model_.seat(s).canEnterHome = model_.seat(s).canEnterHome || po->canEnterHome;
            model_.seat(s).finishedPawns = std::max(model_.seat(s).finishedPawns, po->finishedPawns);
        }
}

rules::BoardModel& LudoGameController::model() {
    // Seats and their pawns are assigned when the match opens, after the scene is built: bind
    // again while a seat has no route yet or a seat was added.
    bool stale = !bound_ || model_.seats.empty() || seatObject(static_cast<int>(model_.seats.size()));
    // A seat still without a route makes the model stale at each call, so binding is tried again
    // until its pawns have their paths.
    for (const auto& seat : model_.seats) stale = stale || seat.route.empty();
    if (stale) bind();
    // The device's game state lives as long as the device: asked for once, not at every look.
    if (!gameManager_) gameManager_ = &app().single<GameManager>();
    const auto& gm = *gameManager_;
    // The rules are copied at each call, so a change of mode reaches the model without a rebind.
    model_.mode = gm.mode;
    model_.needToKillOpponentToEnterHome = gm.needToKillOpponentToEnterHome;
    return model_;
}

void LudoGameController::rebindBoard() {
    // Only marks the links as out of date; the next call of `model()` rebuilds them.
    bound_ = false;
}

std::vector<rules::SeatPositions> LudoGameController::boardPositions() {
    return rules::positionsOf(model());
}

LudoPawnController* LudoGameController::pawnOf(rules::PawnId p) {
    // Called for its effect: it binds the board if needed, so `pawns_` is current before it is
    // indexed. The result is null for an id out of range or a place without a pawn.
    model();
    if (p.seat < 0 || p.seat >= static_cast<int>(pawns_.size()) || p.pawn < 0 ||
        p.pawn >= rules::kPawnsPerSeat)
        return nullptr;
    return pawns_[static_cast<std::size_t>(p.seat)][static_cast<std::size_t>(p.pawn)].get();
}

LudoPathObjectController* LudoGameController::squareOf(int id) {
    model();
    if (id < 0 || id >= static_cast<int>(squares_.size())) return nullptr;
    return squares_[static_cast<std::size_t>(id)].get();
}

// Drops the work still due later: the bots' waiting throws and moves, the delayed end of turn, and
// what the pawns have pending. The waiting-move fields are cleared too, or `makeWaitingBotMove`
// would still play a move that was cancelled here.
void LudoGameController::cancelPending() {
    stopAllSequences();
    waitingBotMove_ = {};
    waitingBotMoveSequence_ = 0;
    cancelAllInvokes();
    for (auto* p : engine().findComponents<LudoPawnController>(true)) p->cancelPending();
}

void LudoGameController::settleMoves() {
    // A pawn moves only while its hop tween runs: with no tween at all, none is moving, and the
    // walk of the whole scene for pawns can be spared.
    if (settling_ || engine().tweens().count() == 0) return;
    // The flag makes a nested call return at once. The moving pawns are collected as references
    // before the first one settles, so one that goes away meanwhile is skipped.
    settling_ = true;
    std::vector<Ref<LudoPawnController>> moving;
    for (auto* p : engine().findComponents<LudoPawnController>(true))
        if (p->animating()) moving.push_back(refOf(*p));
    for (auto& r : moving)
        if (auto* p = r.get()) p->settle();
    settling_ = false;
}

// --- IMiniGame

void LudoGameController::setMyTurn() {
    SixStepsCount = 0;
    GameManager::Instance().diceShot = false;
    // A server throw left over from an earlier turn must not pay for a move in this one.
    serverThrowInHand_ = false;
    if (auto* d = diceOfSeat(GameManager::Instance().myPlayerIndex)) {
        // Forgetting the request makes `applyDiceRoll` drop an answer that arrives late, until a
        // new throw is asked for.
        d->throwAsked = false;
        d->EnableShot();
    }
}

void LudoGameController::setOpponentTurn() {
    SixStepsCount = 0;
    GameManager::Instance().diceShot = false;
    serverThrowInHand_ = false;
    // This is the local player's own throw object, not the opponent's: it is locked while another
    // seat has the turn.
    if (auto* d = diceOfSeat(GameManager::Instance().myPlayerIndex)) {
        d->throwAsked = false;
        d->DisableShot();
    }
    Unhighlight();
    match()->showTurnCue(TurnCue::None);
}

// Spends the server's throw: in a refereed online room each throw received gives true once, and a
// second call gives false until another arrives. Offline or without a referee the answer is always
// true.
bool LudoGameController::takeServerThrow() {
    if (GameManager::Instance().offlineMode || !match()->refereed()) return true;
    if (!serverThrowInHand_) return false;
    serverThrowInHand_ = false;
    return true;
}

void LudoGameController::CheckShot() {
    log().write("LudoGameController: CheckShot is not implemented");
}

// Starts a bot's throw after its delay. `first` marks the start of a turn and resets the count of
// sixes; a further throw in the same turn keeps it.
void LudoGameController::BotTurn(bool first) {
    if (first) {
        SixStepsCount = 0;
        // A request of an earlier turn that the server refused is not waited for any more.
        if (auto* d = diceOfSeat(currentSeat())) d->throwAsked = false;
    }
    const double d = botDelay();
    ++botCounter;
    // The seat and the number of throws applied so far go along, so that after the wait it can be
    // told whether the turn passed or a throw has already arrived.
    startSequence(rollAfterDelay(d, currentSeat(), throwsApplied_));
}

Sequence LudoGameController::rollAfterDelay(double seconds, int seat, long long throwsBefore) {
    co_await wait(seconds);
    RollDiceWithDelay(seat, throwsBefore);
}

void LudoGameController::RollDiceWithDelay(int seat, long long throwsBefore) {
    // A turn the server ended meanwhile (it ran out) is not the bot's any more.
    if (seat != currentSeat() || !seatIsBot(seat)) return;
    if (!GameManager::Instance().offlineMode && match()->refereed()) {
        // The device that asked may have been quicker than this one.
        if (throwsApplied_ != throwsBefore) return;
        // Only the room's master asks the server for a bot's throw; the other devices keep
        // watching in case they have to take over.
        if (!match()->asksForBots()) {
            startSequence(waitForBotThrow(seat, throwsBefore));
            return;
        }
    }
    if (auto* d = diceOfSeat(seat)) d->RollDiceBot(botDiceValue());
}

// Looks again at each poll and stops once the turn has passed or a throw has been applied. If this
// device becomes master while the bot still waits, it asks for the throw itself, so the turn does
// not hang when the former master goes.
Sequence LudoGameController::waitForBotThrow(int seat, long long throwsBefore) {
    for (;;) {
        co_await wait(kBotThrowPoll);
        if (seat != currentSeat() || !seatIsBot(seat) || throwsApplied_ != throwsBefore) co_return;
        if (match()->asksForBots()) {
            if (auto* d = diceOfSeat(seat)) d->RollDiceBot(botDiceValue());
            co_return;
        }
    }
}

// --- a throw

void LudoGameController::HighlightPawnsToMove(int, int s) {
    // Pawns in mid-hop are put on their final squares first, because the test of which pawns can
    // move depends on where they stand.
    settleMoves();
    botPawns.clear();
    auto* g = match();
    g->restartTimer();
    steps = s;
    rules::TurnFlags flags = turnFlags();
    const bool goesOn = rules::afterThrow(flags, s);
    // The flags are written back even when the turn stops here, since `afterThrow` works on a
    // copy.
    setTurnFlags(flags);
    if (!goesOn) {
        // No move will follow, so the server's throw is used up here rather than left for a later
        // move.
        serverThrowInHand_ = false;
        sendFinishTurnWithDelay();
        return;
    }
    const int seat = currentSeat();
    auto& m = model();
    if (seat < 0 || seat >= static_cast<int>(m.seats.size())) return;
    for (int i = 0; i < rules::kPawnsPerSeat; ++i)
        if (auto* p = pawnOf({seat, i}); p && p->CheckIfCanMove(steps)) botPawns.push_back(refOf(*p));
    const std::size_t n = botPawns.size();
    const bool bot = seatIsBot(seat);
    if (n == 0) {
        serverThrowInHand_ = false;
        // The timer stands still during the second before the turn ends, so it cannot run out
        // meanwhile.
        g->PauseTimers();
        sendFinishTurnWithDelay();
        return;
    }
    std::vector<rules::PawnId> movable;
    for (auto& r : botPawns) movable.push_back(r->id());
    // A choice comes back when the move is forced or a bot decides; an empty one means a person
    // has to pick.
    const auto choice = rules::forcedOrBotChoice(m, movable, steps, bot);
    if (!choice) {  // the local player taps one of the highlighted pawns
        if (!bot) match()->showTurnCue(TurnCue::PickPawn);
        return;
    }
    LudoPawnController* chosen = pawnOf(*choice);
    // Two movable pawns that form a joint go as one, so they count as a forced move. For a bot,
    // one pawn or such a pair moves at once, while two separate pawns or three of them wait.
    if (!chosen) return;
    // Only a bot's own choice among several waits its delay; a forced move goes at once.
    const bool delay = n > 1 && !(n == 2 && rules::inJoint(m, movable.back()));
    if (bot)
        movePawn(refOf(*chosen), delay);
    else
        chosen->MakeMove();
}

rules::TurnFlags LudoGameController::turnFlags() const {
    // The braces fill `TurnFlags` by position, so this order has to follow the order of its
    // fields.
    return {nextShotPossible, Khal, SixStepsCount};
}

void LudoGameController::setTurnFlags(const rules::TurnFlags& flags) {
    nextShotPossible = flags.nextShotPossible;
    Khal = flags.khal;
    SixStepsCount = flags.sixStepsCount;
}

void LudoGameController::Unhighlight() {
    for (auto* p : engine().findComponents<LudoPawnController>(true)) p->Highlight(false);
}

void LudoGameController::dicevalue(int value) {
    // A step count that no shell count matches leaves `myvalue` as it was.
    if (auto v = match::shellCountForSteps(value)) myvalue = *v;
}

void LudoGameController::movePawn(Ref<LudoPawnController> pawn, bool delay) {
    if (!delay) {
        if (auto* p = pawn.get()) p->MakeMovePC();
        return;
    }
    // The pawn and the sequence are remembered so that `makeWaitingBotMove` can bring the move
    // forward if the next throw arrives first.
    waitingBotMove_ = pawn;
    waitingBotMoveSequence_ = startSequence(movePawnAfterDelay(std::move(pawn)));
}

Sequence LudoGameController::movePawnAfterDelay(Ref<LudoPawnController> pawn) {
    co_await wait(botDelay());
    // Cleared before the pawn moves, so the same move cannot be made a second time by
    // `makeWaitingBotMove`.
    waitingBotMove_ = {};
    waitingBotMoveSequence_ = 0;
    ++botCounter;
    settleMoves();
    if (auto* p = pawn.get()) p->MakeMovePC();
}

// Plays a bot's delayed move now, or does nothing when none is waiting. The sequence is stopped
// first, or it would move the pawn again when its delay ends.
void LudoGameController::makeWaitingBotMove() {
    if (!waitingBotMoveSequence_) return;
    stopSequence(waitingBotMoveSequence_);
    waitingBotMoveSequence_ = 0;
    Ref<LudoPawnController> pawn = std::move(waitingBotMove_);
    waitingBotMove_ = {};
    // Raised here as in `movePawnAfterDelay`, so the bots' next delays and throws are the same
    // whichever way the move was made.
    ++botCounter;
    settleMoves();
    if (auto* p = pawn.get()) p->MakeMovePC();
    // The hop just started is finished as well, so the throw about to be applied finds the pawn on
    // its final square.
    settleMoves();
}

void LudoGameController::continueAfterMove() {
    auto* g = match();
    auto* d = diceOfSeat(currentSeat());
    // The flags kept from the last throw decide whether the seat throws again, gets the khal throw
    // or ends its turn. The timer is restarted only when the seat goes on.
    switch (rules::afterMove(turnFlags())) {
        case rules::NextStep::Throw:
            g->restartTimer();
            if (d) d->EnableShot();
            break;
        case rules::NextStep::Khal:
            g->restartTimer();
            if (d) d->EnableKhalShot();
            break;
        case rules::NextStep::EndTurn:
            sendFinishTurnWithDelay();
            break;
    }
}

void LudoGameController::sendFinishTurnWithDelay() {
    // The turn that asked to end: a late call never ends the next seat's turn.
    const int seat = currentSeat();
    // The seat is fixed now and compared one second later: if seat 2 asked and the turn has since
    // gone to seat 3, the call is logged and dropped. `cancelPending` removes the call altogether.
    invoke("sendFinishTurnWithDelay", 1.0, [this, seat] {
        auto* g = match();
        if (g->currentSeat() != seat) {
            log().write("LudoGameController: end of turn of seat " + std::to_string(seat) +
                        " dropped: the turn has passed");
            return;
        }
        g->SendFinishTurn();
    });
}

// --- room events

void LudoGameController::OnEvent(std::uint8_t c, const EventContent& content, int sender) {
    const bool boardEvent =
        c == code(EnumGame::DiceRoll) || c == code(EnumGame::PawnMove) || c == code(EnumGame::PawnRemove);
    // Holding back comes before the content is read or the sender checked, because a held event is
    // handed back later and judged against the board as it is then.
    if (boardEvent)
        if (auto* m = match(); m && !m->admitBoardEvent(c, content, sender)) return;
    switch (c) {
        case code(EnumGame::DiceRoll):
            applyDiceRoll(content, sender);
            break;
        case code(EnumGame::PawnMove):
            applyPawnMove(content, sender);
            break;
        case code(EnumGame::PawnRemove):
            applyPawnRemove(content, sender);
            break;
        default:
            break;
    }
}

// True only when the seat exists and `sender` owns it; otherwise the reason is logged. Nobody owns
// a bot's seat, so moves and removals sent for one are dropped, and each device plays them itself.
bool LudoGameController::fromOwner(int seat, int sender, const char* what) {
    auto* g = match();
    if (!seatObject(seat)) {
        logLine(log(), std::string("dropped ") + what + ": no seat " + std::to_string(seat));
        return false;
    }
    if (!g->seatOwnedBySender(seat, sender)) {
        logLine(log(), std::string("dropped ") + what + " for seat " + std::to_string(seat) + " from actor " +
                           std::to_string(sender) + ": not that seat's player");
        return false;
    }
    return true;
}

void LudoGameController::applyDiceRoll(const EventContent& content, int sender) {
    auto r = match::readDiceRoll(content);
    if (!r) {
        logLine(log(), "dropped DiceRoll: unreadable content");
        return;
    }
    // In a refereed room only the server sends throws: a bot's comes in the name of the device
    // that asked for it.
    const bool botsServerThrow = match()->refereed() && seatIsBot(r->seat) && seatObject(r->seat);
    if (!botsServerThrow && !fromOwner(r->seat, sender, "DiceRoll")) return;
    auto* d = diceOfSeat(r->seat);
    if (!d) {
        logLine(log(), "dropped DiceRoll: seat " + std::to_string(r->seat) + " has no throw object");
        return;
    }
    if (match()->refereed()) {
        // The server answers only the seat in turn; a throw for another seat, or one this device
        // did not ask for, belongs to a turn this board has already left.
        if (r->seat != currentSeat()) {
            logLine(log(), "dropped DiceRoll for seat " + std::to_string(r->seat) + ": seat " +
                               std::to_string(currentSeat()) + " has the turn");
            return;
        }
        if (botsServerThrow) {
            // The bot's move with its last throw goes first, and the new throw starts afresh, as
            // the bot's own throw does.
            makeWaitingBotMove();
            d->throwAsked = false;
            nextShotPossible = false;
        } else if (d->isMyDice) {
            if (!d->throwAsked) {
                logLine(log(), "dropped DiceRoll for seat " + std::to_string(r->seat) + ": no throw was asked");
                return;
            }
            d->throwAsked = false;
            serverThrowInHand_ = true;
        }
    }
    // Counted only once the throw has passed the checks above. A bot throw still waiting in
    // `RollDiceWithDelay` or `waitForBotThrow` sees the changed number in a refereed room and
    // gives up, so the bot does not throw twice.
    ++throwsApplied_;
    match()->PauseTimers();
    steps = r->steps;
    // Sets `myvalue`, which the label below shows, so it has to come before it.
    dicevalue(r->steps);
    if (d->isMyDice || botsServerThrow) d->showThrow(r->steps);  // the server's answer to this device's own throw
    d->RollDiceStart(r->steps);
    // A device's own one-step move keeps the label of the throw before it.
    if (!(d->isMyDice && r->steps == rules::kKhalSteps)) d->setDiceValueDesplay(r->steps, myvalue);
}

void LudoGameController::applyPawnMove(const EventContent& content, int sender) {
    auto r = match::readPawnMove(content);
    if (!r) {
        logLine(log(), "dropped PawnMove: unreadable content");
        return;
    }
    if (!fromOwner(r->seat, sender, "PawnMove")) return;
    if (!rules::isStepsValue(r->steps)) {
        logLine(log(), "dropped PawnMove: steps " + std::to_string(r->steps) + " is no throw");
        return;
    }
    auto* pawn = pawnOf({r->seat, r->pawn});
    if (!pawn) {
        logLine(log(), "dropped PawnMove: no pawn " + std::to_string(r->pawn) + " of seat " +
                           std::to_string(r->seat));
        return;
    }
    // Running hops are finished first, so the check below measures from the pawn's final square.
    settleMoves();
    auto& m = model();
    const rules::PawnId id{r->seat, r->pawn};
    const auto& state = m.pawn(id);
    // A pawn in a joint travels half the steps. With 6 steps from position 52 and a last index of
    // 56, a single pawn would reach 58 and is refused, while a joint goes 3 to 55 and is allowed.
    // A pawn not yet on the board is not measured, and one already out is refused.
    const int travel = rules::inJoint(m, id) ? r->steps / 2 : r->steps;
    if (state.itsOut || (state.isOnBoard && state.currentPosition + travel > rules::lastIndex(m, r->seat))) {
        logLine(log(), "dropped PawnMove: pawn " + std::to_string(r->pawn) + " of seat " +
                           std::to_string(r->seat) + " cannot go " + std::to_string(r->steps) + " squares");
        return;
    }
    // `MakeMovePC` takes no step count, so the throw has to be stored before the call.
    steps = r->steps;
    pawn->MakeMovePC();
}

// The event counts only when it comes from the player whose pawn goes back, not from the one who
// hit it.
void LudoGameController::applyPawnRemove(const EventContent& content, int sender) {
    auto r = match::readPawnRemove(content);
    if (!r) {
        logLine(log(), "dropped PawnRemove: unreadable content");
        return;
    }
    if (!fromOwner(r->seat, sender, "PawnRemove")) return;
    auto* pawn = pawnOf({r->seat, r->pawn});
    if (!pawn) {
        logLine(log(), "dropped PawnRemove: no pawn " + std::to_string(r->pawn) + " of seat " +
                           std::to_string(r->seat));
        return;
    }
    // A hop still running is finished before the pawn is sent back, so it cannot carry the pawn on
    // afterwards.
    settleMoves();
    pawn->GoToInitPosition(false);
}

}  // namespace zelvo
