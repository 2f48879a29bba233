// The player card's Block and Report actions.
#include "online/player_card_safety.h"

#include "config/game_manager.h"
#include "online/online_manager.h"

namespace zelvo {

// An empty id, or one with "_BOT" anywhere in it, gives false, so "_BOT2" gets no actions.
bool PlayerCardSafety::wanted() const {
    if (!shownWith || !shownWith->activeSelf() || !playerId) return false;
    std::string id = playerId();
    return !id.empty() && id.find("_BOT") == std::string::npos;
}

// Hides both notices again, so an outcome shown for an earlier player does not carry over.
void PlayerCardSafety::onEnable() {
    show(blockedNotice, false);
    show(reportedNotice, false);
    show(actions, wanted());
}

void PlayerCardSafety::update() {
    if (actions && actions->activeSelf() != wanted()) show(actions, wanted());
}

// Answers 0 exactly when update() would have a visibility change to make, otherwise the whole
// limit.
long long PlayerCardSafety::quietTicks(double, long long limit) {
    return actions && actions->activeSelf() != wanted() ? 0 : limit;
}

void PlayerCardSafety::Block() {
    auto& om = GameManager::Instance().onlineManager;
    if (!om || !wanted()) return;
    // The answer may come after this component is gone, so the callback tests a Ref instead of
    // capturing `this`.
    Ref<PlayerCardSafety> self = refOf(*this);
    om->blockPlayer(playerId(), [self](bool ok) {
        if (self && ok) show(self->blockedNotice, true);
    });
}

void PlayerCardSafety::Report() {
    auto& om = GameManager::Instance().onlineManager;
    // Checking wanted() again also guarantees that playerId is set before it is called below.
    if (!om || !wanted()) return;
    Ref<PlayerCardSafety> self = refOf(*this);
    om->reportPlayer(playerId(), kCardReportReason, [self](bool ok) {
        if (self && ok) show(self->reportedNotice, true);
    });
}

}  // namespace zelvo
