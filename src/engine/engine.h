// The runtime of one device: scenes, the object tree, the tick, the virtual clock, timers, input.
//
// Scenes are registered by name with a builder; their build position is the order of
// registration. `loadScene` takes effect at the end of the frame: the objects of the old scene
// are destroyed (except those kept across scenes), the builder makes the new ones, and then the
// new objects are awoken.
//
// `tick(realSeconds)` runs, in order:
//   1. the clock moves on by realSeconds × time scale;
//   2. input queued since the last tick (taps);
//   3. callbacks posted by the platform kits (from any thread) for this device;
//   4. start of new components, then update of every active one;
//   5. timed sequences, delayed calls and tweens that are due;
//   6. destruction asked for during the tick;
//   7. a requested scene load.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clock.h"
#include "engine/scene_object.h"
#include "engine/scheduler.h"
#include "engine/signal.h"

namespace zelvo {

class App;
class LogSink;

using SceneBuilder = std::function<void(Engine&)>;

class Engine {
public:
    explicit Engine(App* app, LogSink& log);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    App* app() const { return app_; }
    LogSink& log() const { return log_; }

    // --- scenes
    void registerScene(std::string name, SceneBuilder builder);
    int sceneCount() const { return static_cast<int>(scenes_.size()); }
    int buildIndexOf(std::string_view name) const;  // -1 when unknown
    // Asks for a scene change at the end of the frame; false (and a log line) for an unknown scene.
    bool loadScene(std::string_view name);
    bool loadScene(int buildIndex);
    const std::string& activeSceneName() const { return activeScene_; }
    int activeSceneIndex() const { return buildIndexOf(activeScene_); }
    bool sceneLoadPending() const { return pendingScene_ >= 0; }
    Signal<const std::string&> sceneLoaded;  // after the new scene's objects are awake

    // --- objects
    // A new root object of the current scene (or a child of `parent`).
    SceneObject& createObject(std::string name, SceneObject* parent = nullptr);
    // Keeps a root object (and its children) alive across scene changes.
    void keepAcrossScenes(SceneObject& obj);
    // First active object with that name (or '/'-separated path from a root), or an empty Ref.
    Ref<SceneObject> find(std::string_view nameOrPath) const;
    // First object with that name in tree order, shown or not; nullptr for none.
    SceneObject* findAny(std::string_view name) const;
    // Answers are kept until the tree changes: headless runs ask for the same components on
    // every tick, and a walk of the scene costs more than the tick. A search that includes
    // inactive objects does not depend on which are shown, so showing or hiding keeps it.
    template <class T>
    T* findComponent(bool includeInactive = false) const {
        static constexpr char kind = 0;  // one address for each T
        const auto version = versionFor(includeInactive);
        for (auto& f : found_)
            if (f.kind == &kind && f.includeInactive == includeInactive && f.version == version)
                return static_cast<T*>(f.component);
        T* found = nullptr;
        visitObjects([&](SceneObject& o) {
            found = o.getComponent<T>();
            return !found;
        }, includeInactive);
        remember(&kind, includeInactive, found);
        return found;
    }
    template <class T>
    std::vector<T*> findComponents(bool includeInactive = false) const {
        static constexpr char kind = 0;
        const auto version = versionFor(includeInactive);
        std::vector<T*> out;
        for (auto& f : foundAll_)
            if (f.kind == &kind && f.includeInactive == includeInactive && f.version == version) {
                out.reserve(f.found.size());
                for (auto& e : f.found) out.push_back(static_cast<T*>(e.second));
                return out;
            }
        std::vector<std::pair<Component*, void*>> found;
        visitObjects([&](SceneObject& o) {
            for (auto& c : o.components_)
                if (auto* t = SceneObject::castTo<T>(c.get()); t && !c->destroyRequested_) {
                    out.push_back(t);
                    found.emplace_back(c.get(), t);
                }
            return true;
        }, includeInactive);
        rememberAll(&kind, includeInactive, std::move(found));
        return out;
    }
    // Visits objects in tree order (roots of the scene, then kept roots); stop by returning false.
    void forEachObject(const std::function<bool(SceneObject&)>& fn, bool includeInactive = false) const;
    std::size_t objectCount() const;
    void destroy(SceneObject& obj);
    void destroy(Component& c);

