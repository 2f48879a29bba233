// Per-player key/value data: each entry has a text value, a last-updated time and a permission
// (public or private). Anyone signed in reads a player's public entries; the owner reads all and is
// the only writer. Thread-safe: all state is in the Store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/core/config.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

// The balances only the server writes; updatePlayerData refuses them.
inline constexpr const char* kWalletKeys[] = {"Coins", "Gems"};
// The owned lists of packs bought in the store, which only its purchases write.
inline constexpr const char* kOwnedPackKeys[] = {"Chats", "Emoji"};

class PlayerData {
  public:
    PlayerData(Store& store, const Clock& clock, const CoreConfig& config);

    // Entries of `playerId` that `requesterId` may see; `keys` empty → all of them.
    Result<PlayerDataMap> read(const std::string& requesterId, const std::string& playerId,
                               const std::vector<std::string>& keys);
    // Writes `changes` into the owner's own record with one permission, in one transaction; a
    // change of a wallet key or an owned list refuses the whole write (Forbidden).
    Status write(const std::string& ownerId, const std::map<std::string, std::string>& changes,
                 bool isPublic);

  private:
    Store& store_;
    const Clock& clock_;
    const CoreConfig& config_;
};

}  // namespace zelvo::server
