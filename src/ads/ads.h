// The game's side of advertising: which ad objects exist, when they load and show, what a
// watched video pays, and the no-ads mode. May include engine/, config/, platform/, online/ and
// menu/ (for the placements' hooks).
//
//   AdsManager                       the one ad manager of a device: interstitial, the main menu's
//                                    rewarded video (paid by the server against the video's
//                                    completion token), banner; it answers the menu's ad hooks
//   InterstitialAdsControllerScript  a second, simpler interstitial loader
//   RewardedAdController             the reward box's video over the kit's shared rewarded video
//   RewardedAdControllerV2           the reward box's video over one rewarded ad per load
//
// Every handler of a kit event is a `Connection` held by its component, so an object that is
// gone is never called. The shared rewarded video is listened to by the manager and by the older
// reward-box controller; each acts only on a video that it showed itself, and each showing pays
// at most once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/signal.h"
#include "platform/ads.h"

namespace zelvo {

class Ads;

enum class AdLocation {
    GameStart = 0,
    GameOver = 1,
    LevelComplete = 2,
    Pause = 3,
    FacebookFriends = 4,
    GameFinishWindow = 5,
    StoreWindow = 6,
    GamePropertiesWindow = 7,
};

class AdsManager : public Component {
  public:
    std::string rewardID = "house-rewarded-test";
    std::string VideoID = "house-interstitial-test";
    std::string BannerID = "house-banner-test";
    std::string adAppID = "zelvo-house-ads";
    std::string RewardedInterstitialID = "zelvo-house-rewarded-interstitial";

    // The manager of the current device; made (as a kept object "AdsManager") when there is none.
    static AdsManager& Instance();
    // The manager of `app`, or null.
    static AdsManager* find(App& app);

    // Start-up: a second manager destroys itself and touches nothing; the first becomes
    // `Instance`, lives across scenes and initializes the ads.
    void awake() override;
    void onDestroy() override;

    void ShowInterstitial();
    void ShowVideoReward();
    void IsVideoRewardAvailable();
    bool isVideoAvaiable() const;
    void RequestInterstitial();
    void RequestRewardedVideo();
    void RequestSRewardedVideo();
    void RequestBanner();
    void InitializeAds();

    // The server paid a watched video: the new coin balance.
    Signal<long long> videoRewardPaid;
    const std::shared_ptr<InterstitialAd>& interstitial() const { return interstitial_; }
    const std::shared_ptr<BannerAd>& banner() const { return banner_; }

  private:
    void payVideoReward(const AdReward& reward);
    Ads* kit_ = nullptr;
    std::shared_ptr<InterstitialAd> interstitial_;
    RewardedVideo* video_ = nullptr;
    std::shared_ptr<BannerAd> banner_;
    AdRequest interstitialRequest_, videoRequest_;
    std::vector<Connection> interstitialEvents_, videoEvents_, bannerEvents_;
    bool isInstance_ = false;
    bool showingVideo_ = false;  // the shared video on screen is this manager's
    bool paidThisVideo_ = false;
};

// What the reward-box controllers need of the box: its `isAdWatched` flag and `AdClose()`.
// Empty functions (no box) do nothing; `rewardBoxPort` binds a box that may go away.
struct RewardBoxPort {
    std::function<void()> setAdWatched;  // `isAdWatched` = true
    std::function<void()> adClose;       // `AdClose()`
};
template <class Box>
RewardBoxPort rewardBoxPort(Box& box) {
    Ref<Box> ref = refOf(box);
    return RewardBoxPort{[ref] {
                             if (auto* b = ref.get()) b->isAdWatched = true;
                         },
                         [ref] {
                             if (auto* b = ref.get()) b->AdClose();
                         }};
}

// How long the watch button waits for a requested video before the box is told it closed.
inline constexpr double kLateVideoWait = 10.0;

class RewardedAdController : public Component {
  public:
    std::string appID = "zelvo-house-ads-test";
    std::string rewardAdID = "house-rewarded-test";
    RewardBoxPort rewardBox;

    void awake() override;
    void onDestroy() override;
    // Shows a loaded video; otherwise requests one and shows it when it arrives within
    // `kLateVideoWait` seconds, or tells the box the video closed.
    void ShowAd();
    void RequestRewardAd();
    bool waitingForVideo() const { return waiting_; }

  private:
    void play();
    void stopWaiting();
    RewardedVideo* video_ = nullptr;
    std::vector<Connection> events_;
    bool showing_ = false, earned_ = false, waiting_ = false;
};

class RewardedAdControllerV2 : public Component {
  public:
    std::string rewardAdID = "house-rewarded-test";
    RewardBoxPort rewardBox;

    void awake() override;
    void onDestroy() override;
    // A new ad, shown as soon as it loads; one that has not loaded within `kLateVideoWait`
    // seconds is dropped and the box told it closed.
    void RequestRewardAd();
    bool waitingForVideo() const { return waiting_; }

  private:
    void dropAd();
    Ads* kit_ = nullptr;
    std::shared_ptr<RewardedAd> ad_;
    std::vector<Connection> events_;
    bool earned_ = false, waiting_ = false;
};

class InterstitialAdsControllerScript : public Component {
  public:
    void awake() override;
    void onDestroy() override;
    void RequestInterstitial();
    void showInterstitial();
    const std::shared_ptr<InterstitialAd>& interstitial() const { return interstitial_; }

  private:
    std::shared_ptr<InterstitialAd> interstitial_;
    std::vector<Connection> events_;
};

}  // namespace zelvo
