// The two throw controls (the player's `RollTheDice`, the computer's `DiceRoller`) and the two
// displays of the throw. Each control has six child objects with an `Image`, one per shell.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"
#include "offline/throw_table.h"

namespace zelvo::offline {

class StateManager;

class ShellThrowControl : public Component {
  public:
    Ref<StateManager> theStateManager;
    std::array<int, kShellCount> DiceValues{};
    std::vector<PictureRef> DiceImageOne;   // a shell lying mouth up
    std::vector<PictureRef> DiceImageZero;  // a shell lying mouth down

    void start() override;

  protected:
    // Throws the six shells into the turn controller unless the move's throw is made already.
    bool throwIntoStateManager();
    StateManager* stateManager();
};

class RollTheDice : public ShellThrowControl {
  public:
    // Bound to the throw button.
    void RollTheDices();
};

class DiceRoller : public ShellThrowControl {
  public:
    // Called by the computer opponent.
    void RollTheDice();
};

// "أسم الحركة: <name> = <move value>", or "أسم الحركة:  خال " during the khal move.
class CurrintValueDisplay : public Component {
  public:
    Ref<StateManager> theStateManager;
    Ref<Text> myText;
    std::array<std::string, 7> numberWords;
    CurrintValueDisplay();
    void start() override;
    void update() override;
    static std::string textFor(const StateManager& sm, const std::array<std::string, 7>& words);
};

// "<count>= " after the throw, " ? =" before it, " خال  =  " during the khal move.
class DiceTotaleDesplay : public Component {
  public:
    Ref<StateManager> theStateManager;
    Ref<Text> myText;
    void start() override;
    void update() override;
    static std::string textFor(const StateManager& sm);
};

}  // namespace zelvo::offline
