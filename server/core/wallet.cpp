/*
 * Works out what a match costs and pays, and moves that money through the store. The two free
 * functions touch no state: one turns a room's properties into a checked fee, the other turns the
 * finishing order into amounts. StoreWallet charges the payers and returns the money id that
 * settle() needs later. Settlements wait in pending_, oldest first, and both charge() and settle()
 * try to drain it, so a store fault delays a prize instead of dropping it.
 */
#include "server/core/wallet.hpp"

#include <algorithm>
#include <cctype>

#include "config/room_keys.h"
#include "rules/turns.h"

namespace zelvo::server {

std::optional<std::int64_t> entryFeeOf(const std::map<std::string, nlohmann::json>& props,
                                       const std::vector<std::int64_t>& fees) {
    std::int64_t fee = 0;
    if (auto pc = props.find(room_keys::PrivateFee); pc != props.end()) {
        if (!pc->second.is_number_integer()) return std::nullopt;
        fee = pc->second.get<std::int64_t>();
    } else if (auto m = props.find(room_keys::MatchKey); m != props.end()) {
        if (!m->second.is_string()) return std::nullopt;
        // The key is the mode and table names followed by the fee in decimal.
        const std::string key = m->second.get<std::string>();
        // Walks back over the trailing digits, so a key ending in "table500" yields 500; the cast
        // is needed because isdigit is undefined for negative chars.
        std::size_t start = key.size();
        while (start > 0 && std::isdigit(static_cast<unsigned char>(key[start - 1]))) --start;
        const std::string digits = key.substr(start);
        // Twelve digits always fit 64 bits, so stoll below cannot throw.
        if (digits.empty() || digits.size() > 12) return std::nullopt;
        fee = std::stoll(digits);
    } else {
        return 0;
    }
    if (std::find(fees.begin(), fees.end(), fee) == fees.end()) return std::nullopt;
    return fee;
}

std::vector<std::pair<std::string, std::int64_t>> prizesOf(const std::vector<std::string>& places, int seats,
                                                           std::int64_t fee,
                                                           const std::vector<std::string>& left) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (std::size_t i = 0; i < places.size() && i < 2; ++i) {
        // A leaver's prize is not passed down: the runner-up keeps index 1 and is still paid as
        // second.
        if (std::find(left.begin(), left.end(), places[i]) != left.end()) continue;
        // The rule is in fee units; the fees of the table fit an int many times over.
        const std::int64_t units = rules::prizeForPlace(static_cast<int>(i) + 1, seats, 1);
        if (units > 0) out.emplace_back(places[i], units * fee);
    }
    return out;
}

MatchWallet::Charge StoreWallet::charge(const std::string& room, const std::vector<std::string>& payers,
                                        std::int64_t fee) {
    retryPending();
    try {
        FeeCharge c = store_.chargeEntryFees(room, payers, fee, clock_.now());
        if (c.outcome == FeeCharge::Short) return {false, 0, c.shortOf};
        return {true, c.moneyId, {}};
    } catch (const StoreError& e) {
        if (onFault_) onFault_(e, "an entry fee");
        return {false, 0, {}};
    }
}

void StoreWallet::settle(std::int64_t moneyId, const std::vector<std::pair<std::string, std::int64_t>>& prizes) {
    // Queued before paying, so a failed attempt leaves the settlement in place.
    pending_.emplace_back(moneyId, prizes);
    retryPending();
}

void StoreWallet::retryPending() {
    while (!pending_.empty()) {
        try {
            store_.payPrizes(pending_.front().first, pending_.front().second, clock_.now());
        } catch (const StoreError& e) {
            if (onFault_) onFault_(e, "a match's prizes");
            return;  // the store is down: the rest wait too
        }
        // Reached only once payPrizes has returned; a throw keeps the entry at the front.
        pending_.erase(pending_.begin());
    }
}

}  // namespace zelvo::server
