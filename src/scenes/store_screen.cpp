// The store over the online menu: the coin and gem counters, four tabs (gem packs, coin packs,
// quick-chat phrase packs, emoji packs), the gem shortage dialog and the sandbox store's
// confirmation of a purchase.
#include <memory>
#include <vector>

#include "config/game_manager.h"
#include "config/shop_catalog.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "menu/store.h"
#include "online/online_manager.h"
#include "online/wallet_counter.h"
#include "platform/localized_text.h"
#include "platform/sandbox_store.h"
#include "scenes/scene_extras.h"
#include "scenes/store_screen.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

using namespace ui;

// The position is the tab number. It must match the order in which buildStoreScreen fills
// tabContents, since showTab(t) gets the same index: gems are 0, coins 1, chat 2 and emoji 3.
constexpr const char* kTabKeys[] = {"store.tab_gems", "store.tab_coins", "store.tab_chat", "store.tab_emoji"};

void onTap(Button& b, std::function<void()> fn) {
    b.onClick.connectForever(std::move(fn));
}

// What turns round for a right-to-left reader: each part's place across the panel, and the
// alignment of its text.
struct Mirrored {
    // The place and alignment as laid out for left-to-right reading. They stay unchanged, and the
    // layout callback works from them and not from the part's current state.
    Ref<SceneObject> part;
    float x = 0;
    TextAlign align = TextAlign::Center;
};
// Set while a store is built, on the thread building it: devices of simulations build theirs at once.
thread_local std::vector<Mirrored>* mirrored = nullptr;

// Records the position at the moment of the call, so call it once the part is where it belongs.
// Outside a store build `mirrored` is null and nothing is recorded. A part without text is noted
// as centred, which exempts it from the alignment swap.
void mirrorLater(SceneObject& part) {
    if (!mirrored) return;
    auto* t = part.getComponent<Text>();
    mirrored->push_back({part.ref(), part.transform.position.x, t ? t->align : TextAlign::Center});
}
// Every part of a row but its background.
void mirrorRow(SceneObject& r) {
    // The background is told by "Back" in its name, so a part that should be mirrored must not
    // have that in its own. Direct children alone are recorded: labels inside a button move along
    // with it.
    for (const auto& c : r.children())
        if (c->name().find("Back") == std::string::npos) mirrorLater(*c);
}

// A caption and its number that meet at a small gap, the caption right-aligned and the number
// left-aligned. For coins at x -200 the caption is centred at -330 and ends at -220, and the
// number, centred at -90, starts at -210. Mirrored, they move to 330 and 90 with the alignments
// swapped.
Text& counter(SceneObject& parent, const std::string& name, Vec2 at, const std::string& captionKey, bool gems) {
    auto& caption = label(parent, name + "Caption", {at.x - 130, at.y}, {220, 60}, captionKey, 36, kInk);
    caption.align = TextAlign::Right;
    auto& value = label(parent, name, {at.x + 110, at.y}, {240, 60}, "0", 44, kInk, false);
    value.bold = true;
    value.align = TextAlign::Left;
    auto& c = value.object().addComponent<UpdateCoinsFrameValue>();
    c.IsGems = gems;
    c.label = refOf(value);
    mirrorLater(caption.object());
    mirrorLater(value.object());
    return value;
}

// A button whose label the row writes (a price, "Owned"): not a localized one.
Button& priceButton(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, int fontSize) {
    // The label's name, the button's name plus "Text", must stay in this form: the row builders
    // look the label up by it and expect to find it.
    auto& b = button(parent, name, at, size, "ui/button_green", "");
    label(b.object(), name + "Text", {0, 0}, {size.x - 30, size.y}, "", fontSize, kCream, false).bold = true;
    return b;
}

SceneObject& listOf(SceneObject& panel, const std::string& name) {
    auto& list = object(&panel, panel.engine(), name, {0, 0});
    list.setActive(false);
    return list;
}

