// Chat safety: a player blocks and unblocks others and reports them. Blocks belong to the
// blocker's server-side record (their own table, out of reach of the generic player-data write, so
// a client cannot plant or lift blocks for anyone but itself through a side door); the real-time and
// chat hubs hold each connected player's block set and drop what a blocked player sends them.
// Reports name the match record they concern: the caller gives a match id or a room, and a room
// is resolved to that room's latest match. Thread-safe: all state is in the Store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/config.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

class Safety {
  public:
    Safety(Store& store, const Clock& clock, const CoreConfig& config);

    Status block(const std::string& playerId, const std::string& blockedId);
    Status unblock(const std::string& playerId, const std::string& blockedId);
    Result<std::vector<std::string>> blocks(const std::string& playerId);
    // Answers the report's id. `matchId` 0 and `room` empty: a report outside any match.
    Result<std::int64_t> report(const std::string& reporterId, const std::string& reportedId,
                                const std::string& reason, std::int64_t matchId, const std::string& room);

  private:
    Status checkTarget(const std::string& playerId, const std::string& otherId);

    Store& store_;
    const Clock& clock_;
    const CoreConfig& config_;
};

}  // namespace zelvo::server
