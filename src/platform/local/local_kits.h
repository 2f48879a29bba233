// The platform kits wired in-process to the server core (see local_services.h). Each call goes to
// the core at once; each answer is posted to the device's engine and runs in its next tick, as a
// network kit's would.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/chat.h"
#include "platform/downloads.h"
#include "platform/realtime.h"
#include "platform/social.h"
#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"

namespace zelvo {

class Engine;
class LocalServices;

// Holds references to the engine and the services and owns neither, so both must outlive it.
// Requests return nothing themselves: the outcome comes through the pair of callbacks, one for the
// answer and one for the failure, after the call has returned.
class LocalBackend : public Backend {
  public:
    LocalBackend(Engine& engine, LocalServices& services) : engine_(engine), services_(services) {}
    ~LocalBackend() override;
    void setTitleId(const std::string& titleId) override { titleId_ = titleId; }
    void loginWithCustomId(const std::string& customId, bool create, Ok<SignInAnswer> ok, Fail fail) override;
    void loginWithEmail(const std::string& email, const std::string& password, Ok<SignInAnswer> ok,
                        Fail fail) override;
    void loginWithSocial(const std::string& accessToken, bool create, Ok<SignInAnswer> ok,
                         Fail fail) override;
    void registerUser(const std::string& email, const std::string& password, const std::string& username,
                      Ok<SignInAnswer> ok, Fail fail) override;
    void addUsernamePassword(const std::string& username, const std::string& email,
                             const std::string& password, Done ok, Fail fail) override;
    void linkSocial(const std::string& accessToken, bool force, Done ok, Fail fail) override;
    void setDisplayName(const std::string& name, Done ok, Fail fail) override;
    void sendRecoveryEmail(const std::string& email, Done ok, Fail fail) override;
    void getPlayerData(const std::string& playerId, Ok<DataEntries> ok, Fail fail) override;
    void updatePlayerData(const DataChanges& changes, bool isPublic, Done ok, Fail fail) override;
    void getRealtimeToken(const std::string& appId, Ok<std::string> ok, Fail fail) override;
    void getFriends(bool includeSocial, Ok<std::vector<FriendEntry>> ok, Fail fail) override;
    void addFriend(const std::string& playerId, Done ok, Fail fail) override;
    void removeFriend(const std::string& playerId, Done ok, Fail fail) override;
    void blockPlayer(const std::string& playerId, Done ok, Fail fail) override;
    void unblockPlayer(const std::string& playerId, Done ok, Fail fail) override;
    void getBlocks(Ok<std::vector<std::string>> ok, Fail fail) override;
    void reportPlayer(const std::string& playerId, const std::string& reason, std::int64_t matchId,
                      const std::string& room, Done ok, Fail fail) override;
    void callFunction(const std::string& name, const nlohmann::json& params, Ok<nlohmann::json> ok,
                      Fail fail) override;

    // Every call from now on fails as if the network were down (tests of the failure paths).
    void setUnreachable(bool on) { unreachable_ = on; }
    int callCount() const { return calls_; }
    const std::string& sessionToken() const { return session_; }
    // Password hashing (e-mail sign-in and registration) runs on a worker thread, so the game's
    // frames never wait for it; the answer still arrives on the main thread. Off by default, so
    // tests on the virtual clock get every answer in the next tick.
    void setHashOffMainThread(bool on) { hashOffMainThread_ = on; }

