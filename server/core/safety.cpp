// Blocks and reports with their bounds.
#include "server/core/safety.hpp"

namespace zelvo::server {

Safety::Safety(Store& store, const Clock& clock, const CoreConfig& config)
    : store_(store), clock_(clock), config_(config) {}

// Shared by block and report. The id's form is checked first, then a player naming themselves, and
// the account lookup comes last, so a malformed id costs no store call.
Status Safety::checkTarget(const std::string& playerId, const std::string& otherId) {
    if (otherId.empty() || !isCleanText(otherId, config_.maxIdLength))
        return makeError(ErrorCode::InvalidInput, "playerId missing or too long");
    if (otherId == playerId) return makeError(ErrorCode::InvalidInput, "a player cannot name themselves");
    if (!store_.findAccount(AccountKey::PlayerId, otherId))
        return makeError(ErrorCode::NotFound, "no such player");
    return Ok{};
}

Status Safety::block(const std::string& playerId, const std::string& blockedId) {
    if (auto s = checkTarget(playerId, blockedId); !s) return s;
    // The limit goes into the store call with the new block, so this class does no counting of its
    // own. ListFull leaves the switch for the LimitExceeded answer below.
    switch (store_.addBlock(playerId, blockedId, clock_.now(), config_.maxBlocks)) {
        case BlockAdd::Added:
            return Ok{};
        case BlockAdd::AlreadyBlocked:
            return makeError(ErrorCode::AlreadyExists, "already blocked");
        case BlockAdd::ListFull:
            break;
    }
    return makeError(ErrorCode::LimitExceeded,
                     "at most " + std::to_string(config_.maxBlocks) + " blocked players");
}

// Does without checkTarget on purpose of its result: no account lookup is made, so a block can be
// lifted even when the blocked account can no longer be found.
Status Safety::unblock(const std::string& playerId, const std::string& blockedId) {
    if (blockedId.empty() || !isCleanText(blockedId, config_.maxIdLength))
        return makeError(ErrorCode::InvalidInput, "playerId missing or too long");
    if (!store_.removeBlock(playerId, blockedId)) return makeError(ErrorCode::NotFound, "not blocked");
    return Ok{};
}

Result<std::vector<std::string>> Safety::blocks(const std::string& playerId) {
    return store_.listBlocks(playerId);
}

// A positive matchId takes precedence and must name a stored match. With matchId 0 the room is
// tried instead: if the latest match of room "r7" is 42, the report stores 42, and if there is
// none it stores 0. With neither, the report is kept without a match.
Result<std::int64_t> Safety::report(const std::string& reporterId, const std::string& reportedId,
                                    const std::string& reason, std::int64_t matchId,
                                    const std::string& room) {
    if (auto s = checkTarget(reporterId, reportedId); !s) return s.error();
    if (reason.empty() || !isCleanText(reason, config_.maxReportLength, true))
        return makeError(ErrorCode::InvalidInput,
                         "the reason is 1 to " + std::to_string(config_.maxReportLength) + " bytes of text");
    if (matchId < 0) return makeError(ErrorCode::InvalidInput, "matchId must not be negative");
    if (!room.empty() && !isCleanText(room, config_.maxIdLength))
        return makeError(ErrorCode::InvalidInput, "room too long or not text");
    ReportRecord r;
    r.reporterId = reporterId;
    r.reportedId = reportedId;
    r.reason = reason;
    r.room = room;
    r.createdAt = clock_.now();
    if (matchId > 0) {
        auto m = store_.getMatch(matchId);
        if (!m) return makeError(ErrorCode::NotFound, "no such match record");
        r.matchId = matchId;
        // A room given by the caller is kept even beside a match id; the match's own room only
        // fills an empty one.
        if (r.room.empty()) r.room = m->room;
    } else if (!room.empty()) {
        // The room's record may already have been deleted or never written: the report stands anyway.
        r.matchId = store_.latestMatchOfRoom(room).value_or(0);
    }
    return store_.addReport(r);
}

}  // namespace zelvo::server
