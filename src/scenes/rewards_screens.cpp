/*
 * Builds two pop-up panels for the menu scene, a box of six video rewards and a prize wheel, plus
 * the two buttons that open them. Both are put together in the same way: a holder object carries
 * the controller component, the widgets go under a shade that starts hidden, and references to
 * them are stored in the controller's fields for it to work through later. Taps lead back to the
 * controller's methods. Since the component sits on the holder and not on the shade, hiding the
 * shade does not switch the controller off.
 */
#include "scenes/rewards_screens.h"

#include <string>

#include "ads/ads.h"
#include "economy/rewards.h"
#include "engine/engine.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "platform/localized_text.h"
#include "scenes/scene_extras.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

using namespace ui;

// The connection is made for good and no handle is kept, so whatever the handler captures has to
// stay valid for as long as the button can be tapped.
void onTap(Button& b, std::function<void()> fn) {
    b.onClick.connectForever(std::move(fn));
}

// The default six rewards; the server's answer sets what is really paid.
struct DefaultReward {
    RewardBox::UserRewardType type;
    int amount;
};
// Entry i belongs to tile i, so the order here is the order on screen. There must be at least
// RewardBox::TOTAL_REWARDS entries, since the tile loop indexes this table up to that count. As
// listed they add up to 900 coins and 4 gems.
constexpr DefaultReward kDefaultRewards[] = {
    {RewardBox::UserRewardType::Coins, 100}, {RewardBox::UserRewardType::Coins, 150},
    {RewardBox::UserRewardType::Gems, 1},    {RewardBox::UserRewardType::Coins, 250},
    {RewardBox::UserRewardType::Coins, 400}, {RewardBox::UserRewardType::Gems, 3}};

