// House ads' rewarded videos on the server: the proof that a video was watched, and its reward.
//
//   "adVideoStart"   records the start of a video for the caller on the server's clock; answers
//                    {"view", "seconds", "coins"}
//   "adVideoFinish"  {"view"}: once `seconds` have passed on the server's clock since that start,
//                    answers {"token"}, a one-use completion token, and forgets the view
//   "rewardVideoAd"  {"token"}: pays `adRewardCoins` to the caller once per token (the wallet's
//                    once key "ad:<token>"); answers {"coins", "gems", "rewarded"}
//
// Views and tokens live in memory: a server restart loses the videos playing and the rewards not
// yet asked for, never pays one twice. Each player holds a few open views and tokens at most; the
// oldest go first. Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "server/core/config.hpp"
#include "server/core/store.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class Functions;

class AdVideos {
  public:
    static constexpr std::size_t kOpenPerPlayer = 4;       // views and, apart, tokens
    static constexpr std::size_t kOpenInAll = 200'000;     // beyond it new views are refused
    static constexpr Millis kForgetAfter = 3600LL * 1000;  // an unfinished view or unused token

    AdVideos(Store& store, const Clock& clock, const CoreConfig& config)
        : store_(store), clock_(clock), config_(config) {}
    Result<nlohmann::json> start(const std::string& caller);
    Result<nlohmann::json> finish(const std::string& caller, const nlohmann::json& params);
    Result<nlohmann::json> reward(const std::string& caller, const nlohmann::json& params);

  private:
    struct Open {
        std::string player;
        Millis at = 0;  // view: the start; token: when it was given
    };
    void forgetStale(Millis now);
    void keepFew(std::map<std::string, Open>& open, const std::string& player);
    Store& store_;
    const Clock& clock_;
    const CoreConfig& config_;
    std::mutex mutex_;
    std::map<std::string, Open> views_, tokens_;
};

// Adds the three functions above to `functions`, over views and tokens that live as long as it.
void registerAdFunctions(Functions& functions, Store& store, const Clock& clock, const CoreConfig& config);

}  // namespace zelvo::server
