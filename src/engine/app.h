// One device: everything the game keeps one of per run lives here, never in process globals,
// so a test or a simulation can run several devices in one process.
//
// An `App` owns its `Engine` (and so the virtual clock, scenes and timers), its seeded `Random`,
// its `LogSink`, its local preferences and the per-run objects the game creates on first use
// (`single<T>()`: the game state, the ad manager, the platform kits, ...). `App::current()` is
// the device being stepped now; `tick()` and `App::Scope` set it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/random.h"

namespace zelvo {

struct AppOptions {
    std::string name = "device";        // shown in log echo and simulation output
    std::uint64_t seed = 0x5eed;        // the device's random source
    std::unique_ptr<Prefs> prefs;       // local preferences; in memory when not given
    std::FILE* logEcho = nullptr;       // also print log lines here
};

class App {
public:
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The device being stepped now. Aborts with a message when there is none: game code only
    // runs inside a tick or a Scope.
    static App& current();
    static App* currentOrNull();

    // Makes an App current for a block (tests, set-up outside a tick).
    class Scope {
    public:
        explicit Scope(App& app);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        App* previous_;
    };

    // Steps this device by `realSeconds` of real time.
    void tick(double realSeconds);
    // Engine::quietTicks and skipTicks with this device current.
    long long quietTicks(double realSeconds, long long limit);
    void skipTicks(long long n, double realSeconds);
    // Ticks `seconds` of real time in steps of `step` (headless runs).
    void advance(double seconds, double step = 1.0 / 60);

    const std::string& name() const { return name_; }
    Engine& engine() { return *engine_; }
    Random& random() { return random_; }
    LogSink& log() { return log_; }
    Prefs& prefs() { return *prefs_; }
    void setPrefs(std::unique_ptr<Prefs> prefs);

    // The one T of this device, made on first use with T's default constructor; destroyed with
    // the App, in reverse order of creation.
    template <class T>
    T& single() {
        if (auto* t = findSingle<T>()) return *t;
        auto owned = std::make_unique<T>();
        T& ref = *owned;
        provide<T>(std::move(owned));
        return ref;
    }
    template <class T>
    T* findSingle() const {
        const void* key = keyOf<T>();
        auto& slot = recent_[(reinterpret_cast<std::uintptr_t>(key) >> 3) % recent_.size()];
        if (slot.first == key) return static_cast<T*>(slot.second);
        auto it = singles_.find(key);
        if (it == singles_.end()) return nullptr;
        slot = {key, it->second};
        return static_cast<T*>(it->second);
    }
    // Installs the one T of this device (kits, objects that need arguments), replacing any other.
    template <class T>
    T& provide(std::unique_ptr<T> owned) {
        forget<T>();
        T* raw = owned.get();
        owned_.push_back(Owned{keyOf<T>(), std::shared_ptr<void>(std::move(owned))});
        singles_[keyOf<T>()] = raw;
        recent_.fill({});
        return *raw;
    }
    template <class T>
    void forget() {
        const void* key = keyOf<T>();
        singles_.erase(key);
        recent_.fill({});
        for (auto it = owned_.begin(); it != owned_.end(); ++it) {
            if (it->type == key) {
                owned_.erase(it);
                break;
            }
        }
    }

private:
    // One address per T: game code asks for its singles many times a tick, and hashing a type's
    // name each time cost more than the work it asked for.
    template <class T>
    static const void* keyOf() {
        static constexpr char key = 0;
        return &key;
    }
    struct Owned {
        const void* type;
        std::shared_ptr<void> object;
    };
    std::string name_;
    LogSink log_;
    Random random_;
    std::unique_ptr<Prefs> prefs_;
    std::unordered_map<const void*, void*> singles_;
    // The singles asked for lately, by their key's address: most ticks ask for a few of them
    // many times.
    mutable std::array<std::pair<const void*, void*>, 32> recent_{};
    std::vector<Owned> owned_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace zelvo
