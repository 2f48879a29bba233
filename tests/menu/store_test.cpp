// The store over the online menu, with guests signed in on one in-process server core that runs
// the sandbox store: the counters and their format, the shortage dialogs, owned packs, and gem
// purchases that the server grants once and the store finishes only after the grant.
#include <gtest/gtest.h>

#include "config/shop_catalog.h"
#include "menu/store.h"
#include "online/iap_controller.h"
#include "online/online_fixture.h"
#include "online/wallet_counter.h"
#include "platform/sandbox_store.h"
#include "scenes/store_screen.h"

namespace zelvo::test {
namespace {

TEST(StoreCounters, BalancesShowGroupedWithAtLeastTwoDigitsAndZeroAsZero) {
    struct Case {
        long long value;
        const char* shown;
    } cases[] = {{0, "0"}, {5, "05"}, {999, "999"}, {1000, "1 000"}, {5000, "5 000"}, {1234567, "1 234 567"}};
    for (const auto& c : cases) EXPECT_EQ(formatCounter(c.value), c.shown) << c.value;
}

TEST(StoreCounters, AnOwnedPackIsItsIndexBetweenApostrophes) {
    struct Case {
        const char* list;
        int index;
        bool owned;
    } cases[] = {{";'11'", 1, false}, {";'11'", 11, true}, {";'1';'11'", 1, true}, {"", 0, false},
                 {"error", 0, false},  {";'0'", 0, true},   {";'10'", 0, false}};
    for (const auto& c : cases) EXPECT_EQ(shop::listOwns(c.list, c.index), c.owned) << c.list << " " << c.index;
}

// A backend whose purchase redemption can be made to fail, as a server that is down would.
class FlakyRedeemBackend : public LocalBackend {
  public:
    using LocalBackend::LocalBackend;
    bool failRedeem = false;
    void callFunction(const std::string& name, const nlohmann::json& params, Ok<nlohmann::json> ok,
                      Fail fail) override {
        if (failRedeem && name == "redeemPurchase") {
            if (fail) fail(BackendError{"Unavailable", "the server is down"});
            return;
        }
        LocalBackend::callFunction(name, params, std::move(ok), std::move(fail));
    }
};

class Store : public OnlineTest {
  protected:
    Device& player() {
        Device& d = startDevice(true, nullptr, false, false, [&](App& app) {
            app.provide<Backend>(std::make_unique<FlakyRedeemBackend>(app.engine(), services_));
            App::Scope s(app);
            registerStoreScreen(app.engine());
        });
        d.tap("GuestLoginButton");
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        settle(d);
        return d;
    }
    static void settle(Device& d, double seconds = 0.3) {
        d.runUntil([] { return false; }, seconds);
    }
    // Taps button `button` of row `row` of the store.
    static void tapIn(Device& d, const std::string& row, const std::string& button) {
        auto* r = d.find(row);
        ASSERT_TRUE(r) << row;
        auto* b = r->findChild(button);
        ASSERT_TRUE(b) << row << "/" << button;
        App::Scope s(*d.app);
        b->getComponent<Button>()->click();
    }
    static Button& buttonIn(Device& d, const std::string& row, const std::string& button) {
        return *d.find(row)->findChild(button)->getComponent<Button>();
    }
    static SandboxStore& kit(Device& d) { return dynamic_cast<SandboxStore&>(*d.app->findSingle<PurchaseKit>()); }
    static FlakyRedeemBackend& backend(Device& d) { return d.kit<FlakyRedeemBackend, Backend>(); }
    std::string serverValue(Device& d, const std::string& key) { return value(d.online()->BackendId, key); }
    void openStore(Device& d) {
        d.tap("StoreButton");
        settle(d);
    }
    // Buys gem pack `index` (1 to 7), answering the sandbox store's question with yes.
    void buyGems(Device& d, int index) {
        tapIn(d, "GemPack" + std::to_string(index), "GemPackBuy");
        settle(d, 0.1);
        EXPECT_TRUE(active(d, "PurchaseConfirm")) << "a purchase asks first";
        d.tap("PurchaseConfirmYes");
        settle(d);
    }
};

TEST_F(Store, ShortagesShowTheirDialogsAndChangeNothing) {
    Device& d = player();
    openStore(d);
    ASSERT_TRUE(active(d, "StoreScreen"));
    EXPECT_TRUE(active(d, "ChatPacks")) << "the store opens on its third tab";
    EXPECT_EQ(text(d, "StoreCoinsText"), "20 000");
    EXPECT_EQ(text(d, "StoreGemsText"), "0") << "no gems: the laid-out text stays";
    EXPECT_EQ(text(d, "GemsText"), "0");

    d.tap("StoreTab1");
    tapIn(d, "CoinPack11", "CoinPackBuy");  // 5 gems, none held
    settle(d);
    EXPECT_TRUE(active(d, "NotEnoughGemsDialog"));
    d.tap("NotEnoughGemsBuy");
    settle(d, 0.1);
    EXPECT_FALSE(active(d, "NotEnoughGemsDialog"));
    EXPECT_TRUE(active(d, "GemPacks")) << "the dialog leads to the gem packs";

    d.tap("StoreTab2");
    tapIn(d, "ChatPack5", "ChatPackBuy");  // 250 000 coins
    settle(d);
    EXPECT_TRUE(active(d, "ShortageDialog"));
    EXPECT_TRUE(buttonIn(d, "ChatPack5", "ChatPackBuy").interactable);
    EXPECT_EQ(serverValue(d, "Coins"), "20000");
    EXPECT_EQ(serverValue(d, "Gems"), "0");
    EXPECT_EQ(serverValue(d, "Chats"), "<missing>");
}

// A new guest buys gems, exchanges some for coins and buys packs: the server pays and charges,
// and the counters and rows show what it answered.
TEST_F(Store, PurchasesExchangesAndPacksShowWhatTheServerAnswered) {
    Device& d = player();
    openStore(d);
    d.tap("StoreTab0");
    EXPECT_EQ(text(d, "GemPack3") , "<none>");
    auto* price = d.find("GemPack3")->findChild("GemPackBuy")->findChild("GemPackBuyText")->getComponent<Text>();
    EXPECT_EQ(price->text(), "$7.99") << "the kit's price text";
    buyGems(d, 3);  // "pool_150_gems"
    EXPECT_EQ(serverValue(d, "Gems"), "150");
    EXPECT_EQ(text(d, "StoreGemsText"), "150");
    EXPECT_EQ(kit(d).pendingCount(), 0u) << "finished once granted";

    d.tap("StoreTab1");
    tapIn(d, "CoinPack11", "CoinPackBuy");
    settle(d);
    EXPECT_EQ(serverValue(d, "Gems"), "145");
    EXPECT_EQ(serverValue(d, "Coins"), "21000");
    EXPECT_EQ(text(d, "StoreCoinsText"), "21 000");
    EXPECT_EQ(text(d, "CoinsText"), "21 000") << "the menu's counter follows";

    d.tap("StoreTab3");
    tapIn(d, "EmojiPack0", "EmojiPackBuy");
    settle(d);
    EXPECT_EQ(serverValue(d, "Emoji"), ";'0'");
    EXPECT_EQ(serverValue(d, "Coins"), "20000");
    EXPECT_FALSE(buttonIn(d, "EmojiPack0", "EmojiPackBuy").interactable);
    EXPECT_EQ(d.find("EmojiPack0")->findChild("EmojiPackBuy")->findChild("EmojiPackBuyText")->getComponent<Text>()->text(),
              "Owned");

    // The menu built again reads the owned packs from the record: pack 11 is not pack 1.
    services_.store().putPlayerData(d.online()->BackendId, {{"Chats", {";'11'", 1, true}}});
    {
        App::Scope s(*d.app);
        (*GameManager::Instance().myPlayerData.data)["Chats"].value = ";'11'";
        d.engine().loadScene(kMenuScene);
    }
    settle(d);
    EXPECT_TRUE(buttonIn(d, "ChatPack1", "ChatPackBuy").interactable);
    EXPECT_FALSE(buttonIn(d, "EmojiPack0", "EmojiPackBuy").interactable);
}

// A purchase question the menu went away with counts as no: the next purchase asks again.
TEST_F(Store, AQuestionLeftOpenWhenTheMenuGoesAwayIsAnsweredNo) {
    Device& d = player();
    openStore(d);
    d.tap("StoreTab0");
    tapIn(d, "GemPack2", "GemPackBuy");
    settle(d, 0.1);
    ASSERT_TRUE(active(d, "PurchaseConfirm"));
    {
        App::Scope s(*d.app);
        d.engine().loadScene(kMenuScene);
    }
    settle(d);
    EXPECT_TRUE(d.app->log().contains("IAP purchase FAILED!! UserCancelled"));
    openStore(d);
    d.tap("StoreTab0");
    buyGems(d, 2);
    EXPECT_EQ(serverValue(d, "Gems"), "50");
}

// A purchase whose grant fails is not finished: the store hands it over again and the server
// grants it then, once.
TEST_F(Store, APurchaseIsFinishedOnlyOnceTheServerRecordedItsGemsAndGrantsOnce) {
    Device& d = player();
    openStore(d);
    d.tap("StoreTab0");
    backend(d).failRedeem = true;
    buyGems(d, 1);  // 14 gems
    EXPECT_EQ(serverValue(d, "Gems"), "0");
    EXPECT_EQ(kit(d).pendingCount(), 1u) << "kept by the store";
    EXPECT_EQ(text(d, "StoreGemsText"), "0");

    backend(d).failRedeem = false;
    d.tap("StoreCloseButton");
    openStore(d);  // opening the store hands unfinished purchases over again
    EXPECT_EQ(serverValue(d, "Gems"), "14");
    EXPECT_EQ(kit(d).pendingCount(), 0u);
    EXPECT_EQ(text(d, "StoreGemsText"), "14");
    d.tap("StoreCloseButton");
    openStore(d);
    EXPECT_EQ(serverValue(d, "Gems"), "14") << "granted once";

    // The same receipt sent twice, once before the record is loaded, grants once and never
    // writes a made-up balance.
    nlohmann::json receipt;
    {
        App::Scope s(*d.app);
        kit(d).confirm = [](const std::string&, const std::string&, std::function<void(bool)> yes) { yes(true); };
        auto* c = dynamic_cast<IAPController*>(GameManager::Instance().IAPControl.get());
        ASSERT_TRUE(c);
        PurchaseKit::Events keep;
        keep.processPurchase = [&](const StorePurchase& p) {
            receipt = p.receipt;
            return PurchaseKit::Processing::Complete;
        };
        kit(d).initialize({"pool_50_gems"}, keep);
    }
    settle(d, 0.1);
    {
        App::Scope s(*d.app);
        kit(d).purchase("pool_50_gems");
    }
    settle(d);
    ASSERT_TRUE(receipt.is_object());
    std::vector<int> granted;
    {
        App::Scope s(*d.app);
        auto* om = d.online();
        GameManager::Instance().myPlayerData.data.reset();
        for (int i = 0; i < 2; ++i)
            om->redeemPurchase(receipt, [&](const OnlineManager::ShopAnswer& a) {
                granted.push_back(a.ok ? a.value.value("granted", -1) : -1);
            });
    }
    settle(d);
    EXPECT_EQ(granted, (std::vector<int>{50, 0}));
    EXPECT_EQ(serverValue(d, "Gems"), "64");
    EXPECT_FALSE(d.gm().myPlayerData.loaded()) << "the game writes no balance of its own";
}

}  // namespace
}  // namespace zelvo::test
