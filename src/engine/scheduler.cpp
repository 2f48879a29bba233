/*
 * Drives everything that is spread over ticks: coroutine sequences, delayed calls and tweens. An
 * awaiter records in the sequence's wait when it may go on, and step() resumes those that are due,
 * then runs the due calls. Stopping or cancelling only sets a flag where a walk may be under way,
 * and removal follows later, so callbacks may stop or start work freely. The quietTicks() methods
 * forecast how many ticks can be skipped, and must agree with what the step() methods would do.
 */
#include "engine/scheduler.h"

#include <algorithm>

#include "engine/log.h"
#include "engine/scene_object.h"

namespace zelvo {

namespace {
// Sums of frame steps drift from the decimal they add up to; a wait due within this is due.
constexpr double kTimeEpsilon = 1e-7;
}  // namespace

// The coroutine's promise keeps the address of `wait`, so an entry must not move in memory. The
// list therefore holds entries by pointer.
struct SequenceRunner::Entry {
    SequenceId id;
    const Component* owner;
    std::weak_ptr<const void> ownerLife;
    Sequence root;
    SequenceWait wait;
    bool stopped = false;
    bool running = false;
};

struct SequenceRunner::Call {
    const Component* owner;
    std::weak_ptr<const void> ownerLife;
    std::string name;
    double at;
    double interval;  // < 0: once
    std::function<void()> fn;
    bool cancelled = false;
};

void WaitSeconds::await_suspend(Sequence::Handle h) const noexcept {
    auto* w = h.promise().wait;
    w->leaf = h;
    w->condition = nullptr;
    w->wakeAt = w->runner->now() + seconds;
    // Even a wait of 0 seconds lasts until the next frame: one begun in frame 10 goes on in frame
    // 11 at the earliest.
    w->notBeforeFrame = w->runner->frame() + 1;
}

void WaitUntil::await_suspend(Sequence::Handle h) {
    auto* w = h.promise().wait;
    w->leaf = h;
    w->condition = condition;
    w->pollInterval = interval > 0 ? interval : 0;
    // The first check comes one interval from now, not at once: at time 2.0 with interval 0.5 it
    // is due at 2.5. A negative interval counts as 0 and checks every frame.
    w->wakeAt = w->runner->now() + w->pollInterval;
    w->notBeforeFrame = w->runner->frame() + 1;
}

void WaitFrame::await_suspend(Sequence::Handle h) const noexcept {
    auto* w = h.promise().wait;
    w->leaf = h;
    w->condition = nullptr;
    w->wakeAt = w->runner->now();
    w->notBeforeFrame = w->runner->frame() + 1;
}

SequenceRunner::SequenceRunner(LogSink* log) : log_(log) {}
SequenceRunner::~SequenceRunner() = default;

// Runs the sequence up to its first wait before returning. An invalid or finished sequence gives
// id 0, which belongs to no entry if ids start above it.
SequenceId SequenceRunner::start(Component& owner, Sequence seq) {
    if (!seq.valid() || seq.done()) return 0;
    auto e = std::make_unique<Entry>();
    e->id = nextId_++;
    e->owner = &owner;
    e->ownerLife = owner.lifetime().watch();
    e->root = std::move(seq);
    e->wait.runner = this;
    e->wait.leaf = e->root.handle();
    e->root.handle().promise().wait = &e->wait;
    Entry& ref = *e;
    entries_.push_back(std::move(e));
    resume(ref);
    return ref.id;
}

// Continues the innermost suspended coroutine, not necessarily the root. While `running` is set,
// sweep() leaves the entry alone, so a sequence may stop itself. An error is rethrown here only to
// read its message and does not reach the caller.
void SequenceRunner::resume(Entry& e) {
    e.running = true;
    e.wait.leaf.resume();
    e.running = false;
    if (e.wait.finished) {
        e.stopped = true;
        if (auto& err = e.root.handle().promise().error) {
            try {
                std::rethrow_exception(err);
            } catch (const std::exception& ex) {
                if (log_) log_->write(std::string("Sequence ended with an error: ") + ex.what());
            } catch (...) {
                if (log_) log_->write("Sequence ended with an error");
            }
        }
    }
}

void SequenceRunner::stop(SequenceId id) {
    for (auto& e : entries_)
        if (e->id == id) e->stopped = true;
    sweep();
}

void SequenceRunner::stopAllOf(const Component& owner) {
    bool any = false;
    for (auto& e : entries_)
        if (e->owner == &owner && !e->stopped) e->stopped = any = true;
    if (any) sweep();
}

bool SequenceRunner::running(SequenceId id) const {
    for (auto& e : entries_)
        if (e->id == id) return !e->stopped;
    return false;
}

std::size_t SequenceRunner::count() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return !e->stopped; }));
}