void buildRewardBox(SceneObject& root, Button& open) {
    auto& holder = object(&root, root.engine(), "RewardBox", {0, 0});
    auto& box = holder.addComponent<RewardBox>();
    onTap(open, [&box] { box.OpenUI(); });
    // The box's videos come through the older rewarded-video controller, which tells the box only
    // of a video the box itself asked for.
    auto& videos = holder.addComponent<RewardedAdController>();
    // The two components point at each other: the controller reports through a port made from the
    // box, and the box starts a video through showAd. That callback holds a Ref and looks the
    // controller up at call time, so a call after it is gone does nothing.
    videos.rewardBox = rewardBoxPort(box);
    box.showAd = [c = refOf(videos)] {
        if (auto* controller = c.get()) controller->ShowAd();
    };
    auto& panel = modalPanel(holder, "RewardBoxPanel", {960, 1320});
    SceneObject& shade = *panel.parent();
    box.boxPanel = shade.ref();
    label(panel, "RewardBoxTitle", {0, -570}, {860, 100}, "rewards.box_title", 64, kInk).bold = true;
    label(panel, "RewardBoxHint", {0, -480}, {860, 60}, "rewards.box_hint", 36, kInk);

    // The balances the server holds.
    picture(panel, "RewardBoxCoinsIcon", {-300, -390}, {64, 64}, "ui/icon_coin");
    box.coinsText = refOf(label(panel, "RewardBoxCoinsText", {-150, -390}, {240, 64}, "", 44, kInk, false));
    picture(panel, "RewardBoxGemsIcon", {100, -390}, {64, 64}, "ui/icon_gem");
    box.gemsText = refOf(label(panel, "RewardBoxGemsText", {230, -390}, {200, 64}, "", 44, kInk, false));

    // Six tiles in two rows, each with its check mark in the same place.
    const bool rtl = showsArabic();
    // Tiles and check marks sit under two separate holders, with the marks' holder made second, so
    // a mark is drawn over the tiles whichever tile it belongs to.
    auto& tiles = object(&panel, panel.engine(), "RewardTiles", {0, 0});
    auto& marks = object(&panel, panel.engine(), "RewardCheckMarks", {0, 0});
    for (int i = 0; i < RewardBox::TOTAL_REWARDS; ++i) {
        // The rewards read in the language's direction: the first at the left, or at the right.
        const float column = static_cast<float>(rtl ? 2 - i % 3 : i % 3);
        // The grid steps 280 across and 290 down. Tile 4 has i % 3 = 1 and i / 3 = 1, which puts
        // it at (0, 110); tile 0 is at (-280, -180), or at (280, -180) when the language reads
        // from the right.
        const Vec2 at{-280.f + 280.f * column, -180.f + 290.f * static_cast<float>(i / 3)};
        const std::string n = std::to_string(i);
        auto& tile = picture(tiles, "RewardTile" + n, at, {240, 260}, "ui/panel", kGold);
        const bool gems = kDefaultRewards[i].type == RewardBox::UserRewardType::Gems;
        label(tile.object(), "RewardTileNumber" + n, {0, -95}, {200, 50}, std::to_string(i + 1), 34, kInk,
              false);
        auto& icon = picture(tile.object(), "RewardTileIcon" + n, {0, -10}, {110, 110},
                             gems ? "ui/icon_gem" : "ui/icon_coin");
        auto& amount = label(tile.object(), "RewardTileAmount" + n, {0, 85}, {220, 60}, "", 44, kInk, false);
        amount.bold = true;
        // rewardTiles, tileIcons, tileAmounts, userRewards and checkMarks are parallel lists: one
        // push to each per pass keeps index i on the same reward in all five.
        box.rewardTiles.push_back(tile.object().ref());
        box.tileIcons.push_back(refOf(icon));
        box.tileAmounts.push_back(refOf(amount));
        box.userRewards.push_back({kDefaultRewards[i].type, icon.picture, kDefaultRewards[i].amount});
        auto& mark = picture(marks, "RewardCheck" + n, at, {150, 150}, "ui/check");
        mark.object().setActive(false);
        box.checkMarks.push_back(mark.object().ref());
    }

    // The progress bar and the watched counter.
    picture(panel, "RewardProgressBack", {0, 290}, {760, 44}, "", Color::rgb(0x3a210d, 0.35f));
    auto& fill = picture(panel, "RewardProgressFill", {0, 290}, {760, 44}, "", Color::rgb(0x2f6f5e));
    fill.fillMethod = FillMethod::Horizontal;
    fill.fillAmount = 0;
    box.progressFill = refOf(fill);
    box.fillFromRight = rtl;
    box.watchedText = refOf(label(panel, "RewardWatchedText", {0, 350}, {400, 60}, "0/6", 42, kInk, false));

    auto& watch =
        button(panel, "RewardWatchButton", {0, 460}, {520, 130}, "ui/button_green", "rewards.watch", 52);
    box.watchAdButton = refOf(watch);
    if (auto* t = watch.object().findChild("RewardWatchButtonText"))
        box.watchAdButtonText = refOf(*t->getComponent<Text>());
    onTap(watch, [&box] { box.WatchAdButtonClick(); });
    auto& badge = picture(watch.object(), "RewardRemainingBadge", {240, -55}, {80, 80}, "ui/round",
                          Color::rgb(0xb3261e));
    auto& remaining = label(badge.object(), "RewardRemainingText", {0, 0}, {80, 70}, "6", 40, kCream, false);
    remaining.bold = true;
    box.remainingBadge = badge.object().ref();
    box.remainingText = refOf(remaining);

    // Has the same centre as the watch button, (0, 460), and is larger, 800 by 150 against 520 by
    // 130, so it would cover the button if it did not start hidden.
    auto& empty = picture(panel, "NoMoreRewardsPanel", {0, 460}, {800, 150}, "ui/panel", kCream);
    label(empty.object(), "NoMoreRewardsText", {0, -30}, {760, 60}, "rewards.empty", 42, kInk).bold = true;
    box.refillText =
        refOf(label(empty.object(), "RewardRefillText", {0, 35}, {760, 56}, "", 36, kInk, false));
    empty.object().setActive(false);
    box.noMoreRewardsPanel = empty.object().ref();

    // What the last reward paid, shown for a moment over the tiles.
    auto& coinsFx = picture(panel, "CoinsRewardEffect", {0, -30}, {260, 260}, "ui/icon_coin");
    coinsFx.object().setActive(false);
    box.coinsEffect = coinsFx.object().ref();
    auto& gemsFx = picture(panel, "GemsRewardEffect", {0, -30}, {260, 260}, "ui/icon_gem");
    gemsFx.object().setActive(false);
    box.gemsEffect = gemsFx.object().ref();

    auto& close = button(panel, "RewardBoxCloseButton", {0, 590}, {420, 110}, "ui/button", "menu.close", 46);
    backPresses(shade, close);
    onTap(close, [&box] { box.CloseUI(); });
    shade.setActive(false);
}

