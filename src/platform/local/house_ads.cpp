// House ads: overlays for interstitials and rewarded videos, and the ad objects over them.
#include "platform/local/house_ads.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/widgets.h"
#include "platform/backend.h"
#include "platform/json_fields.h"
#include "platform/localized_text.h"

namespace zelvo {

// Shared by the kit and the ad objects it makes, each holding a shared_ptr, so the state lasts as
// long as its last user. The engine is held by reference and must outlive them all.
struct HouseAdsState {
    HouseAdsState(Engine& e, std::function<Backend*()> b, HouseAdsOptions o)
        : engine(e), backend(std::move(b)), options(o) {}
    Engine& engine;
    std::function<Backend*()> backend;
    HouseAdsOptions options;
    // Switches for the run: without `fill` loads answer as failed, and with `hold` their answers
    // wait in `held` until release().
    bool fill = true, hold = false;
    std::deque<std::function<void()>> held;
    int inits = 0;

    // The answer is parked or posted, not run on the spot, so load() returns to its caller before
    // a signal of that load fires.
    void answerLoad(std::function<void()> fn) {
        if (hold)
            held.push_back(std::move(fn));
        else
            engine.post(std::move(fn));
    }
    // Why a load cannot be served now; empty when it can.
    std::string loadRefusal() const {
        if (!fill) return "No ad to show";
        if (!backend || !backend()) return "The ad server is not reachable";
        return {};
    }
};

namespace {

constexpr Color kInk = Color::rgb(0x3a210d);
constexpr Color kCream = Color::rgb(0xf8ecd0);
constexpr Color kGold = Color::rgb(0xe0a526);

SceneObject& place(SceneObject& parent, const std::string& name, Vec2 at) {
    auto& o = parent.addChild(name);
    o.transform.position = {at.x, at.y, 0};
    return o;
}

Text& text(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, int font, Color c) {
    auto& t = place(parent, name, at).addComponent<Text>();
    t.size = size;
    t.fontSize = font;
    t.color = c;
    return t;
}

// The tap area takes the picture's size, and the label is a child named after the button plus
// "Text". The overlay relies on that: the words of "HouseAdCloseButton" are set through
// "HouseAdCloseButtonText".
Button& button(SceneObject& parent, const std::string& name, Vec2 at, const std::string& asset) {
    auto& o = place(parent, name, at);
    auto& img = o.addComponent<Image>();
    img.size = {640, 120};
    img.picture = makePicture(asset);
    auto& b = o.addComponent<Button>();
    b.size = img.size;
    text(o, name + "Text", {0, 0}, {600, 120}, 40, kCream).bold = true;
    return b;
}

Text* textOf(SceneObject& root, const std::string& name) {
    auto* o = root.findChild(name);
    return o ? o->getComponent<Text>() : nullptr;
}

// Finds the text by object name and does nothing when it is missing, so a renamed object loses its
// words without an error.
void say(SceneObject& root, const std::string& name, const std::string& words) {
    if (auto* t = textOf(root, name)) showWords(*t, words);
}

// What a playing video tells its ad object; each call is skipped once the object is gone.
struct VideoEvents {
    std::function<void()> started, closed, leftApp;
    std::function<void(const AdReward&)> rewarded;
};

// One showing of a rewarded video: start recorded on the server, the overlay, then the
// completion token. `closed` comes last, after `rewarded` when there is one.
void playVideo(const std::shared_ptr<HouseAdsState>& st, VideoEvents ev) {
    // The backend is asked for afresh at each step, because it may be absent now and present
    // later, or the reverse.
    Backend* b = st->backend ? st->backend() : nullptr;
    if (!b) {
        // Posted so that `closed` does not fire while the caller is still inside show().
        st->engine.post([ev] { ev.closed(); });
        return;
    }
    // The pending server call holds the state weakly, so it does not keep the kit's state alive on
    // its own.
    std::weak_ptr<HouseAdsState> weak = st;
    b->callFunction(
        "adVideoStart", nlohmann::json::object(),
        [weak, ev](const nlohmann::json& a) {
            auto kit = weak.lock();
            // Missing or mistyped fields turn into an empty view or 0 seconds, which the check
            // below rejects. A length of 600 still plays; 601 ends the showing with `closed` and
            // no overlay.
            const std::string view = jsonfield::textOr(a, "view");
            const int seconds = jsonfield::intOr(a, "seconds", 0);
            const int coins = jsonfield::intOr(a, "coins", 0);
            // A video longer than ten minutes is no answer of the house-ads server.
            if (!kit || view.empty() || seconds <= 0 || seconds > 600) {
                ev.closed();
                return;
            }
            // Shared by the hooks of one showing. They are built before the overlay exists, so
            // `screen` is filled in after open() returns, and the flags order an early end against
            // the server's answer.
            struct Run {
                bool finishing = false, endedWhileFinishing = false;
                Ref<HouseAdScreen> screen;
            };
            auto run = std::make_shared<Run>();
            HouseAdScreen::Hooks hooks;
            // Runs when the video reaches its end. It trades the view id from the start answer for
            // a completion token.
            hooks.finished = [weak, ev, view, coins, run] {
                auto live = weak.lock();
                Backend* to = live && live->backend ? live->backend() : nullptr;
                if (!to) {
                    // With no server to ask, the overlay is settled as unrewarded, which gives the
                    // player the close button back.
                    if (auto* s = run->screen.get()) s->settle(false);
                    return;
                }
                // Must be set before the call: if the overlay goes away while the answer is
                // pending, the `ended` hook reads this flag and leaves `closed` to `settle`.
                run->finishing = true;
                // Clears the flag first, so a later tap on close reports normally. If the overlay
                // is still up, it shows the outcome and `closed` follows when it ends; if it has
                // gone, the `closed` that was held back is sent here.
                auto settle = [ev, run](bool rewarded) {
                    run->finishing = false;
                    if (auto* s = run->screen.get())
                        s->settle(rewarded);
                    else if (run->endedWhileFinishing)
                        ev.closed();
                };
                to->callFunction(
                    "adVideoFinish", nlohmann::json{{"view", view}},
                    [ev, coins, settle](const nlohmann::json& f) {
                        const std::string token = jsonfield::textOr(f, "token");
                        // An answer without a token earns nothing. The reward goes out before
                        // `settle`, since `settle` may send `closed`, which has to come last. The
                        // coin count is the one announced by the start answer.
                        if (!token.empty()) ev.rewarded(AdReward{"coins", coins, token});
                        settle(!token.empty());
                    },
                    [settle](const BackendError&) { settle(false); });
            };
            hooks.ended = [ev, run](HouseAdScreen::End end) {
                // Taken away while the server confirms the end: close once its answer is in.
                if (run->finishing) {
                    run->endedWhileFinishing = true;
                    return;
                }
                // Leaving the app also ends the showing, so `leftApp` is followed by `closed`.
                if (end == HouseAdScreen::End::LeftApp) ev.leftApp();
                ev.closed();
            };
            auto& screen =
                HouseAdScreen::open(kit->engine, HouseAdScreen::Kind::Video, seconds, coins, hooks);
            run->screen = refOf(screen);
            ev.started();
        },
        [ev](const BackendError&) { ev.closed(); });
}

// One load allows one showing: the load's answer sets `loaded_`, show() uses it up and opens the
// overlay, and the overlay's end comes back as `closed`. After destroy() the object stays silent.
class HouseInterstitial : public InterstitialAd, public std::enable_shared_from_this<HouseInterstitial> {
  public:
    explicit HouseInterstitial(std::shared_ptr<HouseAdsState> st) : st_(std::move(st)) {}
    void load(const AdRequest&) override {
        if (destroyed_) return;
        // The queued answer holds the ad weakly, so an ad dropped by its owner in the meantime is
        // not kept alive and gets no signal.
        std::weak_ptr<HouseInterstitial> self = weak_from_this();
        st_->answerLoad([self] {
            auto ad = self.lock();
            if (!ad || ad->destroyed_) return;
            // Asks about `fill` alone and not the backend, because an interstitial is drawn
            // locally and makes no server call.
            std::string refusal = ad->st_->fill ? std::string() : "No ad to show";
            if (!refusal.empty()) {
                ad->failedToLoad.emit(refusal);
                return;
            }
            ad->loaded_ = true;
            ad->loaded.emit();
        });
    }
    bool isLoaded() const override { return loaded_ && !destroyed_; }
    void show() override {
        // Does nothing without a finished load or while an earlier overlay is still referenced, so
        // two overlays of one ad cannot stack.
        if (!isLoaded() || screen_) return;
        loaded_ = false;
        std::weak_ptr<HouseInterstitial> self = weak_from_this();
        HouseAdScreen::Hooks hooks;
        hooks.ended = [self](HouseAdScreen::End end) {
            auto ad = self.lock();
            if (!ad || ad->destroyed_) return;
            if (end == HouseAdScreen::End::LeftApp) ad->leftApp.emit();
            // Checked again because a handler of `leftApp` may have destroyed the ad.
            if (!ad->destroyed_) ad->closed.emit();
        };
        screen_ = refOf(HouseAdScreen::open(st_->engine, HouseAdScreen::Kind::Interstitial,
                                            st_->options.closeDelay, 0, std::move(hooks)));
        // Posted so that `opening` reaches its listeners after show() has returned.
        st_->engine.post([self] {
            if (auto ad = self.lock(); ad && !ad->destroyed_) ad->opening.emit();
        });
    }
    // Disconnects the listeners before taking the overlay away. dismiss() also drops the overlay's
    // hooks, so destroying an ad on screen does not report `closed`.
    void destroy() override {
        destroyed_ = true;
        loaded_ = false;
        loaded.disconnectAll();
        failedToLoad.disconnectAll();
        opening.disconnectAll();
        closed.disconnectAll();
        leftApp.disconnectAll();
        if (auto* s = screen_.get()) s->dismiss();
    }