void SequenceRunner::sweep() {
    // A sequence that stops itself is destroyed once it has suspended, never while it runs.
    // Destroying a frame can run destructors that stop other sequences, so collect first.
    if (stepping_) return;
    // The emptied slots are erased before any coroutine frame is destroyed, because a destructor
    // may call stop(), which expects no null entries in the list.
    std::vector<std::unique_ptr<Entry>> dead;
    for (auto& e : entries_)
        if (e && e->stopped && !e->running) dead.push_back(std::move(e));
    std::erase_if(entries_, [](auto& e) { return !e; });
    dead.clear();
}

void SequenceRunner::invoke(Component& owner, const std::string& name, double at, double interval,
                            std::function<void()> fn) {
    calls_.push_back(std::make_unique<Call>(
        Call{&owner, owner.lifetime().watch(), name, at, interval, std::move(fn), false}));
}

void SequenceRunner::cancel(const Component& owner, const std::string& name) {
    // Flagging instead of erasing keeps the raw pointers in step()'s `due` list valid when one
    // call cancels another.
    for (auto& c : calls_)
        if (c->owner == &owner && c->name == name) c->cancelled = true;
}

void SequenceRunner::cancelAllOf(const Component& owner) {
    for (auto& c : calls_)
        if (c->owner == &owner) c->cancelled = true;
}

bool SequenceRunner::invoking(const Component& owner, const std::string& name) const {
    for (auto& c : calls_)
        if (c->owner == &owner && c->name == name && !c->cancelled && !c->ownerLife.expired()) return true;
    return false;
}

// The time and frame are stored first, because waits begun during this step measure from them.
void SequenceRunner::step(double now, long long frame) {
    now_ = now;
    frame_ = frame;
    sweep();
    stepping_ = true;
    // A sequence started during the walk has already run to its first wait, so it is left for the
    // next step. Nothing is removed meanwhile, as sweep() returns early while `stepping_` is set.
    const std::size_t n = entries_.size();
    for (std::size_t i = 0; i < n && i < entries_.size(); ++i) {
        Entry* e = entries_[i].get();
        if (!e || e->stopped) continue;
        if (e->ownerLife.expired()) {
            e->stopped = true;
            continue;
        }
        auto& w = e->wait;
        // Both limits must be met. Ten steps of 0.1 add up to slightly less than 1.0, and the
        // tolerance still lets a wait until 1.0 end on the tenth.
        if (frame < w.notBeforeFrame || now + kTimeEpsilon < w.wakeAt) continue;
        if (w.condition) {
            if (!w.condition()) {
                w.wakeAt = now + w.pollInterval;
                w.notBeforeFrame = frame + 1;
                continue;
            }
            w.condition = nullptr;
        }
        resume(*e);
    }
    stepping_ = false;
    sweep();

    // Delayed calls that are due, earliest first; ties in the order they were asked for.
    std::vector<Call*> due;
    for (auto& c : calls_)
        if (!c->cancelled && !c->ownerLife.expired() && now + kTimeEpsilon >= c->at) due.push_back(c.get());
    std::stable_sort(due.begin(), due.end(), [](Call* a, Call* b) { return a->at < b->at; });
    for (auto* c : due) {
        if (c->cancelled || c->ownerLife.expired()) continue;
        if (c->interval < 0) {
            // Marked before the call runs, so invoking() no longer reports it and the function may
            // ask for the same name again.
            c->cancelled = true;
        } else {
            // Counting from the due time, not from `now`, keeps a late tick from shifting the
            // rhythm. A call runs at most once per step: due at 1.0 with interval 0.1, it runs
            // once at 1.5 and is next due at 1.1.
            c->at += c->interval;
        }
        auto fn = c->fn;  // the call may cancel itself
        fn();
    }
    std::erase_if(calls_, [](auto& c) { return c->cancelled || c->ownerLife.expired(); });
}