    // --- time
    VirtualClock& clock() { return clock_; }
    const VirtualClock& clock() const { return clock_; }
    double time() const { return clock_.now(); }
    double deltaTime() const { return clock_.deltaTime(); }
    SequenceRunner& sequences() { return runner_; }
    Tweens& tweens() { return tweens_; }

    // --- the tick
    void tick(double realSeconds);
    long long frameCount() const { return clock_.frameCount(); }

    // --- quiet ticks (headless runs jump over them)
    // How many of the next ticks of `realSeconds` each (at most `limit`) would do nothing but move
    // the clock on and tweens along: no input, kit callback, destruction or scene load waiting,
    // every updating component quiet for them, no sequence or delayed call due and no tween
    // ending. `skipTicks` then leaves the device as ticking that many times would have.
    long long quietTicks(double realSeconds, long long limit);
    void skipTicks(long long n, double realSeconds);
    // How many of the next ticks of `realSeconds` each (at most `limit`) come before game time `t`.
    long long ticksBefore(double t, double realSeconds, long long limit) const;

    // --- input and kit callbacks
    // Runs `fn` in the input phase of the next tick.
    void queueInput(std::function<void()> fn);
    // Thread-safe: runs `fn` on this device's main thread, in the next tick.
    void post(std::function<void()> fn);
    // Whether callbacks are waiting for the next tick (a simulation's "has everything settled?").
    bool hasPosted() const;
    // A tap on an object: reaches the first tappable component on it or its nearest ancestor.
    void tap(Ref<SceneObject> obj);
    // A tap at a point of the 2-D canvas: the topmost tap target under it.
    void tapAt(Vec2 canvasPoint);
    // The back key, with the taps: runs the `BackAction` of the top-most shown screen or panel.
    void pressBack();
    // The topmost tap target under a canvas point, or nullptr.
    SceneObject* hitTest(Vec2 canvasPoint) const;

    // The touch (or held mouse button) as the game's drag controls read it each frame.
    struct Pointer {
        bool down = false;    // a touch is on the screen
        bool began = false;   // it began since the last tick
        bool ended = false;   // it ended since the last tick
        Vec2 position;        // where it is now, on the canvas
        Vec2 start;           // where it began
    };
    const Pointer& pointer() const { return pointer_; }
    void pointerDown(Vec2 p);
    void pointerMoved(Vec2 p);
    void pointerUp(Vec2 p);

    // Destroys every object now (end of the run), running their destroy hooks.
    void shutdown();

private:
    friend class SceneObject;
    friend class Component;
    struct SceneEntry {
        std::string name;
        SceneBuilder builder;
    };
    void runInput();
    void runPosted();
    void runComponents();
    void runDestruction();
    void runSceneLoad();
    void awakeTree(SceneObject& obj);
    void awakeComponent(Component& c);
    void enableComponent(Component& c);
    void disableComponent(Component& c);
    void destroyNow(std::unique_ptr<SceneObject> obj);
    // Appends, in tree order, the components under `obj` that start or update and are shown, or
    // hidden but among `kept` (sorted).
    void collect(SceneObject& obj, std::vector<Component*>& out, const std::vector<Component*>& kept,
                 bool shown) const;
    // forEachObject for the engine's own searches, without a std::function call per object.
    template <class F>
    static bool visitTree(SceneObject& o, F& fn, bool includeInactive) {
        if (o.destroyRequested_ || (!includeInactive && !o.active_)) return true;
        if (!fn(o)) return false;
        for (auto& ch : o.children_)
            if (!visitTree(*ch, fn, includeInactive)) return false;
        return true;
    }
    template <class F>
    void visitObjects(F&& fn, bool includeInactive) const {
        for (auto* list : {&sceneRoots_, &keptRoots_})
            for (auto& r : *list)
                if (!visitTree(*r, fn, includeInactive)) return;
    }
    // The walk after `moved` became the last of its siblings.
    void movedLast(SceneObject& moved);
    bool walkInUse_ = false;  // the walk is being gone over: remake it rather than change it
    std::vector<char> walkLive_;             // per walk entry: shown as the tick began
    unsigned long long walkLiveTree_ = 0;    // treeVersion_ when walkLive_ was taken
    bool walkLiveValid() const { return walkLiveTree_ == treeVersion_ && walkLive_.size() == walk_.size(); }
    // Takes which components of the walk are shown again when the tree changed since.
    void refreshWalkLive();
    std::vector<Component*> shownWalked_;    // scratch for activityChanged
    // Whether an object just shown brings components that collect would add to the walk.
    bool bringsWalked(const SceneObject& obj) const;
    std::vector<std::unique_ptr<SceneObject>>& rootListOf(const SceneObject& obj);
    void deliverTap(SceneObject& target, const Vec2* point);

