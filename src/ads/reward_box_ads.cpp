// The reward box's two video controllers.
#include "ads/ads.h"
#include "engine/app.h"
#include "engine/log.h"

namespace zelvo {

// --- older interface: the kit's shared video

void RewardedAdController::awake() {
    auto* kit = app().findSingle<Ads>();
    // Without a kit, video_ stays unset and no handler is connected. The later calls rely on that:
    // ShowAd() then closes the box at once and RequestRewardAd() does nothing.
    if (!kit) {
        log().write("No ad kit on this device: the reward box has no videos");
        return;
    }
    kit->initialize(appID, {});
    video_ = &kit->rewardedVideo();
    // The handlers keep a Ref and ask it for the controller on every call, because a signal may
    // fire once the controller is gone; get() is then null and they return.
    Ref<RewardedAdController> self = refOf(*this);
    events_.push_back(video_->loaded.connect([self] {
        auto* c = self.get();
        if (c && c->waiting_) c->play();  // the video the watch button asked for arrived late
    }));
    events_.push_back(video_->failedToLoad.connect([self](const std::string&) {
        auto* c = self.get();
        if (!c) return;
        c->stopWaiting();
        if (c->rewardBox.adClose) c->rewardBox.adClose();
    }));
    events_.push_back(video_->closed.connect([self] {
        auto* c = self.get();
        // Another placement's video: not the box's to close.
        if (!c || !c->showing_) return;
        c->showing_ = false;
        if (c->rewardBox.adClose) c->rewardBox.adClose();
    }));
    events_.push_back(video_->rewarded.connect([self](const AdReward&) {
        auto* c = self.get();
        // A reward counts only while the box's own video is showing, and once per showing: play()
        // clears earned_, so a second reward signal for the same video changes nothing.
        if (!c || !c->showing_ || c->earned_) return;
        c->earned_ = true;
        if (c->rewardBox.setAdWatched) c->rewardBox.setAdWatched();
        // Asks for the next video straight away, so a later ShowAd() can find one loaded and need
        // not wait.
        c->RequestRewardAd();
    }));
    RequestRewardAd();
}

void RewardedAdController::onDestroy() {
    events_.clear();
}

void RewardedAdController::RequestRewardAd() {
    if (video_) video_->load(AdRequest{}, rewardAdID);
}

void RewardedAdController::ShowAd() {
    if (!video_) {
        if (rewardBox.adClose) rewardBox.adClose();
        return;
    }
    if (video_->isLoaded()) {
        play();
        return;
    }
    RequestRewardAd();
    waiting_ = true;
    Ref<RewardedAdController> self = refOf(*this);
    invoke("LateVideo", kLateVideoWait, [self] {
        auto* c = self.get();
        if (!c || !c->waiting_) return;
        c->waiting_ = false;
        if (c->rewardBox.adClose) c->rewardBox.adClose();
    });
}

void RewardedAdController::play() {
    // Ends the wait before showing, or the LateVideo timer could close the box while the video
    // plays.
    stopWaiting();
    if (!video_ || !video_->isLoaded()) return;
    showing_ = true;
    earned_ = false;
    video_->show();
}

void RewardedAdController::stopWaiting() {
    waiting_ = false;
    cancelInvoke("LateVideo");
}

// --- newer interface: one ad per load

void RewardedAdControllerV2::awake() {
    kit_ = app().findSingle<Ads>();
    if (kit_) kit_->initialize(std::string(), [] {});
}

void RewardedAdControllerV2::onDestroy() {
    events_.clear();
}

void RewardedAdControllerV2::dropAd() {
    // The connections go before the ad itself, so nothing the dropped ad still signals reaches
    // this controller.
    events_.clear();
    ad_.reset();
    waiting_ = false;
    cancelInvoke("LateVideo");
}

void RewardedAdControllerV2::RequestRewardAd() {
    // Every request starts afresh: an ad still loading from an earlier tap goes, together with its
    // timer, and cannot open beside the new one.
    dropAd();
    if (!kit_) {
        if (rewardBox.adClose) rewardBox.adClose();
        return;
    }
    ad_ = kit_->createRewardedAd(rewardAdID);
    earned_ = false;
    waiting_ = true;
    Ref<RewardedAdControllerV2> self = refOf(*this);
    events_.push_back(ad_->loaded.connect([self] {
        auto* c = self.get();
        if (!c || !c->ad_) return;
        c->waiting_ = false;
        c->cancelInvoke("LateVideo");
        c->ad_->show();
    }));
    // Failure and normal closing end the same way. The timer is cancelled first, so it cannot call
    // adClose a second time.
    auto closeBox = [self] {
        auto* c = self.get();
        if (!c) return;
        c->waiting_ = false;
        c->cancelInvoke("LateVideo");
        if (c->rewardBox.adClose) c->rewardBox.adClose();
    };
    events_.push_back(ad_->failedToLoad.connect([closeBox](const std::string&) { closeBox(); }));
    events_.push_back(ad_->closed.connect(closeBox));
    events_.push_back(ad_->earned.connect([self](const AdReward&) {
        auto* c = self.get();
        if (!c || c->earned_) return;
        c->earned_ = true;
        if (c->rewardBox.setAdWatched) c->rewardBox.setAdWatched();
    }));
    invoke("LateVideo", kLateVideoWait, [self] {
        auto* c = self.get();
        if (!c || !c->waiting_) return;
        // Too late to be wanted: the ad is dropped, so it never pops up on its own later.
        c->dropAd();
        if (c->rewardBox.adClose) c->rewardBox.adClose();
    });
    // Loading comes last: even an answer given during this call finds its handlers connected and
    // the timer set, ready to be cancelled.
    ad_->load(AdRequest{});
}

}  // namespace zelvo
