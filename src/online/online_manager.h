// Online connection and accounts: `OnlineManager`, the one object that talks to the backend, the
// real-time service and the chat service for the whole run, with the sign-in flows, the player
// record's writes and the loading of opponents' records. May include engine/, config/ and
// platform/ (interfaces only).
//
// Entry points: the sign-in scene makes it (awake: connection settings, title id, room-event
// handler, kept across scenes); each sign-in flow ends with `GetRealtimeToken()`; the token leads
// to the master server and the lobby, the own record is read, and `loadSceneMenu` opens
// "MenuScene" once both flags are set. A lost connection ends in `switchUser()`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// "Guest" and six digits, each 0 to 8.
std::string makeGuestName(Random& random);
// A random 128-bit id in the 8-4-4-4-12 lower-case hexadecimal form.
std::string makeGuestId(Random& random);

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

    void awake() override;
    void start() override;
    void update() override;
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

    // --- the player record
    void setInitNewAccountData(bool fb);
    void addCoinsRequest(int count);
    void addGemsRequest(int count);
    void updateBoughtChats(int index);
    void UpdateBoughtEmojis(int index);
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
    void OnSubscribed(const std::vector<std::string>& channels) override;

    // Room events of the whole run (codes of matchmaking and bots; the others are ignored here).
    void OnEvent(std::uint8_t code, const EventContent& content, int sender);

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
    Connection eventConnection_;
    int pendingWrites_ = 0;
    bool destroyed_ = false;
};

}  // namespace zelvo