  private:
    std::shared_ptr<HouseAdsState> st_;
    bool loaded_ = false, destroyed_ = false;
    Ref<HouseAdScreen> screen_;
};

// Load and show of both rewarded interfaces; `Ad` is the one whose signals are emitted.
template <class Ad>
class VideoLoader {
  public:
    explicit VideoLoader(std::shared_ptr<HouseAdsState> st) : st_(std::move(st)) {}
    void load(Ad& ad, std::weak_ptr<Ad> self) {
        // A second load() during a pending one is dropped; with the first answer, one `loaded` or
        // `failedToLoad` goes to the listeners of both.
        if (loading_) return;  // one load at a time: the answer serves every request made meanwhile
        loading_ = true;
        // The loader is a member of the ad, so the raw `this` is touched only after `self` has
        // been locked and keeps that ad alive.
        st_->answerLoad([this, self] {
            auto a = self.lock();
            if (!a) return;
            // Cleared before the signals go out, so a handler of `failedToLoad` can call load()
            // again at once.
            loading_ = false;
            std::string refusal = st_->loadRefusal();
            if (!refusal.empty()) {
                a->failedToLoad.emit(refusal);
                return;
            }
            loaded_ = true;
            a->loaded.emit();
        });
        (void)ad;
    }
    bool isLoaded() const { return loaded_; }
    // False when there is nothing to show.
    bool take() {
        if (!loaded_) return false;
        loaded_ = false;
        return true;
    }
    std::shared_ptr<HouseAdsState> st_;