void buildFortuneWheel(SceneObject& root, Button& open) {
    auto& holder = object(&root, root.engine(), "FortuneWheel", {0, 0});
    auto& wheel = holder.addComponent<FortuneWheelManager>();
    // A free spin every six hours, at the server's say.
    wheel.TimerMaxHours = 6;
    wheel.TimerMaxMinutes = 0;
    wheel.TimerMaxSeconds = 0;
    auto& panel = modalPanel(holder, "FortuneWheelPanel", {980, 1560});
    SceneObject& shade = *panel.parent();
    wheel.panel = shade.ref();
    label(panel, "FortuneWheelTitle", {0, -690}, {860, 100}, "rewards.wheel_title", 64, kInk).bold = true;
    picture(panel, "WheelCoinsIcon", {-120, -600}, {64, 64}, "ui/icon_coin");
    auto& coins = label(panel, "WheelCoinsText", {40, -600}, {260, 64}, "", 48, kInk, false);
    coins.bold = true;
    wheel.CurrentCoinsText = refOf(coins);
    auto& delta = label(panel, "WheelDeltaText", {280, -600}, {220, 64}, "", 46, Color::rgb(0xb3261e), false);
    delta.bold = true;
    delta.object().setActive(false);
    wheel.DeltaCoinsText = refOf(delta);

    auto& circle = object(&panel, panel.engine(), "Circle", {0, -130});
    auto& disc = circle.addComponent<WheelDisc>();
    // With the circle centred at y -130, a radius of 400 reaches down to y 270, just above the
    // notice line at 320 and the spin buttons at 420.
    disc.radius = 400;
    wheel.Circle = circle.ref();
    constexpr int kSectors = 8;
    const int prizes[kSectors] = {50, 100, 150, 200, 300, 500, 750, 1000};
    for (int i = 0; i < kSectors; ++i) {
        auto& t = label(circle, "SectorValue" + std::to_string(i), {0, 0}, {170, 60}, "", 42,
                        i % 2 == 0 ? kCream : kInk, false);
        t.bold = true;
        disc.labels.push_back(t.object().ref());
        FortuneWheelSector s;
        s.ValueTextObject = refOf(t);
        // The prize is kept as display text, and the callback below turns it back into a number,
        // so the text has to hold its digits as plain 0 to 9.
        s.RewardValue = formatAmount(prizes[i]);
        s.Probability = 100;
        wheel.Sectors.push_back(s);
    }
    // The callbacks are set once the list is full, and they find their sector by index through the
    // wheel, so they do not depend on where the list keeps its elements.
    for (int i = 0; i < kSectors; ++i)
        wheel.Sectors[static_cast<std::size_t>(i)].RewardCallback = [&wheel, i] {
            const std::string& v = wheel.Sectors[static_cast<std::size_t>(i)].RewardValue;
            // Collects the digits and skips anything between them: "1,000" goes 1, 10, 100, 1000.
            // Text without digits gives 0.
            int prize = 0;
            for (char c : v)
                if (c >= '0' && c <= '9') prize = prize * 10 + (c - '0');
            wheel.RewardCoins(prize);
        };

    // The button gets no label of its own because it needs two: the word at y -18 and, below it at
    // y 38, the cost that the controller reaches through TurnCostText.
    auto& paid = button(panel, "PaidTurnButton", {0, 420}, {560, 140}, "ui/button_green", "", 52);
    auto& paidText =
        label(paid.object(), "PaidTurnButtonText", {0, -18}, {520, 70}, "rewards.spin", 52, kCream);
    paidText.bold = true;
    wheel.TurnCostText =
        refOf(label(paid.object(), "PaidTurnCostText", {0, 38}, {520, 44}, "", 34, kGold, false));
    wheel.PaidTurnButton = refOf(paid);
    onTap(paid, [&wheel] { wheel.TurnWheelButtonClick(); });
    // Same place, size and tap method as the paid button. It starts hidden, so the two do not lie
    // on top of each other when the panel first opens.
    auto& free =
        button(panel, "FreeTurnButton", {0, 420}, {560, 140}, "ui/button_green", "rewards.spin_free", 52);
    wheel.FreeTurnButton = refOf(free);
    onTap(free, [&wheel] { wheel.TurnWheelButtonClick(); });
    free.object().setActive(false);

    auto& area = object(&panel, panel.engine(), "NextFreeTurnArea", {0, 560});
    wheel.NextFreeTurnArea = area.ref();
    auto& waiting = object(&area, area.engine(), "TimeToFreeTurnIndicator", {0, 0});
    // The words first in reading order, then the time.
    const float side = showsArabic() ? -1.f : 1.f;
    // `side` mirrors both offsets: -130 and 200 when reading from the left, 130 and -200 from the
    // right.
    label(waiting, "NextFreeTurnLabel", {-130 * side, 0}, {460, 60}, "rewards.next_free", 38, kInk);
    wheel.NextFreeTurnTimerText =
        refOf(label(waiting, "NextFreeTurnTimerText", {200 * side, 0}, {220, 60}, "", 42, kInk, false));
    wheel.TimeToFreeTurnIndicator = waiting.ref();
    auto& ready =
        label(area, "FreeTurnReadyText", {0, 0}, {600, 60}, "rewards.ready", 44, Color::rgb(0x2f6f5e));
    ready.bold = true;
    ready.object().setActive(false);
    wheel.FreeTurnReadyIndicator = ready.object().ref();
    auto& refused = label(panel, "WheelNoticeText", {0, 320}, {860, 56}, "", 38, Color::rgb(0xb3261e), false);
    refused.object().setActive(false);
    wheel.NoticeText = refOf(refused);

    auto& close =
        button(panel, "FortuneWheelCloseButton", {0, 690}, {420, 110}, "ui/button", "menu.close", 46);
    backPresses(shade, close);
    SceneObject* shadeObject = &shade;
    onTap(close, [shadeObject] { shadeObject->setActive(false); });
    shade.setActive(false);

    onTap(open, [shadeObject] { shadeObject->setActive(true); });
}

}  // namespace

void buildRewardScreens(SceneObject& root) {
    // The buttons first, so the panels they open are drawn over them. They sit with the top bar's
    // buttons, under the screens the menu opens over itself (the waiting screen, a table's
    // configuration, the dialogs), which would otherwise have them drawn, and tappable, on top.
    SceneObject* bar = root.findChild("TopBar");
    // Without a top bar the buttons go directly under the root, where they still come before the
    // panels built below.
    SceneObject& under = bar ? *bar : root;
    auto& box = iconButton(under, "RewardBoxButton", {110, 320}, 130, "ui/icon_gift");
    auto& wheel = iconButton(under, "FortuneWheelButton", {970, 320}, 130, "ui/icon_wheel");
    buildRewardBox(root, box);
    buildFortuneWheel(root, wheel);
}

void registerRewardScreens(Engine& engine) {
    addSceneExtra(engine, kMenuScene, [](SceneObject& root) { buildRewardScreens(root); });
}

}  // namespace zelvo
