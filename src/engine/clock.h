// The virtual clock every device runs on. Headless runs advance it as fast as they like;
// the window advances it by real frame times. Game time is real time times the time scale.
#pragma once

namespace zelvo {

class VirtualClock {
public:
    // Moves time on by `realSeconds` of real time; returns the game-time step it made.
    double advance(double realSeconds) {
        if (realSeconds < 0) realSeconds = 0;
        delta_ = realSeconds * timeScale_;
        now_ += delta_;
        unscaledNow_ += realSeconds;
        ++frame_;
        return delta_;
    }
    // As `n` calls of advance(realSeconds) would (the same sums, added one by one).
    void advance(long long n, double realSeconds) {
        if (n <= 0) return;
        if (realSeconds < 0) realSeconds = 0;
        delta_ = realSeconds * timeScale_;
        for (long long i = 0; i < n; ++i) {
            now_ += delta_;
            unscaledNow_ += realSeconds;
        }
        frame_ += n;
    }
    double now() const { return now_; }                // game time since start, seconds
    double deltaTime() const { return delta_; }        // game time of the last step
    double unscaledNow() const { return unscaledNow_; }
    long long frameCount() const { return frame_; }
    double timeScale() const { return timeScale_; }
    void setTimeScale(double k) { timeScale_ = k < 0 ? 0 : k; }

private:
    double now_ = 0, delta_ = 0, unscaledNow_ = 0, timeScale_ = 1;
    long long frame_ = 0;
};

}  // namespace zelvo
