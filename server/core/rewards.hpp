// The reward box and the fortune wheel, paid by the server on the server's clock:
//
//   RewardsConfig         — the box's six rewards and waits, the wheel's sectors, cost and free-spin interval
//   drawWheelSector       — which sector a draw of 1 .. total weight − 1 lands on (pure)
//   registerRewardFunctions — adds the server functions below to a Functions registry
//
// Functions (each answers the caller's balances "coins" and "gems" as they are afterwards):
//   "rewardBoxState"   — {index, rewards [{type, amount}], nextInSeconds, refillInSeconds}
//   "claimRewardBox"   — pays reward `index` and moves the box on; refused while the box waits
//   "fortuneWheelState"— {sectors [{prize, weight}], cost, freeInSeconds}
//   "spinFortuneWheel" — {"free": bool}: draws a sector and pays its prize (less the cost of a paid
//                        spin, in the same move); refused when a free spin is not due or the coins
//                        do not cover the cost
//
// Where each player's box and wheel stand is kept in private entries of their record that only the
// server writes ("RewardBoxState", "FortuneWheelState"), so a reinstall or another device cannot
// claim again early. Every payment goes through Store::moveWallet with a key naming the claim
// ("box:<player>:<n>", "wheel:<player>:<n>"), so a claim is paid once even when two arrive at once
// or the server stops between paying and recording.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/store.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class Functions;

// The record keys of the box and the wheel; a player's own writes of them are refused.
inline constexpr const char* kRewardStateKeys[] = {"RewardBoxState", "FortuneWheelState"};

struct RewardsConfig {
    struct BoxReward {
        bool gems = false;
        std::int64_t amount = 0;
    };
    std::vector<BoxReward> boxRewards = {{false, 100}, {false, 150}, {true, 1},
                                         {false, 250}, {false, 400}, {true, 3}};
    Millis boxRefillWait = 60LL * 60 * 1000;  // after the sixth reward
    Millis boxRewardGap = 15LL * 1000;        // between two rewards: the watch button's countdown
    struct Sector {
        std::int64_t prize = 100;
        int weight = 100;
    };
    std::vector<Sector> wheelSectors = {{50, 200},  {100, 180}, {150, 150}, {200, 120},
                                        {300, 100}, {500, 60},  {750, 40},  {1000, 20}};
    std::int64_t wheelCost = 300;
    Millis wheelFreeInterval = 6LL * 60 * 60 * 1000;
};

// The sector a draw `r` lands on: the first whose running sum of weights reaches r (the first
// sector when none does, or when there are no weights).
int drawWheelSector(const std::vector<int>& weights, int r);

void registerRewardFunctions(Functions& functions, Store& store, const Clock& clock,
                             const RewardsConfig& config = {});

}  // namespace zelvo::server
