// The store screen's controllers: gem packs (real money, through the purchase controller) and
// coin packs (bought with gems) as `BuyItemControl`, the quick-chat phrase packs and the emoji
// packs as `ChatShopController` and `EmojiShopController`, the tab highlight, and the invite
// reward label. The server prices, checks and pays every purchase; a row shows "Owned" and the
// counters change once it has answered. Too few coins show the game's shortage dialog
// (GameManager::dialog), too few gems the store's own, which offers the gem packs.
#pragma once

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// What the store's rows share: the shortage dialogs and the way to the gem tab.
class StoreScreen : public Component {
  public:
    Ref<SceneObject> gemsShortDialog;
    std::vector<Ref<SceneObject>> tabContents;  // gems, coins, chat, emoji
    std::vector<Ref<class BuyItemControl>> items;
    std::vector<Ref<class ChatShopController>> chatRows;
    std::vector<Ref<class EmojiShopController>> emojiRows;
    Ref<Text> inviteText;
    void showTab(int index);
    void showGemsShortage();
    void showCoinsShortage();
    // Shows the store, its rows filled afresh from the record in the player's language.
    void open();
};

class BuyItemControl : public Component {
  public:
    int index = 0;     // 1 to 7: gem pack; 11 to 18: coin pack
    int price = 0;     // gems (coin packs)
    int coinPick = 0;  // coins granted (coin packs)
    Ref<Text> priceText;
    Ref<StoreScreen> store;
    void start() override;
    // Shows the price: the kit's text for a gem pack (once it has one), gems for a coin pack.
    void showPrice();
    void buyItem();
    void buyCoinPick();
};

class ChatShopController : public Component {
  public:
    int index = 0;
    int price = 0;
    std::vector<std::string> messages;
    std::vector<Ref<Text>> bubbles;  // six
    Ref<Text> priceText, nameText, buyText;
    Ref<Button> buyButton;
    Ref<StoreScreen> store;
    void fillData(int i);
    void buyChat();
    void buyEmoji();
    void showOwned();
};

class EmojiShopController : public ChatShopController {
  public:
    std::vector<Ref<Image>> tiles;  // emojiPerPack
    int emojiPerPack = 6;
    void fillEmoji(int i);
};

class ChangeStoreTabsColor : public Component {
  public:
    std::vector<Ref<Image>> tabs;
    Color selected = Color::rgb(0xf3d38b), other = Color::rgb(0xb89a6a);
    int current = 2;
    void start() override { SetSelectectedTab(2); }
    void SetSelectectedTab(int index);
};

// "Earn 250 coins": the reward of inviting a friend from the social network.
std::string inviteRewardText();

}  // namespace zelvo