// A row with its background, the thing sold on the left and the price button on the right.
SceneObject& row(SceneObject& list, const std::string& name, float y, float height) {
    auto& r = object(&list, list.engine(), name, {0, y});
    // Made first so that it lies behind the rest of the row. It is 12 shorter than the row, which
    // leaves that much space between neighbours: gem rows step by 128 and their backs are 116
    // high.
    picture(r, name + "Back", {0, 0}, {900, height - 12}, "ui/panel", kCream);
    return r;
}

void buildGemRows(SceneObject& list, StoreScreen& store) {
    for (std::size_t i = 0; i < shop::kGemPacks.size(); ++i) {
        // Gem packs are numbered from 1 while the list is read from 0: i = 0 becomes pack 1 at y
        // -330, and i = 1 becomes pack 2 at y -202.
        const int index = static_cast<int>(i) + 1;
        auto& r = row(list, "GemPack" + std::to_string(index), -330.f + 128.f * static_cast<float>(i), 128);
        auto& what = label(r, "GemPackAmount", {-200, 0}, {460, 90},
                           formatCounter(shop::kGemPacks[i].gems), 50, kInk, false);
        what.bold = true;
        label(r, "GemPackUnit", {-10, 0}, {200, 90}, "store.gems", 38, kInk);
        auto& buy = priceButton(r, "GemPackBuy", {290, 0}, {260, 100}, 40);
        auto& item = r.addComponent<BuyItemControl>();
        item.index = index;
        item.store = refOf(store);
        item.priceText = refOf(*buy.object().findChild("GemPackBuyText")->getComponent<Text>());
        item.priceText->setText(localizedWords("store.buy", "Buy"));
        store.items.push_back(refOf(item));
        // The handler holds a Ref and tests it on each tap, so a tap that comes after the row is
        // gone does nothing. The other rows do the same.
        Ref<BuyItemControl> self = refOf(item);
        onTap(buy, [self] {
            if (self) self->buyItem();
        });
        mirrorRow(r);
    }
}

void buildCoinRows(SceneObject& list, StoreScreen& store) {
    for (std::size_t i = 0; i < shop::kCoinPacks.size(); ++i) {
        const auto& pack = shop::kCoinPacks[i];
        auto& r = row(list, "CoinPack" + std::to_string(pack.index), -340.f + 114.f * static_cast<float>(i), 114);
        auto& what = label(r, "CoinPackAmount", {-200, 0}, {460, 80}, formatCounter(pack.coins), 46, kInk, false);
        what.bold = true;
        label(r, "CoinPackUnit", {-10, 0}, {200, 80}, "store.coins", 36, kInk);
        auto& buy = priceButton(r, "CoinPackBuy", {290, 0}, {260, 92}, 40);
        label(buy.object(), "CoinPackPriceUnit", {60, 0}, {120, 60}, "store.gems", 26, kCream);
        auto* price = buy.object().findChild("CoinPackBuyText")->getComponent<Text>();
        price->object().transform.position = {-50, 0};
        auto& item = r.addComponent<BuyItemControl>();
        // The number comes from the catalogue entry and not from the loop, so moving an entry in
        // the catalogue changes the row's place but not the pack it asks for.
        item.index = pack.index;
        item.store = refOf(store);
        item.priceText = refOf(*price);
        store.items.push_back(refOf(item));
        Ref<BuyItemControl> self = refOf(item);
        onTap(buy, [self] {
            if (self) self->buyCoinPick();
        });
        mirrorRow(r);
    }
}

// The price button and its label of a pack row; the row's controller buys through `buy`.
void packButton(SceneObject& r, ChatShopController& c, const std::string& name, std::function<void()> buy) {
    auto& b = priceButton(r, name, {330, -20}, {200, 84}, 34);
    c.buyButton = refOf(b);
    c.buyText = refOf(*b.object().findChild(name + "Text")->getComponent<Text>());
    // Both fields name one label, so whatever was written last through either of them is what
    // shows.
    c.priceText = c.buyText;
    onTap(b, std::move(buy));
}

