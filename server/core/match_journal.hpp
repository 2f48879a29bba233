// StoredMatchJournal: keeps a match record of every refereed match, by handing what the referee
// lets through to a MatchLog (which writes it off the hub thread). One object per hub; called on
// the hub's thread and, for the matches the network front referees on its socket threads (see
// RoomReferee), on those: its calls lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/core/match_log.hpp"
#include "server/core/referee.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class StoredMatchJournal final : public MatchJournal {
  public:
    StoredMatchJournal(MatchLog& log, const Clock& clock) : log_(log), clock_(clock) {}

    void started(const std::string& room, const std::vector<std::string>& seats, int firstSeat) override;
    void event(const std::string& room, int seat, std::uint8_t code, const std::string& content,
               bool byServer) override;
    void ended(const std::string& room, const std::vector<std::string>& places) override;

    // What a record calls a step of the match: "throw", "move", "endTurn", "finish", else "event<code>".
    static std::string kindOf(std::uint8_t code);

  private:
    MatchLog& log_;
    const Clock& clock_;
    std::mutex mu_;
    std::unordered_map<std::string, MatchLog::Ticket> running_;  // room → its match now being played
};

}  // namespace zelvo::server
