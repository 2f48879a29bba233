/*
 * Runs the store screen: opening it refills the rows from the player's record, and a tap on a row
 * becomes a request to the purchase controller or the online manager. Prices and ownership are
 * read when a row is filled, so a row must be filled before its buy method has a price to compare.
 * Local balance checks only spare a hopeless request; the answer handlers react to what the server
 * decides. Those handlers hold a Ref to their row and test it first, since the row may be gone by
 * then.
 */
#include "menu/store.h"

#include "config/game_manager.h"
#include "config/shop_catalog.h"
#include "config/static_strings.h"
#include "engine/log.h"
#include "online/iap_controller.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/wallet_counter.h"
#include "platform/localized_text.h"

namespace zelvo {

namespace {
// Gives null when no purchase controller is set or the object is of another type, so callers test
// the result.
IAPController* iap() {
    return dynamic_cast<IAPController*>(GameManager::Instance().IAPControl.get());
}
void setLabel(const Ref<Text>& t, const std::string& words) {
    if (auto* l = t.get()) l->setText(words);
}
}  // namespace

// --- StoreScreen

void StoreScreen::showTab(int index) {
    // Exactly the content at the given index is active afterwards; an index outside the list hides
    // them all. The highlight is then moved to match.
    for (std::size_t i = 0; i < tabContents.size(); ++i)
        if (auto* c = tabContents[i].get()) c->setActive(static_cast<int>(i) == index);
    if (auto* tabs = object().getComponentInChildren<ChangeStoreTabsColor>(true)) tabs->SetSelectectedTab(index);
}

void StoreScreen::showGemsShortage() {
    if (auto* d = gemsShortDialog.get()) d->setActive(true);
}

void StoreScreen::showCoinsShortage() {
    if (auto* d = GameManager::Instance().dialog.get()) d->setActive(true);
}

void StoreScreen::open() {
    object().setActive(true);
    // A purchase not finished before (its grant failed, or the game stopped) is handed over again.
    if (auto* c = iap()) c->initializeKit();
    // Rows are refilled on each opening because the language, the prices and what the player owns
    // may have changed since the last one.
    for (auto& b : items)
        if (auto* item = b.get()) item->showPrice();
    for (auto& r : chatRows)
        if (auto* row = r.get()) row->fillData(row->index);
    for (auto& r : emojiRows)
        if (auto* row = r.get()) row->fillEmoji(row->index);
    if (auto* t = inviteText.get()) showWords(*t, inviteRewardText());
}

// --- BuyItemControl

void BuyItemControl::start() {
    // Only coin packs are found here. A gem pack keeps its price field untouched, as its text
    // comes from the purchase controller.
    if (auto pack = shop::coinPackOf(index)) {
        price = pack->gems;
        coinPick = pack->coins;
    }
    showPrice();
}

void BuyItemControl::showPrice() {
    if (index >= 1 && index <= 7) {
        // An empty text stands for a price that is not there yet, or for no controller at all.
        const std::string text = iap() ? iap()->priceText(index) : std::string();
        if (!text.empty()) setLabel(priceText, text);  // else the text laid out stays
    } else if (shop::coinPackOf(index)) {
        setLabel(priceText, std::to_string(price));
    }
}

void BuyItemControl::buyItem() {
    if (auto* c = iap()) c->OnPurchaseClicked(index);
}

void BuyItemControl::buyCoinPick() {
    // Guards against a gem pack row being wired to this method, which spends gems.
    if (!shop::coinPackOf(index)) return;
    auto& gm = GameManager::Instance();
    // A price equal to the balance passes. With 50 gems, a pack at 50 is sent on and a pack at 51
    // opens the shortage dialog instead.
    if (gm.myPlayerData.GetGems() < price) {
        if (auto* s = store.get()) s->showGemsShortage();
        return;
    }
    auto* om = gm.onlineManager.get();
    if (!om) return;
    Ref<BuyItemControl> self = refOf(*this);
    om->exchangeGems(index, [self](const OnlineManager::ShopAnswer& a) {
        if (!self || a.ok) return;
        if (auto* s = self->store.get()) s->showGemsShortage();
    });
}

// --- ChatShopController

void ChatShopController::fillData(int i) {
    index = i;
    // Undoes the disabled state that showOwned may have left from an earlier filling; ownership is
    // tested again at the end.
    if (auto* b = buyButton.get()) b->interactable = true;
    // A negative index turns into a huge unsigned number here, so the size checks below reject it
    // along with indexes that are too large.
    const auto pack = static_cast<std::size_t>(i);
    messages.clear();
    if (pack < StaticStrings::chatMessagesExtended.size()) {
        const auto& list = GameManager::Instance().Ar_Lang ? StaticStrings::chatMessagesExtendedAR[pack]
                                                           : StaticStrings::chatMessagesExtended[pack];
        // Blank phrases are skipped, so messages may be shorter than the table's row and its
        // positions may shift.
        for (auto m : list)
            if (!m.empty()) messages.emplace_back(m);
    }
    // A pack without a price shows 0.
    price = shop::packPrice(shop::PackKind::Chat, i).value_or(0);
    setLabel(priceText, formatCounter(price));
    if (pack < StaticStrings::chatNames.size())
        if (auto* t = nameText.get())
            showWords(*t, localizedWords("store.chat_pack_" + std::to_string(pack),
                                         std::string(StaticStrings::chatNames[pack])));
    // Spare bubbles are hidden, not left with old words: with four messages and six bubbles, the
    // last two go inactive. Messages beyond the bubbles are not shown.
    for (std::size_t j = 0; j < bubbles.size(); ++j) {
        auto* b = bubbles[j].get();
        if (!b) continue;
        b->object().setActive(j < messages.size());
        if (j < messages.size()) b->setText(messages[j]);
    }
    // Must come after the button was enabled above, or an owned pack would stay buyable.
    const std::string owned = GameManager::Instance().myPlayerData.GetChats();
    if (!owned.empty() && shop::listOwns(owned, index)) showOwned();
}

void ChatShopController::showOwned() {
    if (auto* b = buyButton.get()) b->interactable = false;
    if (auto* t = buyText.get()) showWords(*t, localizedWords("store.owned", "Owned"));
}

namespace {
// Shared by chat and emoji rows; the flag only selects which request is sent. Too few coins end it
// before anything goes out, and without an online manager nothing happens.
void buyPack(ChatShopController& row, bool emoji) {
    auto& gm = GameManager::Instance();
    if (gm.myPlayerData.GetCoins() < row.price) {
        if (auto* s = row.store.get()) s->showCoinsShortage();
        return;
    }
    auto* om = gm.onlineManager.get();
    if (!om) return;
    Ref<ChatShopController> self = refOf(row);
    auto done = [self](const OnlineManager::ShopAnswer& a) {
        if (!self) return;
        // An answer that the pack already exists means the player has it, so the row ends up owned
        // just as after a fresh purchase. Codes not named here leave the row as it is, ready for
        // another try.
        if (a.ok || a.code == "AlreadyExists") {
            self->showOwned();
        } else if (a.code == "NotEnoughCoins") {
            if (auto* s = self->store.get()) s->showCoinsShortage();
        }
    };
    if (emoji)
        om->UpdateBoughtEmojis(row.index, done);
    else
        om->updateBoughtChats(row.index, done);
}
}  // namespace

void ChatShopController::buyChat() {
    buyPack(*this, false);
}

void ChatShopController::buyEmoji() {
    buyPack(*this, true);
}

// --- EmojiShopController

void EmojiShopController::fillEmoji(int i) {
    index = i;
    if (auto* b = buyButton.get()) b->interactable = true;
    price = shop::packPrice(shop::PackKind::Emoji, i).value_or(0);
    setLabel(priceText, formatCounter(price));
    // Picture numbers start one full pack in: with six per pack, row 0 shows pictures 6 to 11 and
    // row 1 shows 12 to 17. Changing emojiPerPack shifts the numbers of all rows.
    for (std::size_t k = 0; k < tiles.size(); ++k)
        if (auto* t = tiles[k].get())
            t->picture = makePicture("emoji/" + std::to_string(static_cast<int>(k) + emojiPerPack * (i + 1)));
    const std::string owned = GameManager::Instance().myPlayerData.GetEmoji();
    if (!owned.empty() && shop::listOwns(owned, index)) showOwned();
}

// --- ChangeStoreTabsColor

void ChangeStoreTabsColor::SetSelectectedTab(int index) {
    // Remembered even when no tab has this index; in that case all tabs take the other colour.
    current = index;
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (auto* t = tabs[i].get()) t->color = static_cast<int>(i) == index ? selected : other;
}

std::string inviteRewardText() {
    return fillIn(localizedWords("store.invite_reward", "Earn {coins} coins"), "{coins}",
                  std::to_string(StaticStrings::rewardCoinsForFriendInvite));
}

}  // namespace zelvo
