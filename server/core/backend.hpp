// BackendService: the game backend as one object — every operation the game's backend kit calls,
// each checking the caller's session token first. The HTTP front maps its JSON routes onto these
// methods one to one, and in-process kits call them directly.
//
// It owns Tokens, Accounts, PlayerData, Friends and Functions; the Store, the SocialNetwork and the
// Mailer belong to whoever builds it and must outlive it. Thread-safe. Password hashing makes the
// sign-in and registration calls slow (tens of milliseconds): keep them off I/O threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/core/accounts.hpp"
#include "server/core/friends.hpp"
#include "server/core/functions.hpp"
#include "server/core/player_data.hpp"
#include "server/core/safety.hpp"
#include "server/core/tokens.hpp"

namespace zelvo::server {

class BackendService {
  public:
    BackendService(Store& store, SocialNetwork& social, Mailer& mailer, const Clock& clock,
                   CoreConfig config);

    // Sign-in and registration (no session needed). Each answers player id, new flag, session token.
    Result<SignInResult> signInWithCustomId(const std::string& customId, bool create);
    // `client`: the caller's network address, for the failed-attempt limits; empty when unknown.
    Result<SignInResult> signInWithEmail(const std::string& email, const std::string& password,
                                         const std::string& client = "");
    Result<SignInResult> signInWithSocial(const std::string& accessToken, bool create);
    Result<SignInResult> registerWithEmail(const std::string& email, const std::string& password,
                                           const std::string& username);
    Status sendRecoveryEmail(const std::string& email);
    Status resetPassword(const std::string& recoveryCode, const std::string& newPassword);

    // Everything below takes the session token of the signed-in caller.
    Result<std::string> whoAmI(const std::string& session);
    // Ends the session it is called with; the account's other sessions go on.
    Status logout(const std::string& session);
    Status addUsernamePassword(const std::string& session, const std::string& username,
                               const std::string& email, const std::string& password);
    Status linkSocial(const std::string& session, const std::string& accessToken, bool force);
    Status setDisplayName(const std::string& session, const std::string& displayName);
    Result<PlayerDataMap> getPlayerData(const std::string& session, const std::string& playerId,
                                        const std::vector<std::string>& keys);
    // Writes the caller's own record; there is no way to name another player.
    Status updatePlayerData(const std::string& session, const std::map<std::string, std::string>& changes,
                            bool isPublic);
    // A token for the real-time and chat services, bound to the caller; `appId` is checked for form
    // (the services separate clients by the app id they connect with).
    Result<std::string> getRealtimeToken(const std::string& session, const std::string& appId);
    Result<std::vector<FriendInfo>> getFriends(const std::string& session, bool includeSocial);
    Status addFriend(const std::string& session, const std::string& friendId);
    Status removeFriend(const std::string& session, const std::string& friendId);
    // Blocks and reports (chat safety). A change of the caller's blocks is announced to the
    // onBlocksChanged listener with the whole new set.
    Status blockPlayer(const std::string& session, const std::string& playerId);
    Status unblockPlayer(const std::string& session, const std::string& playerId);
    Result<std::vector<std::string>> getBlocks(const std::string& session);
    // `matchId` 0 and `room` empty: not about a match. Answers the report's id.
    Result<std::int64_t> reportPlayer(const std::string& session, const std::string& playerId,
                                      const std::string& reason, std::int64_t matchId,
                                      const std::string& room);

    // A player's block set as the hubs hold it, with the version it was read at: a set read
    // later has a higher version, and every change raises it (see BlockSets).
    struct BlockSnapshot {
        std::set<std::string> blocked;
        std::uint64_t version = 0;
    };
    BlockSnapshot readBlocks(const std::string& playerId);
    // The version the next read would be compared against: a snapshot older than this may be stale.
    std::uint64_t blocksVersion() const { return blockVersion_.load(); }
    // Set once, before any call; called on the caller's thread after each change of a player's blocks.
    std::function<void(const std::string& playerId, BlockSnapshot snapshot)> onBlocksChanged;

    Result<nlohmann::json> callFunction(const std::string& session, const std::string& name,
                                        const nlohmann::json& params);

    // The player behind a real-time token, for the real-time and chat fronts.
    std::optional<std::string> checkRealtimeToken(const std::string& token);

    const CoreConfig& config() const { return config_; }
    Tokens& tokens() { return tokens_; }
    Accounts& accounts() { return accounts_; }
    PlayerData& playerData() { return data_; }
    Friends& friends() { return friends_; }
    Functions& functions() { return functions_; }
    Safety& safety() { return safety_; }

  private:
    Store& store_;
    const CoreConfig config_;
    Tokens tokens_;
    Accounts accounts_;
    PlayerData data_;
    Friends friends_;
    Functions functions_;
    Safety safety_;
    std::atomic<std::uint64_t> blockVersion_{0};
};

}  // namespace zelvo::server
