// The network kits' classes (see net_kits.h). Each keeps its state on the device's main thread:
// the I/O thread only moves bytes and posts what arrived to the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend.h"
#include "platform/chat.h"
#include "platform/downloads.h"
#include "platform/net/net_transport.h"
#include "platform/net/net_voice.h"
#include "platform/realtime.h"
#include "platform/social.h"

namespace zelvo {

class Engine;

namespace net {

// What the main thread may still use: a kit that is gone turns its pending answers into nothing.
using AliveToken = std::shared_ptr<bool>;

class NetBackend : public Backend {
  public:
    NetBackend(Engine& engine, std::shared_ptr<NetIo> io) : engine_(engine), io_(std::move(io)) {}
    ~NetBackend() override { *alive_ = false; }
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

  private:
    // POSTs `body` to /api/`op`; `ok` gets the answer's JSON object on the main thread.
    void call(const std::string& op, nlohmann::json body, std::function<void(const nlohmann::json&)> ok,
              Fail fail);
    void done(const std::string& op, nlohmann::json body, Done ok, Fail fail);
    void signIn(const std::string& op, nlohmann::json body, Ok<SignInAnswer> ok, Fail fail);
    Engine& engine_;
    std::shared_ptr<NetIo> io_;
    AliveToken alive_ = std::make_shared<bool>(true);
    std::string titleId_;
    std::string session_;
};

class NetRealtime : public Realtime {
  public:
    NetRealtime(Engine& engine, std::shared_ptr<NetIo> io) : engine_(engine), io_(std::move(io)) {}
    ~NetRealtime() override;
    void setListener(RealtimeListener* listener) override { listener_ = listener; }
    void setBackgroundTimeout(double seconds) override { backgroundTimeout_ = seconds; }
    double backgroundTimeout() const override { return backgroundTimeout_; }
    void setAuthValues(const RealtimeAuth& auth) override { auth_ = auth; }
    void connect(const RealtimeSettings& settings) override;
    void setPlayerName(const std::string& name) override { playerName_ = name; }
    const std::string& playerName() const override { return playerName_; }
    void disconnect() override;
    bool isConnected() const override { return connected_; }
    void sendOutgoingCommands() override {}
    void joinLobby() override { send({{"op", "joinLobby"}}); }
    bool inLobby() const override { return inLobby_; }
    const std::vector<RoomInfo>& roomList() const override { return rooms_; }
    void joinRandomRoom(const RoomProps& expected, int maxPlayers) override;
    void createRoom(const std::string& name, const RoomOptions& options) override;
    void joinRoom(const std::string& name) override { sendRoomOp({{"op", "joinRoom"}, {"name", name}}); }
    void leaveRoom() override {
        holdsSeat_ = false;
        outbox_.clear();
        send({{"op", "leaveRoom"}});
    }
    const std::optional<RoomInfo>& currentRoom() const override { return room_; }
    const std::vector<RoomPlayerInfo>& players() const override { return players_; }
    int localActor() const override { return actor_; }
    bool isMasterClient() const override { return room_ && masterActor_ == actor_; }
    void setPlayerProperties(const RoomProps& changes) override;
    void setRoomProperties(const RoomProps& changes, std::optional<bool> isOpen,
                           std::optional<bool> isVisible) override;
    void raiseEvent(std::uint8_t code, const EventContent& content) override;

    // A room request is sent on to another node at most this many times; past that it fails.
    static constexpr int kMaxRedirects = 3;

  private:
    void send(const nlohmann::json& msg);
    // joinRoom, joinRandomRoom and createRoom: kept until answered, so a redirect can ask again.
    void sendRoomOp(nlohmann::json msg);
    void openLink();
    void handle(const nlohmann::json& msg);
    void closed(const std::string& reason);
    void redirected(const std::string& op, const std::string& node);
    void roomOpFailed(const std::string& op, const std::string& message);
    Engine& engine_;
    std::shared_ptr<NetIo> io_;
    AliveToken alive_ = std::make_shared<bool>(true);
    std::shared_ptr<WsLink> link_;
    // Which link is current: what an earlier one still delivers (or its close) is ignored.
    std::uint64_t linkGeneration_ = 0;
    RealtimeListener* listener_ = nullptr;
    double backgroundTimeout_ = 0;
    RealtimeAuth auth_;
    RealtimeSettings settings_;  // of the last connect: the voice service signs in with them

  public:
    // What the voice service signs in with: this connection's app, version, player and token.
    VoiceSignIn voiceSignIn() const {
        auto it = auth_.parameters.find("Token");
        return {settings_.appId, settings_.gameVersion, auth_.userId,
                it == auth_.parameters.end() ? std::string() : it->second, node_};
    }
    // The node the connection was last sent to ("" for whichever the balancer picks).
    const std::string& node() const { return node_; }

