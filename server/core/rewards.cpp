// The reward box and the fortune wheel on the server (see rewards.hpp).
#include "server/core/rewards.hpp"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/core/functions.hpp"

namespace zelvo::server {

namespace {

using nlohmann::json;

constexpr const char* kBoxKey = "RewardBoxState";
constexpr const char* kWheelKey = "FortuneWheelState";

// Held jointly by the four registered functions. The store and the clock are references and must
// outlive them; the config is a copy, so later changes to the caller's do not reach it.
struct Shared {
    Shared(Store& st, const Clock& cl, RewardsConfig c) : store(st), clock(cl), config(std::move(c)) {}
    Store& store;
    const Clock& clock;
    RewardsConfig config;
    // One claim at a time on this server: a state is read, paid and written back as one step.
    std::mutex mutex;
};

// Parsing is told not to throw: a damaged record, or one that is not an object, reads like a
// player with no record yet.
json stateOf(const PlayerDataMap& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return json::object();
    json j = json::parse(it->second.value, nullptr, false);
    return j.is_object() ? j : json::object();
}

// Gives 0 for a missing field and for one that is not a whole number, such as 1.5 or "3". The box
// relies on this: a lastAt of 0 means nothing was claimed yet.
std::int64_t intOf(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A value that does not start with a number, or is too large, counts as 0. The result serves the
// answers and the check before a paid spin; moveWallet has the last word on what can be paid.
std::int64_t balanceOf(const PlayerDataMap& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return 0;
    try {
        return std::stoll(it->second.value);
    } catch (const std::exception&) {
        return 0;
    }
}

// Replaces the whole value under the key, so the caller must pass each field it wants to keep.
void saveState(Store& store, const std::string& player, const char* key, const json& state, Millis at) {
    store.putPlayerData(player, {{key, DataEntry{state.dump(), at, false}}});
}

// Turns milliseconds into seconds for the client: 1500 ahead gives 1.5, and a time already past
// gives 0 rather than a negative wait.
double secondsUntil(Millis due, Millis now) {
    return due > now ? static_cast<double>(due - now) / 1000.0 : 0.0;
}

// The wait stays in milliseconds here, unlike the seconds in the state answers.
Error waitError(const std::string& message, Millis wait) {
    Error e = makeError(ErrorCode::LimitExceeded, message);
    e.retryAfter = wait;
    return e;
}

// Not meant for Done, which would fall into the default and be reported as a failure.
Error moveError(WalletMove::Outcome outcome) {
    switch (outcome) {
        case WalletMove::NoPlayer:
            return makeError(ErrorCode::NotFound, "no such player");
        case WalletMove::Short:
            return makeError(ErrorCode::Conflict, "your balance cannot take this reward");
        case WalletMove::AlreadyDone:
            return makeError(ErrorCode::Conflict, "this reward was already paid; try again");
        default:
            return makeError(ErrorCode::Unavailable, "the reward could not be recorded; try again");
    }
}

// Where the box stands at `now`: a box emptied long enough ago is full again.
struct Box {
    std::int64_t index = 0, serial = 0;
    Millis doneAt = 0, lastAt = 0;
};

// An index equal to the number of rewards means empty. With three rewards, a stored 5 is cut to 3,
// and an index of 3 becomes 0 once boxRefillWait has passed since doneAt. The refill is only
// worked out here; it reaches the store with the next claim.
Box boxAt(const json& j, const RewardsConfig& c, Millis now) {
    Box b{intOf(j, "index"), intOf(j, "serial"), intOf(j, "doneAt"), intOf(j, "lastAt")};
    const auto total = static_cast<std::int64_t>(c.boxRewards.size());
    b.index = std::clamp<std::int64_t>(b.index, 0, total);
    if (b.index == total && now - b.doneAt >= c.boxRefillWait) b.index = 0;
    return b;
}

// Must write each field that boxAt reads, since the stored object is replaced whole.
json boxJson(const Box& b) {
    return {{"index", b.index}, {"serial", b.serial}, {"doneAt", b.doneAt}, {"lastAt", b.lastAt}};
}

// At most one of the two waits is above zero: a box with rewards left counts from the last claim,
// an empty one from the moment it was emptied.
json boxAnswer(const Box& b, const RewardsConfig& c, Millis now, std::int64_t coins, std::int64_t gems) {
    json rewards = json::array();
    for (const auto& r : c.boxRewards) rewards.push_back({{"type", r.gems ? 1 : 0}, {"amount", r.amount}});
    const bool empty = b.index >= static_cast<std::int64_t>(c.boxRewards.size());
    return {{"index", b.index},
            {"rewards", rewards},
            {"nextInSeconds", empty ? 0.0 : secondsUntil(b.lastAt + c.boxRewardGap, now)},
            {"refillInSeconds", empty ? secondsUntil(b.doneAt + c.boxRefillWait, now) : 0.0},
            {"coins", coins},
            {"gems", gems}};
}

// Takes no lock because it writes nothing; claimBox works out the box again for itself.
Result<json> boxState(Shared& s, const std::string& player) {
    const Millis now = s.clock.now();
    auto data = s.store.getPlayerData(player);
    Box b = boxAt(stateOf(data, kBoxKey), s.config, now);
    return boxAnswer(b, s.config, now, balanceOf(data, "Coins"), balanceOf(data, "Gems"));
}

Result<json> claimBox(Shared& s, const std::string& player) {
    // Locked before the state is read, or two calls could see the same index and serial and both
    // try to claim that reward.
    std::lock_guard lock(s.mutex);
    const Millis now = s.clock.now();
    auto data = s.store.getPlayerData(player);
    Box b = boxAt(stateOf(data, kBoxKey), s.config, now);
    const auto total = static_cast<std::int64_t>(s.config.boxRewards.size());
    if (b.index >= total)
        return waitError("the reward box is empty until it fills again",
                         b.doneAt + s.config.boxRefillWait - now);
    // A first claim has no gap to wait for. With a gap of 60'000, a last claim at 1'000'000 and
    // now at 1'030'000, the caller is told to wait 30'000.
    if (b.lastAt != 0 && now - b.lastAt < s.config.boxRewardGap)
        return waitError("the next reward is not ready yet", b.lastAt + s.config.boxRewardGap - now);
    const auto& reward = s.config.boxRewards[static_cast<std::size_t>(b.index)];
    // The serial makes the payment's key and is not reset by a refill, so the same place in a
    // refilled box gets a new key. It is stored only after the payment: with 7 stored, a claim cut
    // off in between comes back as 8 again, and the wallet can tell that it was paid.
    const std::int64_t serial = b.serial + 1;
    WalletMove m =
        s.store.moveWallet(player, reward.gems ? 0 : reward.amount, reward.gems ? reward.amount : 0,
                           "box:" + player + ":" + std::to_string(serial), now);
    if (m.outcome != WalletMove::Done && m.outcome != WalletMove::AlreadyDone) return moveError(m.outcome);
    // AlreadyDone: that claim was paid but its step not recorded (the server stopped in between);
    // recording it now pays nothing more.
    b.serial = serial;
    b.index += 1;
    b.lastAt = now;
    // Taking the last reward starts the refill wait.
    if (b.index == total) b.doneAt = now;
    saveState(s.store, player, kBoxKey, boxJson(b), now);
    // Returned only after the save, so the next claim uses a new serial instead of meeting the
    // same paid key again.
    if (m.outcome == WalletMove::AlreadyDone) return moveError(m.outcome);
    // The balances come from the wallet move, because those in data were read before the payment.
    json answer = boxAnswer(b, s.config, now, m.coins, m.gems);
    answer["paid"] = {{"type", reward.gems ? 1 : 0}, {"amount", reward.amount}};
    return answer;
}

// The wheel's last free spin; a player seen for the first time has just had one.
Millis lastFreeSpin(Shared& s, const std::string& player, const json& wheel, Millis now) {
    if (wheel.contains("freeAt")) return intOf(wheel, "freeAt");
    // Copied so that the other fields survive the write. The time must be stored at once: left
    // unsaved, it would be now on each call and the first free spin would never come due. The
    // caller must hold the mutex.
    json first = wheel;
    first["freeAt"] = now;
    saveState(s.store, player, kWheelKey, first, now);
    return now;
}

json wheelAnswer(const RewardsConfig& c, Millis freeAt, Millis now, std::int64_t coins, std::int64_t gems) {
    json sectors = json::array();
    for (const auto& sec : c.wheelSectors) sectors.push_back({{"prize", sec.prize}, {"weight", sec.weight}});
    return {{"sectors", sectors},
            {"cost", c.wheelCost},
            {"freeInSeconds", secondsUntil(freeAt + c.wheelFreeInterval, now)},
            {"coins", coins},
            {"gems", gems}};
}

// Locks although it only reports, because lastFreeSpin may write the record of a new player and
// must not overwrite a spin made at the same moment.
Result<json> wheelState(Shared& s, const std::string& player) {
    std::lock_guard lock(s.mutex);
    const Millis now = s.clock.now();
    auto data = s.store.getPlayerData(player);
    const Millis freeAt = lastFreeSpin(s, player, stateOf(data, kWheelKey), now);
    return wheelAnswer(s.config, freeAt, now, balanceOf(data, "Coins"), balanceOf(data, "Gems"));
}

Result<json> spinWheel(Shared& s, const std::string& player, const json& params) {
    // Checked before the value is read, because looking up a missing key in a const json object is
    // undefined.
    if (!params.is_object() || !params.contains("free") || !params["free"].is_boolean())
        return makeError(ErrorCode::InvalidInput, "spinFortuneWheel takes the true/false property \"free\"");
    const bool free = params["free"].get<bool>();
    std::lock_guard lock(s.mutex);
    const Millis now = s.clock.now();
    auto data = s.store.getPlayerData(player);
    json wheel = stateOf(data, kWheelKey);
    // A new player's clock starts here, so a free spin as the very first call is refused with the
    // full interval to wait.
    const Millis freeAt = lastFreeSpin(s, player, wheel, now);
    if (free && now - freeAt < s.config.wheelFreeInterval)
        return waitError("the free spin is not due yet", freeAt + s.config.wheelFreeInterval - now);
    if (s.config.wheelSectors.empty()) return makeError(ErrorCode::Unavailable, "the wheel has no sectors");
    // The cost must be there before the spin: the move below nets it against the prize, which
    // alone would let a prize pay for its own spin.
    if (!free && balanceOf(data, "Coins") < s.config.wheelCost)
        return makeError(ErrorCode::NotEnoughCoins,
                         "a spin costs " + std::to_string(s.config.wheelCost) + " coins");
    // The weights go to drawWheelSector in the order of the sectors, so the index it returns fits
    // both lists.
    std::vector<int> weights;
    int total = 0;
    for (const auto& sec : s.config.wheelSectors) {
        weights.push_back(sec.weight);
        total += std::max(0, sec.weight);
    }
    // A whole number from 1 to total − 1, as the wheel has always drawn.
    const int r =
        total > 2 ? 1 + static_cast<int>(randombytes_uniform(static_cast<std::uint32_t>(total - 1))) : 1;
    const int sector = drawWheelSector(weights, r);
    const std::int64_t prize = s.config.wheelSectors[static_cast<std::size_t>(sector)].prize;
    // Same scheme as the box: the serial is stored after the payment, so a spin cut off in between
    // repeats its key. With a cost of 100, a paid spin that wins 250 moves +150, and one that wins
    // 40 moves −60.
    const std::int64_t serial = intOf(wheel, "serial") + 1;
    // A paid spin takes the cost and pays the prize in one move: it cannot take without paying.
    WalletMove m = s.store.moveWallet(player, free ? prize : prize - s.config.wheelCost, 0,
                                      "wheel:" + player + ":" + std::to_string(serial), now);
    // The balance passed the check above but was too low when the move ran. The player gets the
    // same answer as for a failed check, not moveError's conflict.
    if (m.outcome == WalletMove::Short && !free)
        return makeError(ErrorCode::NotEnoughCoins,
                         "a spin costs " + std::to_string(s.config.wheelCost) + " coins");
    if (m.outcome != WalletMove::Done && m.outcome != WalletMove::AlreadyDone) return moveError(m.outcome);
    wheel["serial"] = serial;
    // A paid spin keeps the old time, so it does not put off the next free one.
    wheel["freeAt"] = free ? now : freeAt;
    saveState(s.store, player, kWheelKey, wheel, now);
    // As with the box, the step is saved before this return, so trying again uses a fresh key.
    if (m.outcome == WalletMove::AlreadyDone) return moveError(m.outcome);
    json answer = wheelAnswer(s.config, free ? now : freeAt, now, m.coins, m.gems);
    answer["sector"] = sector;
    answer["prize"] = prize;
    answer["paidCost"] = free ? 0 : s.config.wheelCost;
    return answer;
}

// No exception may leave a server function: a store fault is an answer, not a crash.
template <class F>
Result<json> guarded(F&& f) {
    // Leaving by an exception also releases the mutex held inside f. If the store fails between
    // payment and save, the next call repeats the serial and meets AlreadyDone.
    try {
        return f();
    } catch (const std::exception&) {
        return makeError(ErrorCode::Unavailable, "the records could not be read or written; try again");
    }
}

}  // namespace

// Walks the running sum and stops at the first sector that reaches r. With weights 5, 3 and 2, an
// r of 1 to 5 gives sector 0, 6 to 8 gives 1, and 9 or 10 gives 2. A sector of weight 0 is passed
// over for r from 1 up. If the sum never reaches r, or the list is empty, the answer is 0, so a
// caller must refuse an empty list before using it as an index.
int drawWheelSector(const std::vector<int>& weights, int r) {
    int sum = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        sum += weights[i];
        if (sum >= r) return static_cast<int>(i);
    }
    return 0;
}

void registerRewardFunctions(Functions& functions, Store& store, const Clock& clock,
                             const RewardsConfig& config) {
    // One Shared for all four, so that box and wheel calls take the same mutex; each function
    // keeps it alive through its own pointer.
    auto s = std::make_shared<Shared>(store, clock, config);
    // The player is the caller in each of the four functions, so no parameter can name another
    // player's wallet.
    functions.add("rewardBoxState", [s](const std::string& caller, const json&) -> Result<json> {
        return guarded([&] { return boxState(*s, caller); });
    });
    functions.add("claimRewardBox", [s](const std::string& caller, const json&) -> Result<json> {
        return guarded([&] { return claimBox(*s, caller); });
    });
    functions.add("fortuneWheelState", [s](const std::string& caller, const json&) -> Result<json> {
        return guarded([&] { return wheelState(*s, caller); });
    });
    functions.add("spinFortuneWheel", [s](const std::string& caller, const json& params) -> Result<json> {
        return guarded([&] { return spinWheel(*s, caller, params); });
    });
}

}  // namespace zelvo::server
