// Online connection and accounts: `OnlineManager`, the one object that talks to the backend, the
// real-time service and the chat service for the whole run, with the sign-in flows, the player
// record's writes and the loading of opponents' records. May include engine/, config/ and
// platform/ (interfaces only).
//
// Entry points: the sign-in scene makes it (awake: connection settings, title id, room-event
// handler, kept across scenes); each sign-in flow ends with `GetRealtimeToken()`; the token leads
// to the master server and the lobby, the own record is read, and `loadSceneMenu` opens
// "MenuScene" once both flags are set. A sign-in that cannot reach the server says so and offers
// a retry and the offline game; a connection lost later is retried with growing pauses and, in a
// match, the seat is taken back in its room (the server keeps it for its reconnect grace).
//
// Matchmaking and bots (matchmaking.cpp): `JoinRoomAndStartGame()` joins a room with the same
// match key or creates one; `CreatePrivateRoom()` makes a room named by an eight-digit code. The
// master seat waits for players, fills empty seats with bots when nobody comes in time, publishes
// the seat roster and raises the start event; every seat then opens "GameScene".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_types.h"

#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"
#include "platform/backend.h"
#include "platform/chat.h"
#include "platform/realtime.h"

namespace zelvo {

class FacebookManager;
class Random;
class Social;

inline constexpr const char* kGameVersion = "1.4";
inline constexpr const char* kLoginSplashScene = "LoginSplash";
inline constexpr const char* kMenuScene = "MenuScene";
inline constexpr const char* kInvitationsChannel = "invitationsChannel";
// How long an opponent's picture may take before the slot gets the default picture.
inline constexpr double kOpponentPictureTimeout = 10;
inline constexpr const char* kGameSceneName = "GameScene";
// The master waits this long after the room fills (or before its bots sit down) before it starts.
inline constexpr double kStartDelay = 3;
// How often matchmaking looks whether the service is in the lobby yet.
inline constexpr double kLobbyPoll = 0.05;
inline constexpr int kBotMovesCount = 100;
inline constexpr const char* kBotIdPrefix = "_BOT";

// "Guest" and six digits, each 0 to 8.
std::string makeGuestName(Random& random);
// A random 128-bit id in the 8-4-4-4-12 lower-case hexadecimal form.
std::string makeGuestId(Random& random);

// The match key of quick and table rooms: mode name, table type name and fee, run together.
std::string matchKeyOf(MyGameMode mode, MyGameType type, int fee);
// Eight random decimal digits, leading zeros kept.
std::string makeRoomCode(Random& random);
// A number written in ordinary decimal notation with a point, whatever the process locale.
std::string decimalText(float value);
// Parses decimalText's form (point separator, any locale); nullopt for anything else.
std::optional<float> parseDecimal(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);
// A room property holding a whole number, as an integer or as decimal text.
std::optional<long long> integerProp(const RoomProps& props, const std::string& key);

class OnlineManager : public Component, public RealtimeListener, public ChatListener {
  public:
    std::vector<PictureRef> avatarSprites;
    std::string BackendId;
    std::string authToken;
    bool roomOwner = false;
    Ref<FacebookManager> fbManager;
    Ref<Component> facebookFriendsMenu;
    Chat* chatClient = nullptr;
    bool alreadyGotFriends = false;
    bool imReady = false;
    bool isInLobby = false;
    bool isInMaster = false;

    // Sign-in screen objects (set by the scene; every use checks they are still there).
    Ref<InputField> loginEmail, loginPassword;
    Ref<SceneObject> loginInvalidEmailorPassword, loginCanvas;
    Ref<InputField> regiterEmail, registerPassword, registerNickname;
    Ref<Text> registerInvalidInput;
    Ref<SceneObject> registerCanvas;
    Ref<InputField> AddregiterEmail, AddregisterPassword, AddregisterNickname;
    Ref<Text> AddregisterInvalidInput;
    Ref<SceneObject> AddregisterCanvas;
    Ref<InputField> resetPasswordEmail;
    Ref<Text> resetPasswordInformationText;

    // An opponent's record and picture have loaded into slot `index` (the waiting screen listens).
    Signal<int, const std::string&> playerJoined;
    // The server's coins have been read back into the local record (the new balance).
    Signal<int> walletRead;

    void awake() override;
    void start() override;
    void update() override;
    long long quietTicks(double dt, long long limit) override;
    void onDestroy() override;

    // --- sign-in (bound to the sign-in screen's buttons, or run by the automatic sign-in)
    void Login();
    void LoginWithEmailAccount();
    void RegisterNewAccountWithID();
    void AddUsernamePassword();
    void LoginWithFacebook();
    void LinkFacebookAccount();
    void CheckIfFirstTitleLogin(const std::string& id, bool fb);
    void resetPassword();
    // Signs out after a lost connection: the service objects go, the game state is reset and the
    // sign-in scene opens again, which signs the same account in (preferences are kept; only the
    // menu's switch-user clears them).
    void switchUser();
    void destroy();