    App* app_;
    LogSink& log_;
    VirtualClock clock_;
    SequenceRunner runner_;
    Tweens tweens_;
    std::vector<SceneEntry> scenes_;
    std::string activeScene_;
    int pendingScene_ = -1;
    bool building_ = false;
    std::vector<Ref<Component>> deferredAwake_;
    std::vector<std::unique_ptr<SceneObject>> sceneRoots_;
    std::vector<std::unique_ptr<SceneObject>> keptRoots_;
    std::vector<Ref<SceneObject>> doomedObjects_;
    std::vector<Ref<Component>> doomedComponents_;
    std::vector<std::function<void()>> input_;
    Pointer pointer_;
    // Versions of the tree. `treeVersion_` moves on with every change, showing and hiding
    // included; `shapeVersion_` with every change but those (objects and components added,
    // removed, reordered or doomed); `walkShape_` when the tick's walk must be made again: a
    // change of shape, or an object shown with components the walk does not hold yet. Hiding
    // leaves the walk as it is: a tick goes over the entries shown as it begins.
    void treeChanged() {
        ++treeVersion_;
        ++shapeVersion_;
        ++walkShape_;
    }
    void activityChanged(SceneObject& obj, bool nowActiveInHierarchy);
    unsigned long long versionFor(bool includeInactive) const {
        return includeInactive ? shapeVersion_ : treeVersion_;
    }
    std::vector<Component*> walk_;  // the last walk, kept while the tree stays as it was
    unsigned long long treeVersion_ = 1, shapeVersion_ = 1, walkShape_ = 1;
    unsigned long long walkVersion_ = 0;      // walkShape_ when walk_ was made
    bool walkAllStarted_ = false;             // every component of walk_ has started
    unsigned long long walkSeenTree_ = 0;     // treeVersion_ at the last tick's walk
    struct Found {
        const void* kind;
        bool includeInactive;
        unsigned long long version;
        void* component;
    };
    mutable std::vector<Found> found_;  // findComponent's answers for the tree as it is
    void remember(const void* kind, bool includeInactive, void* component) const;
    struct FoundAll {
        const void* kind;
        bool includeInactive;
        unsigned long long version;
        std::vector<std::pair<Component*, void*>> found;  // each component, and it as the T asked for
    };
    mutable std::vector<FoundAll> foundAll_;  // findComponents' answers for the tree as it is
    void rememberAll(const void* kind, bool includeInactive, std::vector<std::pair<Component*, void*>> found) const;
    template <class List, class ObjectOf>
    void mendMovedLast(List& list, SceneObject& moved, ObjectOf objectOf);
    mutable std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;
    // How many callbacks wait, readable without the lock: every tick and every quiet check asks.
    std::atomic<std::size_t> postedCount_{0};
};

}  // namespace zelvo
