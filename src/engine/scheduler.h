// The engine's timers: started sequences, delayed calls and tweens, stepped once per tick.
// Game code reaches them through `Component` (sequences, invoke) and `Engine::tweens()`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "engine/sequence.h"

namespace zelvo {

class Component;
class LogSink;
using SequenceId = unsigned long long;

class SequenceRunner {
public:
    explicit SequenceRunner(LogSink* log);
    ~SequenceRunner();
    SequenceRunner(const SequenceRunner&) = delete;
    SequenceRunner& operator=(const SequenceRunner&) = delete;

    double now() const { return now_; }
    long long frame() const { return frame_; }

    // Runs `seq` at once up to its first wait; it then belongs to `owner`.
    SequenceId start(Component& owner, Sequence seq);
    void stop(SequenceId id);
    void stopAllOf(const Component& owner);
    bool running(SequenceId id) const;
    std::size_t count() const;

    // Delayed calls.
    void invoke(Component& owner, const std::string& name, double at, double interval, std::function<void()> fn);
    void cancel(const Component& owner, const std::string& name);
    void cancelAllOf(const Component& owner);
    bool invoking(const Component& owner, const std::string& name) const;

    // Resumes whatever is due at game time `now` in tick `frame`.
    void step(double now, long long frame);
    // How many of the ticks after tick `frame` nothing is due in, at most `limit`, when `clock`
    // (a copy) moves on by `realSeconds` for each.
    long long quietTicks(long long frame, long long limit, VirtualClock clock, double realSeconds) const;
    // Stands for ticks up to `frame` at game time `now` in which nothing was due.
    void skipTo(double now, long long frame) {
        now_ = now;
        frame_ = frame;
    }

private:
    struct Entry;
    struct Call;
    void resume(Entry& e);
    void sweep();
    LogSink* log_;
    double now_ = 0;
    long long frame_ = 0;
    bool stepping_ = false;
    SequenceId nextId_ = 1;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<Call>> calls_;
    // quietTicks' list of what is due, kept between calls: headless runs ask at every frame.
    struct Due {
        double at;
        long long notBefore;  // the first tick, counted from the next one, it may run in
    };
    mutable std::vector<Due> dues_;
};

using TweenId = unsigned long long;

enum class Ease { Linear, InOutQuad, OutQuad, OutBack };
float applyEase(Ease e, float t);

// Value tweens with step and completion callbacks, owned by an object or component: a tween
// whose owner is gone stops without calling anything.
class Tweens {
public:
    using Step = std::function<void(Vec3)>;
    using Done = std::function<void()>;

    TweenId tween(const Lifetime& owner, Vec3 from, Vec3 to, double seconds, Step onStep, Done onComplete = {},
                  Ease ease = Ease::Linear);
    void cancel(TweenId id);
    bool running(TweenId id) const;
    std::size_t count() const { return list_.size(); }
    void step(double dt);
    // For jumps over quiet ticks: how many of the next steps of `dt` each (at most `limit`) end
    // no tween, and leaving the tweens as that many steps would. A step sets what it shows from
    // the value alone (a position along the way), so a jump calls it once, with the value of the
    // last step it covers. A tween cancelled or whose owner is gone is cleared by a real step.
    long long quietTicks(double dt, long long limit) const;
    void skipTicks(long long n, double dt);

private:
    struct Item {
        TweenId id;
        std::weak_ptr<const void> owner;
        Vec3 from, to;
        double seconds, elapsed = 0;
        Step onStep;
        Done onComplete;
        Ease ease;
        bool cancelled = false;
    };
    TweenId nextId_ = 1;
    std::vector<std::unique_ptr<Item>> list_;
};

}  // namespace zelvo
