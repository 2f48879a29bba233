/*
 * Runs two coin earners, a box of rewards paid for watching videos and a fortune wheel, as the
 * visible side of decisions the server takes. Both first ask the server for their state, then send
 * a claim or a spin, and animate what the answer says. Balances in an answer go through
 * takeBalances into the local record, and the texts are drawn from there. While a claim or spin is
 * under way, flags such as paying_ and asking_ make late state answers be dropped, so they cannot
 * disturb the animation. Waits are kept as moments on the component's own time(), worked out from
 * the seconds the server sends.
 */
#include "economy/rewards.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "platform/backend.h"
#include "platform/localized_text.h"
#include "platform/notifications.h"

namespace zelvo {

namespace {

// One fixed id for the free spin notice, so that SetNextFreeTime can cancel the earlier notice
// before it schedules the next.
constexpr int kFreeSpinNotification = 1;
constexpr double kFillSeconds = 1.5;
constexpr float kSpinSeconds = 4;
constexpr double kCountSeconds = 0.5;

Backend* backendOf(const Component& c) {
    return c.app().findSingle<Backend>();
}

// A missing key, a value that is not a number, or a j that is not an object gives the fallback. A
// fraction is cut toward zero, so 2.9 reads as 2.
long long intOf(const nlohmann::json& j, const char* key, long long fallback = 0) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<long long>() : fallback;
}

double secondsOf(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The balances the server answered go into the local copy of the record, and the menu's counters
// hear of them; nothing is written back, the server already holds them.
void takeBalances(const nlohmann::json& answer) {
    auto& record = GameManager::Instance().myPlayerData;
    // Without a loaded record the balances are dropped and the menu is not told.
    if (!record.data) return;
    const std::pair<const char*, const char*> keys[] = {{MyPlayerData::CoinsKey, "coins"},
                                                        {MyPlayerData::GemsKey, "gems"}};
    // A field the answer leaves out keeps its old value in the record.
    for (const auto& [key, field] : keys)
        if (answer.contains(field)) (*record.data)[key].value = std::to_string(intOf(answer, field));
    if (auto* om = GameManager::Instance().onlineManager.get()) om->walletRead.emit(record.GetCoins());
}

void setActive(const Ref<SceneObject>& o, bool on) {
    if (auto* p = o.get()) p->setActive(on);
}

// The device's local date and time as text, the form the box stores its completion time in.
std::string localTimeText() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// Minutes since a time written by localTimeText; nullopt when the text is not one.
std::optional<double> minutesSince(const std::string& text) {
    std::tm tm{};
    // Lets mktime work out whether summer time applied on that date; a fixed 0 would put summer
    // times an hour off.
    tm.tm_isdst = -1;
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // The whole text must match: an empty text fails in strptime, and anything left after the
    // seconds is refused here.
    if (!end || *end) return std::nullopt;
    const std::time_t then = std::mktime(&tm);
    if (then == -1) return std::nullopt;
    // Negative when the device clock now stands before the stored time.
    return std::difftime(std::time(nullptr), then) / 60.0;
}

// %g drops needless zeros, so 15.0 becomes "15" and 12.5 stays "12.5".
std::string formatNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Rounds up, so 0.4 still shows 00:00:01 and zeros appear when no time is left; negative input
// also gives zeros. Hours do not wrap at a day: 3661 gives 01:01:01 and 90000 gives 25:00:00.
std::string clockText(double seconds) {
    const long long total = std::max(0LL, static_cast<long long>(std::ceil(seconds)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buf;
}

// ---------------------------------------------------------------- reward box

namespace {
// Kept with the App and not in a box, so the static accessors below reach the same cycle from any
// RewardBox.
struct RewardBoxCycle {
    int index = 0;
    RewardBox::UserReward reward;
};
}  // namespace

// The number of rewards already taken, and so also the position of the next one. TOTAL_REWARDS
// means the box is empty.
int& RewardBox::currentRewardIndex() {
    return App::current().single<RewardBoxCycle>().index;
}

RewardBox::UserReward& RewardBox::currentReward() {
    return App::current().single<RewardBoxCycle>().reward;
}

// The label must be saved before the loading and waiting words overwrite it; restoreWatchLabel
// puts it back.
void RewardBox::awake() {
    if (auto* t = watchAdButtonText.get()) watchAdButtonDefaultText = t->text();
}

// The button's own words, in the language shown now.
void RewardBox::restoreWatchLabel() {
    auto* t = watchAdButtonText.get();
    if (!t) return;
    // The saved text goes in first, so a label without a LocalizedText still gets its words back.
    t->setText(watchAdButtonDefaultText);
    if (auto* words = t->object().getComponent<LocalizedText>()) words->refresh();
}

void RewardBox::start() {
    // The label's words are put in when the scene has woken; the box's own awake came first.
    if (auto* t = watchAdButtonText.get())
        if (watchAdButtonDefaultText.empty()) watchAdButtonDefaultText = t->text();
    // The index must be read from the preferences before the draws below, which all depend on it.
    // The box is thus drawn from local data first, and the server's answer corrects it later.
    CheckForAvailableRewards();
    DrawRewardsUI();
    UpdateGemsTextUI();
    UpdateRemainingRewardsTextUI();
    UpdateWatchedADsTextUI();
    refreshFromServer();
}

void RewardBox::OpenUI() {
    // During a claim a refresh would be pointless, as its answer is dropped while paying_ is set.
    setActive(boxPanel, true);
    // The server may have refilled the box since it was drawn.
    if (!paying_) refreshFromServer();
}

void RewardBox::CloseUI() {
    setActive(boxPanel, false);
}

// Decides from local data alone whether an empty box may open again. With a wait of 60 minutes, a
// box finished 61 minutes ago goes back to index 0, while one finished 45 minutes ago stays empty
// and logs 15 minutes to go.
void RewardBox::CheckForAvailableRewards() {
    auto& prefs = app().prefs();
    int& index = currentRewardIndex();
    // The stored index may be out of range, so it is clamped before it is used to pick tiles.
    index = std::clamp(prefs::read(prefs, prefs::CurrentRewardIndex), 0, TOTAL_REWARDS);
    if (index == TOTAL_REWARDS) {
        // A missing completion time counts as now and an unreadable one as zero minutes, so
        // neither lets the box open early.
        const std::string done = prefs::read(prefs, prefs::RewardsCompletionDateTime);
        const double minutes = minutesSince(done.empty() ? localTimeText() : done).value_or(0.0);
        log().write("Time Passed Since Last Reward: " + formatNumber(minutes));
        if (minutes >= waitTimeToActivateRewards) {
            prefs::write(prefs, prefs::RewardsCompletionDateTime, "");
            prefs::write(prefs, prefs::CurrentRewardIndex, 0);
            index = 0;
        } else {
            log().write("wait for " + formatNumber(waitTimeToActivateRewards - minutes) + " Minutes");
        }
    }
    showAll();
}

void RewardBox::DrawRewardsUI() {
    // Tiles before the index are hidden by showAll, so drawing starts at the next reward. The
    // lists are set up apart and may differ in length, hence a bound for each.
    for (int i = currentRewardIndex(); i < TOTAL_REWARDS && i < static_cast<int>(userRewards.size()); ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (k < tileIcons.size())
            if (auto* icon = tileIcons[k].get()) icon->picture = userRewards[k].Icon;
        if (k < tileAmounts.size())
            if (auto* t = tileAmounts[k].get()) t->setText(formatAmount(userRewards[k].Amount));
    }
}

void RewardBox::MarkRewardAsCheked(int rewardIndex) {
    // A rewardIndex of -1, which RewardUser passes when the index is 0, turns into a huge unsigned
    // number and fails both size tests.
    const auto k = static_cast<std::size_t>(rewardIndex);
    if (k < rewardTiles.size()) setActive(rewardTiles[k], false);
    if (k < checkMarks.size()) setActive(checkMarks[k], true);
    // The bar follows the shared index and not the argument, so the index must already count the
    // paid reward.
    showProgress(static_cast<float>(currentRewardIndex()) / static_cast<float>(TOTAL_REWARDS));
    // The last tile also switches the box to its empty look.
    if (rewardIndex == TOTAL_REWARDS - 1) {
        if (auto* b = watchAdButton.get()) b->interactable = false;
        setActive(remainingBadge, false);
        setActive(noMoreRewardsPanel, true);
        currentRewardIndex() = TOTAL_REWARDS;
    }
}

// Every tile, mark, bar and panel as the cycle stands (the box is drawn again whole after the
// server's answer, which may differ from what this device stored).
void RewardBox::showAll() {
    // With an index of 2, tiles 0 and 1 are hidden and checked, and the tiles from 2 on are shown.
    const int index = currentRewardIndex();
    for (int i = 0; i < TOTAL_REWARDS; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (k < rewardTiles.size()) setActive(rewardTiles[k], i >= index);
        if (k < checkMarks.size()) setActive(checkMarks[k], i < index);
    }
    showProgress(static_cast<float>(index) / static_cast<float>(TOTAL_REWARDS));
    const bool empty = index >= TOTAL_REWARDS;
    setActive(remainingBadge, !empty);
    setActive(noMoreRewardsPanel, empty);
    // The button comes back here only when no countdown, claim or video is pending, so a server
    // answer that redraws the box cannot free it too early.
    if (auto* b = watchAdButton.get())
        b->interactable = !empty && !countingDown_ && !paying_ && !waitingForAd_;
    UpdateRemainingRewardsTextUI();
    UpdateWatchedADsTextUI();
}

void RewardBox::showProgress(float fraction) {
    auto* fill = progressFill.get();
    if (!fill) return;
    fill->fillAmount = fraction;
    if (!fillFromRight) return;
    // Right to left: the bar grows from its right end.
    if (progressWidth == 0) {
        progressWidth = fill->size.x;
        progressRight = fill->object().transform.position.x + progressWidth / 2;
    }
    // The size itself carries the fraction here, so the image's own fill is switched off, or the
    // bar would be shortened twice.
    fill->fillMethod = FillMethod::None;
    fill->size.x = progressWidth * fraction;
    fill->object().transform.position.x = progressRight - fill->size.x / 2;
}

void RewardBox::UpdateGemsTextUI() {
    // The server's gems, the only ones the store can spend.
    if (auto* t = gemsText.get()) t->setText(formatAmount(GameManager::Instance().myPlayerData.GetGems()));
    // Both texts read the local record, so takeBalances has to run before this when an answer
    // brings new balances.
    if (auto* t = coinsText.get()) t->setText(formatAmount(GameManager::Instance().myPlayerData.GetCoins()));
}

void RewardBox::UpdateRemainingRewardsTextUI() {
    if (auto* t = remainingText.get()) t->setText(std::to_string(TOTAL_REWARDS - currentRewardIndex()));
}

void RewardBox::UpdateWatchedADsTextUI() {
    if (auto* t = watchedText.get())
        t->setText(std::to_string(currentRewardIndex()) + "/" + std::to_string(TOTAL_REWARDS));
}

void RewardBox::WatchAdButtonClick() {
    auto* b = watchAdButton.get();
    // Also stops calls that reach this method while the button is disabled.
    if (b && !b->interactable) return;
    // Cleared for each new video, so a flag left from an earlier one cannot earn a claim.
    isAdWatched = false;
    if (b) b->interactable = false;
    if (auto* t = watchAdButtonText.get()) showWords(*t, localizedWords("rewards.loading", "LOADING.."));
    // Set before the video is asked for, because AdClose may run inside showAd and must find the
    // waiting state in place to end it.
    waitingForAd_ = true;
    // A video that never reports back (asked for, then arriving late or not at all) must not leave
    // the button dead: after a while it is usable again.
    invoke("ad answer", adAnswerTimeout, [this] {
        if (!waitingForAd_) return;
        waitingForAd_ = false;
        // A countdown, a claim or an empty box has its own say over the button, so the timeout
        // leaves it alone then. A video that closes after the timeout can still claim, as AdClose
        // does not test waitingForAd_.
        if (countingDown_ || paying_ || currentRewardIndex() >= TOTAL_REWARDS) return;
        if (auto* btn = watchAdButton.get()) btn->interactable = true;
        restoreWatchLabel();
    });
    if (showAd) {
        showAd();
        return;
    }
    // No video to show on this device: as a video that failed to load, nothing is paid and the
    // button waits its countdown.
    log().write("No rewarded video to show");
    // With isAdWatched still false this leads straight to the countdown.
    AdClose();
}

// Ends the wait for a video. If isAdWatched was set meanwhile the reward is claimed on the server;
// otherwise the button goes through its countdown and nothing is paid.
void RewardBox::AdClose() {
    waitingForAd_ = false;
    cancelInvoke("ad answer");
    if (!isAdWatched) {
        CheckForTimes();
        return;
    }
    // The flag is used up here, so a second close of the same video does not send a second claim.
    isAdWatched = false;
    if (paying_ || currentRewardIndex() >= TOTAL_REWARDS) return;
    if (auto* b = watchAdButton.get()) b->interactable = false;
    claimOnServer();
}

void RewardBox::claimOnServer() {
    auto* backend = backendOf(*this);
    // Without a backend nothing can be paid; the countdown gives the button back.
    if (!backend) return CheckForTimes();
    // Stays set through the request and the filling of the bar, until the balances are in or the
    // claim is refused.
    paying_ = true;
    ++claimsSent_;
    // The callbacks may run after the box is gone, so each tests this reference before touching
    // it.
    Ref<RewardBox> self = refOf(*this);
    backend->callFunction(
        "claimRewardBox", nlohmann::json::object(),
        [self](const nlohmann::json& answer) {
            if (!self) return;
            RewardBox& box = *self;
            const int before = std::clamp(currentRewardIndex(), 0, TOTAL_REWARDS - 1);
            const auto k = static_cast<std::size_t>(before);
            // The local table is the fallback; a "paid" object in the answer replaces both type
            // and amount.
            UserReward paid = k < box.userRewards.size() ? box.userRewards[k] : UserReward{};
            if (auto it = answer.find("paid"); it != answer.end() && it->is_object()) {
                paid.RewardType = intOf(*it, "type") == 1 ? UserRewardType::Gems : UserRewardType::Coins;
                paid.Amount = static_cast<int>(intOf(*it, "amount"));
            }
            currentReward() = paid;
            const float from = static_cast<float>(before) / TOTAL_REWARDS;
            // Without an index in the answer the cycle moves on by one. The shared index changes
            // now, while the preferences follow in RewardUser once the bar is full.
            currentRewardIndex() =
                std::clamp(static_cast<int>(intOf(answer, "index", before + 1)), 0, TOTAL_REWARDS);
            const float to = static_cast<float>(currentRewardIndex()) / TOTAL_REWARDS;
            // Turned into a moment on this box's time(), so showRefillClock can take the
            // difference at each tick.
            box.refillAt_ = box.time() + secondsOf(answer, "refillInSeconds");
            // The bar fills over a second and a half; the reward shows when it is full.
            auto start = std::make_shared<double>(box.time());
            box.invokeRepeating("fill", 0, 1.0 / 60, [self, start, from, to, answer] {
                if (!self) return;
                // The share of the fill time gone by, held at 1: after 0.75 seconds the bar is
                // halfway between its old and new place.
                const double p = std::min(1.0, (self->time() - *start) / kFillSeconds);
                self->showProgress(from + (to - from) * static_cast<float>(p));
                if (p < 1) return;
                // Stopped before the payout, so that the steps below run once for a claim.
                self->cancelInvoke("fill");
                // Must come before RewardUser, which redraws the coin and gem texts from the
                // record.
                takeBalances(answer);
                self->paying_ = false;
                self->RewardUser();
            });
        },
        [self](const BackendError& e) {
            if (!self) return;
            self->log().write("The reward box claim was refused: " + e.message);
            // Cleared before the refresh, whose answer would be dropped if paying_ were still set
            // when it came.
            self->paying_ = false;
            self->refreshFromServer();
            self->CheckForTimes();
        });
}

void RewardBox::RewardUser() {
    // The index already counts this reward, so after the last one no countdown begins.
    CheckForTimes();
    const UserReward& r = currentReward();
    if (r.RewardType == UserRewardType::Coins) {
        log().write("<color=orange>Coins Reward : +" + std::to_string(r.Amount) + "</color>");
        setActive(coinsEffect, true);
        invoke("coins effect", 1.2, [this] { setActive(coinsEffect, false); });
    } else {
        log().write("<color=green>Gems Reward : +" + std::to_string(r.Amount) + "</color>");
        setActive(gemsEffect, true);
        invoke("gems effect", 1.2, [this] { setActive(gemsEffect, false); });
    }
    UpdateGemsTextUI();
    UpdateRemainingRewardsTextUI();
    UpdateWatchedADsTextUI();
    // One less than the index: when it has moved to 3, the tile just paid is number 2.
    MarkRewardAsCheked(currentRewardIndex() - 1);
    prefs::write(app().prefs(), prefs::CurrentRewardIndex, currentRewardIndex());
    if (currentRewardIndex() == TOTAL_REWARDS) {
        // CheckForAvailableRewards measures the local wait from this time when the box next
        // starts.
        prefs::write(app().prefs(), prefs::RewardsCompletionDateTime, localTimeText());
        showRefillClock();
    }
}

// An empty box counts down to the time the server fills it again, then asks the server.
void RewardBox::showRefillClock() {
    // A box with rewards left needs no clock; one still running from the empty state is stopped.
    if (currentRewardIndex() < TOTAL_REWARDS) {
        cancelInvoke("refill clock");
        return;
    }
    auto tick = [this] {
        const double left = refillAt_ - time();
        if (auto* t = refillText.get())
            showWords(*t, fillIn(localizedWords("rewards.refill", "More rewards in {time}"), "{time}",
                                 clockText(left)));
        if (left > 0) return;
        cancelInvoke("refill clock");
        refreshFromServer();
    };
    // Run once at once, so the text does not stay blank or stale for the first second.
    tick();
    // A running clock is not doubled, and a time already past has been dealt with by the tick
    // above.
    if (!isInvoking("refill clock") && refillAt_ > time()) invokeRepeating("refill clock", 1, 1, tick);
}

// An empty box needs no countdown, since its button stays off until the refill.
void RewardBox::CheckForTimes() {
    if (currentRewardIndex() != TOTAL_REWARDS) Timer();
}

void RewardBox::Timer() {
    // One countdown at a time; a second would take two off the count each second.
    if (countingDown_) return;
    countingDown_ = true;
    if (auto* b = watchAdButton.get()) b->interactable = false;
    // The number is shown first and lowered after. From 3, the first second shows "wait 3", the
    // second "wait 2", and the third brings the count to 0 and restores the label in the same
    // tick.
    invokeRepeating("countdown", 1, 1, [this] {
        if (waitTimeToActivateBTN > 0) {
            if (auto* t = watchAdButtonText.get())
                showWords(*t, fillIn(localizedWords("rewards.wait", "wait {n}"), "{n}",
                                     formatNumber(waitTimeToActivateBTN)));
            if (auto* b = watchAdButton.get()) b->interactable = false;
            waitTimeToActivateBTN -= 1;
        }
        if (waitTimeToActivateBTN > 0) return;
        cancelInvoke("countdown");
        // The count was used up, so it is set again for the next wait; applyServerState may
        // replace it with the rest the server reports.
        waitTimeToActivateBTN = 15;
        countingDown_ = false;
        restoreWatchLabel();
        // A claim or an empty box may have come up during the countdown, so both are tested again.
        if (auto* b = watchAdButton.get()) b->interactable = currentRewardIndex() < TOTAL_REWARDS && !paying_;
    });
}

void RewardBox::refreshFromServer() {
    auto* backend = backendOf(*this);
    if (!backend) return;
    Ref<RewardBox> self = refOf(*this);
    backend->callFunction(
        "rewardBoxState", nlohmann::json::object(),
        [self](const nlohmann::json& answer) {
            // A claim may have begun after this question was sent; its own answer will carry the
            // newer index.
            if (self && !self->paying_) self->applyServerState(answer);
        },
        [self](const BackendError& e) {
            if (self) self->log().write("The reward box could not be read: " + e.message);
        });
}

// Replaces what the device had stored with the server's account: rewards, index, refill time and
// balances first, then the drawing that reads them.
void RewardBox::applyServerState(const nlohmann::json& state) {
    if (auto it = state.find("rewards"); it != state.end() && it->is_array())
        for (std::size_t i = 0; i < it->size() && i < userRewards.size(); ++i) {
            // Type 1 means gems and anything else, or no type, means coins. Rewards beyond the
            // local list are ignored, as there is no entry to hold them.
            userRewards[i].RewardType =
                intOf((*it)[i], "type") == 1 ? UserRewardType::Gems : UserRewardType::Coins;
            userRewards[i].Amount = static_cast<int>(intOf((*it)[i], "amount"));
        }
    // An answer without an index leaves the present one in place.
    currentRewardIndex() =
        std::clamp(static_cast<int>(intOf(state, "index", currentRewardIndex())), 0, TOTAL_REWARDS);
    refillAt_ = time() + secondsOf(state, "refillInSeconds");
    auto& prefs = app().prefs();
    prefs::write(prefs, prefs::CurrentRewardIndex, currentRewardIndex());
    // A box with rewards left has no completion time; an old one would count toward the wait after
    // the next full round.
    if (currentRewardIndex() < TOTAL_REWARDS) prefs::write(prefs, prefs::RewardsCompletionDateTime, "");
    takeBalances(state);
    DrawRewardsUI();
    showAll();
    UpdateGemsTextUI();
    showRefillClock();
    // The server counts the wait between two rewards: a box opened inside it waits the rest.
    const double next = secondsOf(state, "nextInSeconds");
    // Rounded up so the button does not return early: 7.2 seconds becomes a count of 8. A
    // countdown already running is left as it is.
    if (next > 0 && !countingDown_ && currentRewardIndex() < TOTAL_REWARDS) {
        waitTimeToActivateBTN = std::ceil(next);
        Timer();
    }
}

// ---------------------------------------------------------------- fortune wheel

void FortuneWheelManager::awake() {
    auto& record = GameManager::Instance().myPlayerData;
    if (record.loaded())
        prefs::write(app().prefs(), prefs::LastFreeTurnTimeTicks, record.GetLastFortuneTime());
    // Both amounts start equal, so there is no difference to count through.
    _currentCoinsAmount = _previousCoinsAmount = recordCoins();
    if (auto* t = CurrentCoinsText.get()) t->setText(formatAmount(_currentCoinsAmount));
    for (auto& s : Sectors)
        if (auto* t = s.ValueTextObject.get()) t->setText(s.RewardValue);
    if (auto* t = TurnCostText.get())
        showWords(*t, fillIn(localizedWords("rewards.spin_cost", "{coins} coins"), "{coins}",
                             formatAmount(TurnCost)));
    if (!IsFreeTurnEnabled) setActive(NextFreeTurnArea, false);
    // Until this is answered known_ stays false, which keeps the turn buttons disabled and the
    // free turn timer at rest.
    refreshFromServer();
}

void FortuneWheelManager::onEnable() {
    if (auto* t = DeltaCoinsText.get()) t->object().setActive(false);
}

int FortuneWheelManager::recordCoins() const {
    return GameManager::Instance().myPlayerData.GetCoins();
}

void FortuneWheelManager::refreshFromServer() {
    auto* backend = backendOf(*this);
    if (!backend) return;
    Ref<FortuneWheelManager> self = refOf(*this);
    backend->callFunction(
        "fortuneWheelState", nlohmann::json::object(),
        [self](const nlohmann::json& answer) {
            // Sectors and coins must not change under a turning wheel or a spin being asked for,
            // so such an answer is dropped.
            if (self && !self->_isStarted && !self->asking_) self->applyServerState(answer);
        },
        [self](const BackendError& e) {
            if (self) self->log().write("The fortune wheel could not be read: " + e.message);
        });
}

void FortuneWheelManager::applyServerState(const nlohmann::json& state) {
    if (auto it = state.find("sectors"); it != state.end() && it->is_array())
        for (std::size_t i = 0; i < it->size() && i < Sectors.size(); ++i) {
            // RewardValue keeps plain digits while the sector's text shows the formatted amount. A
            // sector without a prize or weight gets 100 for it.
            Sectors[i].RewardValue = std::to_string(intOf((*it)[i], "prize", 100));
            Sectors[i].Probability = static_cast<int>(intOf((*it)[i], "weight", 100));
            if (auto* t = Sectors[i].ValueTextObject.get())
                t->setText(formatAmount(intOf((*it)[i], "prize", 100)));
        }
    TurnCost = static_cast<int>(intOf(state, "cost", TurnCost));
    if (auto* t = TurnCostText.get())
        showWords(*t, fillIn(localizedWords("rewards.spin_cost", "{coins} coins"), "{coins}",
                             formatAmount(TurnCost)));
    takeBalances(state);
    // Read after takeBalances, so the counter jumps to the server's balance without counting.
    _currentCoinsAmount = _previousCoinsAmount = recordCoins();
    if (auto* t = CurrentCoinsText.get()) t->setText(formatAmount(_currentCoinsAmount));
    // From here on ShowTurnButtons may enable a turn and update runs the free turn timer.
    known_ = true;
    if (IsFreeTurnEnabled) SetNextFreeTime(secondsOf(state, "freeInSeconds"));
}

void FortuneWheelManager::SetNextFreeTime(double secondsFromNow) {
    _timerRemainingHours = TimerMaxHours;
    _timerRemainingMinutes = TimerMaxMinutes;
    _timerRemainingSeconds = TimerMaxSeconds;
    _nextFreeTurnTime = time() + secondsFromNow;
    // False even when no time is left; UpdateFreeTurnTimer finds the wait over at the next update
    // and makes the turn available.
    _isFreeTurnAvailable = false;
    auto* notices = app().findSingle<Notifications>();
    if (!notices) return;
    // Cancelled in any case, so a notice for an outdated time goes away even if notifications are
    // now off or no wait is left. For the switch, 0 means on.
    notices->cancel(kFreeSpinNotification);
    // The notice comes when the server will allow the free spin.
    if (prefs::read(app().prefs(), prefs::EnableNotifications) == 0 && secondsFromNow > 0)
        notices->schedule(
            kFreeSpinNotification, std::string(StaticStrings::notificationTitle),
            localizedWords("rewards.notification", std::string(StaticStrings::notificationMessage)),
            secondsFromNow);
}

void FortuneWheelManager::update() {
    ShowTurnButtons();
    if (IsFreeTurnEnabled && known_) UpdateFreeTurnTimer();
    if (_isStarted) {
        _currentLerpRotationTime += static_cast<float>(deltaTime());
        // The last step sets the exact resting angle, whatever the frame times added up to.
        if (_currentLerpRotationTime >= kSpinSeconds) {
            _currentLerpRotationTime = kSpinSeconds;
            _isStarted = false;
            // Whole turns are taken off so the next spin starts from the same place: 1935 degrees
            // rests as 135.
            _startAngle = std::fmod(_finalAngle, 360.f);
            if (auto* c = Circle.get()) c->transform.rotation.z = _startAngle;
            const auto k = static_cast<std::size_t>(finalSectorIndex_);
            // The sector's callback shows the win at this point, when the wheel has stopped,
            // though the prize was settled before it began to turn.
            if (k < Sectors.size() && Sectors[k].RewardCallback) Sectors[k].RewardCallback();
            // Comes after the callback, so a change text shown by it gets its full second.
            HideDelta();
        } else {
            const float p = _currentLerpRotationTime / kSpinSeconds;
            if (auto* c = Circle.get())
                c->transform.rotation.z = _startAngle + (_finalAngle - _startAngle) * wheelEase(p);
        }
    }
}

// Shows one turn button at a time, the free one first. If neither turn is offered, the free button
// stays visible but dimmed.
void FortuneWheelManager::ShowTurnButtons() {
    auto show = [](const Ref<Button>& b, bool shown, bool enabled) {
        if (auto* btn = b.get()) {
            btn->object().setActive(shown);
            btn->interactable = enabled;
            if (auto* img = btn->object().getComponent<Image>()) img->color.a = enabled ? 1.f : 0.5f;
        }
    };
    const bool ready = known_ && !_isStarted && !asking_;
    if (_isFreeTurnAvailable && IsFreeTurnEnabled) {
        show(FreeTurnButton, true, ready);
        if (auto* b = PaidTurnButton.get()) b->object().setActive(false);
    } else if (IsPaidTurnEnabled) {
        // Compares the record's coins and not the counter on screen, which may still be counting.
        show(PaidTurnButton, true, ready && recordCoins() >= TurnCost);
        if (auto* b = FreeTurnButton.get()) b->object().setActive(false);
    } else {
        show(FreeTurnButton, true, false);
    }
}

void FortuneWheelManager::UpdateFreeTurnTimer() {
    // Once available, the free turn stays so until SetNextFreeTime starts a new wait.
    if (_isFreeTurnAvailable) return;
    const double left = _nextFreeTurnTime - time();
    if (left > 0) {
        const auto total = static_cast<long long>(std::ceil(left));
        _timerRemainingHours = static_cast<int>(total / 3600);
        _timerRemainingMinutes = static_cast<int>(total / 60 % 60);
        _timerRemainingSeconds = static_cast<int>(total % 60);
        setActive(FreeTurnReadyIndicator, false);
        setActive(TimeToFreeTurnIndicator, true);
        // The text is built again only when the whole second changes, not at each update. With
        // 3599.4 seconds left it shows 01:00:00.
        if (total != shownTotal_) {
            shownTotal_ = total;
            shownText_ = clockText(left);
        }
        if (auto* t = NextFreeTurnTimerText.get()) t->setText(shownText_);
        if (auto* t = TimeToFreeTurnText.get()) t->setText(shownText_);
    } else {
        setActive(FreeTurnReadyIndicator, true);
        setActive(TimeToFreeTurnIndicator, false);
        if (auto* t = NextFreeTurnTimerText.get()) showWords(*t, localizedWords("rewards.ready", "Ready!"));
        _isFreeTurnAvailable = true;
    }
}

void FortuneWheelManager::TurnWheelButtonClick() {
    if (!known_ || _isStarted || asking_) return;
    // A free turn is used before a paid one, so coins are not spent while one is waiting.
    if (_isFreeTurnAvailable && IsFreeTurnEnabled)
        spinOnServer(true);
    else if (IsPaidTurnEnabled && recordCoins() >= TurnCost)
        spinOnServer(false);
}

void FortuneWheelManager::spinOnServer(bool free) {
    auto* backend = backendOf(*this);
    if (!backend) return;
    // Blocks further spins until an answer or a refusal arrives; after an answer _isStarted takes
    // over.
    asking_ = true;
    Ref<FortuneWheelManager> self = refOf(*this);
    backend->callFunction(
        "spinFortuneWheel", nlohmann::json{{"free", free}},
        [self, free](const nlohmann::json& answer) {
            if (!self) return;
            self->asking_ = false;
            // The server has already picked the sector; the turning only leads to it.
            self->TurnWheel(free, static_cast<int>(intOf(answer, "sector")),
                            static_cast<int>(intOf(answer, "prize")),
                            static_cast<int>(intOf(answer, "coins")));
            if (free) self->SetNextFreeTime(secondsOf(answer, "freeInSeconds"));
            // The record keeps the new balances; the counters show them when the wheel stops.
            self->gemsAfterSpin_ = intOf(answer, "gems");
        },
        [self](const BackendError& e) {
            if (!self) return;
            self->asking_ = false;
            self->log().write("The spin was refused: " + e.message);
            if (auto* t = self->NoticeText.get()) {
                showWords(*t, localizedWords("rewards.spin_refused", "The wheel cannot turn now"));
                t->object().setActive(true);
                self->invoke("hide notice", 2.5, [self] {
                    if (self && self->NoticeText) self->NoticeText->object().setActive(false);
                });
            }
            // Follows the clearing of asking_, otherwise the new state would be thrown away. It
            // brings cost, coins and free time back in line with the server.
            self->refreshFromServer();
        });
}

void FortuneWheelManager::TurnWheel(bool isFree, int sector, int prize, int coinsAfter) {
    (void)prize;
    _currentLerpRotationTime = 0;
    const int n = std::max<int>(1, static_cast<int>(Sectors.size()));
    sector = std::clamp(sector, 0, n - 1);
    // Sector i lies under the pointer after i + 1 steps. With 8 sectors a step is 45 degrees, so
    // sector 2 needs 135, and the five full turns below make it 1935.
    const int angle = (360 / n) * (sector + 1);
    _finalAngle = static_cast<float>(angle + 1800);
    finalSectorIndex_ = sector;
    coinsAfterSpin_ = coinsAfter;
    _isStarted = true;
    _previousCoinsAmount = _currentCoinsAmount;
    if (!isFree) {
        // Takes the cost off the counter alone; the record keeps its old balance until the wheel
        // stops.
        _currentCoinsAmount -= TurnCost;
        if (auto* t = DeltaCoinsText.get()) {
            t->setText("-" + formatAmount(TurnCost));
            t->color = Color::rgb(0xb3261e);
            t->object().setActive(true);
        }
        HideDelta();
        CountCoins();
    } else {
        // A free turn notes its time both on the device and, when it is loaded, in the player's
        // record.
        const std::string ticks = std::to_string(currentTickTime());
        prefs::write(app().prefs(), prefs::LastFreeTurnTimeTicks, ticks);
        auto& record = GameManager::Instance().myPlayerData;
        if (record.loaded()) record.UpdateUserData({{MyPlayerData::FortuneWheelLastFreeKey, ticks}});
    }
}

void FortuneWheelManager::RewardCoins(int awardCoins) {
    // The count starts from the amount after the cost. With 1000 coins, a cost of 300 and a prize
    // of 500, the counter first falls to 700 and then climbs to 1200.
    _previousCoinsAmount = _currentCoinsAmount;
    _currentCoinsAmount += awardCoins;
    if (auto* t = DeltaCoinsText.get()) {
        t->setText("+" + formatAmount(awardCoins));
        t->color = Color::rgb(0x2f6f5e);
        t->object().setActive(true);
    }
    // The server has paid already; the record and the menu show its balance now the wheel stopped.
    takeBalances({{"coins", coinsAfterSpin_}, {"gems", gemsAfterSpin_}});
    // The server's balance has the last word over the sum above, which would miss coins that
    // changed elsewhere.
    _currentCoinsAmount = coinsAfterSpin_;
    CountCoins();
}

// This and TurnWheelForCoins test only that no spin is under way. Whether the turn is due or
// affordable is left to the server, whose refusal shows the notice.
void FortuneWheelManager::TurnWheelForFree() {
    if (!_isStarted && !asking_) spinOnServer(true);
}

void FortuneWheelManager::TurnWheelForCoins() {
    if (!_isStarted && !asking_) spinOnServer(false);
}

long long FortuneWheelManager::quietTicks(double, long long limit) {
    // Hidden and at rest, the wheel only keeps its countdown, which it works out again from the
    // clock when it is next updated.
    const bool shown = panel && panel->activeInHierarchy();
    // A hidden wheel that is still turning or waiting for an answer gives 0 too, not the limit.
    return shown || _isStarted || asking_ ? 0 : limit;
}

// Forgets the stored time only; a countdown already running goes on, as it uses _nextFreeTurnTime.
void FortuneWheelManager::ResetTimer() {
    prefs::erase(app().prefs(), prefs::LastFreeTurnTimeTicks);
}

void FortuneWheelManager::HideDelta() {
    // Drops the earlier timer, so a newer text is not hidden by the second that began for an older
    // one.
    cancelInvoke("hide delta");
    invoke("hide delta", 1, [this] {
        if (auto* t = DeltaCoinsText.get()) t->object().setActive(false);
    });
}

// Moves the coin text from the previous to the current amount in half a second: going from 1000 to
// 700, it shows 850 after a quarter of a second.
void FortuneWheelManager::CountCoins() {
    cancelInvoke("count");
    auto start = std::make_shared<double>(time());
    invokeRepeating("count", 0, 1.0 / 60, [this, start] {
        const double p = std::min(1.0, (time() - *start) / kCountSeconds);
        // Both amounts are read afresh at each step, so when applyServerState sets them equal
        // during a count, the text goes to the new balance at once.
        const double shown = _previousCoinsAmount + (_currentCoinsAmount - _previousCoinsAmount) * p;
        if (auto* t = CurrentCoinsText.get())
            t->setText(formatAmount(static_cast<long long>(std::floor(shown))));
        if (p < 1) return;
        cancelInvoke("count");
        // The next count starts where this one ended.
        _previousCoinsAmount = _currentCoinsAmount;
        if (auto* t = CurrentCoinsText.get()) t->setText(formatAmount(_currentCoinsAmount));
    });
}

// ---------------------------------------------------------------- the wheel's face

namespace {
constexpr Color kSectorColours[] = {Color::rgb(0xc8553d), Color::rgb(0xf3d38b), Color::rgb(0x2f6f5e),
                                    Color::rgb(0xf8ecd0)};
constexpr float kPi = 3.14159265f;
// Degrees run clockwise from the top on a screen where y grows downward: 0 gives the point
// straight above the centre and 90 the one to its right.
Vec2 onCircle(Vec2 c, float r, float degreesFromTop) {
    const float a = degreesFromTop * kPi / 180.f;
    return {c.x + r * std::sin(a), c.y - r * std::cos(a)};
}
}  // namespace

void WheelDisc::start() {
    const int n = count();
    // At least 1 in the division, so a wheel without sectors does not divide by zero.
    const float step = 360.f / static_cast<float>(std::max(1, n));
    for (int i = 0; i < n; ++i)
        if (auto* l = labels[static_cast<std::size_t>(i)].get()) {
            // Sector i is under the pointer (at the top) when the wheel has turned by step × (i + 1);
            // the labels are children of the wheel, so its turn carries them round.
            const Vec2 p = onCircle({0, 0}, radius * 0.66f, -step * static_cast<float>(i + 1));
            l->transform.position = {p.x, p.y, 0};
        }
}

void WheelDisc::draw(Canvas& canvas) {
    const int n = count();
    if (n == 0) return;
    const Vec3 w = object().worldPosition();
    const Vec2 c{w.x, w.y};
    const float turn = object().transform.rotation.z;
    const float step = 360.f / static_cast<float>(n);
    // Drawn from back to front: the rim, 18 wider than the sectors, then the sectors, the hub and
    // the pointer, so later shapes cover earlier ones.
    canvas.fillCircle(c, radius + 18, Color::rgb(0x3a210d));
    for (int i = 0; i < n; ++i) {
        // The same angle as for the labels, with the wheel's turn added by hand because the shapes
        // are drawn in world places. With 8 sectors and a turn of 135, sector 2 comes out at 0,
        // under the pointer.
        const float mid = turn - step * static_cast<float>(i + 1);
        std::vector<Vec2> pts{c};
        // The curved edge is made of 8 straight pieces, so a sector is the centre and 9 points,
        // from half a step before its middle to half a step after.
        constexpr int kArc = 8;
        for (int k = 0; k <= kArc; ++k)
            pts.push_back(onCircle(c, radius, mid - step / 2 + step * static_cast<float>(k) / kArc));
        // Red and cream in turn (an odd last sector green, so no two neighbours match).
        const Color col = (n % 2 == 1 && i == n - 1) ? kSectorColours[2] : kSectorColours[i % 2 == 0 ? 0 : 3];
        canvas.fillPolygon(pts, col);
    }
    canvas.fillCircle(c, radius * 0.16f, Color::rgb(0xf3d38b));
    canvas.fillCircle(c, radius * 0.10f, Color::rgb(0x3a210d));
    // The pointer, fixed at the top.
    const Vec2 tip{c.x, c.y - radius + 40};
    const Vec2 pointer[] = {{c.x - 38, c.y - radius - 40}, {c.x + 38, c.y - radius - 40}, tip};
    canvas.fillPolygon(pointer, Color::rgb(0xb3261e));
}

}  // namespace zelvo
