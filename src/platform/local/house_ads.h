// House ads: the game's own ad kit, standing in for an ad network.
//
// Interstitials are the game's own notices, shown full screen with a close button that appears
// after `closeDelay` seconds. Rewarded videos are served by zelvo-server through three server
// functions (see docs/protocol.md): showing a video asks "adVideoStart", which records the start
// on the server's clock and answers the video's length; when the video has played to its end the
// kit asks "adVideoFinish", which answers a one-use completion token only when that length has
// passed on the server's clock since the start; the reward event carries that token. A video
// closed early earns nothing, and a load fails when the kit has no backend or no fill.
//
// Loads answer in the next tick, or, with `setHold(true)`, only on `release()` (a video that
// arrives late). All time is the device's game time, so tests step it without waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "engine/scene_object.h"
#include "platform/ads.h"

namespace zelvo {

class Backend;
class Engine;

struct HouseAdsOptions {
    double closeDelay = 5;  // seconds an interstitial stays before it can be closed
};

// The shared state of one kit and its ad objects (they may outlive the kit).
struct HouseAdsState;

class HouseAds : public Ads {
  public:
    // `backend` is asked at each video: the backend of the signed-in player, or null.
    HouseAds(Engine& engine, std::function<Backend*()> backend, HouseAdsOptions options = {});
    ~HouseAds() override;

    void initialize(const std::string& appId, std::function<void()> done) override;
    std::shared_ptr<InterstitialAd> createInterstitial(const std::string& unitId) override;
    RewardedVideo& rewardedVideo() override;
    std::shared_ptr<RewardedAd> createRewardedAd(const std::string& unitId) override;
    std::shared_ptr<BannerAd> createBanner(const std::string& unitId, int width, int height,
                                           AdPosition position) override;

    // Off: every load fails with "No ad to show" (no fill).
    void setFill(bool on);
    // On: loads wait until `release`.
    void setHold(bool on);
    void release();
    std::size_t heldLoads() const;
    int initializeCalls() const;

  private:
    std::shared_ptr<HouseAdsState> state_;
    std::shared_ptr<RewardedVideo> video_;
};

// The full-screen overlay of a house ad (a root object of the current scene). Interstitial: a
// notice, closable after `closeDelay`; video: a progress bar over `seconds`, closable at any
// time (before the end that forfeits the reward).
class HouseAdScreen : public Component {
  public:
    enum class Kind { Interstitial, Video };
    enum class End { Closed, ClosedEarly, LeftApp };
    struct Hooks {
        std::function<void()> finished;  // video: reached its end
        std::function<void(End)> ended;  // the overlay went away
    };
    static HouseAdScreen& open(Engine& engine, Kind kind, double seconds, int rewardCoins, Hooks hooks);

    void update() override;
    void onDestroy() override;
    // The video's end was confirmed (or refused) by the server: the close button may end it.
    void settle(bool rewarded);
    void close();
    void leaveApp();
    // Taken away without a word to the ad (the ad object was destroyed).
    void dismiss();
    bool closable() const;
    double elapsed() const { return elapsed_; }

  private:
    void refresh();
    void finish(End end);
    Kind kind_ = Kind::Interstitial;
    double seconds_ = 0, elapsed_ = 0;
    int rewardCoins_ = 0;
    bool reachedEnd_ = false, settled_ = false, rewarded_ = false, done_ = false, shownClosable_ = false;
    Hooks hooks_;
};

}  // namespace zelvo
