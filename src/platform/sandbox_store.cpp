/*
 * Sells products one at a time: `purchase` asks the player, has the server issue a receipt, and
 * passes it to the game through `deliver`. Deliveries stay in `pending_` until the game answers
 * Complete or confirms them, and `initialize` offers the remainder again. Since answers come
 * later, callbacks check the shared `alive_` flag before they touch the store.
 */
#include "platform/sandbox_store.h"

#include <algorithm>

#include "config/shop_catalog.h"
#include "engine/app.h"
#include "platform/backend.h"

namespace zelvo {

namespace {
// The price texts the sandbox shows, in the order of the gem packs.
constexpr const char* kPrices[] = {"$0.99", "$2.99", "$7.99", "$12.99", "$24.99", "$44.99", "$64.99"};
}  // namespace

SandboxStore::SandboxStore(App& app) : app_(app) {}

SandboxStore::~SandboxStore() {
    *alive_ = false;
}

void SandboxStore::initialize(const std::vector<std::string>& consumableIds, Events events) {
    events_ = std::move(events);
    products_ = consumableIds;
    std::weak_ptr<bool> alive = alive_;
    app_.engine().post([this, alive] {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (!app_.findSingle<Backend>()) {
            initialized_ = false;
            if (events_.initializeFailed) events_.initializeFailed("PurchasingUnavailable");
            return;
        }
        initialized_ = true;
        // The game hears that the store is ready before it is handed old purchases.
        if (events_.initialized) events_.initialized();
        // What was bought and never finished is handed over again.
        std::vector<StorePurchase> unfinished;
        // Works on a copy because `deliver` writes to and erases from `pending_`, as may a
        // confirmation made inside the game's handler; either could invalidate an iterator over
        // the map.
        for (const auto& [id, p] : pending_) unfinished.push_back(p);
        for (const auto& p : unfinished) deliver(p);
    });
}

// Prices are matched to gem packs by position, so the pack at index 2 shows "$7.99"; the two lists
// must keep the same order and length.
std::string SandboxStore::priceText(const std::string& productId) const {
    if (!initialized_) return {};
    for (std::size_t i = 0; i < shop::kGemPacks.size(); ++i)
        if (shop::kGemPacks[i].productId == productId) return kPrices[i];
    return {};
}

void SandboxStore::purchase(const std::string& productId) {
    std::weak_ptr<bool> alive = alive_;
    // Failures are posted so that the game never hears one from inside its own `purchase` call.
    // `reason` is kept as a bare pointer, so it must be a string literal.
    auto fail = [this, alive, productId](const char* reason) {
        app_.engine().post([this, alive, productId, reason] {
            auto a = alive.lock();
            if (a && *a && events_.purchaseFailed) events_.purchaseFailed(productId, reason);
        });
    };
    if (!initialized_ || std::find(products_.begin(), products_.end(), productId) == products_.end())
        return fail("ProductUnavailable");
    if (buying_) return fail("ExistingPurchasePending");
    if (!confirm) return fail("UserCancelled");
    // Set before `confirm` runs, because the answer may come from inside that call; setting it
    // afterwards would leave the store busy for good.
    buying_ = true;
    confirm(productId, priceText(productId), [this, alive, productId, fail](bool yes) {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!yes) {
            buying_ = false;
            return fail("UserCancelled");
        }
        auto* backend = app_.findSingle<Backend>();
        if (!backend) {
            buying_ = false;
            return fail("PurchasingUnavailable");
        }
        backend->callFunction(
            "sandboxPurchase", {{"productId", productId}},
            [this, alive, productId](const nlohmann::json& answer) {
                auto a = alive.lock();
                if (!a || !*a) return;
                // Cleared before the outcome is reported, so the game can start another purchase
                // from its handler.
                buying_ = false;
                StorePurchase p;
                p.productId = productId;
                p.receipt = answer.value("receipt", nlohmann::json::object());
                p.purchaseId = p.receipt.value("purchaseId", std::string());
                if (p.purchaseId.empty()) {
                    if (events_.purchaseFailed) events_.purchaseFailed(productId, "Unknown");
                    return;
                }
                deliver(p);
            },
            [this, alive, productId](const BackendError&) {
                auto a = alive.lock();
                if (!a || !*a) return;
                buying_ = false;
                if (events_.purchaseFailed) events_.purchaseFailed(productId, "PaymentDeclined");
            });
    });
}

void SandboxStore::deliver(const StorePurchase& p) {
    // Stored before the game is asked, so a `confirmPending` made inside the handler finds the
    // entry. Redelivery overwrites the same key and adds no duplicate.
    pending_[p.purchaseId] = p;
    if (!events_.processPurchase || events_.processPurchase(p) == Processing::Complete)
        pending_.erase(p.purchaseId);
}

void SandboxStore::confirmPending(const std::string& purchaseId) {
    pending_.erase(purchaseId);
}

}  // namespace zelvo
