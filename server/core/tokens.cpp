// Token issue, check and expiry.
#include "server/core/tokens.hpp"

namespace zelvo::server {

namespace {
// Issues random tokens and answers who owns one, with the store as the record and a digest-keyed
// cache in front of it. Store calls run outside the mutex, which guards the cache, its lifetime
// setting and the removal counter. That lets a removal overlap a check, and the counter is how
// check notices.
constexpr std::size_t kMaxCached = 200'000;
constexpr std::size_t kTokenHexLength = 64;
}  // namespace

Tokens::Tokens(Store& store, const Clock& clock) : store_(store), clock_(clock) {}

std::string Tokens::issue(const std::string& playerId, const std::string& kind, Millis ttl) {
    std::string token = randomHex(kTokenHexLength / 2);
    TokenRecord rec{playerId, kind, clock_.now() + ttl};
    std::string digest = tokenDigest(token);
    // Stored before it is cached: if this throws, no cache entry vouches for a token the store
    // does not have.
    store_.putToken(digest, rec);
    std::lock_guard lock(mu_);
    if (cache_.size() >= kMaxCached) cache_.clear();
    cache_[digest] = {rec, clock_.now()};
    return token;
}

std::optional<std::string> Tokens::check(const std::string& token, const std::string& kind) {
    if (token.size() != kTokenHexLength) return std::nullopt;
    std::string digest = tokenDigest(token);
    std::optional<TokenRecord> rec;
    std::uint64_t removalsBefore = 0;
    {
        std::lock_guard lock(mu_);
        if (auto it = cache_.find(digest); it != cache_.end()) {
            // The age runs from the last store read or write and hits do not renew it, so even a
            // busy token is read again after cacheTtl_.
            if (cacheTtl_ > 0 && clock_.now() - it->second.at >= cacheTtl_)
                cache_.erase(it);  // another process may have revoked it since
            else
                rec = it->second.rec;
        }
        removalsBefore = removals_;
    }
    if (!rec) {
        rec = store_.getToken(digest);
        if (!rec) return std::nullopt;
        std::lock_guard lock(mu_);
        // If a check reads the record, then revoke deletes it and raises removals_ from 7 to 8,
        // the saved 7 no longer matches and the stale record is not cached.
        if (removals_ == removalsBefore) {
            if (cache_.size() >= kMaxCached) cache_.clear();
            cache_[digest] = {*rec, clock_.now()};
        }
    }
    if (rec->kind != kind || rec->expiresAt <= clock_.now()) return std::nullopt;
    return rec->playerId;
}

void Tokens::revoke(const std::string& token) {
    std::string digest = tokenDigest(token);
    // The store goes first: with the cache erased first, a check in between could read the record
    // again and cache it after the counter had moved.
    store_.deleteToken(digest);
    std::lock_guard lock(mu_);
    cache_.erase(digest);
    ++removals_;
}

void Tokens::forgetPlayer(const std::string& playerId, const std::string& kind) {
    std::lock_guard lock(mu_);
    std::erase_if(cache_,
                  [&](const auto& kv) { return kv.second.rec.playerId == playerId && kv.second.rec.kind == kind; });
    ++removals_;
}

std::size_t Tokens::purgeExpired() {
    Millis now = clock_.now();
    std::size_t n = store_.deleteExpiredTokens(now);
    std::lock_guard lock(mu_);
    // removals_ can stay as it is, because check tests expiresAt on cached records too, so an
    // expired one cached late is still refused.
    std::erase_if(cache_, [now](const auto& kv) { return kv.second.rec.expiresAt <= now; });
    return n;
}

void Tokens::setCacheTtl(Millis ttl) {
    std::lock_guard lock(mu_);
    cacheTtl_ = ttl;
}

}  // namespace zelvo::server
