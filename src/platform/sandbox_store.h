// The sandbox store: a PurchaseKit for a game whose server runs the sandbox store ("sandboxPurchase").
// Each purchase asks the player to confirm (through `confirm`; with none set, nothing is bought),
// then the server sells the product without payment and answers a receipt it signed; the game
// holds no signing secret. Purchases answered Pending are kept and handed over again at the next
// initialize, as an app store keeps an unfinished purchase.
#pragma once

#include <map>
#include <memory>

#include "platform/purchases.h"

namespace zelvo {

class App;

class SandboxStore : public PurchaseKit {
  public:
    explicit SandboxStore(App& app);
    ~SandboxStore() override;

    // Asks the player whether to buy `productId` for `price`; `answer(true)` buys.
    std::function<void(const std::string& productId, const std::string& price, std::function<void(bool)> answer)>
        confirm;

    void initialize(const std::vector<std::string>& consumableIds, Events events) override;
    void purchase(const std::string& productId) override;
    std::string priceText(const std::string& productId) const override;
    void confirmPending(const std::string& purchaseId) override;
    // Purchases handed over and not yet confirmed.
    std::size_t pendingCount() const { return pending_.size(); }

  private:
    void deliver(const StorePurchase& p);
    App& app_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool initialized_ = false, buying_ = false;
    std::vector<std::string> products_;
    Events events_;
    std::map<std::string, StorePurchase> pending_;
};

}  // namespace zelvo
