// Friend lists kept by the backend: add by player id, remove, and list — optionally with the
// player's social-network friends who have linked accounts. Links are one-directional, as in the
// game (adding someone does not make you their friend). Thread-safe: all state is in the Store.
#pragma once

#include <string>
#include <vector>

#include "server/core/config.hpp"
#include "server/core/social.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

struct FriendInfo {
    std::string playerId;
    std::string displayName;
    std::string socialId;    // when the friend has linked a social account
    bool viaSocial = false;  // listed because of a social-network friendship, not a backend link
};

class Friends {
  public:
    Friends(Store& store, SocialNetwork& social, const Clock& clock, const CoreConfig& config);

    // Backend friends in the order they were added; then, with `includeSocial`, the social friends
    // with backend accounts who are not in the list yet.
    Result<std::vector<FriendInfo>> list(const std::string& playerId, bool includeSocial);
    Status add(const std::string& playerId, const std::string& friendId);
    Status remove(const std::string& playerId, const std::string& friendId);

  private:
    Store& store_;
    SocialNetwork& social_;
    const Clock& clock_;
    const CoreConfig& config_;
};

}  // namespace zelvo::server