  private:
    bool loaded_ = false, loading_ = false;
};

// The kit keeps a single object of this class and reuses it for every showing. Its callbacks lock
// a weak pointer first, so events that arrive after the kit and its video are gone are dropped.
class HouseRewardedVideo : public RewardedVideo, public std::enable_shared_from_this<HouseRewardedVideo> {
  public:
    explicit HouseRewardedVideo(std::shared_ptr<HouseAdsState> st) : loader_(std::move(st)) {}
    void load(const AdRequest&, const std::string&) override { loader_.load(*this, weak_from_this()); }
    bool isLoaded() const override { return loader_.isLoaded(); }
    void show() override {
        if (!loader_.take()) return;
        std::weak_ptr<HouseRewardedVideo> self = weak_from_this();
        // Queued before playVideo asks the server, so `opening` is announced even when the start
        // is then refused and `closed` is the only other event.
        loader_.st_->engine.post([self] {
            if (auto v = self.lock()) v->opening.emit();
        });
        VideoEvents ev;
        ev.started = [self] {
            if (auto v = self.lock()) v->started.emit();
        };
        ev.rewarded = [self](const AdReward& r) {
            if (auto v = self.lock()) v->rewarded.emit(r);
        };
        ev.closed = [self] {
            if (auto v = self.lock()) v->closed.emit();
        };
        ev.leftApp = [self] {
            if (auto v = self.lock()) v->leftApp.emit();
        };
        playVideo(loader_.st_, std::move(ev));
    }

