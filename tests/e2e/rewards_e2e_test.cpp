// The reward box and the fortune wheel against a real zelvo-server process: a guest claims the
// box's first reward and spins the wheel, and the balances the server keeps are the ones the
// box, the wheel and the menu show.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/client.hpp"
#include "e2e/game_device.hpp"
#include "e2e/server_process.hpp"
#include "economy/rewards.h"
#include "online/login_controllers.h"

namespace zelvo::test {
namespace {

bool runUntil(GameDevice& p, const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        p.frame();
    }
    return done();
}

std::string textOf(GameDevice& p, const std::string& name) {
    auto* o = p.find(name);
    auto* t = o ? o->getComponent<Text>() : nullptr;
    return t ? t->text() : "<none>";
}

TEST(RewardsE2e, AGuestClaimsTheBoxAndSpinsTheWheelAndEveryScreenShowsTheServersBalance) {
    ServerProcess server;
    GameDevice p(server.port(), 41);
    ASSERT_TRUE(runUntil(p, [&] { return p.shown("GuestLoginButton"); }));
    p.tap("GuestLoginButton");
    ASSERT_TRUE(runUntil(p, [&] { return p.inMenu(); }));
    const auto reader = signInDevice(server.port(), "balance-reader").session;
    auto recorded = [&](const char* key) {
        auto r = post(server.port(), "/api/getPlayerData", {{"playerId", p.online()->BackendId}}, reader);
        if (r.status != 200 || !r.body["data"].contains(key)) return std::int64_t{-1};
        const auto v = r.body["data"][key]["value"].get<std::string>();
        return v.empty() ? std::int64_t{0} : static_cast<std::int64_t>(std::stoll(v));
    };
    const auto coins0 = recorded("Coins");
    ASSERT_GT(coins0, 0);

    // The box: one fully watched video pays its first reward on the server.
    {
        App::Scope s(*p.app);
        p.app->engine().findComponent<RewardBox>(true)->showAd = [] {};  // the video plays
    }
    p.tap("RewardBoxButton");
    ASSERT_TRUE(runUntil(p, [&] { return textOf(p, "RewardWatchedText") == "0/6"; }));
    p.tap("RewardWatchButton");
    {
        App::Scope s(*p.app);
        auto* box = p.app->engine().findComponent<RewardBox>(true);
        ASSERT_NE(box, nullptr);
        box->isAdWatched = true;
        box->AdClose();
    }
    ASSERT_TRUE(runUntil(p, [&] { return textOf(p, "RewardWatchedText") == "1/6"; }));
    const auto afterBox = recorded("Coins");
    EXPECT_EQ(afterBox, coins0 + 100);
    EXPECT_EQ(textOf(p, "RewardBoxCoinsText"), formatAmount(afterBox));
    EXPECT_EQ(textOf(p, "RewardBoxGemsText"), formatAmount(std::max<std::int64_t>(0, recorded("Gems"))));
    ASSERT_TRUE(runUntil(p, [&] { return textOf(p, "CoinsText") == formatAmount(afterBox); }))
        << "the menu's counter: " << textOf(p, "CoinsText");
    p.tap("RewardBoxCloseButton");

    // The wheel: a paid spin, paid and drawn on the server, shown once the wheel stops.
    p.tap("FortuneWheelButton");
    ASSERT_TRUE(runUntil(p, [&] {
        auto* b = p.find("PaidTurnButton");
        return b && b->activeInHierarchy() && b->getComponent<Button>()->interactable;
    }));
    p.tap("PaidTurnButton");
    auto* wheel = p.app->engine().findComponent<FortuneWheelManager>(true);
    ASSERT_TRUE(runUntil(p, [&] { return wheel->spinning(); }));
    ASSERT_TRUE(runUntil(p, [&] { return !wheel->spinning(); }));
    const auto afterSpin = recorded("Coins");
    const auto prize = afterSpin - afterBox + 300;  // the spin's cost is 300
    EXPECT_EQ(wheel->Sectors[static_cast<std::size_t>(wheel->finalSectorIndex())].RewardValue,
              std::to_string(prize))
        << "the wheel stopped on the sector whose prize the server paid";
    ASSERT_TRUE(runUntil(p, [&] { return textOf(p, "WheelCoinsText") == formatAmount(afterSpin); }))
        << "the wheel's counter: " << textOf(p, "WheelCoinsText");
    ASSERT_TRUE(runUntil(p, [&] { return textOf(p, "CoinsText") == formatAmount(afterSpin); }))
        << "the menu's counter: " << textOf(p, "CoinsText");
    EXPECT_EQ(p.gm().myPlayerData.GetCoins(), afterSpin);

    // A free spin the server has not given is refused over the network too, and pays nothing.
    auto refused = post(server.port(), "/api/callFunction",
                        {{"name", "spinFortuneWheel"}, {"params", {{"free", true}}}}, reader);
    EXPECT_NE(refused.status, 200);
}

}  // namespace
}  // namespace zelvo::test
