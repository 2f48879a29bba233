// The store against a real zelvo-server running the sandbox store: a new guest buys gems, trades
// some for coins and buys an emoji pack through the store screen, and the pack is in the match's
// chat picker; the server's record holds what the screens show.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "config/game_manager.h"
#include "e2e/client.hpp"
#include "e2e/game_device.hpp"
#include "e2e/server_process.hpp"
#include "match/chat_window.h"
#include "scenes/game_scene.h"

namespace zelvo::test {
namespace {

bool runAlone(GameDevice& p, const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        p.frame();
    }
    return done();
}

TEST(StoreE2E, AGuestBuysGemsTradesThemForCoinsAndUsesABoughtEmojiPackInAMatch) {
    ServerProcess::Options o;
    o.configJson = R"({"passwords": {"opsLimit": 1, "memLimitBytes": 8192}, "net": {"ioThreads": 2},
                       "purchases": {"sandboxStore": true}})";
    ServerProcess server(o);
    GameDevice p(server.port(), 31);
    ASSERT_TRUE(runAlone(p, [&] { return p.shown("GuestLoginButton"); }));
    p.tap("GuestLoginButton");
    ASSERT_TRUE(runAlone(p, [&] { return p.inMenu(); }));

    const auto reader = signInDevice(server.port(), "record-reader").session;
    auto recorded = [&](const char* key) {
        auto r = post(server.port(), "/api/getPlayerData", {{"playerId", p.online()->BackendId}}, reader);
        return r.status == 200 && r.body["data"].contains(key) ? r.body["data"][key]["value"].get<std::string>()
                                                               : std::string("<none>");
    };
    auto shows = [&](const char* label) { return p.find(label)->getComponent<Text>()->text(); };
    auto tapIn = [&](const std::string& row, const std::string& button) {
        auto* r = p.find(row);
        ASSERT_TRUE(r) << row;
        p.click(*r->findChild(button)->getComponent<Button>());
    };

    p.tap("StoreButton");
    ASSERT_TRUE(runAlone(p, [&] { return p.shown("StoreScreen") && shows("StoreCoinsText") == "20 000"; }));
    EXPECT_EQ(shows("StoreGemsText"), "0");

    // 150 gems from the sandbox store, once confirmed.
    p.tap("StoreTab0");
    ASSERT_TRUE(runAlone(p, [&] {
        return p.find("GemPack3")->findChild("GemPackBuy")->findChild("GemPackBuyText")->getComponent<Text>()->text() ==
               "$7.99";
    }));
    tapIn("GemPack3", "GemPackBuy");
    ASSERT_TRUE(runAlone(p, [&] { return p.shown("PurchaseConfirm"); }));
    p.tap("PurchaseConfirmYes");
    ASSERT_TRUE(runAlone(p, [&] { return shows("StoreGemsText") == "150"; }));
    EXPECT_EQ(recorded("Gems"), "150");

    // 5 gems for 1 000 coins.
    p.tap("StoreTab1");
    tapIn("CoinPack11", "CoinPackBuy");
    ASSERT_TRUE(runAlone(p, [&] { return shows("StoreGemsText") == "145"; }));
    EXPECT_EQ(shows("StoreCoinsText"), "21 000");
    EXPECT_EQ(recorded("Gems"), "145");
    EXPECT_EQ(recorded("Coins"), "21000");

    // The first emoji pack on sale, for 1 000 coins.
    p.tap("StoreTab3");
    tapIn("EmojiPack0", "EmojiPackBuy");
    ASSERT_TRUE(runAlone(p, [&] { return shows("StoreCoinsText") == "20 000"; }));
    EXPECT_EQ(recorded("Coins"), "20000");
    EXPECT_EQ(recorded("Emoji"), ";'0'");
    EXPECT_FALSE(p.find("EmojiPack0")->findChild("EmojiPackBuy")->getComponent<Button>()->interactable);

    // On the board, the chat picker offers the free emoji and the pack bought.
    {
        App::Scope s(*p.app);
        auto& gm = GameManager::Instance();
        gm.type = MyGameType::Private;
        gm.payoutCoins = 0;
        gm.opponentsIDs = {"absent-player", "", ""};
        gm.opponentsNames = {"Absent", "", ""};
        p.app->engine().loadScene(kGameScene);
    }
    ASSERT_TRUE(runAlone(p, [&] { return p.scene() == kGameScene && !p.app->engine().sceneLoadPending(); }));
    ASSERT_TRUE(runAlone(p, [&] { return p.shown("ChatButton"); }));
    p.tap("ChatButton");
    ChatWindowController* chat = nullptr;
    ASSERT_TRUE(runAlone(p, [&] {
        chat = p.app->engine().findComponent<ChatWindowController>(true);
        return chat && chat->horizontalEmojiView && chat->horizontalEmojiView->children().size() == 12;
    })) << "six free emoji and the six bought";
    // One of the bought emoji is sent: the player's own bubble shows it.
    PictureRef sent;
    {
        App::Scope s(*p.app);
        auto& last = *chat->horizontalEmojiView->children().back();
        auto* button = last.getComponentInChildren<Button>(true);
        auto* face = last.getComponentInChildren<Image>(true);
        ASSERT_TRUE(button && face);
        sent = face->picture;
        button->onClick.emit();
    }
    ASSERT_TRUE(runAlone(p, [&] { return chat->myChatBubbleImage && chat->myChatBubbleImage->object().activeInHierarchy(); }));
    ASSERT_TRUE(sent);
    EXPECT_EQ(chat->myChatBubbleImage->picture, sent);
}

}  // namespace
}  // namespace zelvo::test
