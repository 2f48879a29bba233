// The in-app purchase controller: over the device's PurchaseKit (the sandbox store when the device
// has none), it offers the seven gem packs and has each purchase redeemed by the server. A purchase
// is finished with the store only once the server has recorded its gems (or had recorded them
// before); until then it stays the store's, which hands it over again at the next start, so a
// failed grant is never lost and a purchase sent twice grants once.
#pragma once

#include <array>
#include <string>

#include "engine/scene_object.h"
#include "engine/signal.h"
#include "platform/purchases.h"

namespace zelvo {

class IAPController : public Component {
  public:
    // The product ids, in the order of the store's gem buttons 1 to 7.
    std::array<std::string, 7> SKUs;

    void awake() override;
    void start() override;
    // Initializes the kit again, which hands over every purchase not yet finished (the store
    // screen does this when it opens, once the player is signed in).
    void initializeKit();
    bool initialized() const { return initialized_; }
    // Starts the purchase of gem pack `productId` (1 to 7); nothing before the kit is initialized.
    void OnPurchaseClicked(int productId);
    // The kit's price text of gem pack `index` (1 to 7); empty before the kit is initialized.
    std::string priceText(int index) const;

    void OnInitialized();
    void OnInitializeFailed(const std::string& reason);
    PurchaseKit::Processing ProcessPurchase(const StorePurchase& purchase);
    void OnPurchaseFailed(const std::string& productId, const std::string& reason);

    // A purchase's gems recorded by the server (product id, gems granted; 0 for one redeemed before).
    Signal<const std::string&, int> granted;

    PurchaseKit* kit() const;

  private:
    bool initialized_ = false;
};

}  // namespace zelvo
