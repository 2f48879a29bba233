// The store's server operations as the game asks them: the server prices, checks and pays; the
// game shows what it answers.
#include "config/game_manager.h"
#include "engine/log.h"
#include "online/online_manager.h"

namespace zelvo {

namespace {
// The shared path of the store calls below. `name` is copied into the failure callback because the
// pointer is not guaranteed to outlive this call.
void ask(Backend* b, Ref<OnlineManager> self, const char* name, const nlohmann::json& params,
         OnlineManager::ShopDone done) {
    // Without a backend `done` gets "Unavailable" before ask returns, and no request is made.
    if (!b) {
        if (done) done({false, "Unavailable", "not signed in", {}});
        return;
    }
    b->callFunction(
        name, params,
        [self, done](const nlohmann::json& answer) {
            // When the manager is gone the answer is dropped whole: the record is not updated and
            // `done` does not run, unlike in blockPlayer.
            if (!self) return;
            // The record takes the new balances before `done` runs, so code in `done` already
            // reads them.
            self->takeWallet(answer);
            if (done) done({true, "", "", answer});
        },
        [self, done, name = std::string(name)](const BackendError& e) {
            if (!self) return;
            self->log().write(name + " was refused: " + e.message);
            if (done) done({false, e.code, e.message, {}});
        });
}
}  // namespace

// Copies only the fields the answer holds: {"coins": 1200} stores "1200" for the coins and leaves
// gems, chats and emoji as they were. A record without data is left alone.
void OnlineManager::takeWallet(const nlohmann::json& answer) {
    auto& record = GameManager::Instance().myPlayerData;
    if (!record.data || !answer.is_object()) return;
    const std::pair<const char*, const char*> fields[] = {{"coins", MyPlayerData::CoinsKey},
                                                          {"gems", MyPlayerData::GemsKey},
                                                          {"chats", MyPlayerData::ChatsKey},
                                                          {"emoji", MyPlayerData::EmojiKey}};
    bool any = false;
    for (const auto& [field, key] : fields) {
        auto it = answer.find(field);
        if (it == answer.end()) continue;
        std::string value;
        // Integers become decimal text and strings are stored as they are; other types, such as
        // null or 12.5, are skipped so they cannot overwrite a good value.
        if (it->is_number_integer())
            value = std::to_string(it->get<long long>());
        else if (it->is_string())
            value = it->get<std::string>();
        else
            continue;
        (*record.data)[key].value = value;
        any = true;
    }
    // Emitted once, after all fields are stored, so listeners do not see a half-updated record.
    // The value passed is the coin balance even when only another field changed.
    if (any) walletRead.emit(record.GetCoins());
}

// Chat and emoji packs share one server function, and `kind` alone tells them apart.
void OnlineManager::updateBoughtChats(int index, ShopDone done) {
    ask(backend(), refOf(*this), "buyPack", {{"kind", "chat"}, {"index", index}}, std::move(done));
}

void OnlineManager::UpdateBoughtEmojis(int index, ShopDone done) {
    ask(backend(), refOf(*this), "buyPack", {{"kind", "emoji"}, {"index", index}}, std::move(done));
}

void OnlineManager::exchangeGems(int pack, ShopDone done) {
    ask(backend(), refOf(*this), "exchangeGems", {{"pack", pack}}, std::move(done));
}

// The receipt is passed on unchanged; any new balance comes from the answer through takeWallet.
void OnlineManager::redeemPurchase(const nlohmann::json& receipt, ShopDone done) {
    ask(backend(), refOf(*this), "redeemPurchase", {{"receipt", receipt}}, std::move(done));
}

void OnlineManager::claimInviteReward(const std::string& invited, ShopDone done) {
    ask(backend(), refOf(*this), "inviteReward", {{"invited", invited}}, std::move(done));
}

}  // namespace zelvo
