/*
 * Takes one seat's throw from the invitation to the marked pawns. `EnableShot` hands a bot seat's
 * turn to the board and gives a human seat the button and arrow. The tap then asks the server in a
 * refereed room, or else draws the shells here and sends the steps to the room. `value` holds the
 * count of mouth-up shells and `stips` the steps it is worth, so a draw has to set `value`, then
 * run `zelvoValue`, then `RollDiceStart`, which restarts the seat's timer and has the board mark
 * pawns.
 */
#include "match/game_dice_controller.h"

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/match_events.h"
#include "offline/board_words.h"
#include "offline/throw_table.h"
#include "platform/device.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"
#include "rules/bot_throw.h"

namespace zelvo {

namespace {

constexpr const char* kLabelHead = "أسم الحركة: ";
constexpr const char* kKhalLabel = "أسم الحركة:  خال ";

}  // namespace

// A one-step throw gets the fixed label with no number. Otherwise the word is looked up by shell
// count and the steps follow it: step 4 with value 2 gives the head, `words[2]` and " = 4". A
// count outside 0 to 6 gives an empty word.
std::string GameDiceController::labelFor(int step, int value, const std::array<std::string, 7>& words) {
    if (step == 1 || value == 7) return kKhalLabel;
    const std::string word =
        value >= 0 && value <= 6 ? words[static_cast<std::size_t>(value)] : std::string();
    return kLabelHead + word + " = " + std::to_string(step);
}

void GameDiceController::awake() {
    DiceValues = {};
    // Words already set in the scene stay; only the empty ones are filled from the throw table.
    for (int i = 0; i < 7; ++i)
        if (numberWords[static_cast<std::size_t>(i)].empty())
            if (auto t = offline::throwValuesFor(i))
                numberWords[static_cast<std::size_t>(i)] = std::string(t->name);
    if (auto* b = button.get()) {
        b->interactable = false;
        b->onClick.connectForever([self = refOf(*this)] {
            if (auto* d = self.get()) d->RollDice();
        });
    }
}

void GameDiceController::start() {
    if (auto* o = LudoController.get())
        if (auto* c = o->getComponent<LudoGameController>()) controller = refOf(*c);
}

// The result is not stored, so a board that appears later is still found; it can be null, which
// the callers check.
LudoGameController* GameDiceController::board() const {
    if (auto* c = controller.get()) return c;
    if (auto o = engine().find("GameSpecific"))
        if (auto* c = o->getComponent<LudoGameController>()) return c;
    return engine().findComponent<LudoGameController>(true);
}

bool GameDiceController::beginShot() {
    auto* b = board();
    if (b && b->seatIsBot(b->currentSeat())) {
        b->BotTurn(false);
        DisableDiceShadow();
        return false;
    }
    // A stored 0 means the device vibrates; any other value keeps it still.
    if (prefs::read(app().prefs(), prefs::EnableVibrations) == 0)
        if (auto* d = app().findSingle<Device>()) d->vibrate();
    if (b) b->match()->playMyTurnSound();
    return true;
}

void GameDiceController::EnableShot() {
    if (!beginShot()) return;
    DisableDiceShadow();
    if (auto* btn = button.get()) btn->interactable = true;
    if (auto* a = arrowObject.get()) a->setActive(true);
    if (auto* b = board(); b && isMyDice) b->match()->showTurnCue(TurnCue::Throw);
}

void GameDiceController::EnableKhalShot() {
    if (!beginShot()) return;
    khal();
}

// Takes a throw of one step without waiting for a tap. In a refereed room the 1 is not played
// here: the server is asked and its answer counts.
void GameDiceController::khal() {
    auto* b = board();
    if (!b) return;
    b->Khal = false;
    b->match()->PauseTimers();
    const int seat = b->currentSeat();
    if (askServer(seat)) return;
    RollDiceStart(1);
    if (!GameManager::Instance().offlineMode)
        if (auto* rt = app().findSingle<Realtime>())
            rt->raiseEvent(code(EnumGame::DiceRoll), match::diceRollContent(1, seat));
}

// True means the caller must not draw, either because a request has just gone out or because one
// is still unanswered. Without a referee or a connection it returns false and the caller draws its
// own shells.
bool GameDiceController::askServer(int seat) {
    if (GameManager::Instance().offlineMode) return false;
    auto* b = board();
    auto* g = b ? b->match() : nullptr;
    if (!g || !g->refereed()) return false;
    auto* rt = app().findSingle<Realtime>();
    if (!rt) return false;
    // The answer may be on its way: a second request would only be refused, and a throw taken
    // from it would not be the server's.
    if (throwAsked) return true;
    throwAsked = true;
    rt->raiseEvent(kThrowRequest, std::int32_t{seat});
    return true;
}

void GameDiceController::showThrow(int steps) {
    const auto count = rules::shellCountForSteps(steps);
    if (!count || *count > rules::kShellCount) return;
    value = *count;
    // Only the count is known, so the first shells are turned up: a count of 4 shows 1, 1, 1, 1,
    // 0, 0.
    for (int i = 0; i < rules::kShellCount; ++i) DiceValues[static_cast<std::size_t>(i)] = i < value ? 1 : 0;
    showShells();
}

void GameDiceController::RollDice() {
    if (!isMyDice) return;
    auto* b = board();
    if (!b) return;
    // The timer stops and the button goes dead before anything is asked or drawn, so a second tap
    // cannot throw again.
    b->nextShotPossible = false;
    b->match()->PauseTimers();
    if (auto* btn = button.get()) btn->interactable = false;
    if (auto* a = arrowObject.get()) a->setActive(false);
    b->match()->showTurnCue(TurnCue::None);
    const int seat = b->currentSeat();
    // In a refereed room the server draws the shells; its throw comes back as the seat's own.
    if (askServer(seat)) return;
    RollTheDices();
    zelvoValue();
    RollDiceStart(stips);
    if (!GameManager::Instance().offlineMode)
        if (auto* rt = app().findSingle<Realtime>())
            rt->raiseEvent(code(EnumGame::DiceRoll), match::diceRollContent(stips, seat));
    setDiceValueDesplay(stips, value);
}

void GameDiceController::RollDiceBot(int) {
    auto* b = board();
    if (!b) return;
    // In a refereed room the server draws the bot's shells too: the master's device asks for
    // them, and every device plays the bot's move when the throw comes.
    if (!GameManager::Instance().offlineMode && b->match()->refereed()) {
        // Only one device may ask, or the server would get a request from each device in the room.
        if (b->match()->asksForBots()) askServer(b->currentSeat());
        return;
    }
    b->nextShotPossible = false;
    b->match()->PauseTimers();
    // Every device of the room draws the same shells for the bot: from the room's shared bot text
    // and the bot counter, never from this device's own random source.
    auto& gm = GameManager::Instance();
    DiceValues = gm.botMovesText.empty() ? rules::botShells(gm.botDiceValues, gm.botDelays, b->botCounter)
                                         : rules::botShells(gm.botMovesText, b->botCounter);
    value = 0;
    for (int v : DiceValues) value += v;
    showShells();
    zelvoValue();
    RollDiceStart(stips);
    setDiceValueDesplay(stips, value);
}

void GameDiceController::RollTheDices() {
    value = 0;
    // Each shell comes out 0 or 1, so `value` ends between 0 and 6.
    for (auto& shell : DiceValues) {
        shell = random().range(0, 2);
        value += shell;
    }
    showShells();
}

void GameDiceController::showShells() {
    auto* images = DiceImage.get();
    if (!images) return;
    const auto& children = images->children();
    for (std::size_t i = 0; i < DiceValues.size() && i < children.size(); ++i) {
        // The random choice concerns the look alone. Devices may show different pictures for the
        // same throw, but `DiceValues` is not touched.
        const auto& pictures = DiceValues[i] ? DiceImageOne : DiceImageZero;
        if (pictures.empty()) continue;
        if (auto* img = children[i]->getComponent<Image>())
            img->picture =
                pictures[static_cast<std::size_t>(random().range(0, static_cast<int>(pictures.size())))];
    }
}

void GameDiceController::zelvoValue() {
    // A count the table does not know leaves `stips` as it was.
    if (auto t = rules::throwValuesFor(value)) stips = t->moveValue;
}

void GameDiceController::RollDiceStart(int s) {
    if (auto* a = throwSound.get()) a->play();
    stips = s;
    SetDiceValue();
}

void GameDiceController::SetDiceValue() {
    auto* b = board();
    if (!b) return;
    // The throw paused this timer; restarting it gives the seat the full time again to choose a
    // pawn. For another human's seat nothing more happens, since its move comes from its own
    // device.
    b->match()->restartTimer();
    if (isMyDice)
        b->HighlightPawnsToMove(player, stips);
    else if (b->seatIsBot(b->currentSeat()))
        b->HighlightPawnsToMove(player, stips);
}

void GameDiceController::setDiceValueDesplay(int step, int v) {
    auto* t = myText.get();
    if (!t) return;
    if (offline::boardSpeaksArabic()) {
        t->arabicShaping = true;
        t->setText(labelFor(step, v, numberWords));
    } else {
        showWords(*t, offline::moveLine(v, step, step == 1 || v == 7));
    }
}

void GameDiceController::DisableShot() {
    EnableDiceShadow();
    if (auto* btn = button.get()) btn->interactable = false;
    if (auto* a = arrowObject.get()) a->setActive(false);
}

void GameDiceController::EnableDiceShadow() {
    if (auto* o = notInteractable.get()) o->setActive(true);
}

void GameDiceController::DisableDiceShadow() {
    if (auto* o = notInteractable.get()) o->setActive(false);
}

}  // namespace zelvo
