// Shared configuration and game state: the one game-state object of a run, the small coin and gem
// store, and two helper components. Entry points: `GameManager::Instance()`, `GameData`,
// `DontDestroyScript`, `ClearPlayerPrefs`; the preference keys are in pref_keys.h and the fixed
// tables in static_strings.h. May include engine/ only.
//
// `GameManager` is plain data that every scene reads and writes; it is made on first use on the
// current device and lives until the device ends. References to screen objects are `Ref`s: they
// are valid only while their scene is loaded, and every user checks them before use.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/game_types.h"
#include "config/player_record.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

class Chat;
class OnlineManager;
class FacebookManager;
class InitMenuScript;
class GameConfigrationController;
class ControlAvatars;
class ConnectionLostController;
class InvitationListener;

class GameManager {
public:
    // The game state of the current device, made with the initial values below on first use.
    static GameManager& Instance();

    // --- offline game
    bool IsSingalPlayer = true;

    // --- online match and room
    MyGameMode mode = MyGameMode::Classic;
    MyGameType type = MyGameType::TwoPlayer;
    int payoutCoins = 15000000;
    int tableNumber = 0;
    int requiredPlayers = 4;
    int currentPlayersCount = 0;
    int readyPlayers = 0;
    int readyPlayersCount = 1;
    // Real-time names of the players who said they are ready (readiness is kept per seat, so a
    // seat that was ready and then left is never counted for another).
    std::set<std::string> readySeatIds;
    int firstPlayerInGame = 0;
    bool roomOwner = false;
    bool JoinedByID = false;
    std::string privateRoomID;
    std::string invitationID;
    std::string GameScene;
    bool gameSceneStarted = false;
    std::vector<std::shared_ptr<PlayerObject>> playerObjects;
    std::shared_ptr<PlayerObject> currentPlayer;
    int myPlayerIndex = 0;
    bool isMyTurn = false;
    bool stopTimer = false;
    Ref<IMiniGame> miniGame;
    bool diceShot = false;
    bool needToKillOpponentToEnterHome = false;
    std::vector<int> botDiceValues;
    std::vector<float> botDelays;
    // The room's bot moves text as received: every device derives its bots' throws from it.
    std::string botMovesText;
    float playerTime = 20;
    // The three opponent slots are written by index (slots 0 to 2), so all three lists always
    // have three entries; an empty entry is a free slot.
    std::vector<PictureRef> opponentsAvatars = std::vector<PictureRef>(3);
    std::vector<std::string> opponentsNames = std::vector<std::string>(3);
    std::vector<std::string> opponentsIDs = std::vector<std::string>(3);
    PictureRef avatarOpponent;
    bool opponentDisconnected = false;
    bool offlineMode = false;

    // --- player and account
    MyPlayerData myPlayerData;
    std::string nameMy;
    PictureRef avatarMy;
    std::string avatarMyUrl;
    PictureRef facebookAvatar;
    std::string facebookIDMy;
    bool LinkFbAccount = false;
    bool logged = false;
    bool Ar_Lang = false;
    bool With_Out_Ads_For_Admin() const { return withOutAdsForAdmin_; }
    void setWith_Out_Ads_For_Admin(bool on) { withOutAdsForAdmin_ = on; }
    bool canIviteFriend() const { return canIviteFriend_; }
    void setCanIviteFriend(bool on) { canIviteFriend_ = on; }
    std::vector<std::string> friendsIDForStatus;
    std::vector<std::vector<std::string>> friendsStatuses;
    bool speakersOnOff = false;
    std::string Tobic;
    std::string feedbackMassage;

    // --- live objects of the current scenes
    Ref<OnlineManager> onlineManager;
    Ref<FacebookManager> facebookManager;
    Ref<Component> facebookFriendsMenu;
    Ref<InitMenuScript> initMenuScript;
    Ref<GameConfigrationController> GameConfiguration;
    Ref<ControlAvatars> controlAvatars;
    Ref<ConnectionLostController> connectionLost;
    Ref<Component> IAPControl;
    Ref<Component> interstitialAds;  // the `InterstitialAdsControllerScript` of the run
    // The invitation dialog of the current scene: an `InvitationListener` in the menu, an
    // `InvitationListener2` (friend requests only) on the board.
    Ref<Component> invitationDialog;
    Chat* chatClient = nullptr;  // the chat kit of the run; it lives as long as the device
    Ref<SceneObject> dialog;
    Ref<SceneObject> FacebookLinkButton;
    Ref<SceneObject> matchPlayerObject;
    Ref<SceneObject> backButtonMatchPlayers;
    Ref<SceneObject> myAvatarObject;
    Ref<SceneObject> myNameObject;
    // Opens the friend list screen; set by the subsystem that builds it, empty until then.
    std::function<void()> openFriendsList;

    void DoSingalGame() { IsSingalPlayer = true; }
    void DoTwoPlayerGame() { IsSingalPlayer = false; }
    // Clears what belongs to one online match; the player, the references, the chosen mode,
    // table type, fee and the offline choice stay.
    void resetAllData();

private:
    bool withOutAdsForAdmin_ = false;
    bool canIviteFriend_ = false;
};

// The coin and gem counts kept in local preferences. Loaded once, on first use, from "Coins"
// and "Gems"; every change is written at once. Deleting all preferences later leaves the counts
// in memory as they are.
class GameData {
public:
    static int Coins();
    static int Gems();
    static void setCoins(int value);
    static void setGems(int value);

    // The store itself, one per device.
    struct Store {
        bool loaded = false;
        int coins = 0;
        int gems = 0;
    };
};

// Marks its object to survive scene changes when its scene starts. It does not look for copies.
class DontDestroyScript : public Component {
public:
    void awake() override;
};

// Deletes every local preference; bound to a control of a scene.
class ClearPlayerPrefs : public Component {
public:
    void clear();
};

}  // namespace zelvo