void buildChatRows(SceneObject& list, StoreScreen& store) {
    for (std::size_t i = 0; i < StaticStrings::chatNames.size(); ++i) {
        auto& r = row(list, "ChatPack" + std::to_string(i), -320.f + 160.f * static_cast<float>(i), 160);
        auto& c = r.addComponent<ChatShopController>();
        c.store = refOf(store);
        auto& name = label(r, "ChatPackName", {-220, -48}, {360, 56}, "", 38, kInk, false);
        name.bold = true;
        name.align = TextAlign::Left;
        c.nameText = refOf(name);
        for (int j = 0; j < 6; ++j) {
            const float x = -270.f + 195.f * static_cast<float>(j % 3);
            const float y = 4.f + 44.f * static_cast<float>(j / 3);
            auto& bubble = label(r, "ChatBubble" + std::to_string(j), {x, y}, {190, 40}, "", 21, kInk, false);
            c.bubbles.push_back(refOf(bubble));
        }
        Ref<ChatShopController> self = refOf(c);
        packButton(r, c, "ChatPackBuy", [self] {
            if (self) self->buyChat();
        });
        c.fillData(static_cast<int>(i));
        store.chatRows.push_back(refOf(c));
        mirrorRow(r);
    }
}

void buildEmojiRows(SceneObject& list, StoreScreen& store) {
    for (std::size_t i = 0; i < StaticStrings::emojisPrices.size(); ++i) {
        auto& r = row(list, "EmojiPack" + std::to_string(i), -320.f + 150.f * static_cast<float>(i), 150);
        auto& c = r.addComponent<EmojiShopController>();
        c.store = refOf(store);
        for (int k = 0; k < c.emojiPerPack; ++k)
            c.tiles.push_back(
                refOf(picture(r, "EmojiTile" + std::to_string(k), {-370.f + 96.f * static_cast<float>(k), 0}, {84, 84}, "")));
        Ref<ChatShopController> self = refOf(static_cast<ChatShopController&>(c));
        packButton(r, c, "EmojiPackBuy", [self] {
            if (self) self->buyEmoji();
        });
        // packButton sets the button at y -20, above the middle, to suit the chat rows. An emoji
        // row is a single line of tiles at y 0, so the button goes back to the middle.
        c.buyButton->object().transform.position = {330, 0};
        c.fillEmoji(static_cast<int>(i));
        store.emojiRows.push_back(refOf(c));
        mirrorRow(r);
    }
}

// A question the screen goes away with is answered no, so the store is never left waiting.
class AnswerOnDestroy : public Component {
  public:
    std::shared_ptr<std::function<void(bool)>> answer;
    void onDestroy() override {
        if (!answer || !*answer) return;
        // The reply is taken out and the slot cleared before the call, so it is given once and a
        // question opened by the reply is not wiped. The explicit null is needed because a
        // moved-from std::function is not certain to be empty.
        auto reply = std::move(*answer);
        *answer = nullptr;
        reply(false);
    }
};

