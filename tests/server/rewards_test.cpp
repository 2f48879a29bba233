// The reward box and the fortune wheel on the server's clock: what each claim and spin pays, what
// is refused (and that a refusal leaves the balances as they were), and that the state survives a
// restart and cannot be written by the player.
#include <gtest/gtest.h>

#include "server/core/rewards.hpp"
#include "server/core_fixture.hpp"

namespace zelvo::server {
namespace {

using nlohmann::json;
using test::CoreWorld;

// The draw r counts from 1 up to the sum of the weights, and a sector wins when the running sum
// first reaches r. The uneven weights run 200, 380, 530, 650, 750, 810, 850, 870, so 850 still
// falls on sector 6 and 851 on sector 7.
TEST(WheelDraw, EachDrawLandsOnTheFirstSectorWhoseRunningWeightReachesIt) {
    const std::vector<int> eight(8, 100);
    const std::vector<int> uneven{200, 180, 150, 120, 100, 60, 40, 20};
    struct Case {
        const std::vector<int>* weights;
        int r, sector;
    };
    const Case cases[] = {
        {&eight, 1, 0},    {&eight, 100, 0},  {&eight, 101, 1},  {&eight, 700, 6},  {&eight, 701, 7},
        {&eight, 799, 7},  {&eight, 800, 7},  {&eight, 801, 0},  // past the end: the first
        {&uneven, 200, 0}, {&uneven, 201, 1}, {&uneven, 850, 6}, {&uneven, 851, 7}, {&uneven, 869, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(drawWheelSector(*c.weights, c.r), c.sector) << "r = " << c.r;
    // With no weights there is nothing to reach, so the draw ends as it does past the end, at 0.
    // The result alone does not prove that a sector exists.
    EXPECT_EQ(drawWheelSector({}, 5), 0);
}

struct Rewards : ::testing::Test {
    CoreWorld w;
    // Expected amounts, costs and waits are read from these defaults, so they must agree with what
    // the world's server runs with.
    RewardsConfig config;
    SignInResult guest = w.guest("box-device");
    // A reference into guest, which must therefore be declared above it, as guest must be below
    // the world that signs it in.
    const std::string& id = guest.playerId;

    Result<json> call(const std::string& fn, const json& params = json::object()) {
        return w.backend->callFunction(guest.sessionToken, fn, params);
    }
    // Reads the stored record and not an answer of the server, so a test can hold the two against
    // each other. A missing or empty value counts as 0.
    std::int64_t balance(const char* key) {
        auto data = w.store.getPlayerData(id);
        auto it = data.find(key);
        return it == data.end() || it->second.value.empty() ? 0 : std::stoll(it->second.value);
    }
    // Moves the wallet by the difference to the wanted amount, so it can lower the balance as well
    // as raise it.
    void setCoins(std::int64_t coins) {
        ASSERT_EQ(w.store.moveWallet(id, coins - balance("Coins"), 0, "", w.clock.now()).outcome,
                  WalletMove::Done);
    }
};

TEST_F(Rewards, TheBoxPaysItsSixRewardsOnTheServersClockAndFillsAgainAfterItsWait) {
    const auto coins0 = balance("Coins"), gems0 = balance("Gems");
    auto state = call("rewardBoxState");
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(state.value()["index"], 0);
    ASSERT_EQ(state.value()["rewards"].size(), 6u);

    std::int64_t coins = coins0, gems = gems0;
    // The index counts the rewards already taken in this round: it is 0 before the first claim,
    // and the claim of reward i answers i + 1.
    for (std::size_t i = 0; i < config.boxRewards.size(); ++i) {
        SCOPED_TRACE("reward " + std::to_string(i));
        auto paid = call("claimRewardBox");
        ASSERT_TRUE(paid.ok()) << paid.error().message;
        // A reward is in one currency. Only that running total grows, so the checks below also
        // catch a payment into the other one.
        const auto& r = config.boxRewards[i];
        (r.gems ? gems : coins) += r.amount;
        EXPECT_EQ(paid.value()["index"], i + 1);
        EXPECT_EQ(paid.value()["coins"], coins);
        EXPECT_EQ(paid.value()["gems"], gems) << "gems are the server's, not a count on the device";
        EXPECT_EQ(balance("Coins"), coins);
        EXPECT_EQ(balance("Gems"), gems);
        // A claim inside the button's wait is refused and pays nothing.
        auto early = call("claimRewardBox");
        ASSERT_FALSE(early.ok());
        EXPECT_EQ(early.error().code, ErrorCode::LimitExceeded);
        EXPECT_EQ(balance("Coins"), coins);
        EXPECT_EQ(balance("Gems"), gems);
        // Brings the clock exactly to the end of the wait, where the next claim must pass. After
        // the sixth reward this gap already counts towards the refill wait.
        w.clock.advance(config.boxRewardGap);
    }
    // Empty: refused until the wait after the sixth has passed, also after a restart.
    w.restart();
    // The loop left the clock one gap after the sixth claim. Adding the refill wait less that gap
    // and 1 stops one millisecond short, hence the retryAfter of 1 below.
    w.clock.advance(config.boxRefillWait - config.boxRewardGap - 1);
    auto empty = call("claimRewardBox");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(empty.error().retryAfter, 1);
    EXPECT_EQ(balance("Coins"), coins);
    EXPECT_EQ(balance("Gems"), gems);
    // While the box is empty the index stays at 6. Once the wait is over, asking for the state is
    // enough to see 0 again, with no claim in between.
    EXPECT_EQ(call("rewardBoxState").value()["index"], 6);
    EXPECT_GT(call("rewardBoxState").value()["refillInSeconds"].get<double>(), 0);
    w.clock.advance(1);
    EXPECT_EQ(call("rewardBoxState").value()["index"], 0);
    auto again = call("claimRewardBox");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value()["index"], 1);
    EXPECT_EQ(balance("Coins"), coins + config.boxRewards[0].amount);
}

TEST_F(Rewards, ThePlayerCannotWriteTheBoxOrWheelStateThemselves) {
    // A claim first, so that a stored box state exists to compare with; at() would throw without
    // one.
    ASSERT_TRUE(call("claimRewardBox").ok());
    const auto before = w.store.getPlayerData(id).at("RewardBoxState").value;
    for (const char* key : kRewardStateKeys) {
        auto write =
            w.backend->updatePlayerData(guest.sessionToken, {{key, R"({"index":0,"freeAt":0})"}}, true);
        ASSERT_FALSE(write.ok()) << key;
        EXPECT_EQ(write.error().code, ErrorCode::Forbidden);
    }
    EXPECT_EQ(w.store.getPlayerData(id).at("RewardBoxState").value, before);
    // Nor can anyone else read where the box stands.
    auto other = w.guest("other-device");
    auto seen = w.backend->getPlayerData(other.sessionToken, id, {"RewardBoxState"});
    ASSERT_TRUE(seen.ok());
    // The read as a whole succeeds and the private key is just left out, so the caller gets no
    // error for it.
    EXPECT_EQ(seen->count("RewardBoxState"), 0u);
}

TEST_F(Rewards, AClaimPaidButNotRecordedIsNotPaidAgain) {
    // As if the server stopped between paying the first reward and recording it.
    const auto coins0 = balance("Coins");
    // The key must be the one the server builds for this player's first claim, numbered from 1. It
    // is how the wallet recognises the claim's own payment as already made.
    ASSERT_EQ(
        w.store.moveWallet(id, config.boxRewards[0].amount, 0, "box:" + id + ":1", w.clock.now()).outcome,
        WalletMove::Done);
    // The claim finds its payment already made, so it pays nothing and answers Conflict, but still
    // moves the box on. Without that step every later claim would meet the same key again.
    auto repeat = call("claimRewardBox");
    ASSERT_FALSE(repeat.ok());
    EXPECT_EQ(repeat.error().code, ErrorCode::Conflict);
    EXPECT_EQ(balance("Coins"), coins0 + config.boxRewards[0].amount) << "paid once";
    EXPECT_EQ(call("rewardBoxState").value()["index"], 1) << "the step is recorded now";
    w.clock.advance(config.boxRewardGap);
    auto next = call("claimRewardBox");
    ASSERT_TRUE(next.ok()) << next.error().message;
    EXPECT_EQ(balance("Coins"), coins0 + config.boxRewards[0].amount + config.boxRewards[1].amount);
}

TEST_F(Rewards, TheWheelGivesAFreeSpinOnlyWhenTheServersClockAllowsIt) {
    auto state = call("fortuneWheelState");
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(state.value()["sectors"].size(), config.wheelSectors.size());
    EXPECT_EQ(state.value()["cost"], config.wheelCost);
    // The configuration and retryAfter are in milliseconds, while freeInSeconds is in seconds,
    // hence the division.
    EXPECT_DOUBLE_EQ(state.value()["freeInSeconds"].get<double>(), config.wheelFreeInterval / 1000.0)
        << "a new player's free spin comes after one interval";
    const auto coins0 = balance("Coins");
    w.clock.advance(config.wheelFreeInterval - 1000);
    auto early = call("spinFortuneWheel", {{"free", true}});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(early.error().retryAfter, 1000);
    EXPECT_EQ(balance("Coins"), coins0);

    w.restart();  // the clock of the free spin is on the server
    // Together with the advance before the restart this makes exactly one interval, so the free
    // spin must be allowed at the boundary itself.
    w.clock.advance(1000);
    auto spin = call("spinFortuneWheel", {{"free", true}});
    ASSERT_TRUE(spin.ok()) << spin.error().message;
    // The sector is drawn at random, so the test takes whichever came and checks the prize and the
    // balance against it.
    const int sector = spin.value()["sector"];
    ASSERT_GE(sector, 0);
    ASSERT_LT(sector, static_cast<int>(config.wheelSectors.size()));
    EXPECT_EQ(spin.value()["prize"], config.wheelSectors[static_cast<std::size_t>(sector)].prize);
    EXPECT_EQ(balance("Coins"), coins0 + spin.value()["prize"].get<std::int64_t>());
    EXPECT_EQ(spin.value()["coins"], balance("Coins"));
    // The spin starts a new full interval from its own moment, which is why a second one at the
    // same clock time is refused.
    EXPECT_DOUBLE_EQ(spin.value()["freeInSeconds"].get<double>(), config.wheelFreeInterval / 1000.0);
    const auto after = balance("Coins");
    auto twice = call("spinFortuneWheel", {{"free", true}});
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(balance("Coins"), after);
}

TEST_F(Rewards, APaidSpinNeedsTheCostAndTakesItWithThePrizeInOneMove) {
    setCoins(config.wheelCost - 1);
    auto shortSpin = call("spinFortuneWheel", {{"free", false}});
    ASSERT_FALSE(shortSpin.ok());
    EXPECT_EQ(shortSpin.error().code, ErrorCode::NotEnoughCoins);
    EXPECT_EQ(balance("Coins"), config.wheelCost - 1);

    setCoins(config.wheelCost);  // exactly the cost is enough
    auto spin = call("spinFortuneWheel", {{"free", false}});
    ASSERT_TRUE(spin.ok()) << spin.error().message;
    // The balance was exactly the cost, so cost - cost + prize leaves the prize alone.
    EXPECT_EQ(balance("Coins"), spin.value()["prize"].get<std::int64_t>());
    EXPECT_EQ(spin.value()["paidCost"], config.wheelCost);
    // A paid spin leaves the free-spin clock alone.
    EXPECT_DOUBLE_EQ(spin.value()["freeInSeconds"].get<double>(), config.wheelFreeInterval / 1000.0);

    // A missing flag, a flag of the wrong type and parameters that are no object are all refused,
    // never taken to mean a free or a paid spin.
    for (const json& bad : {json::object(), json{{"free", "yes"}}, json::array()}) {
        auto r = call("spinFortuneWheel", bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    }
}

}  // namespace
}  // namespace zelvo::server
