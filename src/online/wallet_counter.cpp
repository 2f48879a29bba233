/*
 * Polls the coin or gem balance in the player record and rewrites the label only when the number
 * changes, padding single digits to two.
 */
#include "online/wallet_counter.h"

#include "config/game_manager.h"
#include "online/login_controllers.h"

namespace zelvo {

std::string formatCounter(long long value) {
    if (value == 0) return "0";
    std::string text = formatAmount(value);
    if (value > 0 && value < 10) text = "0" + text;
    // Replaces the sign so the zero lands after it: "-5" becomes "-05".
    if (value < 0 && value > -10) text = "-0" + text.substr(1);
    return text;
}

void UpdateCoinsFrameValue::start() {
    Ref<UpdateCoinsFrameValue> self = refOf(*this);
    invokeRepeating("poll", 0.2, 0.2, [self] {
        if (self) self->poll();
    });
}

void UpdateCoinsFrameValue::poll() {
    const auto& record = GameManager::Instance().myPlayerData;
    const int value = IsGems ? record.GetGems() : record.GetCoins();
    // currentValue starts at 0, so a balance that is 0 from the start leaves the label's initial
    // text alone.
    if (value == currentValue) return;
    currentValue = value;
    if (auto* l = label.get()) l->setText(formatCounter(value));
}

}  // namespace zelvo