// Counts the coming ticks in which step() would have nothing to do, up to `limit`. The clock is a
// copy, so the forecast can advance it without touching the caller's.
long long SequenceRunner::quietTicks(long long frame, long long limit, VirtualClock clock,
                                     double realSeconds) const {
    // A stopped sequence, or a call or owner gone, is cleared by the next step: let it run.
    auto& dues = dues_;
    dues.clear();
    for (auto& e : entries_) {
        if (!e || e->stopped || e->ownerLife.expired()) return 0;
        // Converts a frame number to an offset where 0 is the next tick: at frame 10, a wait not
        // before frame 12 gives 1.
        dues.push_back({e->wait.wakeAt, e->wait.notBeforeFrame - frame - 1});
    }
    for (auto& c : calls_) {
        if (c->cancelled || c->ownerLife.expired()) return 0;
        dues.push_back({c->at, 0});
    }
    // Earliest first, so no tick beyond the answer is ever looked at.
    std::sort(dues.begin(), dues.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    long long quiet = limit;
    long long i = 0;  // the tick looked at, counted from the next one; `clock` stands at it
    clock.advance(realSeconds);
    // If the clock moves 0.1 a tick from 0, a wait due at 0.35 is first reached at 0.4, leaving
    // three quiet ticks. The walk goes on past the first entry, since a frame limit may hold that
    // one back longer than a later one.
    for (const auto& d : dues) {
        while (i < quiet && clock.now() + kTimeEpsilon < d.at) {
            clock.advance(realSeconds);
            ++i;
        }
        if (i >= quiet) break;
        quiet = std::min(quiet, std::max(i, d.notBefore));
    }
    return std::max(quiet, 0LL);
}

// ---------------------------------------------------------------- tweens

float applyEase(Ease e, float t) {
    t = std::clamp(t, 0.f, 1.f);
    switch (e) {
        case Ease::Linear: return t;
        case Ease::InOutQuad: return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        case Ease::OutQuad: return 1 - (1 - t) * (1 - t);
        // Rises above 1 before settling there: t = 0.5 gives about 1.088.
        case Ease::OutBack: {
            const float c1 = 1.70158f, c3 = c1 + 1;
            return 1 + c3 * (t - 1) * (t - 1) * (t - 1) + c1 * (t - 1) * (t - 1);
        }
    }
    return t;
}

// Only registers the tween; the first onStep comes from a later step(). One started by a callback
// during step() waits for the following step.
TweenId Tweens::tween(const Lifetime& owner, Vec3 from, Vec3 to, double seconds, Step onStep, Done onComplete,
                      Ease ease) {
    auto item = std::make_unique<Item>();
    item->id = nextId_++;
    item->owner = owner.watch();
    item->from = from;
    item->to = to;
    item->seconds = seconds;
    item->onStep = std::move(onStep);
    item->onComplete = std::move(onComplete);
    item->ease = ease;
    list_.push_back(std::move(item));
    return list_.back()->id;
}

void Tweens::cancel(TweenId id) {
    for (auto& t : list_)
        if (t->id == id) t->cancelled = true;
}

bool Tweens::running(TweenId id) const {
    for (auto& t : list_)
        if (t->id == id) return !t->cancelled;
    return false;
}

void Tweens::step(double dt) {
    const std::size_t n = list_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Item* t = list_[i].get();
        if (t->cancelled) continue;
        if (t->owner.expired()) {
            t->cancelled = true;
            continue;
        }
        t->elapsed += dt;
        // A duration of zero or less completes on the first step, without a division by it.
        const float k = t->seconds <= 0 ? 1.f : static_cast<float>(std::min(1.0, t->elapsed / t->seconds));
        const Vec3 v = Vec3::lerp(t->from, t->to, applyEase(t->ease, k));
        if (t->onStep) t->onStep(v);
        // onStep has already been given the end value here. It may also have cancelled the tween,
        // in which case onComplete must not run.
        if (k >= 1.f && !t->cancelled) {
            t->cancelled = true;
            if (t->onComplete) {
                auto done = std::move(t->onComplete);
                done();
            }
        }
    }
    std::erase_if(list_, [](auto& t) { return t->cancelled; });
}

// Counts the ticks before the first tween completes. With 1 second, nothing elapsed and dt 0.25,
// the fourth tick completes it, so 3 are quiet. The test rounds to float just as step() does, so
// both agree on the completing tick.
long long Tweens::quietTicks(double dt, long long limit) const {
    long long quiet = limit;
    for (const auto& t : list_) {
        if (t->cancelled || t->owner.expired()) return 0;
        if (t->seconds <= 0) return 0;
        double elapsed = t->elapsed;
        for (long long k = 0; k < quiet; ++k) {
            elapsed += dt;
            if (static_cast<float>(std::min(1.0, elapsed / t->seconds)) >= 1.f) {
                quiet = k;
                break;
            }
        }
        if (quiet <= 0) return 0;
    }
    return quiet;
}

// `n` must not exceed what quietTicks() returned for the same dt: completion is not handled here,
// and a zero duration would reach the division.
void Tweens::skipTicks(long long n, double dt) {
    if (n <= 0) return;
    const std::size_t count = list_.size();  // a step may start another tween
    for (std::size_t i = 0; i < count; ++i) {
        Item* t = list_[i].get();
        // Repeated addition gives the same rounding as single steps; n * dt could differ and move
        // the completing tick.
        for (long long k = 0; k < n; ++k) t->elapsed += dt;
        const float k = static_cast<float>(std::min(1.0, t->elapsed / t->seconds));
        // One call with the last value stands for all n skipped steps.
        if (t->onStep) t->onStep(Vec3::lerp(t->from, t->to, applyEase(t->ease, k)));
    }
}

}  // namespace zelvo