  private:
    template <class Call>
    void signIn(Call call, Ok<SignInAnswer> ok, Fail fail);
    bool hashOffMainThread_ = false;
    // Destroying a std::thread that is still joinable ends the program, so each worker has to be
    // joined or detached before this vector goes or drops it.
    std::vector<std::thread> workers_;
    // R is the result type that comes in and T the type the caller's callback takes; `convert`
    // bridges them, so the two can differ without a separate posting path for each request.
    template <class R, class T, class F>
    void answer(R result, Ok<T> ok, Fail fail, F convert);
    bool refuse(const Fail& fail);
    Engine& engine_;
    LocalServices& services_;
    std::string titleId_;
    std::string session_;
    bool unreachable_ = false;
    int calls_ = 0;
};

// The hub's peer interface is inherited privately: only the kit's own code can pass itself to the
// hub as a peer, while game code, which sees the Realtime interface, cannot call `deliver` or
// `kick`. The room, lobby and player getters read local copies of state, so they answer without
// asking the hub and change only when the kit updates those fields.
class LocalRealtime : public Realtime, private server::RealtimePeer {
  public:
    LocalRealtime(Engine& engine, LocalServices& services);
    ~LocalRealtime() override;
    // The pointer is not owned. The listener must outlive the kit or be replaced before it is
    // destroyed.
    void setListener(RealtimeListener* listener) override { listener_ = listener; }
    void setBackgroundTimeout(double seconds) override { backgroundTimeout_ = seconds; }
    double backgroundTimeout() const override { return backgroundTimeout_; }
    void setAuthValues(const RealtimeAuth& auth) override { auth_ = auth; }
    void connect(const RealtimeSettings& settings) override;
    void setPlayerName(const std::string& name) override { playerName_ = name; }
    const std::string& playerName() const override { return playerName_; }
    void disconnect() override;
    // Zero means no connection, so whatever ends the connection must set `conn_` back to zero or
    // the kit goes on reporting itself connected.
    bool isConnected() const override { return conn_ != 0; }
    void sendOutgoingCommands() override {}
    void joinLobby() override;
    bool inLobby() const override { return inLobby_; }
    const std::vector<RoomInfo>& roomList() const override { return rooms_; }
    void joinRandomRoom(const RoomProps& expected, int maxPlayers) override;
    void createRoom(const std::string& name, const RoomOptions& options) override;
    void joinRoom(const std::string& name) override;
    void leaveRoom() override;
    const std::optional<RoomInfo>& currentRoom() const override { return room_; }
    const std::vector<RoomPlayerInfo>& players() const override { return players_; }
    int localActor() const override { return actor_; }
    // The `room_` test matters: both actor numbers start at 0, so without it a kit that never
    // entered a room would compare 0 == 0 and call itself master.
    bool isMasterClient() const override { return room_ && masterActor_ == actor_; }
    void setPlayerProperties(const RoomProps& changes) override;
    void setRoomProperties(const RoomProps& changes, std::optional<bool> isOpen,
                           std::optional<bool> isVisible) override;
    // The code is one byte, 0 to 255. A larger integer is narrowed at the call, so 256 would
    // arrive as 0.
    void raiseEvent(std::uint8_t code, const EventContent& content) override;

    // The connection drops as a network failure would (tests of the lost-connection path).
    void dropConnection();

  private:
    // The hub's way in. `handle` takes the same message separately, so the listener can be called
    // from the engine's tick and may call the hub again without re-entering it in the middle of a
    // delivery.
    void deliver(const server::RealtimeMessage& message) override;
    void kick(const server::Error& reason) override;
    void handle(const server::RealtimeMessage& message);
    void lost(DisconnectCause cause);
    void postLost(DisconnectCause cause);
    Engine& engine_;
    LocalServices& services_;
    // Shared and not a plain bool because a posted callback can still be queued when the kit is
    // destroyed: a callback with its own copy of the pointer can read the flag after the kit's
    // members are gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    RealtimeListener* listener_ = nullptr;
    double backgroundTimeout_ = 0;
    RealtimeAuth auth_;
    std::string playerName_;
    server::ConnId conn_ = 0;
    bool inLobby_ = false;
    std::vector<RoomInfo> rooms_;
    // Has a value only while in a room. `isMasterClient` depends on that, so each way out of a
    // room must reset it.
    std::optional<RoomInfo> room_;
    std::vector<RoomPlayerInfo> players_;
    int actor_ = 0;
    int masterActor_ = 0;
};

// Has its own connection id from the chat hub, apart from the real-time kit's, so chat can be up
// while the other is down and the reverse. The peer interface is private here for the same reason
// as in `LocalRealtime`.
class LocalChat : public Chat, private server::ChatPeer {
  public:
    LocalChat(Engine& engine, LocalServices& services);
    ~LocalChat() override;
    void setListener(ChatListener* listener) override { listener_ = listener; }
    void connect(const std::string& appId, const std::string& appVersion, const RealtimeAuth& auth) override;
    void disconnect() override;
    ChatState state() const override { return state_; }
    void service() override {}
    // True even when an answer is waiting in the engine's queue, so do not use it to wait for
    // deliveries.
    bool idle() const override { return true; }
    void subscribe(const std::vector<std::string>& channels) override;
    void setOnlineStatus(int status) override;
    void sendPrivateMessage(const std::string& to, const std::string& message) override;
    void addFriends(const std::vector<std::string>& users) override;
    void removeFriends(const std::vector<std::string>& users) override;

