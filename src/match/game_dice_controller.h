// One seat's throw object on the online board: six cowrie shells, the label naming the throw, the
// arrow inviting the local player to throw, and a dimming overlay. The local player's object
// (`isMyDice`) is the only tappable one; the others replay what other devices threw and what the
// bot seats throw. A bot's shells come from the room's shared bot data (bot_throw.h), so every
// device shows the same throw for it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

class LudoGameController;

class GameDiceController : public Component {
  public:
    Ref<SceneObject> arrowObject;
    bool isMyDice = false;
    Ref<SceneObject> LudoController;
    Ref<LudoGameController> controller;
    int player = 1;
    Ref<Button> button;
    Ref<SceneObject> notInteractable;
    std::array<int, 6> DiceValues{};
    Ref<SceneObject> DiceImage;  // its six children show the shells
    std::vector<PictureRef> DiceImageOne, DiceImageZero;
    Ref<Text> myText;
    Ref<AudioSource> throwSound;
    int value = 0;
    int stips = 0;
    std::array<std::string, 7> numberWords;

    void awake() override;
    void start() override;

    void RollDice();
    void EnableShot();
    void EnableKhalShot();
    void khal();
    // Online in a refereed room: asks the server for the seat's throw (true), else false. While
    // an asked throw is unanswered no second request goes out.
    bool askServer(int seat);
    // A throw asked of the server and not answered yet (a refereed room only).
    bool throwAsked = false;
    // Shows the shells of a throw the server drew: its count of shells mouth up.
    void showThrow(int steps);
    void DisableShot();
    void EnableDiceShadow();
    void DisableDiceShadow();
    void RollDiceBot(int value);
    void RollDiceStart(int steps);
    void RollTheDices();
    void zelvoValue();
    void SetDiceValue();
    void setDiceValueDesplay(int step, int value);

    // The label texts.
    static std::string labelFor(int step, int value, const std::array<std::string, 7>& words);

  private:
    LudoGameController* board() const;
    void showShells();
    // Steps 1 to 3 of EnableShot, shared with EnableKhalShot; false when the seat is a bot.
    bool beginShot();
};

}  // namespace zelvo
