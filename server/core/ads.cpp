// House ads' rewarded videos: views, completion tokens and the reward.
#include "server/core/ads.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "server/core/functions.hpp"

namespace zelvo::server {

namespace {
// A view id or token as this server makes them: 64 lowercase hex digits.
bool isOurId(const nlohmann::json& p, const char* field) {
    // Presence is tested before the lookup because operator[] on a const json object has undefined
    // behaviour for a missing key. Past this line the field is known to be a string, so get_ref
    // cannot throw.
    if (!p.is_object() || !p.contains(field) || !p[field].is_string()) return false;
    const auto& s = p[field].get_ref<const std::string&>();
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
}  // namespace

// Works on both maps without locking, so the caller must hold mutex_. A view gets the video's
// length on top of kForgetAfter: with a 30-second video it goes after 30 * 1000 + 3,600,000 =
// 3,630,000 ms, a token after 3,600,000 ms. An entry exactly at its limit stays.
void AdVideos::forgetStale(Millis now) {
    const Millis viewLife = config_.adVideoSeconds * 1000LL + kForgetAfter;
    std::erase_if(views_, [&](const auto& e) { return now - e.second.at > viewLife; });
    std::erase_if(tokens_, [&](const auto& e) { return now - e.second.at > kForgetAfter; });
}

// Makes room for one more entry, so it must run before the insert and under mutex_. It scans the
// whole map, since entries are keyed by id and not by player.
void AdVideos::keepFew(std::map<std::string, Open>& open, const std::string& player) {
    std::vector<std::map<std::string, Open>::iterator> mine;
    for (auto it = open.begin(); it != open.end(); ++it)
        if (it->second.player == player) mine.push_back(it);
    if (mine.size() < kOpenPerPlayer) return;
    std::sort(mine.begin(), mine.end(), [](auto a, auto b) { return a->second.at < b->second.at; });
    // Leaves kOpenPerPlayer - 1 entries. With a limit of 4 and 4 found, only i = 0 passes and 3
    // remain; with 6 found, i = 0 to 2 are erased. Erasing from a std::map leaves the other stored
    // iterators valid.
    for (std::size_t i = 0; i + kOpenPerPlayer <= mine.size(); ++i) open.erase(mine[i]);
}

Result<nlohmann::json> AdVideos::start(const std::string& caller) {
    const Millis now = clock_.now();
    std::lock_guard lock(mutex_);
    forgetStale(now);
    // Stale entries are dropped first, so they don't count towards the cap. The check comes before
    // keepFew, so a refused start costs the player none of their open views.
    if (views_.size() + tokens_.size() >= kOpenInAll)
        return makeError(ErrorCode::Unavailable, "no video can start now: try again later");
    keepFew(views_, caller);
    // The id must come out as the 64 lowercase hex digits that isOurId demands, or finish would
    // refuse it.
    std::string view = randomHex(32);
    views_[view] = Open{caller, now};
    return nlohmann::json{
        {"view", view}, {"seconds", config_.adVideoSeconds}, {"coins", config_.adRewardCoins}};
}

// Trades one view for one token under a single lock, so a view cannot yield two tokens. The total
// of open entries does not grow, which is why kOpenInAll isn't checked here.
Result<nlohmann::json> AdVideos::finish(const std::string& caller, const nlohmann::json& params) {
    if (!isOurId(params, "view"))
        return makeError(ErrorCode::InvalidInput,
                         "adVideoFinish takes the \"view\" that adVideoStart answered");
    const Millis now = clock_.now();
    std::lock_guard lock(mutex_);
    auto it = views_.find(params["view"].get<std::string>());
    // Another player's view gets the same answer as an unknown one, so the reply doesn't reveal
    // that it exists.
    if (it == views_.end() || it->second.player != caller)
        return makeError(ErrorCode::NotFound, "no video of yours with that view is playing");
    // A view finished too early stays in the map and can be finished later. For a 30-second video,
    // 29,999 ms is refused and 30,000 ms passes.
    if (now - it->second.at < config_.adVideoSeconds * 1000LL)
        return makeError(ErrorCode::Forbidden, "the video has not played to its end");
    views_.erase(it);
    keepFew(tokens_, caller);
    std::string token = randomHex(32);
    tokens_[token] = Open{caller, now};
    return nlohmann::json{{"token", token}};
}

// Checks the token under the lock, pays with the lock released, then locks again to spend the
// token. Other players' calls therefore don't wait for the store.
Result<nlohmann::json> AdVideos::reward(const std::string& caller, const nlohmann::json& params) {
    if (!isOurId(params, "token"))
        return makeError(ErrorCode::InvalidInput, "rewardVideoAd takes the \"token\" of a watched video");
    const std::string token = params["token"].get<std::string>();
    {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(token);
        if (it == tokens_.end() || it->second.player != caller)
            return makeError(ErrorCode::Forbidden, "no watched video of yours has that token");
    }
    // The once key makes the payment single even when two calls with one token race here.
    WalletMove m = store_.moveWallet(caller, config_.adRewardCoins, 0, "ad:" + token, clock_.now());
    // On Failed the token is kept so that the player can ask again with it; the other outcomes use
    // it up, Short and NoPlayer included. It is erased by key, as the iterator found earlier may
    // have been invalidated while the lock was open.
    if (m.outcome != WalletMove::Failed) {
        std::lock_guard lock(mutex_);
        tokens_.erase(token);
    }
    switch (m.outcome) {
        case WalletMove::Done:
            return nlohmann::json{{"coins", m.coins}, {"gems", m.gems}, {"rewarded", config_.adRewardCoins}};
        case WalletMove::AlreadyDone:
            return makeError(ErrorCode::Forbidden, "this video's reward was paid already");
        case WalletMove::Short:
            return makeError(ErrorCode::Conflict, "your coin balance cannot take the reward");
        case WalletMove::NoPlayer:
            return makeError(ErrorCode::NotFound, "no such player");
        case WalletMove::Failed:
            break;
    }
    // Reached when the move Failed, with the token still in tokens_.
    return makeError(ErrorCode::Unavailable, "the reward could not be paid now: try again");
}

void registerAdFunctions(Functions& functions, Store& store, const Clock& clock, const CoreConfig& config) {
    // The three handlers share this one object, so a view from one call is found by the next, and
    // it lives until the last handler is destroyed. It keeps references to store, clock and
    // config, which must outlive the handlers.
    auto videos = std::make_shared<AdVideos>(store, clock, config);
    functions.add("adVideoStart", [videos](const std::string& caller, const nlohmann::json&) {
        return videos->start(caller);
    });
    functions.add("adVideoFinish", [videos](const std::string& caller, const nlohmann::json& p) {
        return videos->finish(caller, p);
    });
    functions.add("rewardVideoAd", [videos](const std::string& caller, const nlohmann::json& p) {
        return videos->reward(caller, p);
    });
}

}  // namespace zelvo::server
