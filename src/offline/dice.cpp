/*
 * Throws the shells for either side and shows the result on two text lines. Both controls share
 * one throw that fills in the shell values, the total and the pictures; they then mark the throw
 * as made and have the StateManager check the legal moves. IsDoneRolling is the gate: while it is
 * set, a further throw is refused. The displays keep no result of their own, but read the
 * StateManager and rewrite their text on every update.
 */
#include "offline/dice.h"

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/random.h"
#include "offline/board_words.h"
#include "offline/state_manager.h"
#include "platform/localized_text.h"

namespace zelvo::offline {

namespace {
// Searches only while the ref is empty, so a controller set beforehand is kept. The result can be
// null and callers must test it.
StateManager* findStateManager(Component& c, Ref<StateManager>& ref) {
    if (!ref) {
        if (auto* sm = c.engine().findComponent<StateManager>(true)) ref = refOf(*sm);
    }
    return ref.get();
}
}  // namespace

void ShellThrowControl::start() {
    findStateManager(*this, theStateManager);
    DiceValues.fill(0);
}

StateManager* ShellThrowControl::stateManager() {
    return findStateManager(*this, theStateManager);
}

bool ShellThrowControl::throwIntoStateManager() {
    auto* sm = stateManager();
    if (!sm || sm->IsDoneRolling) return false;
    auto& random = app().random();
    // The loop adds to the total, so it has to restart here: shell values 1, 0, 1, 1, 0, 0 leave
    // 3.
    sm->DiceTotal = 0;
    const auto& kids = object().children();
    for (std::size_t i = 0; i < DiceValues.size(); ++i) {
        const int up = throwShell(random);
        DiceValues[i] = up;
        sm->DiceTotal += up;
        const auto& pictures = up ? DiceImageOne : DiceImageZero;
        // Without pictures for this side the value still counts; only the image stays as it was.
        if (pictures.empty()) continue;
        const auto& picture =
            pictures[static_cast<std::size_t>(random.range(0, static_cast<int>(pictures.size())))];
        if (i < kids.size())
            if (auto* image = kids[i]->getComponent<Image>()) image->picture = picture;
    }
    return true;
}

void RollTheDice::RollTheDices() {
    if (!throwIntoStateManager()) return;
    auto* sm = stateManager();
    sm->IsDoneRolling = true;
    sm->CheckLegalMoves();
}

void DiceRoller::RollTheDice() {
    if (!throwIntoStateManager()) return;
    auto* sm = stateManager();
    // Unlike in RollTheDices, the flag is still false while the legal moves are checked, and it
    // ends up true whatever that check did to it.
    sm->CheckLegalMoves();
    sm->IsDoneRolling = true;
}

CurrintValueDisplay::CurrintValueDisplay() {
    for (int i = 0; i < 7; ++i)
        numberWords[static_cast<std::size_t>(i)] = std::string(throwValuesFor(i)->name);
}

void CurrintValueDisplay::start() {
    findStateManager(*this, theStateManager);
    if (!myText) {
        if (auto* t = object().getComponent<Text>()) myText = refOf(*t);
    }
}

std::string CurrintValueDisplay::textFor(const StateManager& sm, const std::array<std::string, 7>& words) {
    if (sm.itsOneMoveOnly) return "أسم الحركة:  خال ";
    std::string name;
    // A total outside 0 to 6 leaves the name empty instead of reading past the table.
    if (sm.DiceTotal >= 0 && sm.DiceTotal < 7) name = words[static_cast<std::size_t>(sm.DiceTotal)];
    return "أسم الحركة: " + name + " = " + std::to_string(sm.DiceToGo);
}

void CurrintValueDisplay::update() {
    auto* sm = theStateManager.get();
    auto* text = myText.get();
    if (!sm || !text) return;
    if (boardSpeaksArabic()) {
        text->arabicShaping = true;
        text->setText(textFor(*sm, numberWords));
    } else {
        showWords(*text, moveLine(sm->DiceTotal, sm->DiceToGo, sm->itsOneMoveOnly));
    }
}

void DiceTotaleDesplay::start() {
    findStateManager(*this, theStateManager);
    if (!myText) {
        if (auto* t = object().getComponent<Text>()) myText = refOf(*t);
    }
}

std::string DiceTotaleDesplay::textFor(const StateManager& sm) {
    // Khal is tested first because it hides the count even after a throw. Otherwise a total of 4
    // reads "4= ".
    if (sm.itsOneMoveOnly) return " خال  =  ";
    if (sm.IsDoneRolling) return std::to_string(sm.DiceTotal) + "= ";
    return " ? =";
}

void DiceTotaleDesplay::update() {
    auto* sm = theStateManager.get();
    auto* text = myText.get();
    if (!sm || !text) return;
    if (boardSpeaksArabic()) {
        text->arabicShaping = true;
        text->setText(textFor(*sm));
    } else {
        showWords(*text, countLine(sm->IsDoneRolling, sm->DiceTotal, sm->itsOneMoveOnly));
    }
}

}  // namespace zelvo::offline
