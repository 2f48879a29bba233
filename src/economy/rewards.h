// The reward box and the fortune wheel: two panels over the online menu that pay coins and gems.
// What they pay and when is the server's: the box claims each reward and the wheel asks for each
// spin through server functions ("claimRewardBox", "spinFortuneWheel"), and both show the balances
// the server answers. The panels only animate what the server decided.
//
//   RewardBox           — six rewards, one per fully watched video; empty for a while after the sixth
//   FortuneWheelManager — the wheel: a free spin per interval, paid spins, a four-second eased turn
//   WheelDisc           — draws the wheel's sectors at the wheel object's rotation
//
// May include engine, platform, config and online. Entry points: the components' button methods
// (bound by src/scenes/rewards_screens.cpp) and, for the ad side, `RewardBox::isAdWatched` and
// `RewardBox::AdClose()`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/canvas.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// The eased fraction of a spin at p (0..1) of its time: slow start, slow stop.
inline float wheelEase(float p) {
    return p * p * p * (p * (6 * p - 15) + 10);
}
// "hh:mm:ss" of a count of seconds (rounded up, so "00:00:00" only once it is due).
std::string clockText(double seconds);

class RewardBox : public Component {
  public:
    enum class UserRewardType { Coins = 0, Gems = 1 };
    struct UserReward {
        UserRewardType RewardType = UserRewardType::Coins;
        PictureRef Icon;
        int Amount = 0;
    };
    static constexpr int TOTAL_REWARDS = 6;

    std::vector<UserReward> userRewards;  // paying order; the server's answer replaces the amounts
    bool isAdWatched = false;
    double waitTimeToActivateRewards = 60;  // minutes
    double waitTimeToActivateBTN = 15;      // seconds
    std::string watchAdButtonDefaultText;

    // Screen elements: tile i of `rewardTiles` has the icon (child 1 in the scene) and amount of
    // reward i; mark i of `checkMarks` shows once it is paid.
    Ref<SceneObject> boxPanel, noMoreRewardsPanel, remainingBadge;
    std::vector<Ref<SceneObject>> rewardTiles, checkMarks;
    std::vector<Ref<Image>> tileIcons;
    std::vector<Ref<Text>> tileAmounts;
    Ref<Image> progressFill;
    bool fillFromRight = false;  // right-to-left screens
    Ref<Text> remainingText, watchedText, gemsText, coinsText, refillText;
    Ref<Button> watchAdButton;
    Ref<Text> watchAdButtonText;
    Ref<SceneObject> coinsEffect, gemsEffect;
    // Shows a rewarded video (the ad side's controller sets this; it then sets `isAdWatched` when
    // the reward is earned and calls `AdClose()` when the video is gone).
    std::function<void()> showAd;
    // A video asked for that never reports back: the button is usable again after this long.
    double adAnswerTimeout = 30;

    // The cycle is shared by every box of the running app.
    static int& currentRewardIndex();
    static UserReward& currentReward();

    void awake() override;
    void start() override;

    void OpenUI();
    void CloseUI();
    void WatchAdButtonClick();
    void AdClose();

    void CheckForAvailableRewards();
    void DrawRewardsUI();
    void MarkRewardAsCheked(int rewardIndex);
    void CheckForTimes();
    void RewardUser();
    void UpdateGemsTextUI();
    void UpdateCoinsTextUI() {}
    void UpdateRemainingRewardsTextUI();
    void UpdateWatchedADsTextUI();

    // Where the server's answer left the box (also after a refused claim).
    void applyServerState(const nlohmann::json& state);
    bool paying() const { return paying_; }
    bool countingDown() const { return countingDown_; }
    int claimsSent() const { return claimsSent_; }

  private:
    void Timer();
    void restoreWatchLabel();
    void claimOnServer();
    void refreshFromServer();
    void showAll();
    void showProgress(float fraction);
    void showRefillClock();
    float progressWidth = 0, progressRight = 0;
    bool paying_ = false, countingDown_ = false, waitingForAd_ = false;
    double refillAt_ = -1;  // game time the server said the empty box fills again
    int claimsSent_ = 0;
};

class FortuneWheelSector {
  public:
    Ref<Text> ValueTextObject;
    std::string RewardValue = "100";
    int Probability = 100;
    std::function<void()> RewardCallback;
};

class FortuneWheelManager : public Component {
  public:
    std::vector<FortuneWheelSector> Sectors;
    int TurnCost = 300;
    bool IsPaidTurnEnabled = true, IsFreeTurnEnabled = true;
    int TimerMaxHours = 0, TimerMaxMinutes = 0, TimerMaxSeconds = 10;
    static constexpr const char* LAST_FREE_TURN_TIME_NAME = "LastFreeTurnTimeTicks";

    Ref<SceneObject> Circle;
    Ref<Button> PaidTurnButton, FreeTurnButton;
    Ref<SceneObject> FreeTurnReadyIndicator, TimeToFreeTurnIndicator, NextFreeTurnArea;
    Ref<Text> DeltaCoinsText, CurrentCoinsText, NextFreeTurnTimerText, TimeToFreeTurnText, NoticeText,
        TurnCostText;

    void awake() override;
    void update() override;
    void onEnable() override;

    // The panel the wheel is shown on (its updates may be skipped while it is hidden).
    Ref<SceneObject> panel;

    void TurnWheelButtonClick();
    // A free or a paid spin without the button's checks (the server still decides).
    void TurnWheelForFree();
    void TurnWheelForCoins();
    long long quietTicks(double dt, long long limit) override;
    void RewardCoins(int awardCoins);
    void ResetTimer();

    bool spinning() const { return _isStarted; }
    bool asking() const { return asking_; }
    bool isFreeTurnAvailable() const { return _isFreeTurnAvailable; }
    int currentCoinsAmount() const { return _currentCoinsAmount; }
    int finalSectorIndex() const { return finalSectorIndex_; }
    float finalAngle() const { return _finalAngle; }
    // The wheel's answer from the server (sectors, cost, next free spin, balances).
    void applyServerState(const nlohmann::json& state);

  private:
    void TurnWheel(bool isFree, int sector, int prize, int coinsAfter);
    void SetNextFreeTime(double secondsFromNow);
    void ShowTurnButtons();
    void UpdateFreeTurnTimer();
    void HideDelta();
    void CountCoins();
    void spinOnServer(bool free);
    void refreshFromServer();
    int recordCoins() const;

    int _currentCoinsAmount = 1000, _previousCoinsAmount = 1000;
    bool _isStarted = false;
    float _startAngle = 0, _finalAngle = 0;
    float _currentLerpRotationTime = 0;
    double _nextFreeTurnTime = 0;  // game time
    bool _isFreeTurnAvailable = false;
    int _timerRemainingHours = 0, _timerRemainingMinutes = 0, _timerRemainingSeconds = 0;
    // The countdown's text changes once a second, not every frame: kept with the whole seconds
    // it shows.
    long long shownTotal_ = -1;
    std::string shownText_;
    int finalSectorIndex_ = -1;
    bool asking_ = false, known_ = false;
    int coinsAfterSpin_ = 0;
    long long gemsAfterSpin_ = 0;
};

// The wheel's face: `count` coloured sectors around the object's position, turned by its
// rotation about the axis facing the viewer; sector i's label sits at its middle, upright.
class WheelDisc : public Component, public Drawable {
  public:
    float radius = 380;
    std::vector<Ref<SceneObject>> labels;  // children of the wheel's object, one per sector
    void start() override;
    void draw(Canvas& canvas) override;
    int count() const { return static_cast<int>(labels.size()); }
};

}  // namespace zelvo
