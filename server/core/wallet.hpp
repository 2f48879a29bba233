// The money of refereed matches, which the server alone moves:
//
//   entryFeeOf     — the entry fee a room names ("pc" for a private table, else the number that
//                    ends its match key "m"), checked against the server's table of fees
//   prizesOf       — what each seat is paid from the places the referee decided
//   MatchWallet    — what the hub asks of the store at a match's start and end
//   StoreWallet    — MatchWallet over the Store: each call is one store transaction
//
// A fee room starts only when every person seated can pay its fee, and then every one of them pays
// it in the transaction that records the start. The places are paid once, in one transaction,
// when the referee decides them; a match whose end never came (the server stopped) is refunded
// at the next start (Store::refundUnsettled).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/store.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

// The entry fee of a room: 0 when its properties name none; nullopt when the fee they name is not
// one of `fees` (or is not a number).
std::optional<std::int64_t> entryFeeOf(const std::map<std::string, nlohmann::json>& props,
                                       const std::vector<std::int64_t>& fees);

// The prize of each seat that earned one: places are seat ids, first place first; `seats` counts
// every seat, bots included; seats in `left` (who left the match) earn nothing.
std::vector<std::pair<std::string, std::int64_t>> prizesOf(const std::vector<std::string>& places, int seats,
                                                           std::int64_t fee,
                                                           const std::vector<std::string>& left);

// Called on the hub's thread.
struct MatchWallet {
    virtual ~MatchWallet() = default;
    struct Charge {
        bool ok = true;
        std::int64_t moneyId = 0;          // ok: names the match's money for settle()
        std::vector<std::string> shortOf;  // !ok: who cannot pay; empty when the store failed
    };
    virtual Charge charge(const std::string& room, const std::vector<std::string>& payers, std::int64_t fee) = 0;
    virtual void settle(std::int64_t moneyId, const std::vector<std::pair<std::string, std::int64_t>>& prizes) = 0;
};

class StoreWallet final : public MatchWallet {
  public:
    using FaultSink = std::function<void(const StoreError&, const char* what)>;
    StoreWallet(Store& store, const Clock& clock, FaultSink onFault)
        : store_(store), clock_(clock), onFault_(std::move(onFault)) {}
    Charge charge(const std::string& room, const std::vector<std::string>& payers, std::int64_t fee) override;
    // A settlement the store fails is kept and tried again before each later charge or settlement
    // (paying it twice is impossible: the store settles a match once). One never paid before the
    // server stops is refunded at the next start.
    void settle(std::int64_t moneyId, const std::vector<std::pair<std::string, std::int64_t>>& prizes) override;
    std::size_t pendingSettlements() const { return pending_.size(); }

  private:
    void retryPending();
    std::vector<std::pair<std::int64_t, std::vector<std::pair<std::string, std::int64_t>>>> pending_;
    Store& store_;
    const Clock& clock_;
    FaultSink onFault_;
};

}  // namespace zelvo::server
