// Player data reads and writes with permission checks and bounds.
#include "server/core/player_data.hpp"

#include "server/core/rewards.hpp"

#include <algorithm>

namespace zelvo::server {

// Guards the store's per-player key/value records: read() filters what a requester may see, and
// write() checks a whole set of changes before storing it. Both work on a copy of the record
// fetched from the store and take their limits from the config. The store, clock and config are
// held by reference and must outlive this object.
PlayerData::PlayerData(Store& store, const Clock& clock, const CoreConfig& config)
    : store_(store), clock_(clock), config_(config) {}

// The requester sees private entries only when asking for their own record. Entries left out for
// privacy raise no error, so the answer may hold fewer keys than were asked for, or none.
Result<PlayerDataMap> PlayerData::read(const std::string& requesterId, const std::string& playerId,
                                       const std::vector<std::string>& keys) {
    if (playerId.empty() || playerId.size() > config_.maxIdLength)
        return makeError(ErrorCode::InvalidInput, "playerId missing or too long");
    if (keys.size() > config_.maxDataKeysPerPlayer)
        return makeError(ErrorCode::InvalidInput, "too many keys asked");
    if (!store_.findAccount(AccountKey::PlayerId, playerId))
        return makeError(ErrorCode::NotFound, "no such player");
    PlayerDataMap all = store_.getPlayerData(playerId);
    bool owner = requesterId == playerId;
    PlayerDataMap out;
    for (auto& [k, e] : all) {
        if (!owner && !e.isPublic) continue;
        // An empty key list selects everything visible. Since the loop runs over stored entries, a
        // key asked twice appears once and an unknown one is simply absent.
        if (!keys.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) continue;
        out.emplace(k, e);
    }
    return out;
}

// All or nothing: every check comes before the single putPlayerData call, so one bad key or value
// refuses the whole set and stores none of it.
Status PlayerData::write(const std::string& ownerId, const std::map<std::string, std::string>& changes,
                         bool isPublic) {
    if (changes.empty()) return makeError(ErrorCode::InvalidInput, "no data to write");
    // The reserved keys are tested ahead of the size limits, so a write that breaks both rules is
    // answered Forbidden.
    for (const char* key : kWalletKeys)
        if (changes.count(key))
            return makeError(ErrorCode::Forbidden, std::string("\"") + key +
                                                       "\" is kept by the server: it changes only through "
                                                       "the game's own operations (entry fees, prizes, rewards)");
    for (const char* key : kRewardStateKeys)
        if (changes.count(key))
            return makeError(ErrorCode::Forbidden, std::string("\"") + key +
                                                       "\" is kept by the server: the reward box and the "
                                                       "fortune wheel move it on when they pay");
    for (const char* key : kOwnedPackKeys)
        if (changes.count(key))
            return makeError(ErrorCode::Forbidden, std::string("\"") + key +
                                                       "\" is kept by the server: packs are bought in the store");
    if (changes.size() > config_.maxDataKeysPerWrite)
        return makeError(ErrorCode::LimitExceeded,
                         "at most " + std::to_string(config_.maxDataKeysPerWrite) + " keys per write");
    for (const auto& [k, v] : changes) {
        if (k.empty() || !isCleanText(k, config_.maxDataKeyLength))
            return makeError(
                ErrorCode::InvalidInput,
                "keys are 1 to " + std::to_string(config_.maxDataKeyLength) + " characters of text");
        if (!isCleanText(v, config_.maxDataValueLength, true))
            return makeError(ErrorCode::InvalidInput, "the value of \"" + k + "\" is longer than " +
                                                          std::to_string(config_.maxDataValueLength) +
                                                          " bytes or not text");
    }
    PlayerDataMap current = store_.getPlayerData(ownerId);
    std::size_t total = current.size();
    // Only new keys count towards the limit: with 3 keys stored, a write of one existing and two
    // new keys gives 5. A full record can therefore still have its values overwritten.
    for (const auto& [k, v] : changes)
        if (!current.count(k)) ++total;
    if (total > config_.maxDataKeysPerPlayer)
        return makeError(ErrorCode::LimitExceeded,
                         "a record holds at most " + std::to_string(config_.maxDataKeysPerPlayer) + " keys");
    Millis now = clock_.now();
    PlayerDataMap put;
    // One time and one visibility apply to the whole write, so keys that need different visibility
    // take separate writes.
    for (const auto& [k, v] : changes) put.emplace(k, DataEntry{v, now, isPublic});
    store_.putPlayerData(ownerId, put);
    return Ok{};
}

}  // namespace zelvo::server