  private:
    std::string playerName_;
    bool connected_ = false, authRefused_ = false, leaving_ = false;
    bool inLobby_ = false;
    std::vector<RoomInfo> rooms_;
    std::optional<RoomInfo> room_;
    std::vector<RoomPlayerInfo> players_;
    int actor_ = 0, masterActor_ = 0;
    // The room events raised in the current room, numbered from 1, kept until the seat is left: a
    // connection that drops loses what it was sending, and what is raised while it is down has
    // nowhere to go. When the seat is taken back, the server says the last number it received and
    // the rest is sent again, in order (the server drops a number it has already had).
    struct OutEvent {
        std::int64_t n = 0;
        std::uint8_t code = 0;
        EventContent content;
    };
    std::deque<OutEvent> outbox_;
    std::int64_t nextEvent_ = 1;
    bool holdsSeat_ = false;  // in a room, or cut off from one whose seat may still be taken back
    // Following a room to its node: the server named another node for a room request, so the
    // link is replaced by one to that node, signed in the same way, back in the lobby if it was,
    // and the request is asked again there. The game sees none of it, only the request's answer.
    // The node stays in the URL until the game disconnects, so a reconnect after a drop comes
    // back to the room's node (and so does the voice service).
    std::string node_;
    std::optional<nlohmann::json> roomOp_;  // the room request not yet answered
    int redirects_ = 0;                     // how often roomOp_ was sent on
    bool following_ = false;                // the new link is not signed in yet
    bool lobbyAgain_ = false;               // its lobby join is the kit's, not the game's
    std::vector<std::string> held_;         // what the game sent meanwhile, in order
    static constexpr std::size_t kOutboxLimit = 512;
    void sendEvent(const OutEvent& e);
    void resendAfter(std::int64_t lastReceived);
};

class NetChat : public Chat {
  public:
    NetChat(Engine& engine, std::shared_ptr<NetIo> io) : engine_(engine), io_(std::move(io)) {}
    ~NetChat() override;
    void setListener(ChatListener* listener) override { listener_ = listener; }
    void connect(const std::string& appId, const std::string& appVersion, const RealtimeAuth& auth) override;
    void disconnect() override;
    ChatState state() const override { return state_; }
    void service() override {}
    bool idle() const override { return true; }
    void subscribe(const std::vector<std::string>& channels) override {
        send({{"op", "subscribe"}, {"channels", channels}});
    }
    void setOnlineStatus(int status) override { send({{"op", "setStatus"}, {"status", status}}); }
    void sendPrivateMessage(const std::string& to, const std::string& message) override {
        send({{"op", "sendPrivate"}, {"to", to}, {"message", message}});
    }
    void addFriends(const std::vector<std::string>& users) override {
        send({{"op", "addFriends"}, {"users", users}});
    }
    void removeFriends(const std::vector<std::string>& users) override {
        send({{"op", "removeFriends"}, {"users", users}});
    }

  private:
    void send(const nlohmann::json& msg);
    void handle(const nlohmann::json& msg);
    Engine& engine_;
    std::shared_ptr<NetIo> io_;
    AliveToken alive_ = std::make_shared<bool>(true);
    std::shared_ptr<WsLink> link_;
    ChatListener* listener_ = nullptr;
    ChatState state_ = ChatState::Disconnected;
};

// The social network's kit over the server's stand-in (its /social/ routes). The account its
// login signs into is set with `setLoginAccount` (none set: the player "cancels").
class NetSocial : public Social {
  public:
    NetSocial(Engine& engine, std::shared_ptr<NetIo> io) : engine_(engine), io_(std::move(io)) {}
    ~NetSocial() override { *alive_ = false; }
    bool isInitialized() const override { return initialized_; }
    void init(std::function<void(bool)> onReady, std::function<void(bool)> onHide) override;
    void activateApp() override {}
    void logInWithReadPermissions(const std::vector<std::string>& permissions,
                                  std::function<void(const SocialLoginResult&)> done) override;
    std::optional<AccessToken> currentAccessToken() const override { return token_; }
    void logOut() override { token_.reset(); }
    void graph(const std::string& query, std::function<void(const GraphResult&)> done) override;
    void appRequest(const std::string& message, const std::vector<std::string>& to,
                    std::function<void(const GraphResult&)> done) override;
    void shareLink(const std::string& link, std::function<void(const GraphResult&)> done) override;
    void setInteractive(bool on) { interactive_ = on; }
    void setLoginAccount(std::string userId, std::string password) {
        loginUser_ = std::move(userId);
        loginPassword_ = std::move(password);
    }

  private:
    void loginWithDialog(std::vector<std::string> permissions, std::function<void(const SocialLoginResult&)> done);
    // Signs in to the stand-in; `done` gets an empty text on success, the error otherwise.
    void signIn(const std::string& user, const std::string& password, const std::vector<std::string>& permissions,
                std::function<void(const std::string&)> done);
    bool interactive_ = false;
    void call(const std::string& path, const nlohmann::json& body,
              std::function<void(const GraphResult&)> done);
    Engine& engine_;
    std::shared_ptr<NetIo> io_;
    AliveToken alive_ = std::make_shared<bool>(true);
    bool initialized_ = false;
    std::optional<AccessToken> token_;
    std::string loginUser_, loginPassword_;
};

// Pictures over HTTP(S) (libcurl on a thread of its own); PNG pictures are decoded to pixels.
class NetDownloads : public Downloads {
  public:
    explicit NetDownloads(Engine& engine);
    ~NetDownloads() override;
    void downloadPicture(const std::string& url, double timeoutSeconds,
                         std::function<void(const DownloadResult&)> done) override;
    struct Worker;

  private:
    Engine& engine_;
    AliveToken alive_ = std::make_shared<bool>(true);
    std::unique_ptr<Worker> worker_;
};

// PNG bytes → a picture of RGBA pixels; empty with `error` set when they are not a PNG picture.
PictureRef decodePng(const std::string& bytes, std::string* error);

}  // namespace net
}  // namespace zelvo