  private:
    VideoLoader<HouseRewardedVideo> loader_;
};

class HouseRewardedAd : public RewardedAd, public std::enable_shared_from_this<HouseRewardedAd> {
  public:
    explicit HouseRewardedAd(std::shared_ptr<HouseAdsState> st) : loader_(std::move(st)) {}
    void load(const AdRequest&) override { loader_.load(*this, weak_from_this()); }
    bool isLoaded() const override { return loader_.isLoaded(); }
    void show() override {
        if (!loader_.take()) return;
        std::weak_ptr<HouseRewardedAd> self = weak_from_this();
        VideoEvents ev;
        // This interface has no signal for the start or for leaving the app. playVideo calls these
        // members without testing them, and calling an unset std::function throws, so both need an
        // empty body.
        ev.started = [] {};
        ev.rewarded = [self](const AdReward& r) {
            if (auto v = self.lock()) v->earned.emit(r);
        };
        ev.closed = [self] {
            if (auto v = self.lock()) v->closed.emit();
        };
        ev.leftApp = [] {};
        playVideo(loader_.st_, std::move(ev));
    }

  private:
    VideoLoader<HouseRewardedAd> loader_;
};

// No placement of the game asks for a banner; the house banner only reports its events.
class HouseBanner : public BannerAd, public std::enable_shared_from_this<HouseBanner> {
  public:
    explicit HouseBanner(std::shared_ptr<HouseAdsState> st) : st_(std::move(st)) {}
    void load(const AdRequest&) override {
        std::weak_ptr<HouseBanner> self = weak_from_this();
        // Uses the same path as the other ads, so setHold and setFill govern banner loads too.
        st_->answerLoad([self] {
            auto b = self.lock();
            if (!b || b->destroyed_) return;
            if (!b->st_->fill)
                b->failedToLoad.emit("No ad to show");
            else
                b->loaded.emit();
        });
    }
    void show() override {}
    void destroy() override {
        destroyed_ = true;
        loaded.disconnectAll();
        failedToLoad.disconnectAll();
        opening.disconnectAll();
        closed.disconnectAll();
        leftApp.disconnectAll();
    }

