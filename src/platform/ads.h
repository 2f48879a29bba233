// The ad network's kit: full-screen interstitials, rewarded videos (the older interface with one
// shared video object, and the newer one with an object per load) and banners.
//
// Every ad object publishes its events as signals; they are emitted on the device's main thread,
// in a tick, never inside the call that caused them. A listener keeps the `Connection` that
// `connect` returns: dropping it stops the events, so a destroyed listener is never called.
//
// A rewarded video's reward carries `token`, a one-use proof from the ad server that this very
// video was watched to its end; the game hands it to the server function that pays the reward.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/signal.h"

namespace zelvo {

// An ad request: this game asks for no targeting and no keywords.
struct AdRequest {};

struct AdReward {
    std::string type;  // what the network says it pays ("coins")
    int amount = 0;
    std::string token;  // one-use completion proof for the paying server function
};

class InterstitialAd {
  public:
    virtual ~InterstitialAd() = default;
    virtual void load(const AdRequest& request) = 0;
    virtual bool isLoaded() const = 0;
    virtual void show() = 0;     // nothing when not loaded
    virtual void destroy() = 0;  // no events afterwards; a showing ad closes silently
    Signal<> loaded;
    Signal<const std::string&> failedToLoad;  // the network's message
    Signal<> opening;
    Signal<> closed;
    Signal<> leftApp;  // the player followed the ad out of the game
};

// The older interface's one shared rewarded video.
class RewardedVideo {
  public:
    virtual ~RewardedVideo() = default;
    virtual void load(const AdRequest& request, const std::string& unitId) = 0;
    virtual bool isLoaded() const = 0;
    virtual void show() = 0;  // nothing when not loaded
    Signal<> loaded;
    Signal<const std::string&> failedToLoad;
    Signal<> opening;
    Signal<> started;
    Signal<const AdReward&> rewarded;  // watched to the end; before `closed`
    Signal<> closed;
    Signal<> leftApp;
};

// The newer interface: one object per load.
class RewardedAd {
  public:
    virtual ~RewardedAd() = default;
    virtual void load(const AdRequest& request) = 0;
    virtual bool isLoaded() const = 0;
    virtual void show() = 0;
    Signal<> loaded;
    Signal<const std::string&> failedToLoad;
    Signal<> closed;
    Signal<const AdReward&> earned;
};

enum class AdPosition { Top, Bottom };

class BannerAd {
  public:
    virtual ~BannerAd() = default;
    virtual void load(const AdRequest& request) = 0;
    virtual void show() = 0;
    virtual void destroy() = 0;
    Signal<> loaded;
    Signal<const std::string&> failedToLoad;
    Signal<> opening;
    Signal<> closed;
    Signal<> leftApp;
};

class Ads {
  public:
    virtual ~Ads() = default;
    // `done` runs once the kit is ready (it may be empty).
    virtual void initialize(const std::string& appId, std::function<void()> done) = 0;
    virtual std::shared_ptr<InterstitialAd> createInterstitial(const std::string& unitId) = 0;
    virtual RewardedVideo& rewardedVideo() = 0;
    virtual std::shared_ptr<RewardedAd> createRewardedAd(const std::string& unitId) = 0;
    virtual std::shared_ptr<BannerAd> createBanner(const std::string& unitId, int width, int height,
                                                   AdPosition position) = 0;
};

}  // namespace zelvo
