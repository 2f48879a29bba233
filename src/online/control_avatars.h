// The waiting screen of matchmaking (`ControlAvatars`) and the join-by-code dialog
// (`EnterPrivateCodeDialogController`). The scene content (src/scenes/waiting_screen.cpp) builds
// their objects and sets the fields; every use checks that the object is still there.
//
// `ControlAvatars` shows the seats as their records load or bots sit down, counts the filled
// seats and, on the master seat, waits for more players or starts the game. It registers itself
// as the game state's `controlAvatars` when it wakes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"

namespace zelvo {

// A line of the waiting screen; while `moving` its dots count up, so the player sees the search
// is alive.
class WaitingDots : public Component {
  public:
    Ref<Text> text;
    void set(const std::string& words, bool moving);
    const std::string& words() const { return words_; }
    bool moving() const { return moving_; }
    void update() override;
    // Still, or moving until the tick that draws another count of dots.
    long long quietTicks(double dt, long long limit) override;
    void skipTicks(long long n, double dt) override;

  private:
    void draw(int dots);
    std::string words_;
    bool moving_ = false;
    double elapsed_ = 0;
    int dots_ = -1;
};

// What the waiting screen tells the player: a quick game searches; the creator of a private room
// shares its code, then, once a friend is in, presses Start; a player who joined one waits for
// its host.
enum class WaitingStatus { Searching, ShareCode, PressStart, WaitForHost };

class ControlAvatars : public Component {
  public:
    Ref<AudioSource> joinSound, leaveSound;
    Ref<SceneObject> failedToJoinWindow;
    Ref<Button> CancelButton;
    Ref<Button> startButtonPrivate;
    Ref<SceneObject> RoomIDObject;
    Ref<Text> RoomIDText;
    std::array<Ref<SceneObject>, 3> OppoProgressBar;
    std::array<Ref<SceneObject>, 3> OppoAvatar;
    std::array<Ref<Image>, 3> OppoAvatarImage;
    std::array<Ref<SceneObject>, 3> InviteToJoinButtons;
    Ref<SceneObject> matchPlayersCanvas;
    Ref<Button> cancelGameButton;
    Ref<SceneObject> cantPlayNowOppo;
    // The local player's own seat picture and the screen's back button.
    Ref<Image> myAvatarImage;
    Ref<SceneObject> backButton;
    // The line under the seats that says what happens next.
    Ref<WaitingDots> statusLine;
    bool GameSceneLoaded = false;

    void awake() override;
    void onDestroy() override;

    void reset();
    // Shows the player's own picture (the match-players screen's own seat).
    void showMyData();
    void setCancelButton();
    void updateRoomID(const std::string& id);
    void PlayerJoined(int index, const std::string& id);
    void PlayerDisconnected(int index);
    void ShowJoinFailed(const std::string& error);
    void ShareCode();
    void StartGamePrivate();
    void cancelMatching();
    void CancelWaitingForPlayer();
    void cancelGame();
    // The app goes to the background (true) or comes back (false) while the screen is up: what
    // is queued for the service goes out at once, so the room hears of this seat before the
    // connection may be dropped.
    void OnApplicationPause(bool paused);
    // The screen is up (the game state's reference is valid and its panel shown).
    bool shown() const;
    WaitingStatus status() const;
    // Brings the status line, the start button and the one cancel button the screen shows in line
    // with the room as it is now.
    void refreshStatus();

  private:
    void cancelGameInvoke();
    Connection joinedConnection_;
    // A seat counts once it was shown; one that leaves before its record loaded was never counted.
    std::array<bool, 3> seatShown_{};
    // Where the scene placed each seat, so a room with one seat to fill can show it in the middle.
    std::array<float, 3> seatX_{};
    float cancelX_ = 0, startX_ = 0;
    std::vector<float> codeRowX_;  // the code row's parts, as the scene placed them
    bool placesTaken_ = false;
};

class EnterPrivateCodeDialogController : public Component {
  public:
    Ref<InputField> codeInput;
    Ref<SceneObject> confirmationText;
    Ref<Button> joinButton;
    Ref<SceneObject> GameConfiguration;
    Ref<SceneObject> failedDialog;

    void awake() override;
    void onEnable() override;
    void onValueChanged();
    void JoinByRoomID();

  private:
    // The table configuration's start for a room being joined by its code.
    void startJoinedTable();
    Connection inputConnection_;
};

}  // namespace zelvo
