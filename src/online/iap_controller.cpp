/*
 * Sells the gem packs through the app's PurchaseKit and has the server grant them. Starting up
 * registers the event handlers with the kit, and purchases and prices are available only once it
 * reports that it is initialized. A purchase then travels from the kit to ProcessPurchase and on
 * to OnlineManager for redemption. It stays pending in the store until the server accepts it, and
 * only then is it confirmed and `granted` emitted.
 */
#include "online/iap_controller.h"

#include "config/game_manager.h"
#include "engine/log.h"
#include "config/shop_catalog.h"
#include "engine/app.h"
#include "online/online_manager.h"
#include "platform/sandbox_store.h"

namespace zelvo {

PurchaseKit* IAPController::kit() const {
    return app().findSingle<PurchaseKit>();
}

void IAPController::awake() {
    for (std::size_t i = 0; i < SKUs.size(); ++i) SKUs[i] = std::string(shop::kGemPacks[i].productId);
    engine().keepAcrossScenes(object());
}

void IAPController::start() {
    GameManager::Instance().IAPControl = refOf(*this);
    // The sandbox store is only the fallback, so another kit has to be provided before start()
    // runs.
    if (!kit()) app().provide<PurchaseKit>(std::make_unique<SandboxStore>(app()));
    initializeKit();
}

void IAPController::initializeKit() {
    if (!kit()) return;
    Ref<IAPController> self = refOf(*this);
    PurchaseKit::Events events;
    events.initialized = [self] {
        if (self) self->OnInitialized();
    };
    events.initializeFailed = [self](const std::string& reason) {
        if (self) self->OnInitializeFailed(reason);
    };
    events.processPurchase = [self](const StorePurchase& p) {
        // With the controller gone nobody can redeem the purchase, so it stays pending.
        return self ? self->ProcessPurchase(p) : PurchaseKit::Processing::Pending;
    };
    events.purchaseFailed = [self](const std::string& product, const std::string& reason) {
        if (self) self->OnPurchaseFailed(product, reason);
    };
    kit()->initialize(std::vector<std::string>(SKUs.begin(), SKUs.end()), std::move(events));
}

void IAPController::OnInitialized() {
    initialized_ = true;
}

void IAPController::OnInitializeFailed(const std::string& reason) {
    log().write("IAP Initizalization FAILED!! " + reason);
}

// Numbers count from 1: 1 buys SKUs[0], while 0 or a number past the last pack is ignored.
void IAPController::OnPurchaseClicked(int productId) {
    if (!initialized_ || productId < 1 || productId > static_cast<int>(SKUs.size()) || !kit()) return;
    kit()->purchase(SKUs[static_cast<std::size_t>(productId - 1)]);
}

std::string IAPController::priceText(int index) const {
    if (!initialized_ || index < 1 || index > static_cast<int>(SKUs.size()) || !kit()) return {};
    return kit()->priceText(SKUs[static_cast<std::size_t>(index - 1)]);
}

// Complete would end the purchase before the gems are granted, so a gem pack always returns
// Pending; confirmPending closes it after the server's yes.
PurchaseKit::Processing IAPController::ProcessPurchase(const StorePurchase& purchase) {
    if (!shop::gemPackOf(purchase.productId)) return PurchaseKit::Processing::Complete;  // nothing to grant
    auto* om = GameManager::Instance().onlineManager.get();
    if (!om) {
        log().write("IAP purchase kept for later: not signed in");
        return PurchaseKit::Processing::Pending;
    }
    Ref<IAPController> self = refOf(*this);
    om->redeemPurchase(purchase.receipt, [self, purchase](const OnlineManager::ShopAnswer& a) {
        if (!self) return;
        if (!a.ok) {
            // Kept by the store: handed over again at the next start.
            self->log().write("IAP purchase kept for later: " + a.message);
            return;
        }
        if (auto* k = self->kit()) k->confirmPending(purchase.purchaseId);
        self->granted.emit(purchase.productId, a.value.value("granted", 0));
    });
    return PurchaseKit::Processing::Pending;
}

void IAPController::OnPurchaseFailed(const std::string&, const std::string& reason) {
    log().write("IAP purchase FAILED!! " + reason);
}

}  // namespace zelvo