  private:
    std::shared_ptr<HouseAdsState> st_;
    bool destroyed_ = false;
};

}  // namespace

// --- the kit

HouseAds::HouseAds(Engine& engine, std::function<Backend*()> backend, HouseAdsOptions options)
    : state_(std::make_shared<HouseAdsState>(engine, std::move(backend), options)),
      video_(std::make_shared<HouseRewardedVideo>(state_)) {}

HouseAds::~HouseAds() = default;

// The callback is posted, so it runs after this call has returned; a missing one is allowed. Calls
// are counted even when repeated.
void HouseAds::initialize(const std::string&, std::function<void()> done) {
    ++state_->inits;
    if (done) state_->engine.post(std::move(done));
}

std::shared_ptr<InterstitialAd> HouseAds::createInterstitial(const std::string&) {
    return std::make_shared<HouseInterstitial>(state_);
}

// Returns the same object on every call, so listeners connected to it stay connected from one
// video to the next.
RewardedVideo& HouseAds::rewardedVideo() {
    return *video_;
}

std::shared_ptr<RewardedAd> HouseAds::createRewardedAd(const std::string&) {
    return std::make_shared<HouseRewardedAd>(state_);
}

std::shared_ptr<BannerAd> HouseAds::createBanner(const std::string&, int, int, AdPosition) {
    return std::make_shared<HouseBanner>(state_);
}

// The switch is read when a load's answer runs, not when load() is called. A load held while
// `fill` was on therefore fails if `fill` is off by the time it is released.
void HouseAds::setFill(bool on) {
    state_->fill = on;
}

// Turning this off affects new loads only; answers already parked stay there until release().
void HouseAds::setHold(bool on) {
    state_->hold = on;
}

// Empties the queue before posting, so a load started by one of these answers is parked in a fresh
// queue if `hold` is still on, and waits for the next release().
void HouseAds::release() {
    auto held = std::move(state_->held);
    state_->held.clear();
    for (auto& fn : held) state_->engine.post(std::move(fn));
}

std::size_t HouseAds::heldLoads() const {
    return state_->held.size();
}

int HouseAds::initializeCalls() const {
    return state_->inits;
}

// --- the overlay

HouseAdScreen& HouseAdScreen::open(Engine& e, Kind kind, double seconds, int rewardCoins, Hooks hooks) {
    auto& root = e.createObject(kind == Kind::Video ? "HouseAdVideo" : "HouseAdInterstitial");
    root.transform.position = {540, 960, 0};
    auto& shade = root.addComponent<Image>();
    shade.size = {1080, 1920};
    shade.color = Color::rgb(0x10141c, 0.94f);
    shade.tapTarget = true;  // the game below takes no taps while an ad is up
    auto& panel = place(root, "HouseAdPanel", {0, -140});
    auto& paper = panel.addComponent<Image>();
    paper.size = {900, 1000};
    paper.picture = makePicture("ui/panel");
    paper.tapTarget = true;
    // The badge stands where a reader starts: top left, or top right in Arabic.
    text(panel, "HouseAdBadge", {showsArabic() ? 300.f : -300.f, -420}, {140, 50}, 32, kInk).bold = true;
    text(panel, "HouseAdTitle", {0, -320}, {800, 100}, 60, kInk).bold = true;
    text(panel, "HouseAdBody", {0, -160}, {700, 200}, 40, kInk);
    auto& icon = place(panel, "HouseAdIcon", {0, 60}).addComponent<Image>();
    icon.size = {200, 200};
    icon.picture = makePicture(kind == Kind::Video ? "ui/icon_video" : "ui/icon_people");
    auto& bar = place(panel, "HouseAdBar", {0, 260});
    auto& barBack = bar.addComponent<Image>();
    barBack.size = {760, 40};
    barBack.color = Color::rgb(0x6d4c2f, 0.35f);
    auto& fill = place(bar, "HouseAdBarFill", {0, 0}).addComponent<Image>();
    fill.size = {760, 40};
    fill.color = kGold;
    fill.fillMethod = FillMethod::Horizontal;
    fill.fillAmount = 0;
    text(panel, "HouseAdStatus", {0, 350}, {800, 70}, 36, kInk);
    auto& close = button(root, "HouseAdCloseButton", {0, 640}, "ui/button");
    auto& screen = root.addComponent<HouseAdScreen>();
    screen.kind_ = kind;
    // A negative time becomes 0, which makes an interstitial closable from the start.
    screen.seconds_ = std::max(0.0, seconds);
    screen.rewardCoins_ = rewardCoins;
    screen.hooks_ = std::move(hooks);
    // The button handlers keep a Ref and test it, so a tap that arrives after the screen is gone
    // does nothing.
    auto self = refOf(screen);
    close.onClick.connectForever([self] {
        if (auto* s = self.get()) s->close();
    });
    if (kind == Kind::Interstitial) {
        auto& more = button(root, "HouseAdMoreButton", {0, 490}, "ui/button_green");
        more.onClick.connectForever([self] {
            if (auto* s = self.get()) s->leaveApp();
        });
        say(root, "HouseAdMoreButtonText", localizedWords("ads.house_more", "Learn more"));
        say(panel, "HouseAdTitle", localizedWords("ads.house_title", "Play with your friends"));
        say(panel, "HouseAdBody",
            localizedWords("ads.house_body",
                           "Invite a friend to a private table and race your stones home together."));
        // An interstitial has no reward to progress towards, so its bar is hidden.
        bar.setActive(false);
    } else {
        say(panel, "HouseAdTitle", localizedWords("ads.video_title", "Rewarded video"));
        say(panel, "HouseAdBody",
            localizedWords("ads.video_body", "Watch the video to its end to earn the reward."));
    }
    say(panel, "HouseAdBadge", localizedWords("ads.badge", "Ad"));
    // Sets the status, the bar and the close button before the first update, so no half-filled
    // overlay is seen.
    screen.refresh();
    return screen;
}

// An interstitial with a delay of 5 opens its close button once 5 seconds have elapsed. A video
// can be closed at any time before its end, at the price of the reward, then not again until
// settle() has brought the outcome.
bool HouseAdScreen::closable() const {
    if (done_) return false;
    if (kind_ == Kind::Interstitial) return elapsed_ >= seconds_;
    return !reachedEnd_ || settled_;  // once the end is reached, wait for the server's answer
}

void HouseAdScreen::update() {
    if (done_) return;
    // Kept to notice when the shown second changes. With 5 seconds in all, going from 0.9 to 1.1
    // changes the rounded-up rest from 5 to 4 and refreshes the texts; going from 1.1 to 1.3
    // leaves it at 4 and does not.
    const double before = elapsed_;
    // Capped at the full time, so the rest does not fall below 0 and the end test below is met
    // exactly.
    elapsed_ = std::min(seconds_, elapsed_ + deltaTime());
    const bool closableNow = closable();
    if (kind_ == Kind::Video && !reachedEnd_ && elapsed_ >= seconds_) {
        // Set before the hook runs, so the end is reported once. The refresh also comes first: the
        // hook may settle the screen straight away, and its result must not be overwritten by the
        // "checking" text.
        reachedEnd_ = true;
        refresh();
        if (hooks_.finished) hooks_.finished();
        return;
    }
    // The texts show whole seconds: refreshed when the second or the close button changes.
    if (std::ceil(seconds_ - before) != std::ceil(seconds_ - elapsed_) || closableNow != shownClosable_)
        refresh();
}

void HouseAdScreen::refresh() {
    SceneObject& root = object();
    SceneObject* panel = root.findChild("HouseAdPanel");
    if (!panel) return;
    // Rounded up, so 0.2 seconds left still reads as 1 and 0 appears only when the time is over.
    const int left = static_cast<int>(std::ceil(seconds_ - elapsed_));
    // The bar shows the elapsed share, 0.25 after 5 of 20 seconds. A time of 0 gives a full bar
    // instead of a division by zero.
    if (auto* fill = panel->findChild("HouseAdBar")
                         ? panel->findChild("HouseAdBar")->findChild("HouseAdBarFill")
                         : nullptr)
        if (auto* img = fill->getComponent<Image>())
            img->fillAmount = seconds_ > 0 ? static_cast<float>(elapsed_ / seconds_) : 1.f;
    std::string status, closeWords;
    if (kind_ == Kind::Interstitial) {
        status = left > 0 ? fillIn(localizedWords("ads.close_in", "You can close this in {s}"), "{s}",
                                   std::to_string(left))
                          : std::string();
        closeWords = localizedWords("menu.close", "Close");
    } else if (!reachedEnd_) {
        status = fillIn(localizedWords("ads.video_left", "{s} seconds to the reward"), "{s}",
                        std::to_string(left));
        closeWords = localizedWords("ads.video_skip", "Close without reward");
    } else if (!settled_) {
        status = localizedWords("ads.video_checking", "Checking the video...");
        closeWords = localizedWords("menu.close", "Close");
    } else {
        status = rewarded_ ? localizedWords("ads.video_done", "Reward earned!")
                           : localizedWords("ads.video_refused", "The reward could not be confirmed");
        closeWords = localizedWords("menu.close", "Close");
    }
    say(*panel, "HouseAdStatus", status);
    // Remembered so that update() can tell when the close button has to appear or vanish.
    shownClosable_ = closable();
    if (auto* c = root.findChild("HouseAdCloseButton")) {
        c->setActive(shownClosable_);
        say(root, "HouseAdCloseButtonText", closeWords);
    }
}

// Brings the outcome of the server check. Setting `settled_` makes closable() true again, and the
// refresh then shows the result and the close button.
void HouseAdScreen::settle(bool rewarded) {
    settled_ = true;
    rewarded_ = rewarded;
    refresh();
}

// The single way out for close(), dismiss() and leaveApp(). `done_` is set before the object is
// destroyed, so onDestroy() does not report the same end twice.
void HouseAdScreen::finish(End end) {
    if (done_) return;
    done_ = true;
    object().destroy();
    // Calls a copy of the hook, which stays whole even if the handler clears `hooks_`, as
    // dismiss() does.
    if (auto fn = hooks_.ended) fn(end);
}

void HouseAdScreen::close() {
    if (!closable()) return;
    finish(kind_ == Kind::Video && !reachedEnd_ ? End::ClosedEarly : End::Closed);
}

// Takes the overlay away without telling anyone: the hooks are emptied first, so finish() finds
// none to call.
void HouseAdScreen::dismiss() {
    hooks_ = {};
    finish(End::Closed);
}

// Does not ask closable(), so "Learn more" works before the close delay is over.
void HouseAdScreen::leaveApp() {
    finish(End::LeftApp);
}

// Covers an overlay destroyed from elsewhere, without finish(). The end is still reported, so the
// ad object can send its `closed`; a video cut off before its end counts as closed early.
void HouseAdScreen::onDestroy() {
    if (done_) return;
    done_ = true;
    if (auto fn = hooks_.ended) fn(kind_ == Kind::Video && !reachedEnd_ ? End::ClosedEarly : End::Closed);
}

}  // namespace zelvo