    // --- connection trouble (the connection-lost panel's buttons)
    // Runs the sign-in that failed again.
    void retrySignIn();
    // Gives up on the service for now and opens the offline game; its menu can come back online.
    void goOffline();
    // The seat could not be taken back: what the match left is cleared and the menu opens.
    void leaveEndedMatch();
    // The offline menu's way back: the online menu when the service is still there, otherwise a
    // fresh sign-in (automatic for a stored account).
    static void comeBackOnline(Engine& engine);
    // A lost connection is being retried (the panel says so).
    bool reconnecting() const { return reconnecting_; }
    int reconnectAttempts() const { return reconnectAttempts_; }
    // The pause before reconnection attempt `attempt` (1, 2, ...): doubling from 1 s up to 16 s.
    static double reconnectDelay(int attempt);

    // --- the player record
    void setInitNewAccountData(bool fb);
    // The balances are the server's: this reads "Coins" and "Gems" back into the local copy after
    // anything that may have changed them (an entry fee, prizes, a reward), then emits walletRead.
    void refreshWallet();
    // Asks the server for the reward of sharing the latest match's result (paid once per match).
    void claimShareReward();
    // The store's operations (shop_ops.cpp), each asked of the server, which alone pays and
    // charges; the local copy takes the balances and owned lists it answers, and `done` (may be
    // empty) hears the outcome. Buying chat pack `index`, emoji shop row `index`, coin pack
    // `pack` (11 to 18) with gems, and redeeming a store purchase's receipt.
    struct ShopAnswer {
        bool ok = false;
        std::string code;  // the server's error name when refused ("NotEnoughCoins", ...)
        std::string message;
        nlohmann::json value;  // the answer when ok
    };
    using ShopDone = std::function<void(const ShopAnswer&)>;
    void updateBoughtChats(int index, ShopDone done = {});
    void UpdateBoughtEmojis(int index, ShopDone done = {});
    void exchangeGems(int pack, ShopDone done = {});
    void redeemPurchase(const nlohmann::json& receipt, ShopDone done);
    // The invite reward for the social-network user `invited`, whom this player has just invited:
    // the server pays it once per person, for an invitation the network says was sent.
    void claimInviteReward(const std::string& invited, ShopDone done = {});
    // Takes "coins", "gems", "chats" and "emoji" of a server's answer into the local copy (those
    // it names; nothing before the record is loaded), then emits walletRead.
    void takeWallet(const nlohmann::json& answer);
    void getPlayerDataRequest();
    // Opponent slot `index` (0 to 2) now holds `id`: read its record and fill name and picture.
    void loadOpponent(int index, const std::string& id);
    void getOpponentData(const DataEntries& data, int index, bool fbAvatar, int avatarIndex,
                         const std::string& id);
    void loadImageOpponent(const std::string& url, int index, const std::string& id);

    // --- real-time and chat
    void GetRealtimeToken();
    void OnRealtimeTokenReceived(const std::string& token);
    void DisconnectFromRealtime();
    void connectToChat();
    void setBackgroundTimeout(double seconds);

    void OnConnectedToMaster() override;
    void OnJoinedLobby() override;
    void OnLeftLobby() override;
    void OnDisconnected(DisconnectCause cause) override;
    void OnRoomPropertiesUpdate(const RoomProps&) override {}
    void OnChatConnected() override;
    void OnChatDisconnected() override;
    void OnSubscribed(const std::vector<std::string>& channels) override;
    void OnPrivateMessage(const std::string& sender, const std::string& message) override;
    void OnStatusUpdate(const std::string& user, int status) override;

    // --- presence, invitations and friends (presence.cpp, friends.cpp)
    // Invites `id` to a private room; `message` is the fee and the room code joined by ";".
    void challengeFriend(const std::string& id, const std::string& message);
    // The menu's table configuration, when the menu is open: a challenge shows the private table's
    // screen and starts the friend's table there (fee, room, waiting screen).
    std::function<void(int)> showGameConfiguration;
    std::function<void()> startGameWithFriend;
    Sequence chalengefriend(std::string id, std::string message);
    // 2: own voice on, 1: off, announced to every opponent slot.
    void SpeakerRaiseEvent(int eventNumber);
    void SendFeedback();
    // Chat safety. A blocked player's phrases, emoji, friend requests, invitations and private
    // messages no longer reach this player (the server drops them); `done` (may be empty) hears
    // whether the server took the change. A report names the room the player is in now, which the
    // server turns into that room's match record.
    void blockPlayer(const std::string& id, std::function<void(bool)> done = {});
    void unblockPlayer(const std::string& id, std::function<void(bool)> done = {});
    void reportPlayer(const std::string& id, const std::string& reason, std::function<void(bool)> done = {});
    // Loads the backend friend list into the friends screen.
    void GetBackendFriends();
    // The private room this device created and is in now (name and checked fee), if any.
    bool ownPrivateRoom(std::string& code, int& fee) const;

