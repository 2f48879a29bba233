// Scene objects and components: the tree every scene is made of.
//
// A `SceneObject` has a name, an active flag, a transform and an ordered list of children that
// it owns. Behaviour lives in `Component`s attached to objects. Everybody but the owner holds a
// `Ref`, which reports the target gone once the runtime destroyed it.
//
// Lifecycle, as the engine runs it:
//   awake      once, when the component's object is first active: right after the scene builder
//              has made every object of the scene (so fields wired by the builder are set), or at
//              once for components added to an already active object;
//   onEnable   after awake, and whenever the component becomes active and enabled again;
//   start      once, in the tick after awake, before that component's first update; every pending
//              start of a tick runs before any update of that tick;
//   update     every tick while active and enabled; objects in tree order, parent before
//              children, components in the order they were added;
//   onDisable  when the object is deactivated, the component disabled, or before destruction;
//   onDestroy  at the end of the frame in which destruction was asked, children before their
//              parent; then every Ref to it reads as gone.
// The tree may be changed from any hook: walks go over a snapshot, destruction is deferred to the
// end of the frame, and a component created during a walk starts in the next tick.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/sequence.h"

namespace zelvo {

class Engine;
class SceneObject;
class App;
class Random;
class LogSink;

using SequenceId = unsigned long long;

class Component {
public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    virtual void awake() {}
    virtual void start() {}
    // An override does its own work and never calls this one: the inherited no-op tells the
    // engine, on its first call, that the component has nothing to do in later ticks.
    virtual void update() { updates_ = false; }
    // For ticks a headless run skips (Engine::quietTicks): how many of the next updates, each
    // `dt` of game time after the last, would change nothing but what `skipTicks(n, dt)` then
    // does at once (at most `limit`). A component that updates and says nothing is never skipped.
    virtual long long quietTicks(double /*dt*/, long long /*limit*/) { return 0; }
    virtual void skipTicks(long long /*n*/, double /*dt*/) {}
    virtual void onEnable() {}
    virtual void onDisable() {}
    virtual void onDestroy() {}

    SceneObject& object() const { return *object_; }
    Engine& engine() const;
    App& app() const;
    const std::string& name() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isActiveAndEnabled() const;
    bool started() const { return started_; }

    // Destroys this component at the end of the frame.
    void destroy();
    bool destroyRequested() const { return destroyRequested_; }
    const Lifetime& lifetime() const { return life_; }

    // Timed sequences owned by this component (see sequence.h).
    SequenceId startSequence(Sequence seq);
    void stopSequence(SequenceId id);
    void stopAllSequences();

    // Delayed calls by name, cancelled by name; they end with the component.
    void invoke(const std::string& name, double seconds, std::function<void()> fn);
    void invokeRepeating(const std::string& name, double first, double interval, std::function<void()> fn);
    void cancelInvoke(const std::string& name);
    void cancelAllInvokes();
    bool isInvoking(const std::string& name) const;

    // Shortcuts to the owning device.
    double time() const;
    double deltaTime() const;
    Random& random() const;
    LogSink& log() const;

private:
    friend class Engine;
    friend class SceneObject;
    SceneObject* object_ = nullptr;
    Lifetime life_;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool enabledCalled_ = false;  // onEnable ran and onDisable has not yet
    bool destroyRequested_ = false;
    bool updates_ = true;  // false once the inherited no-op update ran
};

// A reference to a component (or to an interface it implements) that knows when it is gone.
template <class T>
Ref<T> refOf(T& c) {
    return Ref<T>(&c, c.lifetime());
}
template <class I, class C>
Ref<I> refAs(C& c) {
    return Ref<I>(static_cast<I*>(&c), c.lifetime());
}

struct Transform {
    Vec3 position;  // relative to the parent; on the 2-D canvas x right, y down, in canvas pixels
    Vec3 rotation;  // Euler angles in degrees
    Vec3 scale{1, 1, 1};
};

// For SceneObject's typed lookups: per component type, whether it is a T and where the T lies
// in it. Open addressing on the type's address; it only grows.
class CastCache {
public:
    struct Entry {
        const std::type_info* type = nullptr;
        bool isT = false;
        std::ptrdiff_t offset = 0;
    };
    const Entry* find(const std::type_info* type) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = slotOf(type);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].type == type) return &slots_[i];
            if (!slots_[i].type) return nullptr;
        }
    }
    const Entry* insert(const std::type_info* type, bool isT, std::ptrdiff_t offset) {
        if ((count_ + 1) * 2 > slots_.size()) {
            std::vector<Entry> old(slots_.empty() ? 32 : slots_.size() * 2);
            old.swap(slots_);
            for (auto& e : old)
                if (e.type) place(e);
        }
        ++count_;
        return place({type, isT, offset});
    }

