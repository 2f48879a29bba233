// The game backend as the game calls it: sign-in (custom id, e-mail and password, social token),
// registration, adding credentials, linking, display name, per-player key/value data, recovery
// mail, the real-time token, friends and server functions.
//
// Every operation answers exactly once, on the device's main thread: `ok` with the result, or
// `fail` with the backend's error. Operations after a successful sign-in act for that player.
// Calls are sent in the order they are made; nothing waits for an earlier answer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

struct BackendError {
    std::string code;     // stable name ("WrongCredentials", "InvalidInput", "Unavailable", ...)
    std::string message;  // for people; the registration dialog shows it as it is
};

struct SignInAnswer {
    std::string playerId;
    bool newlyCreated = false;
};

// One entry of a player's record as the backend keeps it.
struct DataEntry {
    std::string value;
    long long lastUpdated = 0;  // milliseconds since 1970
    std::string permission = "public";
};
using DataEntries = std::map<std::string, DataEntry>;
using DataChanges = std::map<std::string, std::string>;

struct FriendEntry {
    std::string playerId, displayName, socialId;
    bool viaSocial = false;
};

class Backend {
  public:
    template <class T>
    using Ok = std::function<void(const T&)>;
    using Done = std::function<void()>;
    using Fail = std::function<void(const BackendError&)>;

    virtual ~Backend() = default;

    // The game's title on the backend (one backend may serve several titles).
    virtual void setTitleId(const std::string& titleId) = 0;

    virtual void loginWithCustomId(const std::string& customId, bool create, Ok<SignInAnswer> ok,
                                   Fail fail) = 0;
    virtual void loginWithEmail(const std::string& email, const std::string& password, Ok<SignInAnswer> ok,
                                Fail fail) = 0;
    virtual void loginWithSocial(const std::string& accessToken, bool create, Ok<SignInAnswer> ok,
                                 Fail fail) = 0;
    // `username` may be empty.
    virtual void registerUser(const std::string& email, const std::string& password,
                              const std::string& username, Ok<SignInAnswer> ok, Fail fail) = 0;
    virtual void addUsernamePassword(const std::string& username, const std::string& email,
                                     const std::string& password, Done ok, Fail fail) = 0;
    virtual void linkSocial(const std::string& accessToken, bool force, Done ok, Fail fail) = 0;
    virtual void setDisplayName(const std::string& name, Done ok, Fail fail) = 0;
    virtual void sendRecoveryEmail(const std::string& email, Done ok, Fail fail) = 0;

    // The record of `playerId` (the public entries of another player, all of one's own).
    virtual void getPlayerData(const std::string& playerId, Ok<DataEntries> ok, Fail fail) = 0;
    // Writes the signed-in player's own record.
    virtual void updatePlayerData(const DataChanges& changes, bool isPublic, Done ok, Fail fail) = 0;

    virtual void getRealtimeToken(const std::string& appId, Ok<std::string> ok, Fail fail) = 0;

    virtual void getFriends(bool includeSocial, Ok<std::vector<FriendEntry>> ok, Fail fail) = 0;
    virtual void addFriend(const std::string& playerId, Done ok, Fail fail) = 0;
    virtual void removeFriend(const std::string& playerId, Done ok, Fail fail) = 0;
    virtual void callFunction(const std::string& name, const nlohmann::json& params, Ok<nlohmann::json> ok,
                              Fail fail) = 0;

    // Chat safety: the signed-in player blocks or unblocks another (a blocked player's phrases,
    // emoji, friend requests, invitations and private messages no longer reach them), lists whom
    // they block, and reports a player about a match record (`matchId`) or a room (0 / empty: none).
    virtual void blockPlayer(const std::string& playerId, Done ok, Fail fail) = 0;
    virtual void unblockPlayer(const std::string& playerId, Done ok, Fail fail) = 0;
    virtual void getBlocks(Ok<std::vector<std::string>> ok, Fail fail) = 0;
    virtual void reportPlayer(const std::string& playerId, const std::string& reason, std::int64_t matchId,
                              const std::string& room, Done ok, Fail fail) = 0;
};

}  // namespace zelvo
