#include "engine/app.h"

#include <cstdio>
#include <cstdlib>

namespace zelvo {

namespace {
// The device being stepped on this thread. Only a pointer to whoever is running now; each
// device's state lives in its own App.
thread_local App* tCurrent = nullptr;
}  // namespace

App::App(AppOptions options)
    : name_(std::move(options.name)),
      log_(options.logEcho ? "[" + name_ + "] " : std::string{}),
      random_(options.seed),
      prefs_(options.prefs ? std::move(options.prefs) : std::make_unique<MemoryPrefs>()) {
    log_.setEcho(options.logEcho);
    engine_ = std::make_unique<Engine>(this, log_);
}

App::~App() {
    Scope scope(*this);
    // Scene objects go first: their destroy hooks may still reach the per-run objects.
    engine_->shutdown();
    while (!owned_.empty()) owned_.pop_back();
    singles_.clear();
    recent_.fill({});
    engine_.reset();
}

App& App::current() {
    if (!tCurrent) {
        std::fputs("zelvo: no device is current (game code ran outside a tick)\n", stderr);
        std::abort();
    }
    return *tCurrent;
}

App* App::currentOrNull() { return tCurrent; }

App::Scope::Scope(App& app) : previous_(tCurrent) { tCurrent = &app; }
App::Scope::~Scope() { tCurrent = previous_; }

void App::tick(double realSeconds) {
    Scope scope(*this);
    engine_->tick(realSeconds);
}

long long App::quietTicks(double realSeconds, long long limit) {
    Scope scope(*this);
    return engine_->quietTicks(realSeconds, limit);
}

void App::skipTicks(long long n, double realSeconds) {
    Scope scope(*this);
    engine_->skipTicks(n, realSeconds);
}

void App::advance(double seconds, double step) {
    if (step <= 0) step = 1.0 / 60;
    const auto steps = static_cast<long long>(seconds / step + 0.5);
    for (long long i = 0; i < steps; ++i) tick(step);
}

void App::setPrefs(std::unique_ptr<Prefs> prefs) { prefs_ = prefs ? std::move(prefs) : std::make_unique<MemoryPrefs>(); }

}  // namespace zelvo
