/*
 * Plays the computer's turn in steps driven by the state manager's flags: DoAI throws while
 * rolling is not done, then picks and moves a stone. DoClick gathers the candidates and hands them
 * to the virtual PickStoneToMove, where the base class draws at random and the utility version
 * scores. Scoring rebuilds a danger map from the opponent's stones before it compares any move, so
 * the numbers fit the current board.
 */
#include "offline/ai_player.h"

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/random.h"
#include "offline/dice.h"
#include "offline/player_stone.h"
#include "offline/state_manager.h"
#include "offline/tile.h"

namespace zelvo::offline {

AIPlayer::AIPlayer(StateManager& sm) : stateManager(refOf(sm)) {}
AIPlayer::~AIPlayer() = default;

// Takes at most one action per call, so it has to be called again to go from the throw to the
// move. Once both flags are set it does nothing.
void AIPlayer::DoAI() {
    auto* sm = stateManager.get();
    if (!sm) return;
    if (!sm->IsDoneRolling)
        DoRoll();
    else if (!sm->IsDoneClicking)
        DoClick();
}

void AIPlayer::DoRoll() {
    auto* sm = stateManager.get();
    if (!sm) return;
    // The roller is searched for once and then kept; if none is found, the next call searches
    // again.
    if (!roller_) {
        if (auto* r = sm->engine().findComponent<DiceRoller>(true)) roller_ = refOf(*r);
    }
    if (auto* r = roller_.get()) r->RollTheDice();
}

void AIPlayer::DoClick() {
    auto candidates = GetLegalMoves();
    // Khal-only stones are considered only when no stone can make the full move.
    if (candidates.empty()) candidates = khalOnlyStones();
    if (candidates.empty()) return;
    if (auto* stone = PickStoneToMove(candidates)) stone->MoveMe();
}

PlayerStone* AIPlayer::PickStoneToMove(const std::vector<PlayerStone*>& legalStones) {
    auto* sm = stateManager.get();
    if (legalStones.empty() || !sm) return nullptr;
    return legalStones[static_cast<std::size_t>(
        sm->app().random().range(0, static_cast<int>(legalStones.size())))];
}

std::vector<PlayerStone*> AIPlayer::GetLegalMoves() const {
    std::vector<PlayerStone*> out;
    auto* sm = stateManager.get();
    if (!sm) return out;
    for (auto& ref : sm->stones())
        if (auto* s = ref.get();
            s && s->PlayerId == sm->CurrentPlayerId && s->CanLegallyMoveAhead(sm->DiceToGo))
            out.push_back(s);
    return out;
}

std::vector<PlayerStone*> AIPlayer::khalOnlyStones() const {
    std::vector<PlayerStone*> out;
    auto* sm = stateManager.get();
    if (!sm) return out;
    for (auto& ref : sm->stones())
        if (auto* s = ref.get();
            s && s->PlayerId == sm->CurrentPlayerId && s->noMoveOnlyKhal && s->canStepOnce())
            out.push_back(s);
    return out;
}

Tile* AIPlayer::valuedCellOf(const PlayerStone& stone) const {
    auto* sm = stateManager.get();
    if (!sm) return nullptr;
    // A stone that can make only the khal move is valued by the cell one step on, not by the full
    // throw.
    if (stone.noMoveOnlyKhal && !stone.CanLegallyMoveAhead(sm->DiceToGo)) return stone.destinationFor(1);
    // An entry stops on the entry cell, but the computer weighs it by the way it opens: the cell
    // the move value reaches counting from that entry cell.
    if (stone.inStorage()) return stone.GetTileAhead();
    return stone.destinationFor(sm->DiceToGo);
}

// A null cell or an id outside the map counts as no danger. This lets the scoring pass a stone in
// storage, which has no current cell.
float TileDangerMap::operator[](const Tile* t) const {
    if (!t || t->id < 0 || t->id >= size()) return 0.f;
    return danger_[static_cast<std::size_t>(t->id)];
}

void TileDangerMap::add(const Tile* t, float amount) {
    if (!t || t->id < 0) return;
    // Grows to fit the id: a map of 10 cells given id 12 becomes 13 long, with the new cells at
    // zero.
    if (t->id >= size()) danger_.resize(static_cast<std::size_t>(t->id) + 1, 0.f);
    danger_[static_cast<std::size_t>(t->id)] += amount;
}

PlayerStone* AIPlayer_UtilityAI::PickStoneToMove(const std::vector<PlayerStone*>& legalStones) {
    auto* sm = stateManager.get();
    if (legalStones.empty()) {
        if (sm) sm->log().write("Why are we being asked to pick from no stones?");
        return nullptr;
    }
    // Has to run before the scoring loop, which reads the map. The first stone's owner stands for
    // the whole list, as the candidates belong to one player.
    CalcTileDanger(legalStones.front()->PlayerId);
    PlayerStone* best = nullptr;
    float bestGoodness = 0;
    for (auto* stone : legalStones) {
        const float goodness = GetStoneGoodness(*stone, stone->CurrentTile(), valuedCellOf(*stone));
        // The first stone is taken whatever its score, so a list of negative scores still yields a
        // move. The strict comparison keeps the earlier stone on a tie.
        if (!best || goodness > bestGoodness) {
            best = stone;
            bestGoodness = goodness;
        }
    }
    return best;
}

void AIPlayer_UtilityAI::CalcTileDanger(int myPlayerId) {
    auto* sm = stateManager.get();
    // Cleared on each call; otherwise danger from earlier turns would add up.
    tileDanger.reset(sm ? sm->tileCount() : 0);
    if (!sm) return;
    for (auto& ref : sm->stones()) {
        auto* stone = ref.get();
        if (!stone || stone->PlayerId == myPlayerId) continue;
        // One walk of four cells gives the cells one to four steps ahead.
        const auto ahead = stone->GetTilesAhead(4);
        for (int k = 1; k <= 4; ++k) {
            const Tile* t = ahead[static_cast<std::size_t>(k - 1)];
            // A null cell marks the end of the path, so nothing further along is looked at.
            if (!t) break;
            // Cells of these kinds are left at zero danger, but the walk goes on past them.
            if (t->IsScoringSpace || t->IsSideline || t->IsRollAgain) continue;
            // Amounts add up over stones: a cell two steps ahead of one opponent stone and three
            // ahead of another gets 0.3 + 0.2 = 0.5.
            tileDanger.add(t, k == 2 ? 0.3f : 0.2f);
        }
    }
}

// The bonuses add up. A stone entering from storage whose valued cell is a roll-again cell scores
// 0.6 + 0.53 = 1.13 before danger; a stone leaving a cell of danger 0.3 to hit an opponent on a
// cell of danger 0 scores 0.7 + 0.3 = 1.0.
float AIPlayer_UtilityAI::GetStoneGoodness(const PlayerStone& stone, const Tile* current,
                                           const Tile* future) {
    float goodness = 0;
    if (!current) goodness += 0.6f;
    if (current && current->IsRollAgain && !current->IsSideline) goodness += 0.1f;
    if (future && future->IsRollAgain) goodness += 0.53f;
    if (future && future->IsFinaleTile) goodness += 0.8f;
    if (future && future->heldByOpponentOf(stone.PlayerId)) goodness += 0.7f;
    if (future && future->IsScoringSpace) goodness += 0.5f;
    // Positive when the move leads to a less threatened cell, negative when it leads into danger.
    goodness += tileDanger[current] - tileDanger[future];
    return goodness;
}

}  // namespace zelvo::offline
