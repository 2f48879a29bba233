// The second, simpler interstitial loader.
#include "ads/ads.h"
#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace zelvo {

void InterstitialAdsControllerScript::awake() {
    auto& gm = GameManager::Instance();
    // The registered loader is compared by address, so one that finds itself already registered
    // carries on instead of destroying itself.
    if (gm.interstitialAds && gm.interstitialAds.get() != this) {
        object().destroy();  // the loader of an earlier scene lives on
        return;
    }
    // Only a root object is marked to be kept; a child is left to whatever its parent's lifetime
    // is.
    if (!object().parent()) engine().keepAcrossScenes(object());
    gm.interstitialAds = refAs<Component>(*this);
    RequestInterstitial();
}

void InterstitialAdsControllerScript::onDestroy() {
    events_.clear();
    if (interstitial_) interstitial_->destroy();
}

// Each request builds a new ad and drops the previous one, connections first. The closed handler
// calls this again, so one ad follows another without outside help.
void InterstitialAdsControllerScript::RequestInterstitial() {
    auto* kit = app().findSingle<Ads>();
    if (!kit) return;
    events_.clear();
    if (interstitial_) interstitial_->destroy();
    interstitial_ = kit->createInterstitial(StaticStrings::adAppIdAndroid());
    interstitial_->load(AdRequest{});
    // The log is captured separately from the component, so the handlers that only write need no
    // live loader.
    LogSink* out = &log();
    Ref<InterstitialAdsControllerScript> self = refOf(*this);
    events_.push_back(interstitial_->loaded.connect([out] { out->write("OnAdLoaded event received."); }));
    events_.push_back(interstitial_->failedToLoad.connect(
        [out](const std::string& message) { out->write("Interstitial Failed to load: " + message); }));
    events_.push_back(interstitial_->opening.connect([out] { out->write("OnAdOpened event received."); }));
    events_.push_back(interstitial_->closed.connect([out, self] {
        out->write("OnAdClosed event received.");
        if (auto* c = self.get()) c->RequestInterstitial();
    }));
}

// Does nothing when no ad is ready, and does not start a load either.
void InterstitialAdsControllerScript::showInterstitial() {
    if (interstitial_ && interstitial_->isLoaded()) interstitial_->show();
}

}  // namespace zelvo