// The sandbox store asks before each purchase.
void buildPurchaseConfirm(SceneObject& root) {
    auto& panel = modalPanel(root, "PurchaseConfirm", {860, 560});
    SceneObject& shade = *panel.parent();
    auto& question = label(panel, "PurchaseConfirmText", {0, -120}, {780, 200}, "", 46, kInk, false);
    label(panel, "PurchaseConfirmNote", {0, 20}, {780, 60}, "store.sandbox_note", 30, kInk);
    auto& yes = button(panel, "PurchaseConfirmYes", {-200, 170}, {340, 120}, "ui/button_green", "store.confirm_buy", 46);
    auto& no = button(panel, "PurchaseConfirmNo", {200, 170}, {340, 120}, "ui/button", "store.cancel", 46);
    shade.setActive(false);
    App& app = *root.engine().app();
    // A store provided earlier is kept; the sandbox one is installed if the app has none. The cast
    // then tells which kind is there, and with another kind the panel stays hidden and its buttons
    // get no handlers.
    if (!app.findSingle<PurchaseKit>()) app.provide<PurchaseKit>(std::make_unique<SandboxStore>(app));
    auto* kit = dynamic_cast<SandboxStore*>(app.findSingle<PurchaseKit>());
    if (!kit) return;  // a real store asks the player itself
    // One slot held by three parties: confirm puts the reply in, finish takes it out on a tap, and
    // AnswerOnDestroy empties it if the shade goes first.
    auto answer = std::make_shared<std::function<void(bool)>>();
    shade.addComponent<AnswerOnDestroy>().answer = answer;
    // The kit is held by the app and not by this scene, so the callback captures Refs. With the
    // shade gone there is nobody to ask, and it answers no at once.
    Ref<SceneObject> shadeRef = shade.ref();
    Ref<Text> questionRef = refOf(question);
    kit->confirm = [answer, shadeRef, questionRef](const std::string& productId, const std::string& price,
                                                   std::function<void(bool)> reply) {
        if (!shadeRef) return reply(false);
        auto pack = shop::gemPackOf(productId);
        if (auto* q = questionRef.get())
            // After Arabic words a price's digits would take the currency sign to their right
            // ("0.99$"): a left-to-right mark keeps it the way prices are written.
            showWords(*q, fillIn(fillIn(localizedWords("store.confirm_text", "Buy {gems} gems for {price}?"), "{gems}",
                                        formatCounter(pack ? pack->gems : 0)),
                                 "{price}", (showsArabic() ? "\u200E" : "") + price));
        *answer = std::move(reply);
        shadeRef->setActive(true);
    };
    // Hides the dialog and empties the slot before the reply runs, so the reply may open another
    // question. A second tap finds the slot empty and calls nothing.
    auto finish = [answer, shadeRef](bool bought) {
        if (shadeRef) shadeRef->setActive(false);
        auto reply = std::move(*answer);
        *answer = nullptr;
        if (reply) reply(bought);
    };
    onTap(yes, [finish] { finish(true); });
    onTap(no, [finish] { finish(false); });
    readsInDirection(panel, {&yes.object(), &no.object()});
    backPresses(shade, no);
}

}  // namespace

