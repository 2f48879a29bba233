// The phone's purchase kit (an app store): products by id with their price texts, a purchase
// started by id, and the kit's reports. A purchase the game answers Pending stays the kit's until
// the game confirms it (it is handed over again at the next initialize); one answered Complete is
// consumed at once. The desktop game has the sandbox store (sandbox_store.h), which no real money
// reaches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

struct StorePurchase {
    std::string productId;
    std::string purchaseId;  // the store's id of this purchase
    nlohmann::json receipt;  // signed by the store; the server checks it
};

class PurchaseKit {
  public:
    enum class Processing { Complete, Pending };
    struct Events {
        std::function<void()> initialized;
        std::function<void(const std::string& reason)> initializeFailed;
        std::function<Processing(const StorePurchase&)> processPurchase;
        std::function<void(const std::string& productId, const std::string& reason)> purchaseFailed;
    };
    virtual ~PurchaseKit() = default;
    // Answers through `events` later, never from inside the call.
    virtual void initialize(const std::vector<std::string>& consumableIds, Events events) = 0;
    virtual void purchase(const std::string& productId) = 0;
    // The localized price text of a product; empty when unknown or before initialized.
    virtual std::string priceText(const std::string& productId) const = 0;
    // Ends a purchase answered Pending: it is consumed and never handed over again.
    virtual void confirmPending(const std::string& purchaseId) = 0;
};

}  // namespace zelvo
