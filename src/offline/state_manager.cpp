/*
 * Runs each turn through flags shared with the throw controls and the stones. start() gathers the
 * board and seats the computer player; CheckLegalMoves() turns a throw total into move values,
 * marks the stones that can use them and reports the throw. Once IsDoneRolling and IsDoneClicking
 * are set and AnimationsPlaying is back at zero, update() picks PlayAgain(), RollAgain() or
 * NewTurn(), and these reset the flags for the next move. The timed sequences show a popup for a
 * few seconds; NoLegalMoveSequence() also passes the turn when it ends.
 */
#include "offline/state_manager.h"

#include "config/pref_keys.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/prefs.h"
#include "offline/ai_player.h"
#include "offline/game_state_link.h"
#include "offline/player_stone.h"
#include "offline/stone_storage.h"
#include "offline/throw_table.h"
#include "offline/tile.h"

namespace zelvo::offline {

// Defined here, where ai_player.h is included: the header only forward-declares AIPlayer, and
// destroying the unique_ptrs in PlayerAIs needs the complete type.
StateManager::StateManager() = default;
StateManager::~StateManager() = default;

void StateManager::findBoard() {
    stones_.clear();
    for (auto* storage : engine().findComponents<StoneStorage>(true))
        for (auto& s : storage->stones())
            if (s) stones_.push_back(s);
    // The index is the position in stones_ across all storages, and it is the number
    // ThrowEvent::marked carries. Null entries were dropped above, so both writes have a stone.
    for (std::size_t i = 0; i < stones_.size(); ++i) {
        stones_[i]->index = static_cast<int>(i);
        stones_[i]->theStateManager = refOf(*this);
    }
    tiles_.clear();
    for (auto* t : engine().findComponents<Tile>(true)) tiles_.push_back(refOf(*t));
}

void StateManager::start() {
    findBoard();
    winCounter = prefs::read(app().prefs(), prefs::wining);
    isSingalPlayer = singalPlayerChoice(app());
    PlayerAIs.clear();
    // A negative player count is raised to 0 before the cast, which would turn -1 into a huge
    // size.
    PlayerAIs.resize(static_cast<std::size_t>(std::max(NumberOfPlayers, 0)));
    if (isSingalPlayer)
        DoSingalPlayer();
    else
        DoTwoPlayer();
}

void StateManager::DoSingalPlayer() {
    if (PlayerAIs.size() < 2) PlayerAIs.resize(2);
    PlayerAIs[0].reset();
    PlayerAIs[1] = std::make_unique<AIPlayer_UtilityAI>(*this);
}

void StateManager::DoTwoPlayer() {
    for (auto& ai : PlayerAIs) ai.reset();
}

bool StateManager::hasComputerOpponent(int player) const {
    // An empty slot means a human player, which is why DoTwoPlayer() only has to reset the slots.
    return player >= 0 && player < static_cast<int>(PlayerAIs.size()) &&
           PlayerAIs[static_cast<std::size_t>(player)];
}

void StateManager::ReallyDiceToGo() {
    // For a total without table values, the previous DiceToGo and DiceToStart stay in force.
    if (auto v = throwValuesFor(DiceTotal)) {
        DiceToGo = v->moveValue;
        DiceToStart = v->entryValue;
    }
}

void StateManager::CheckLegalMoves() {
    ReallyDiceToGo();
    ++throws_;
    ThrowEvent event{CurrentPlayerId, DiceTotal, DiceToGo, DiceToStart, false, {}};
    bool anyMarked = false;
    for (auto& ref : stones_) {
        auto* s = ref.get();
        if (!s || s->PlayerId != CurrentPlayerId) continue;
        s->stoneOnTheTiles = s->inStorage() && s->entryTile() != nullptr;
        if (s->CanLegallyMoveAhead(DiceToGo)) {
            s->setLook(StoneLook::CanMove);
        } else {
            // A stone that has already scored on a finale tile must not get the khal mark.
            const bool home = s->scoreMe && s->CurrentTile() && s->CurrentTile()->IsFinaleTile;
            // A stone marked for the khal move alone must be able to make that one step; a stone
            // in storage has no such step (its one-step move is the entry it cannot make).
            if (!home && isKhalValue(DiceToGo) && !s->inStorage() && s->canStepOnce()) {
                s->setLook(StoneLook::KhalOnly);
                s->noMoveOnlyKhal = true;
            } else {
                continue;
            }
        }
        anyMarked = true;
        event.marked.emplace_back(s->index, static_cast<int>(s->look()));
    }
    thrown.emit(event);
    if (!anyMarked) startSequence(NoLegalMoveSequence());
}

bool StateManager::anyStoneCanStepOnce(int player) const {
    for (auto& ref : stones_)
        if (auto* s = ref.get(); s && s->PlayerId == player && s->canStepOnce()) return true;
    return false;
}

void StateManager::retornToMaterial() {
    noMoveOnlyKhal = false;
    for (auto& ref : stones_) {
        auto* s = ref.get();
        if (!s || s->PlayerId != CurrentPlayerId) continue;
        s->setLook(StoneLook::Normal);
        s->noMoveOnlyKhal = false;
    }
}

void StateManager::NewTurn() {
    itsOneMoveOnly = false;
    IsDoneRolling = false;
    IsDoneClicking = false;
    IsPlayingAgane = false;
    IsRollAgain = false;
    // Must run before CurrentPlayerId changes: it resets only the stones of the player in turn, so
    // afterwards the outgoing player's stones would keep their marks.
    retornToMaterial();
    // Wraps round: with two players, (1 + 1) % 2 gives 0. The check on NumberOfPlayers keeps the
    // remainder from dividing by zero.
    CurrentPlayerId = NumberOfPlayers > 0 ? (CurrentPlayerId + 1) % NumberOfPlayers : 0;
    turnPassed.emit(CurrentPlayerId);
}

void StateManager::RollAgain() {
    itsOneMoveOnly = false;
    IsDoneRolling = false;
    IsDoneClicking = false;
    IsRollAgain = false;
    startSequence(LegalMoveAgainSequence());
    retornToMaterial();
}

void StateManager::DoRoll() {
    // Counts the throw as done without shells, so update() only waits for a stone to be chosen and
    // to finish moving.
    IsDoneRolling = true;
    DiceTotal = 2;
    DiceToGo = 1;
}

void StateManager::PlayAgain() {
    DoRoll();
    IsDoneClicking = false;
    IsPlayingAgane = false;
    itsOneMoveOnly = true;
    // Sends the next resolution in update() to RollAgain(): after the khal step the same player
    // throws again. Clearing IsPlayingAgane above keeps that step from earning itself a second
    // time.
    IsRollAgain = true;
    ThrowEvent event{CurrentPlayerId, DiceTotal, DiceToGo, DiceToStart, true, {}};
    for (auto& ref : stones_)
        if (auto* s = ref.get(); s && s->PlayerId == CurrentPlayerId && s->canStepOnce())
            event.marked.emplace_back(s->index, static_cast<int>(s->look()));
    thrown.emit(event);
    // The khal move is only worth granting when some stone can make its one step; otherwise the
    // turn passes after the no-move notice, as after a throw that nothing can use.
    if (event.marked.empty())
        startSequence(NoLegalMoveSequence());
    else
        startSequence(playAgine());
}

void StateManager::showSpeedButton(bool on) {
    show(speedBTN, on);
}

void StateManager::update() {
    if (P1_winnigStone == 4) startSequence(winning());
    if (P2_winnigStone == 4) startSequence(losting());
    if (IsDoneRolling && IsDoneClicking && AnimationsPlaying == 0) {
        if (!noMoveOnlyKhal && IsPlayingAgane) {
            showSpeedButton(false);
            PlayAgain();
            smothTime = 0.2f;
        } else if (IsRollAgain) {
            smothTime = 0.2f;
            showSpeedButton(false);
            RollAgain();
            ReallyDiceToGo();
        } else {
            smothTime = 0.2f;
            showSpeedButton(false);
            NewTurn();
            ReallyDiceToGo();
        }
        // The turn may just have passed, so the computer opponent first acts on a later frame,
        // with the new state.
        return;
    }
    if (hasComputerOpponent(CurrentPlayerId)) PlayerAIs[static_cast<std::size_t>(CurrentPlayerId)]->DoAI();
}

Sequence StateManager::NoLegalMoveSequence() {
    show(NoLegalMovesPopup, true);
    co_await wait(2.0);
    show(NoLegalMovesPopup, false);
    NewTurn();
}

Sequence StateManager::LegalMoveAgainSequence() {
    show(LegalMovesAginPopup, true);
    co_await wait(2.0);
    show(LegalMovesAginPopup, false);
}

Sequence StateManager::playAgine() {
    show(PlayAginPopup, true);
    co_await wait(2.0);
    show(PlayAginPopup, false);
}

Sequence StateManager::winning() {
    show(winpup, true);
    // With the count back at zero the == 4 test in update() fails, so later frames do not start
    // this sequence over.
    P1_winnigStone = 0;
    ++winCounter;
    prefs::write(app().prefs(), prefs::wining, winCounter);
    // The first result stands: once a winner is set, gameFinished is not emitted again.
    if (winner < 0) {
        winner = 0;
        gameFinished.emit(0);
    }
    co_await wait(4.0);
    show(winpup, false);
    show(menuPanil, true);
}

Sequence StateManager::losting() {
    show(lostpupup, true);
    P2_winnigStone = 0;
    if (winner < 0) {
        winner = 1;
        gameFinished.emit(1);
    }
    co_await wait(4.0);
    show(lostpupup, false);
    show(menuPanil, true);
}

}  // namespace zelvo::offline
