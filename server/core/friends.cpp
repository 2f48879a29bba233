// Friend list operations.
#include "server/core/friends.hpp"

#include <set>

namespace zelvo::server {

// Builds a player's friend list from stored entries plus, on request, social-network friends who
// have an account here, and edits the stored entries. Social friends are looked up on every
// listing and not written to the store by this code.
Friends::Friends(Store& store, SocialNetwork& social, const Clock& clock, const CoreConfig& config)
    : store_(store), social_(social), clock_(clock), config_(config) {}

Result<std::vector<FriendInfo>> Friends::list(const std::string& playerId, bool includeSocial) {
    auto me = store_.findAccount(AccountKey::PlayerId, playerId);
    if (!me) return makeError(ErrorCode::NotFound, "no such account");
    std::vector<FriendInfo> out;
    std::set<std::string> seen;
    for (const auto& id : store_.listFriends(playerId)) {
        auto acc = store_.findAccount(AccountKey::PlayerId, id);
        // An entry whose account can't be found is left out of the list without failing the call.
        if (!acc) continue;
        seen.insert(id);
        out.push_back(FriendInfo{id, acc->displayName, acc->socialId, false});
    }
    if (includeSocial && !me->socialId.empty()) {
        for (const auto& u : social_.friendsUsingApp(me->socialId)) {
            auto acc = store_.findAccount(AccountKey::SocialId, u.id);
            // The insert comes last, so only accounts that will be listed enter the set. With A
            // and B stored and B and C from the network, the result is A, B, C, and only C carries
            // true.
            if (!acc || acc->playerId == playerId || !seen.insert(acc->playerId).second) continue;
            out.push_back(FriendInfo{acc->playerId, acc->displayName, u.id, true});
        }
    }
    return out;
}

Status Friends::add(const std::string& playerId, const std::string& friendId) {
    if (friendId.empty() || friendId.size() > config_.maxIdLength)
        return makeError(ErrorCode::InvalidInput, "playerId missing or too long");
    if (friendId == playerId)
        return makeError(ErrorCode::InvalidInput, "a player cannot befriend themselves");
    if (!store_.findAccount(AccountKey::PlayerId, friendId))
        return makeError(ErrorCode::NotFound, "no such player");
    // The store gets the limit and reports duplicates and a full list itself, so no separate count
    // is made here.
    switch (store_.addFriend(playerId, friendId, clock_.now(), config_.maxFriends)) {
        case FriendAdd::Added:
            return Ok{};
        case FriendAdd::AlreadyFriend:
            return makeError(ErrorCode::AlreadyExists, "already a friend");
        case FriendAdd::ListFull:
            break;
    }
    return makeError(ErrorCode::LimitExceeded, "the friend list is full");
}

Status Friends::remove(const std::string& playerId, const std::string& friendId) {
    if (friendId.empty() || friendId.size() > config_.maxIdLength)
        return makeError(ErrorCode::InvalidInput, "playerId missing or too long");
    // No account lookup comes first, so an entry that list() skips isn't refused here for its
    // missing account.
    if (!store_.removeFriend(playerId, friendId)) return makeError(ErrorCode::NotFound, "not a friend");
    return Ok{};
}

}  // namespace zelvo::server