void buildStoreScreen(SceneObject& root) {
    auto& panel = modalPanel(root, kStoreScreen, {980, 1560});
    SceneObject& shade = *panel.parent();
    auto& store = shade.addComponent<StoreScreen>();
    // `mirrored` is a plain pointer that serves during the build. The layout callback shares
    // ownership of the list, which therefore lives on after this function returns.
    auto parts = std::make_shared<std::vector<Mirrored>>();
    mirrored = parts.get();
    label(panel, "StoreTitle", {0, -700}, {900, 100}, "store.title", 64, kInk).bold = true;
    counter(panel, "StoreCoinsText", {-200, -600}, "store.coins", false);
    counter(panel, "StoreGemsText", {260, -600}, "store.gems", true);

    auto& tabsHolder = object(&panel, root.engine(), "StoreTabs", {0, -500});
    auto& tabs = tabsHolder.addComponent<ChangeStoreTabsColor>();
    for (int t = 0; t < 4; ++t) {
        auto& b = button(tabsHolder, std::string("StoreTab") + std::to_string(t), {-345.f + 230.f * static_cast<float>(t), 0},
                         {220, 96}, "ui/button", kTabKeys[t], 36);
        tabs.tabs.push_back(refOf(*b.object().getComponent<Image>()));
        mirrorLater(b.object());
        Ref<StoreScreen> s = refOf(store);
        onTap(b, [s, t] {
            if (s) s->showTab(t);
        });
    }
    // The coin tab is hidden and not left out, so the chat and emoji tabs keep their numbers, 2
    // and 3.
    if (StaticStrings::hideCoinsTabInShop) tabsHolder.findChild("StoreTab1")->setActive(false);

    auto& content = object(&panel, root.engine(), "StoreContent", {0, -40});
    auto& gems = listOf(content, "GemPacks");
    auto& coins = listOf(content, "CoinPacks");
    auto& chats = listOf(content, "ChatPacks");
    auto& emoji = listOf(content, "EmojiPacks");
    for (auto* l : {&gems, &coins, &chats, &emoji}) store.tabContents.push_back(l->ref());
    buildGemRows(gems, store);
    buildCoinRows(coins, store);
    buildChatRows(chats, store);
    buildEmojiRows(emoji, store);
    store.inviteText = refOf(label(panel, "InviteRewardText", {-200, 700}, {520, 60}, "", 34, kInk, false));
    mirrorLater(store.inviteText->object());

    auto& close = button(panel, "StoreCloseButton", {250, 700}, {380, 100}, "ui/button", "menu.close", 44);
    mirrorLater(close.object());
    // Recording ends here: parts made later, such as those of the gem shortage dialog, are not
    // added to the list.
    mirrored = nullptr;
    shade.addComponent<LanguageLayout>().layout = [parts](bool rightToLeft) {
        for (auto& m : *parts) {
            auto* o = m.part.get();
            if (!o) continue;
            // Worked out from the recorded x and not from the current one, so repeated calls give
            // the same result: -330 becomes 330, and is -330 again after a switch back.
            o->transform.position.x = rightToLeft ? -m.x : m.x;
            // Left and right trade places for right-to-left reading; centred text has nothing to
            // swap.
            if (auto* t = o->getComponent<Text>(); t && m.align != TextAlign::Center)
                t->align = !rightToLeft ? m.align : m.align == TextAlign::Left ? TextAlign::Right : TextAlign::Left;
        }
    };
    backPresses(shade, close);
    Ref<SceneObject> shadeRef = shade.ref();
    onTap(close, [shadeRef] {
        if (shadeRef) shadeRef->setActive(false);
    });

    // Too few gems for a coin pack: the gem packs are one tap away.
    auto& shortPanel = modalPanel(root, "NotEnoughGemsDialog", {860, 480});
    SceneObject& shortShade = *shortPanel.parent();
    label(shortPanel, "NotEnoughGemsText", {0, -90}, {780, 140}, "store.not_enough_gems", 46, kInk);
    auto& toGems = button(shortPanel, "NotEnoughGemsBuy", {-200, 130}, {340, 110}, "ui/button_green", "store.get_gems", 40);
    auto& shortClose = button(shortPanel, "NotEnoughGemsClose", {200, 130}, {340, 110}, "ui/button", "menu.close", 40);
    backPresses(shortShade, shortClose);
    Ref<SceneObject> shortRef = shortShade.ref();
    Ref<StoreScreen> s = refOf(store);
    onTap(shortClose, [shortRef] {
        if (shortRef) shortRef->setActive(false);
    });
    onTap(toGems, [shortRef, s] {
        if (shortRef) shortRef->setActive(false);
        if (s) s->showTab(0);
    });
    store.gemsShortDialog = shortShade.ref();
    shortShade.setActive(false);
    // The store starts on tab 2, the quick-chat packs. The call needs tabContents to be filled,
    // and it comes before the shade is switched off, so the build ends with the store closed.
    store.showTab(2);
    shade.setActive(false);
    // Built last so that the question is drawn over both the store and the shortage dialog.
    buildPurchaseConfirm(root);
}

// Stores the builder under the menu scene's name; the store itself is made when that scene runs
// its extras.
void registerStoreScreen(Engine& engine) {
    addSceneExtra(engine, kMenuScene, [](SceneObject& root) { buildStoreScreen(root); });
}

}  // namespace zelvo
