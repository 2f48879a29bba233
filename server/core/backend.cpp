// The backend facade: session checks in front of the account, data, friend and function objects.
#include "server/core/backend.hpp"

#include "server/core/shop.hpp"

namespace zelvo::server {

namespace {
// One answer for every failed session check, so a client can't tell an expired token from a wrong
// one.
Error unauthorized() {
    return makeError(ErrorCode::Unauthorized, "missing, wrong or expired session token");
}
}  // namespace

// Members are built in the order the class declares them, so config_ and tokens_ must stay
// declared ahead of the objects that take references to them. The config parameter is moved from
// at once; everything after it has to use config_.
BackendService::BackendService(Store& store, SocialNetwork& social, Mailer& mailer, const Clock& clock,
                               CoreConfig config)
    : store_(store),
      config_(std::move(config)),
      tokens_(store, clock),
      accounts_(store, tokens_, social, mailer, clock, config_),
      data_(store, clock, config_),
      friends_(store, social, clock, config_),
      functions_(store, clock, config_),
      safety_(store, clock, config_) {
    // Runs in the body, when functions_ is fully built, and passes the member config_ because the
    // registered functions may keep a reference to it.
    registerShopFunctions(functions_, store, social, clock, config_);
}

Result<SignInResult> BackendService::signInWithCustomId(const std::string& customId, bool create) {
    return accounts_.signInWithCustomId(customId, create);
}
Result<SignInResult> BackendService::signInWithEmail(const std::string& email, const std::string& password,
                                                     const std::string& client) {
    return accounts_.signInWithEmail(email, password, client);
}
Result<SignInResult> BackendService::signInWithSocial(const std::string& accessToken, bool create) {
    return accounts_.signInWithSocial(accessToken, create);
}
Result<SignInResult> BackendService::registerWithEmail(const std::string& email, const std::string& password,
                                                       const std::string& username) {
    return accounts_.registerWithEmail(email, password, username);
}
Status BackendService::sendRecoveryEmail(const std::string& email) {
    return accounts_.sendRecoveryEmail(email);
}
Status BackendService::resetPassword(const std::string& code, const std::string& newPassword) {
    return accounts_.resetPassword(code, newPassword);
}

// Turns the empty optional of a failed check into an Unauthorized error, the same result the
// session macro below gives.
Result<std::string> BackendService::whoAmI(const std::string& session) {
    auto id = accounts_.authenticate(session);
    if (!id) return unauthorized();
    return *id;
}

// Passes the token on without checking it here, so the answer for an unknown session is whatever
// Accounts decides.
Status BackendService::logout(const std::string& session) {
    return accounts_.logout(session);
}

// Declares `var` in the calling method and returns from that method when the check fails, so code
// after it can use *var as the caller's player id. It needs a parameter named `session`, and as it
// expands to two statements it can't be the body of an if without braces.
#define ZELVO_SESSION(var)                      \
    auto var = accounts_.authenticate(session); \
    if (!var) return unauthorized()

Status BackendService::addUsernamePassword(const std::string& session, const std::string& username,
                                           const std::string& email, const std::string& password) {
    ZELVO_SESSION(me);
    return accounts_.addUsernamePassword(*me, username, email, password);
}
// The player id comes from the session, so even with `force` the social account can only be linked
// to the caller.
Status BackendService::linkSocial(const std::string& session, const std::string& accessToken, bool force) {
    ZELVO_SESSION(me);
    return accounts_.linkSocial(*me, accessToken, force);
}
Status BackendService::setDisplayName(const std::string& session, const std::string& displayName) {
    ZELVO_SESSION(me);
    return accounts_.setDisplayName(*me, displayName);
}
Result<PlayerDataMap> BackendService::getPlayerData(const std::string& session, const std::string& playerId,
                                                    const std::vector<std::string>& keys) {
    ZELVO_SESSION(me);
    // An empty playerId means the caller's own record. Both the reader and the owner are passed
    // on, so that PlayerData can tell a player's own read from a read of someone else's data.
    return data_.read(*me, playerId.empty() ? *me : playerId, keys);
}
Status BackendService::updatePlayerData(const std::string& session,
                                        const std::map<std::string, std::string>& changes, bool isPublic) {
    ZELVO_SESSION(me);
    return data_.write(*me, changes, isPublic);
}
// The appId is checked but not stored in the token. The kind "realtime" must match the one in
// checkRealtimeToken, or no issued token would be accepted there.
Result<std::string> BackendService::getRealtimeToken(const std::string& session, const std::string& appId) {
    ZELVO_SESSION(me);
    if (appId.empty() || !isCleanText(appId, config_.maxIdLength))
        return makeError(ErrorCode::InvalidInput, "appId missing or too long");
    return tokens_.issue(*me, "realtime", config_.realtimeTtl);
}
Result<std::vector<FriendInfo>> BackendService::getFriends(const std::string& session, bool includeSocial) {
    ZELVO_SESSION(me);
    return friends_.list(*me, includeSocial);
}
Status BackendService::addFriend(const std::string& session, const std::string& friendId) {
    ZELVO_SESSION(me);
    return friends_.add(*me, friendId);
}
Status BackendService::removeFriend(const std::string& session, const std::string& friendId) {
    ZELVO_SESSION(me);
    return friends_.remove(*me, friendId);
}
// Takes a player id and not a session, so callers must have settled whose blocks they may read.
// Each call uses up a version, even when the list is unchanged.
BackendService::BlockSnapshot BackendService::readBlocks(const std::string& playerId) {
    // The version is taken before the read: a change written after it gets a higher one.
    BlockSnapshot snap;
    // With the order reversed, a thread could read the old list, another could write a block and
    // publish version 5, and the first would then take 6 and win with stale data. Taken first, the
    // old list carries the lower number.
    snap.version = ++blockVersion_;
    std::vector<std::string> list = store_.listBlocks(playerId);
    snap.blocked.insert(list.begin(), list.end());
    return snap;
}

// The listener hears of successful changes only, and after the store has them. The set is read
// back whole rather than patched, so it also holds what another session of the same player has
// just changed.
Status BackendService::blockPlayer(const std::string& session, const std::string& playerId) {
    ZELVO_SESSION(me);
    auto s = safety_.block(*me, playerId);
    if (s && onBlocksChanged) onBlocksChanged(*me, readBlocks(*me));
    return s;
}
Status BackendService::unblockPlayer(const std::string& session, const std::string& playerId) {
    ZELVO_SESSION(me);
    auto s = safety_.unblock(*me, playerId);
    // Uses the same versioned snapshot as blockPlayer, so a block and an unblock racing on two
    // threads can be put in order by version, whichever announcement arrives first.
    if (s && onBlocksChanged) onBlocksChanged(*me, readBlocks(*me));
    return s;
}
Result<std::vector<std::string>> BackendService::getBlocks(const std::string& session) {
    ZELVO_SESSION(me);
    return safety_.blocks(*me);
}
// The reporter is taken from the session, so a report can't be filed in another player's name.
Result<std::int64_t> BackendService::reportPlayer(const std::string& session, const std::string& playerId,
                                                  const std::string& reason, std::int64_t matchId,
                                                  const std::string& room) {
    ZELVO_SESSION(me);
    return safety_.report(*me, playerId, reason, matchId, room);
}

Result<nlohmann::json> BackendService::callFunction(const std::string& session, const std::string& name,
                                                    const nlohmann::json& params) {
    ZELVO_SESSION(me);
    // The name is checked before the registry sees it; `params` goes through as it came, so each
    // function has to validate its own fields.
    if (name.empty() || !isCleanText(name, 64))
        return makeError(ErrorCode::InvalidInput, "function name missing or too long");
    return functions_.call(*me, name, params);
}

#undef ZELVO_SESSION

// Takes no session: the token itself names the player, and nullopt means it was not accepted.
// Asking for the kind "realtime" keeps tokens of other kinds from being used here.
std::optional<std::string> BackendService::checkRealtimeToken(const std::string& token) {
    return tokens_.check(token, "realtime");
}

}  // namespace zelvo::server