private:
    std::size_t slotOf(const std::type_info* type) const {
        return (reinterpret_cast<std::uintptr_t>(type) >> 4) * 0x9E3779B97F4A7C15ULL >> 7 & (slots_.size() - 1);
    }
    const Entry* place(const Entry& e) {
        std::size_t i = slotOf(e.type);
        while (slots_[i].type) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = e;
        return &slots_[i];
    }
    std::vector<Entry> slots_;
    std::size_t count_ = 0;
};

class SceneObject {
public:
    SceneObject(Engine& engine, std::string name);
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;
    ~SceneObject();

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    std::string tag;

    Engine& engine() const { return *engine_; }
    Ref<SceneObject> ref() { return Ref<SceneObject>(this, life_); }
    const Lifetime& lifetime() const { return life_; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void setActive(bool on);

    Transform transform;
    Vec3 worldPosition() const;
    Vec3 worldScale() const;
    void setWorldPosition(Vec3 p);

    SceneObject* parent() const { return parent_; }
    const std::vector<std::unique_ptr<SceneObject>>& children() const { return children_; }
    // Makes a new child at the end of the children.
    SceneObject& addChild(std::string name);
    // Moves this object under `newParent` (nullptr: a root of its scene). Refused, returning false,
    // when it would make a cycle or the object is being destroyed.
    bool setParent(SceneObject* newParent);
    int siblingIndex() const;
    void setAsLastSibling();
    // A descendant by name, or by a path of names separated by '/'.
    SceneObject* findChild(std::string_view path) const;

    template <class T, class... Args>
    T& addComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *c;
        attach(std::move(c));
        return ref;
    }
    template <class T>
    T* getComponent() const {
        for (auto& c : components_)
            if (auto* t = castTo<T>(c.get()); t && !c->destroyRequested_) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> getComponents() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (auto* t = castTo<T>(c.get()); t && !c->destroyRequested_) out.push_back(t);
        return out;
    }
    template <class T>
    T* getComponentInChildren(bool includeInactive = false) const {
        if (auto* t = getComponent<T>()) return t;
        for (auto& ch : children_) {
            if (!includeInactive && !ch->active_) continue;
            if (auto* t = ch->getComponentInChildren<T>(includeInactive)) return t;
        }
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    // Destroys this object and its children at the end of the frame.
    void destroy();
    bool destroyRequested() const { return destroyRequested_; }
    bool keptAcrossScenes() const;

private:
    friend class Engine;
    friend class Component;
    // dynamic_cast, but each component type is looked up once per T: a miss compares type names
    // all the way up, scans of the scene miss on nearly every component, and a hit lies at the
    // same offset in every object of one most-derived type.
    template <class T>
    static T* castTo(Component* c) {
        thread_local CastCache known;
        const std::type_info* type = &typeid(*c);
        const CastCache::Entry* e = known.find(type);
        if (!e) {
            T* t = dynamic_cast<T*>(c);
            e = known.insert(type, t != nullptr,
                             t ? reinterpret_cast<const char*>(t) - reinterpret_cast<const char*>(c) : 0);
        }
        return e->isT ? reinterpret_cast<T*>(reinterpret_cast<char*>(c) + e->offset) : nullptr;
    }
    void attach(std::unique_ptr<Component> c);
    void propagateActive(bool becameActive);
    SceneObject* root();

    Engine* engine_;
    std::string name_;
    Lifetime life_;
    bool active_ = true;
    bool destroyRequested_ = false;
    SceneObject* parent_ = nullptr;
    std::vector<std::unique_ptr<SceneObject>> children_;
    std::vector<std::unique_ptr<Component>> components_;
};

// Shows or hides a referenced object, or a component's object, when it is still there.
inline void show(const Ref<SceneObject>& o, bool on) {
    if (auto* p = o.get()) p->setActive(on);
}
template <class C>
    requires std::is_base_of_v<Component, C>
void show(const Ref<C>& c, bool on) {
    if (auto* p = c.get()) p->object().setActive(on);
}

}  // namespace zelvo
