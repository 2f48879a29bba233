// The online main menu: the menu controller (`InitMenuScript`), the game configuration screen
// (`GameConfigrationController`), the table buttons (`SelectedTabluButtonClicked`), the profile
// editor (`EditProfileController`), the player's own seat on the match-players screen
// (`SetMyData`), the show and hide animation of a screen (`WindowTransitionController`) and the
// settings screen (`SettingsWindowController`). May include engine/, config/, platform/ and
// online/. The scene content (src/scenes/menu_scene.cpp) builds the objects and sets the fields;
// every use checks that the object is still there.
//
// Entry points: `InitMenuScript::awake` hands the game state the menu's screens; its `start` runs
// the menu opening (volume, labels, rate prompt, opening interstitial). Everything else is bound
// to buttons. The ad manager is not part of this folder: interstitials and rewarded videos are
// asked for through `MenuAdHooks`, which counts every request and calls the hook when one is set.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "config/game_types.h"
#include "config/pref_keys.h"
#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"

namespace zelvo {

class App;

// What the menu asks of the ad manager; one per device (`App::single`).
struct MenuAdHooks {
    std::function<void()> showInterstitial;
    std::function<void()> showVideoReward;
    std::function<bool()> videoReady;  // a rewarded video is loaded
    int interstitialsAsked = 0;
    int videoRewardsAsked = 0;
    void ShowInterstitial();
    void ShowVideoReward();
};
MenuAdHooks& menuAds(App& app);

// How often an opening of a screen earns an interstitial.
enum class AdPace {
    EveryThird,  // counter incremented first, due when the new value is a multiple of 3
    EveryOther,  // counter incremented first, due when the new value is even
};
// Counts one opening on `counter` and says whether an interstitial is due now. Counts nothing
// and returns false while the no-ads mode is on.
bool countAdOpening(Prefs& prefs, prefs::IntKey counter, AdPace pace, bool noAds);

// Which hidden action, if any, a typed name asks for. A code only counts when the deployment
// enables the codes and the code itself is set; a name that equals a code is never a name.
enum class HiddenNameCode { None, Admin };
HiddenNameCode hiddenNameCodeOf(const std::string& name);
bool isHiddenNameCode(const std::string& name);

class SetMyData : public Component {
  public:
    // Puts the player's picture on the match-players screen and clears the seats.
    void MatchPlayer();
    void setBackButton(bool active);
};

// Plays "ShowScreen" when its screen is shown and "HideScreen" on the way out; the screen is
// hidden when the hide clip ends. Without an animator the screen hides at once.
class WindowTransitionController : public Component {
  public:
    Ref<Animator> animator;
    void awake() override;
    void onEnable() override;
    void onDestroy() override { finished_.disconnect(); }
    void HideScreen();
    void hideAtEndOfAnimation();

  private:
    Connection finished_;
};

class GameConfigrationController : public Component {
  public:
    int currentBidIndex = 0;
    std::array<MyGameMode, 3> modes{MyGameMode::Classic, MyGameMode::Quick, MyGameMode::Master};
    std::vector<Ref<Toggle>> Toggles;
    Ref<Text> TitleText;
    Ref<Text> bidText;
    Ref<Button> MinusButton, PlusButton;
    Ref<SceneObject> privateRoomJoin;
    Ref<SetMyData> setMyData;

    // Shown: listeners on the toggles, the lowest bid written into the game state, first mode,
    // title by table type. Hidden: listeners off, controls reset, game state untouched.
    void onEnable() override;
    void onDisable() override;

    void IncreaseBid();
    void DecreaseBid();
    void UpdateBid(bool changeBidInGM);
    void ChangeGameMode(bool isActive, MyGameMode mode);
    void startGame();
    void startGameWithFriend();
    void setCreatedProvateRoom();
    void HideThisScreen();

  private:
    void startPrivate();
    std::vector<Connection> toggleListeners_;
};

class SelectedTabluButtonClicked : public Component {
  public:
    int tableNumber = 0;
    int fee = 0;
    void awake() override;
    void startGame();
};

class EditProfileController : public Component {
  public:
    // One button of the avatar grid: its index text ("fb" or a decimal index), its picture and
    // its border.
    struct AvatarChoice {
        Ref<SceneObject> object;
        Ref<Image> picture;
        Ref<Image> border;
        std::string index;
    };
    std::string avatarIndex;
    Ref<InputField> nameInput;
    // The social-network picture's button first, then one per built-in avatar.
    std::vector<AvatarChoice> avatarButtons;
    Ref<Text> menuName;
    Ref<Image> menuAvatar;

    void onEnable() override;
    void ClickButton(const std::string& index, Ref<Image> border);
    void Save();
};

class InitMenuScript : public Component {
  public:
    // Screen elements handed to the game state when the menu opens.
    Ref<SceneObject> facebookLinkButton, shortageDialog, tableSelectScreen, friendsMenu, matchPlayers,
        matchPlayersBackButton, myAvatarObject, myNameObject;
    Ref<GameConfigrationController> gameConfiguration;
    Ref<Text> nameText, coinsText, shopCoinsText;
    Ref<Image> avatarImage;
    Ref<Text> linkRewardText, videoRewardText, rewardDialogText;
    Ref<SceneObject> fourPlayersButton, shopCoinsTab;
    Ref<SceneObject> menuPanel, gameTitle, theMillButton;
    Ref<SceneObject> ratePrompt;
    Ref<SceneObject> changeNameDialog, nameTooShortText, nameNotAllowedText;
    Ref<InputField> newNameInput;
    Ref<InputField> feedbackTopic, feedbackMessage;
    Ref<SceneObject> feedbackSentText;
    Ref<InputField> linkEmail, linkPassword, linkNickname;
    Ref<Text> linkInvalidInput;
    Ref<SceneObject> linkCanvas;

    void awake() override;
    void start() override;
    void update() override;
    // Quiet while both counters show the record's coins.
    long long quietTicks(double dt, long long limit) override;

    void ShowGameConfiguration(int index);
    void startQuickGame();
    void startQuickGameTableNumer(int tableNumer, int fee);
    void showSelectTableScene(bool challengeFriend);
    void backToMenuFromTableSelect();
    void playOffline();
    void showChangeDialog();
    void changeUserName();
    void switchUser();
    void QuitApp();
    void LinkToFacebook();
    void sendFeedback();
    void showAdStore();
    void showFacebookFriends();
    void showFriends();
    void ShowRewardedAd();
    void setTableNumber();
    void TakeScreenshot();
    // Closes the rate prompt without rating ("later").
    void closeRatePrompt();

  private:
    void countInterstitial(prefs::IntKey counter, AdPace pace);
    void showName(const std::string& name);
    void openFriendList();
};

// The settings screen: five switches, each stored as 1 (off) or 0 (on) in local preferences.
class SettingsWindowController : public Component {
  public:
    Ref<Toggle> Sounds, Vibrations, Notifications, FriendsRequests, PrivateRoomRequests;
    void awake() override;

  private:
    std::vector<Connection> handlers_;
};

// The offline part is entered through its own menu scene.
inline constexpr const char* kOfflineMenuScene = "MainMenu";

}  // namespace zelvo
