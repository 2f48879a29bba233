// The other controllers of the sign-in scene: `FacebookManager` (the social-network kit, the
// automatic sign-in by "LoggedType", the screen's dialogs), `ConnectionLostController` (the
// connection-lost dialog; no network at start opens the offline part) and `StartScriptController`
// (start amounts on the buttons, the first panel).
#pragma once

#include <string>

#include "engine/scene_object.h"
#include "engine/widgets.h"
#include "platform/social.h"

namespace zelvo {

class OnlineManager;

class FacebookManager : public Component {
  public:
    Ref<Button> facebookLoginButton, guestLoginButton;
    bool LoggedIn = false;
    Ref<SceneObject> splashCanvas, loginCanvas;
    Ref<SceneObject> idLoginDialog, idRegisterDialog, forgetPasswordDialog;
    // The dialogs' inputs and texts, emptied and hidden when a dialog closes.
    Ref<InputField> loginEmailInput, loginPasswordInput;
    Ref<SceneObject> loginErrorText;
    Ref<InputField> registerEmailInput, registerPasswordInput, registerNicknameInput;
    Ref<SceneObject> registerErrorText;
    Ref<InputField> forgetPasswordInput;
    Ref<SceneObject> forgetPasswordResultText;
    Ref<OnlineManager> onlineManager;

    void awake() override;

    void initSession();
    void GuestLogin();
    void IDLogin();
    void FBLogin();
    void FBLinkAccount();
    void FBLoginWithoutLink();
    void showLoadingCanvas();
    void destroy();
    // Quick or table matchmaking with the mode, table type and fee already chosen; refused with
    // the shortage dialog when the player cannot pay the fee.
    void startRandomGame();
    // The social-network friends who can be invited, as rows of the friends screen (friends.cpp).
    void getFacebookInvitableFriends();

    void IDLoginButtonPressed();
    void showRegisterDialog();
    void showForgetPasswordDialog();
    void CloseLoginDialog();
    void CloseRegisterDialog();
    void CloseForgetPasswordDialog();

    // The name query of this sign-in has answered (the backend sign-in waits for it).
    bool nameAnswered() const { return nameAnswered_; }

  private:
    Social* social() const;
    void onLoggedIn(const SocialLoginResult& result);
    void onPicture(const GraphResult& result);
    Sequence downloadOwnPicture(std::string url);
    Sequence signInWhenNamed();
    Sequence offerSignInButtons();
    bool nameAnswered_ = false;
};

// The one panel of every connection trouble. What it says and which buttons it offers follow the
// trouble: a sign-in that could not reach the server (try again, play offline, close), a lost
// connection being retried (play offline), or a match that could not be taken back (back to the
// menu).
class ConnectionLostController : public Component {
  public:
    enum class Notice { None, Lost, SignInFailed, Reconnecting, MatchEnded };

    Ref<SceneObject> panel;
    Ref<Text> messageText;
    Ref<SceneObject> retryButton, offlineButton, closeAppButton, menuButton;

    void awake() override;
    void start() override;
    // The plain lost-connection notice (a social-network step that failed).
    void showDialog();
    // The server could not be reached, or refused, while signing in.
    void showSignInFailed();
    // The connection dropped; attempt `attempt` comes in `seconds`, counted down on the panel
    // each second.
    void showReconnecting(int attempt, double seconds);
    // The seat could not be taken back: the match is over for this device.
    void showMatchEnded();
    void hide();
    Notice notice() const { return notice_; }

    // The buttons.
    void retry();
    void playOffline();
    void backToMenu();
    void closeApp();
    void destroy();

  private:
    void present(Notice notice, const std::string& words, bool retry, bool offline, bool close, bool menu);
    void showCountdown();
    Notice notice_ = Notice::None;
    int reconnectAttempt_ = 0;
    int secondsLeft_ = 0;
};

class StartScriptController : public Component {
  public:
    Ref<Text> facebookCoinsText, emailCoinsText, guestCoinsText;
    void start() override;
};

// A coin or gem amount as the screens show it: groups of three digits split by a space.
std::string formatAmount(long long amount);
// An amount the player gains, as the screens show it: "+" before the grouped digits ("+15 000").
std::string formatGain(long long amount);

}  // namespace zelvo