  private:
    void deliver(const server::ChatMessage& message) override;
    void kick(const server::Error& reason) override;
    Engine& engine_;
    LocalServices& services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ChatListener* listener_ = nullptr;
    server::ConnId conn_ = 0;
    // `state()` reads this and not `conn_`, so the two must change together.
    ChatState state_ = ChatState::Disconnected;
};

// The social network's kit over the stand-in. The account a login signs into is set with
// `setLoginAccount`; with none set, the kit shows its own sign-in screen when `interactive` is on
// (the game's window), and otherwise the player "cancels" (tests, simulation).
class LocalSocial : public Social {
  public:
    LocalSocial(Engine& engine, LocalServices& services) : engine_(engine), services_(services) {}
    bool isInitialized() const override { return initialized_; }
    void init(std::function<void(bool)> onReady, std::function<void(bool)> onHide) override;
    void activateApp() override {}
    void logInWithReadPermissions(const std::vector<std::string>& permissions,
                                  std::function<void(const SocialLoginResult&)> done) override;
    std::optional<AccessToken> currentAccessToken() const override { return token_; }
    // Takes effect at once and clears the token only; the account from `setLoginAccount` stays, so
    // the next login can use it again.
    void logOut() override { token_.reset(); }
    void graph(const std::string& query, std::function<void(const GraphResult&)> done) override;
    void appRequest(const std::string& message, const std::vector<std::string>& to,
                    std::function<void(const GraphResult&)> done) override;
    void shareLink(const std::string& link, std::function<void(const GraphResult&)> done) override;

    void setLoginAccount(std::string userId, std::string password) {
        loginUser_ = std::move(userId);
        loginPassword_ = std::move(password);
    }
    void setInteractive(bool on) { interactive_ = on; }

  private:
    // Takes its arguments by value because the player answers the dialog in a later tick, when the
    // caller's originals may be gone. `signIn` returns its result directly, so references are
    // enough there.
    void loginWithDialog(std::vector<std::string> permissions, std::function<void(const SocialLoginResult&)> done);
    std::optional<std::string> signIn(const std::string& user, const std::string& password,
                                      const std::vector<std::string>& permissions);
    Engine& engine_;
    LocalServices& services_;
    bool interactive_ = false;
    std::function<void(bool)> onHide_;
    bool initialized_ = false;
    std::optional<AccessToken> token_;
    std::string loginUser_, loginPassword_;
};

// Pictures served from memory by address. Requests for unknown addresses fail; with `hold` on,
// answers wait until `release` (late answers in tests).
class LocalDownloads : public Downloads {
  public:
    explicit LocalDownloads(Engine& engine) : engine_(engine) {}
    void downloadPicture(const std::string& url, double timeoutSeconds,
                         std::function<void(const DownloadResult&)> done) override;
    // Serving an address again replaces its picture. The lookup key is the whole address, so two
    // that differ by one character are separate entries.
    void serve(const std::string& url, PictureRef picture) { pictures_[url] = std::move(picture); }
    // Turning this off does not answer requests already held; that takes `release`.
    void setHold(bool on) { hold_ = on; }
    // Answers every held request now.
    void release();
    std::size_t pending() const { return held_.size(); }

  private:
    Engine& engine_;
    std::map<std::string, PictureRef> pictures_;
    bool hold_ = false;
    // Each entry keeps the address and the callback but no picture, so the picture has to be
    // looked up when the request is answered.
    std::deque<std::pair<std::string, std::function<void(const DownloadResult&)>>> held_;
};

}  // namespace zelvo
