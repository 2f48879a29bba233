// Tokens: random bearer secrets with an owner, a kind and an expiry.
//
// A token is 32 random bytes written as 64 hex digits. Only its digest reaches the store, so a copy
// of the database cannot be replayed; a small in-memory cache makes the check on every call cheap.
// Where several processes share the store, the cache may keep an entry only briefly (setCacheTtl),
// so a token another process revoked is refused here soon after too. Thread-safe (one mutex; never on the room or message path).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/core/store.hpp"

namespace zelvo::server {

class Tokens {
  public:
    Tokens(Store& store, const Clock& clock);

    // A new token of `kind` for `playerId`, valid for `ttl` from now.
    std::string issue(const std::string& playerId, const std::string& kind, Millis ttl);
    // The owner of `token` when it exists, has `kind` and has not expired; nullopt otherwise.
    std::optional<std::string> check(const std::string& token, const std::string& kind);
    // Makes `token` unusable at once (a logout; a spent recovery code).
    void revoke(const std::string& token);
    // Drops this process's cached copies of the player's tokens of `kind`, after the store has
    // deleted them (a password reset ends every session).
    void forgetPlayer(const std::string& playerId, const std::string& kind);
    // Removes expired tokens from the store and the cache; returns how many the store dropped.
    std::size_t purgeExpired();
    // How long a cached entry may answer before the store is asked again; 0 (the default): until
    // this process removes it or it expires.
    void setCacheTtl(Millis ttl);

  private:
    Store& store_;
    const Clock& clock_;
    std::mutex mu_;
    struct Cached {
        TokenRecord rec;
        Millis at = 0;  // when read from (or written to) the store
    };
    std::unordered_map<std::string, Cached> cache_;  // by digest
    Millis cacheTtl_ = 0;
    // Bumped by every removal, so a check that read the store before a removal does not cache what
    // the removal just deleted.
    std::uint64_t removals_ = 0;
};

}  // namespace zelvo::server
