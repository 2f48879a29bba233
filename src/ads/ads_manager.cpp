// The ad manager: start-up, interstitial, the main menu's rewarded video and the banner.
#include <nlohmann/json.hpp>

#include "ads/ads.h"
#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "online/online_manager.h"
#include "platform/backend.h"
#include "platform/json_fields.h"

namespace zelvo {

namespace {
// The device's one manager.
struct AdsManagerSlot {
    // A weak-style handle held per App, so lookups go through the device and get null once the
    // manager is gone.
    Ref<AdsManager> manager;
};
}  // namespace

// Null has two causes: no manager has ever woken on this device, so there is no slot, or the slot
// is there but its reference is empty.
AdsManager* AdsManager::find(App& app) {
    auto* slot = app.findSingle<AdsManagerSlot>();
    return slot ? slot->manager.get() : nullptr;
}

AdsManager& AdsManager::Instance() {
    App& app = App::current();
    if (auto* m = find(app)) return *m;
    return app.engine().createObject("AdsManager").addComponent<AdsManager>();
}

void AdsManager::awake() {
    auto& slot = app().single<AdsManagerSlot>();
    // The slot is checked before anything is claimed, so a duplicate leaves with `isInstance_`
    // still false, and `onDestroy` relies on that.
    if (slot.manager && slot.manager.get() != this) {
        // A later scene brought its own manager: it goes, and subscribes to nothing on its way.
        object().destroy();
        return;
    }
    slot.manager = refOf(*this);
    isInstance_ = true;
    object().setName("AdsManager");
    engine().keepAcrossScenes(object());
    auto& hooks = menuAds(app());
    // The hooks outlive a single call and sit outside this component, so they hold a reference
    // instead of `this`. With the manager gone, the two show hooks do nothing and `videoReady`
    // answers false.
    Ref<AdsManager> self = refOf(*this);
    hooks.showInterstitial = [self] {
        if (auto* m = self.get()) m->ShowInterstitial();
    };
    hooks.showVideoReward = [self] {
        if (auto* m = self.get()) m->ShowVideoReward();
    };
    hooks.videoReady = [self] {
        auto* m = self.get();
        return m && m->isVideoAvaiable();
    };
    InitializeAds();
}

void AdsManager::onDestroy() {
    interstitialEvents_.clear();
    videoEvents_.clear();
    bannerEvents_.clear();
    // Only the registered manager may go further. A duplicate being destroyed would otherwise
    // empty the slot and unhook the menu from the manager that is still in use.
    if (!isInstance_) return;
    if (auto* slot = app().findSingle<AdsManagerSlot>()) slot->manager = {};
    auto& hooks = menuAds(app());
    hooks.showInterstitial = nullptr;
    hooks.showVideoReward = nullptr;
    hooks.videoReady = nullptr;
    if (interstitial_) interstitial_->destroy();
    if (banner_) banner_->destroy();
}

// Without a kit, `kit_` and `video_` stay null, and the request and show methods test for that.
// The banner is not requested here; it appears only after a call to `RequestBanner`.
void AdsManager::InitializeAds() {
    kit_ = app().findSingle<Ads>();
    if (!kit_) {
        log().write("No ad kit on this device: no ads");
        return;
    }
    kit_->initialize(adAppID, [] {});
    video_ = &kit_->rewardedVideo();
    RequestRewardedVideo();
    RequestInterstitial();
}

// --- interstitial

void AdsManager::RequestInterstitial() {
    if (!kit_) return;
    // The old connections go before the old ad is destroyed, so nothing it emits on its way out
    // reaches this manager.
    interstitialEvents_.clear();
    if (interstitial_) interstitial_->destroy();
    interstitial_ = kit_->createInterstitial(VideoID);
    Ref<AdsManager> self = refOf(*this);
    auto& ad = *interstitial_;
    interstitialEvents_.push_back(ad.loaded.connect([] {}));
    interstitialEvents_.push_back(ad.failedToLoad.connect([](const std::string&) {}));
    interstitialEvents_.push_back(ad.opening.connect([] {}));
    // After closing, the same ad object is loaded again with the stored request, so these
    // connections remain the right ones and no new ad is created.
    interstitialEvents_.push_back(ad.closed.connect([self] {
        auto* m = self.get();
        if (m && m->interstitial_) m->interstitial_->load(m->interstitialRequest_);
    }));
    interstitialEvents_.push_back(ad.leftApp.connect([self] {
        auto* m = self.get();
        if (!m || !m->interstitial_) return;
        // Moving the pointer out leaves `interstitial_` null, which is the state
        // `ShowInterstitial` tests to decide on a new ad. The local copy keeps the ad alive until
        // `destroy` has been called.
        auto gone = std::move(m->interstitial_);
        m->interstitialEvents_.clear();
        gone->destroy();
    }));
    interstitialRequest_ = AdRequest{};
    interstitial_->load(interstitialRequest_);
}

void AdsManager::ShowInterstitial() {
    // This call shows nothing; it only starts a load that a later call can show.
    if (!interstitial_) {
        // The player left the game through the last one: the next opening gets a fresh one.
        RequestInterstitial();
        return;
    }
    if (interstitial_->isLoaded()) interstitial_->show();
    interstitial_->load(interstitialRequest_);
}

// --- rewarded video

void AdsManager::RequestRewardedVideo() {
    if (!video_) return;
    videoRequest_ = AdRequest{};
    video_->load(videoRequest_, rewardID);
    // Subscribed once per manager, whatever calls this again.
    videoEvents_.clear();
    Ref<AdsManager> self = refOf(*this);
    auto& v = *video_;
    videoEvents_.push_back(v.loaded.connect([] {}));
    videoEvents_.push_back(v.failedToLoad.connect([](const std::string&) {}));
    videoEvents_.push_back(v.opening.connect([] {}));
    videoEvents_.push_back(v.started.connect([] {}));
    // Example: `ShowVideoReward` sets showing to true and paid to false. The first reward event
    // sets paid and calls the server; a second one for the same showing stops at the paid flag.
    // For a video shown by the reward box, showing is false and the event is ignored.
    videoEvents_.push_back(v.rewarded.connect([self](const AdReward& reward) {
        auto* m = self.get();
        // The reward box's video is not this manager's to pay.
        if (!m || !m->showingVideo_ || m->paidThisVideo_) return;
        m->paidThisVideo_ = true;
        m->payVideoReward(reward);
        m->RequestSRewardedVideo();
    }));
    videoEvents_.push_back(v.closed.connect([self] {
        auto* m = self.get();
        if (!m || !m->showingVideo_) return;
        // Left set, this flag would make the manager claim the next video that the reward box
        // shows.
        m->showingVideo_ = false;
        m->RequestSRewardedVideo();
    }));
    videoEvents_.push_back(v.leftApp.connect([] {}));
}

// Loads without touching the subscriptions. The reward and close handlers call this one, because
// `RequestRewardedVideo` would clear the very connections they are running from.
void AdsManager::RequestSRewardedVideo() {
    if (!video_) return;
    videoRequest_ = AdRequest{};
    video_->load(videoRequest_, rewardID);
}

void AdsManager::ShowVideoReward() {
    if (!video_ || !video_->isLoaded()) return;
    // Both flags are set before `show`, so events raised during it already find them. Without the
    // reset of the paid flag, every video after the first paid one would earn nothing.
    showingVideo_ = true;
    paidThisVideo_ = false;
    video_->show();
}

void AdsManager::IsVideoRewardAvailable() {
    if (isVideoAvaiable()) ShowVideoReward();
}

bool AdsManager::isVideoAvaiable() const {
    return video_ && video_->isLoaded();
}

// Sends only the completion token, never an amount; the balance comes from the server's answer.
// With no backend the reward is dropped silently.
void AdsManager::payVideoReward(const AdReward& reward) {
    auto* backend = app().findSingle<Backend>();
    if (!backend) return;
    Ref<AdsManager> self = refOf(*this);
    App* device = &app();
    backend->callFunction(
        "rewardVideoAd", nlohmann::json{{"token", reward.token}},
        [self, device](const nlohmann::json& answer) {
            // -1 marks an answer without a usable balance. `{"coins": 250}` emits 250, while `{}`
            // gives -1 and emits nothing, though the wallet is refreshed in both cases, even if
            // the manager has gone meanwhile.
            const long long coins = jsonfield::int64Or(answer, "coins", -1);
            device->log().write("The video reward was paid");
            if (auto* om = GameManager::Instance().onlineManager.get()) om->refreshWallet();
            if (auto* m = self.get(); m && coins >= 0) m->videoRewardPaid.emit(coins);
        },
        [device](const BackendError& e) {
            device->log().write("The video reward was refused: " + e.message);
        });
}

// --- banner

void AdsManager::RequestBanner() {
    // Replaces any earlier banner. The new one is shown from its loaded handler, so the handlers
    // are connected before `load` starts.
    if (!kit_) return;
    bannerEvents_.clear();
    if (banner_) banner_->destroy();
    banner_ = kit_->createBanner(BannerID, 320, 50, AdPosition::Top);
    Ref<AdsManager> self = refOf(*this);
    auto& b = *banner_;
    bannerEvents_.push_back(b.loaded.connect([self] {
        if (auto* m = self.get(); m && m->banner_) m->banner_->show();
    }));
    bannerEvents_.push_back(b.failedToLoad.connect([](const std::string&) {}));
    bannerEvents_.push_back(b.opening.connect([] {}));
    bannerEvents_.push_back(b.closed.connect([] {}));
    bannerEvents_.push_back(b.leftApp.connect([self] {
        auto* m = self.get();
        if (!m || !m->banner_) return;
        // Once dropped here, the banner stays away until `RequestBanner` is called again.
        auto gone = std::move(m->banner_);
        m->bannerEvents_.clear();
        gone->destroy();
    }));
    banner_->load(AdRequest{});
}

}  // namespace zelvo
