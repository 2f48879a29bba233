// Timed sequences: C++20 coroutines that wait on the virtual clock.
//
//   Sequence blink(Component& c) {
//       co_await wait(2.0);                                  // two seconds of game time
//       co_await until([&] { return ready; }, 0.05);         // poll every 0.05 s until true
//       co_await nextFrame();                                // resume in the next tick
//       co_await otherSequence();                            // run another sequence to its end
//   }
//   component.startSequence(blink(component));
//
// A sequence runs at once up to its first wait (as the game expects when it starts one), then
// resumes from the engine's tick. It belongs to a component and is stopped (its frame destroyed,
// its locals released) when that component is destroyed or its object deactivated, or on
// `stopSequence` / `stopAllSequences`. `until` tests its condition first, and only waits when
// the condition is false.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace zelvo {

class SequenceRunner;

// What the innermost running coroutine of one started sequence waits for.
struct SequenceWait {
    SequenceRunner* runner = nullptr;
    std::coroutine_handle<> leaf;       // the coroutine to resume
    double wakeAt = 0;                  // game time at which to resume (or poll)
    std::function<bool()> condition;    // set while polling
    double pollInterval = 0;
    long long notBeforeFrame = 0;       // nextFrame(): resume only in a later tick
    bool finished = false;
};

class Sequence {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept;
        void await_resume() noexcept {}
    };

    struct promise_type {
        SequenceWait* wait = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr error;
        Sequence get_return_object() { return Sequence(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };

    Sequence() = default;
    Sequence(Sequence&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Sequence& operator=(Sequence&& o) noexcept {
        if (this != &o) {
            destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    ~Sequence() { destroy(); }

    bool valid() const { return static_cast<bool>(h_); }
    bool done() const { return !h_ || h_.done(); }

    // Awaiting a sequence from another runs it inside the caller's wait chain.
    bool await_ready() const noexcept { return done(); }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept {
        auto& p = h_.promise();
        p.wait = parent.promise().wait;
        p.continuation = parent;
        p.wait->leaf = h_;
        return h_;
    }
    void await_resume() const {
        if (h_ && h_.promise().error) std::rethrow_exception(h_.promise().error);
    }

    Handle handle() const { return h_; }

private:
    explicit Sequence(Handle h) : h_(h) {}
    void destroy() {
        if (h_) h_.destroy();
        h_ = {};
    }
    Handle h_;
};

inline std::coroutine_handle<> Sequence::FinalAwaiter::await_suspend(Handle h) noexcept {
    auto& p = h.promise();
    if (p.continuation) {
        p.wait->leaf = p.continuation;
        return p.continuation;
    }
    p.wait->finished = true;
    return std::noop_coroutine();
}

// Resume after `seconds` of game time (0 resumes in the next tick).
struct WaitSeconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

// Resume once `condition()` holds, testing it now and then every `interval` seconds.
struct WaitUntil {
    std::function<bool()> condition;
    double interval;
    bool await_ready() const { return condition(); }
    void await_suspend(Sequence::Handle h);
    void await_resume() const noexcept {}
};

struct WaitFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) const noexcept;
    void await_resume() const noexcept {}
};

inline WaitSeconds wait(double seconds) { return {seconds}; }
inline WaitUntil until(std::function<bool()> condition, double interval = 0.05) {
    return {std::move(condition), interval};
}
inline WaitFrame nextFrame() { return {}; }

}  // namespace zelvo