    // Room events of the whole run (codes of matchmaking and bots; the others are ignored here).
    void OnEvent(std::uint8_t code, const EventContent& content, int sender);

    // --- matchmaking and rooms (matchmaking.cpp)
    void JoinRoomAndStartGame();
    void CreatePrivateRoom();
    // The lowest opponent slot without an id, or 0 when all three are taken.
    int GetFirstFreeSlot();
    void WaitForNewPlayer();
    void StartGame();
    void startGameScene();
    void LoadGameScene();
    // Stops looking for a room (the player cancelled before one was found).
    void stopSearching();
    // In a room, or looking for one (waiting for the lobby, or a join or create not yet answered).
    // A second start meanwhile would leave the seat it has or fail against it again and again.
    bool isMatchmaking() const;
    // Joins a private room found by its code in the lobby's list.
    void joinRoomByCode(const std::string& name);
    // The entry fee can be paid from the record's coins; otherwise the shortage dialog shows.
    bool canPayEntryFee(long long fee);
    // This client holds the room's master seat.
    bool isMaster() const;

    void OnCreatedRoom() override;
    void OnJoinedRoom() override;
    void OnLeftRoom() override;
    void OnJoinRandomFailed(const std::string& message) override { OnRandomJoinFailed(message); }
    void OnRandomJoinFailed(const std::string& message);
    void OnCreateRoomFailed(const std::string& message) override;
    void OnJoinRoomFailed(const std::string& message) override;
    // A start the server refused because this player cannot pay the entry fee: the no-coins notice,
    // and the balance read again.
    void OnEventRefused(const std::string& code, const std::string& message) override;
    void OnPlayerEnteredRoom(const RoomPlayerInfo& player) override { OnPlayerJoinedRoom(player); }
    void OnPlayerJoinedRoom(const RoomPlayerInfo& player);
    void OnPlayerLeftRoom(const RoomPlayerInfo& player) override;
    void OnMasterClientSwitched(const RoomPlayerInfo& newMaster) override;

    // --- bots (matchmaking.cpp)
    std::string generateBotMoves();
    void extractBotMoves(const std::string& text);
    void StartGameWithBots();
    void LoadBots();
    void AddBots();
    Sequence AddBot(int i);

    // Writes the game makes to the account during sign-in that are not yet confirmed; the own
    // record is read only once none is left, so the read sees the initial record.
    int pendingAccountWrites() const { return pendingWrites_; }

  private:
    Backend* backend() const;
    Realtime* realtime() const;
    void writeAccount(const DataChanges& changes);
    void setDisplayName();
    void showLoadingCanvas();
    void storeEmailAccount(const std::string& email, const std::string& password);
    Sequence loadSceneMenu();
    Sequence readOwnRecordWhenWritten();
    Sequence pictureForSlot(std::string url, int index, std::string id);
    Sequence TryToJoinRandomRoom(RoomProps expected);
    Sequence TryToCreateGameAfterFailedToJoinRandom(RoomOptions options);
    Sequence TryToCreateRoom(std::string name, RoomOptions options);
    // A private room under a new code (also the retry after a refused creation).
    void createCodedRoom();
    bool readyForRooms() const { return isInLobby && isInMaster; }
    int playersInRoom() const;
    void closeRoom();
    // Writes `id` into `slot` unless someone holds it already (a full room): then false.
    bool takeSlot(int slot, const std::string& id);
    RoomOptions quickRoomOptions();
    Connection eventConnection_;
    SequenceId searchSequence_ = 0;
    std::vector<SequenceId> botSequences_;
    // The room being created is a quick or table room (a failure falls back to a coded room that
    // keeps its match key and bots).
    bool creatingQuickRoom_ = false;
    // A join or create was sent and the service has not answered it yet.
    bool roomRequestPending_ = false;
    // Creations refused one after another; a service that keeps refusing is not asked for ever.
    int createFailures_ = 0;
    int pendingWrites_ = 0;
    bool destroyed_ = false;

    void signInFailed(const std::string& what);
    void connectionDropped();
    void scheduleReconnect();
    void reconnectNow();
    void reconnected();
    // The sign-in flow under way, run again by the panel's retry.
    std::function<void()> lastSignIn_;
    // This sign-in reached the master server once: a drop from now on is a lost connection.
    bool reachedMaster_ = false;
    bool reconnecting_ = false;
    int reconnectAttempts_ = 0;
    // The room this device sits in, kept over a drop to take the seat back.
    std::string seatedRoom_;
    bool rejoining_ = false;
};

}  // namespace zelvo
