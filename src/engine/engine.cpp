#include "engine/engine.h"

#include <algorithm>

#include "engine/app.h"
#include "engine/back_key.h"
#include "engine/log.h"
#include "engine/widgets.h"
#include "engine/world_view.h"

namespace zelvo {

// ---------------------------------------------------------------- Component

Engine& Component::engine() const { return object_->engine(); }
App& Component::app() const { return *engine().app(); }
const std::string& Component::name() const { return object_->name(); }
double Component::time() const { return engine().time(); }
double Component::deltaTime() const { return engine().deltaTime(); }
Random& Component::random() const { return app().random(); }
LogSink& Component::log() const { return engine().log(); }

bool Component::isActiveAndEnabled() const {
    return enabled_ && !destroyRequested_ && object_ && object_->activeInHierarchy();
}

void Component::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    if (!awoken_) return;
    if (on && isActiveAndEnabled()) {
        engine().enableComponent(*this);
    } else if (!on) {
        engine().disableComponent(*this);
    }
}

void Component::destroy() { engine().destroy(*this); }

SequenceId Component::startSequence(Sequence seq) {
    if (!isActiveAndEnabled() && !(object_ && object_->activeInHierarchy())) {
        log().write("Sequence not started: object '" + name() + "' is inactive");
        return 0;
    }
    return engine().sequences().start(*this, std::move(seq));
}
void Component::stopSequence(SequenceId id) { engine().sequences().stop(id); }
void Component::stopAllSequences() { engine().sequences().stopAllOf(*this); }

void Component::invoke(const std::string& n, double seconds, std::function<void()> fn) {
    engine().sequences().invoke(*this, n, engine().time() + std::max(0.0, seconds), -1, std::move(fn));
}
void Component::invokeRepeating(const std::string& n, double first, double interval, std::function<void()> fn) {
    engine().sequences().invoke(*this, n, engine().time() + std::max(0.0, first), std::max(interval, 1e-3),
                                std::move(fn));
}
void Component::cancelInvoke(const std::string& n) { engine().sequences().cancel(*this, n); }
void Component::cancelAllInvokes() { engine().sequences().cancelAllOf(*this); }
bool Component::isInvoking(const std::string& n) const { return engine().sequences().invoking(*this, n); }

// ---------------------------------------------------------------- SceneObject

SceneObject::SceneObject(Engine& engine, std::string name) : engine_(&engine), name_(std::move(name)) {}

SceneObject::~SceneObject() {
    // Children go first, so a child's last look at its parent still finds it.
    children_.clear();
    components_.clear();
}

bool SceneObject::activeInHierarchy() const {
    for (auto* o = this; o; o = o->parent_)
        if (!o->active_) return false;
    return true;
}

void SceneObject::setActive(bool on) {
    if (active_ == on) return;
    bool was = activeInHierarchy();
    active_ = on;
    bool now = activeInHierarchy();
    engine_->activityChanged(*this, was != now && now);
    if (was != now) propagateActive(now);
}

void SceneObject::propagateActive(bool becameActive) {
    // Parent before children, both ways.
    for (auto& c : std::vector<Component*>([&] {
             std::vector<Component*> v;
             for (auto& p : components_) v.push_back(p.get());
             return v;
         }())) {
        if (c->destroyRequested_) continue;
        if (becameActive) {
            if (engine_->building_) continue;  // the builder's end awakens the scene
            if (!c->awoken_) engine_->awakeComponent(*c);
            if (c->enabled_ && !c->destroyRequested_) engine_->enableComponent(*c);
        } else {
            engine_->disableComponent(*c);
            engine_->sequences().stopAllOf(*c);
        }
    }
    std::vector<SceneObject*> kids;
    for (auto& ch : children_) kids.push_back(ch.get());
    for (auto* ch : kids)
        if (ch->active_) ch->propagateActive(becameActive);
}

Vec3 SceneObject::worldScale() const {
    Vec3 s = transform.scale;
    for (auto* p = parent_; p; p = p->parent_) s = {s.x * p->transform.scale.x, s.y * p->transform.scale.y,
                                                     s.z * p->transform.scale.z};
    return s;
}

Vec3 SceneObject::worldPosition() const {
    Vec3 pos = transform.position;
    for (auto* p = parent_; p; p = p->parent_) {
        const float rz = p->transform.rotation.z * 3.14159265358979f / 180.f;
        const float c = std::cos(rz), s = std::sin(rz);
        Vec3 scaled{pos.x * p->transform.scale.x, pos.y * p->transform.scale.y, pos.z * p->transform.scale.z};
        pos = Vec3{scaled.x * c - scaled.y * s, scaled.x * s + scaled.y * c, scaled.z} + p->transform.position;
    }
    return pos;
}

void SceneObject::setWorldPosition(Vec3 p) {
    if (!parent_) {
        transform.position = p;
        return;
    }
    // Solve for the local position: undo the parent's placement.
    Vec3 origin = parent_->worldPosition();
    Vec3 ps = parent_->worldScale();
    float rz = 0;
    for (auto* q = parent_; q; q = q->parent_) rz += q->transform.rotation.z;
    rz = -rz * 3.14159265358979f / 180.f;
    Vec3 d = p - origin;
    const float c = std::cos(rz), s = std::sin(rz);
    Vec3 r{d.x * c - d.y * s, d.x * s + d.y * c, d.z};
    transform.position = {ps.x != 0 ? r.x / ps.x : 0, ps.y != 0 ? r.y / ps.y : 0, ps.z != 0 ? r.z / ps.z : 0};
}

SceneObject& SceneObject::addChild(std::string n) { return engine_->createObject(std::move(n), this); }

SceneObject* SceneObject::root() {
    auto* o = this;
    while (o->parent_) o = o->parent_;
    return o;
}

bool SceneObject::keptAcrossScenes() const {
    auto* o = this;
    while (o->parent_) o = o->parent_;
    for (auto& k : engine_->keptRoots_)
        if (k.get() == o) return true;
    return false;
}

bool SceneObject::setParent(SceneObject* newParent) {
    if (newParent == parent_ || destroyRequested_) return newParent == parent_;
    for (auto* p = newParent; p; p = p->parent_)
        if (p == this) return false;
    bool wasActive = activeInHierarchy();
    std::unique_ptr<SceneObject> self;
    auto& from = parent_ ? parent_->children_ : engine_->rootListOf(*this);
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (it->get() == this) {
            self = std::move(*it);
            from.erase(it);
            break;
        }
    }
    if (!self) return false;
    engine_->treeChanged();
    if (newParent) {
        parent_ = newParent;
        newParent->children_.push_back(std::move(self));
    } else {
        // A root joins the roots of the scene its old root belonged to.
        bool kept = false;
        if (parent_) kept = parent_->keptAcrossScenes();
        parent_ = nullptr;
        (kept ? engine_->keptRoots_ : engine_->sceneRoots_).push_back(std::move(self));
    }
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive) propagateActive(nowActive);
    return true;
}

int SceneObject::siblingIndex() const {
    auto& list = parent_ ? parent_->children_ : engine_->rootListOf(*this);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

void SceneObject::setAsLastSibling() {
    auto& list = parent_ ? parent_->children_ : engine_->rootListOf(*this);
    auto it = std::find_if(list.begin(), list.end(), [this](auto& p) { return p.get() == this; });
    if (it == list.end() || it + 1 == list.end()) return;  // already last: nothing moves
    std::rotate(it, it + 1, list.end());
    engine_->movedLast(*this);
}

SceneObject* SceneObject::findChild(std::string_view path) const {
    auto slash = path.find('/');
    auto head = path.substr(0, slash);
    for (auto& ch : children_) {
        if (ch->name_ != head || ch->destroyRequested_) continue;
        if (slash == std::string_view::npos) return ch.get();
        if (auto* deeper = ch->findChild(path.substr(slash + 1))) return deeper;
    }
    if (slash == std::string_view::npos) {
        for (auto& ch : children_)
            if (auto* deeper = ch->findChild(path)) return deeper;
    }
    return nullptr;
}

void SceneObject::attach(std::unique_ptr<Component> c) {
    c->object_ = this;
    Component& ref = *c;
    components_.push_back(std::move(c));
    engine_->treeChanged();
    if (engine_->building_) {
        engine_->deferredAwake_.push_back(refOf(ref));
        return;
    }
    if (activeInHierarchy()) {
        engine_->awakeComponent(ref);
        if (ref.enabled_ && !ref.destroyRequested_ && activeInHierarchy()) engine_->enableComponent(ref);
    }
}

void SceneObject::destroy() { engine_->destroy(*this); }

// ---------------------------------------------------------------- Engine

Engine::Engine(App* app, LogSink& log) : app_(app), log_(log), runner_(&log) {}

Engine::~Engine() { shutdown(); }

void Engine::registerScene(std::string name, SceneBuilder builder) {
    for (auto& s : scenes_) {
        if (s.name == name) {
            s.builder = std::move(builder);
            return;
        }
    }
    scenes_.push_back({std::move(name), std::move(builder)});
}

int Engine::buildIndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].name == name) return static_cast<int>(i);
    return -1;
}

bool Engine::loadScene(std::string_view name) {
    int i = buildIndexOf(name);
    if (i < 0) {
        log_.write("Scene '" + std::string(name) + "' is not registered");
        return false;
    }
    pendingScene_ = i;
    return true;
}

bool Engine::loadScene(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= sceneCount()) {
        log_.write("Scene #" + std::to_string(buildIndex) + " is not registered");
        return false;
    }
    pendingScene_ = buildIndex;
    return true;
}

SceneObject& Engine::createObject(std::string name, SceneObject* parent) {
    auto obj = std::make_unique<SceneObject>(*this, std::move(name));
    SceneObject& ref = *obj;
    treeChanged();
    if (parent) {
        obj->parent_ = parent;
        parent->children_.push_back(std::move(obj));
    } else {
        sceneRoots_.push_back(std::move(obj));
    }
    return ref;
}

std::vector<std::unique_ptr<SceneObject>>& Engine::rootListOf(const SceneObject& obj) {
    for (auto& k : keptRoots_)
        if (k.get() == &obj) return keptRoots_;
    return sceneRoots_;
}

void Engine::keepAcrossScenes(SceneObject& obj) {
    if (obj.parent_) {
        log_.write("Only a root object can be kept across scenes: '" + obj.name() + "'");
        return;
    }
    auto it = std::find_if(sceneRoots_.begin(), sceneRoots_.end(), [&](auto& p) { return p.get() == &obj; });
    if (it == sceneRoots_.end()) return;  // already kept
    keptRoots_.push_back(std::move(*it));
    sceneRoots_.erase(it);
    treeChanged();
}

namespace {
bool visit(SceneObject& o, const std::function<bool(SceneObject&)>& fn, bool includeInactive) {
    if (o.destroyRequested()) return true;
    if (!includeInactive && !o.activeSelf()) return true;
    if (!fn(o)) return false;
    for (auto& ch : o.children())
        if (!visit(*ch, fn, includeInactive)) return false;
    return true;
}
}  // namespace

void Engine::forEachObject(const std::function<bool(SceneObject&)>& fn, bool includeInactive) const {
    for (auto* list : {&sceneRoots_, &keptRoots_})
        for (auto& r : *list)
            if (!visit(*r, fn, includeInactive)) return;
}

std::size_t Engine::objectCount() const {
    std::size_t n = 0;
    forEachObject([&](SceneObject&) { return ++n, true; }, true);
    return n;
}

SceneObject* Engine::findAny(std::string_view name) const {
    SceneObject* found = nullptr;
    forEachObject(
        [&](SceneObject& o) {
            if (o.name() == name) found = &o;
            return !found;
        },
        true);
    return found;
}

Ref<SceneObject> Engine::find(std::string_view nameOrPath) const {
    auto slash = nameOrPath.find('/');
    Ref<SceneObject> found;
    if (slash != std::string_view::npos) {
        auto head = nameOrPath.substr(0, slash);
        forEachObject([&](SceneObject& o) {
            if (o.parent() == nullptr && o.name() == head) {
                if (auto* c = o.findChild(nameOrPath.substr(slash + 1)); c && c->activeInHierarchy())
                    found = c->ref();
            }
            return !found;
        });
        return found;
    }
    forEachObject([&](SceneObject& o) {
        if (o.name() == nameOrPath) found = o.ref();
        return !found;
    });
    return found;
}

void Engine::destroy(SceneObject& obj) {
    if (obj.destroyRequested_) return;
    obj.destroyRequested_ = true;
    treeChanged();
    doomedObjects_.push_back(obj.ref());
}

void Engine::destroy(Component& c) {
    if (c.destroyRequested_) return;
    doomedComponents_.push_back(refOf(c));
    c.destroyRequested_ = true;
    treeChanged();
}

void Engine::awakeComponent(Component& c) {
    if (c.awoken_) return;
    c.awoken_ = true;
    c.awake();
}

void Engine::enableComponent(Component& c) {
    if (c.enabledCalled_ || !c.awoken_) return;
    c.enabledCalled_ = true;
    c.onEnable();
}

void Engine::disableComponent(Component& c) {
    if (!c.enabledCalled_) return;
    c.enabledCalled_ = false;
    c.onDisable();
}

void Engine::awakeTree(SceneObject& obj) {
    if (!obj.activeInHierarchy()) return;
    std::vector<Component*> comps;
    for (auto& c : obj.components_) comps.push_back(c.get());
    for (auto* c : comps) awakeComponent(*c);
    for (auto* c : comps)
        if (c->enabled_ && !c->destroyRequested_) enableComponent(*c);
    std::vector<SceneObject*> kids;
    for (auto& ch : obj.children_) kids.push_back(ch.get());
    for (auto* k : kids) awakeTree(*k);
}

void Engine::queueInput(std::function<void()> fn) { input_.push_back(std::move(fn)); }

void Engine::post(std::function<void()> fn) {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(fn));
    postedCount_.store(posted_.size(), std::memory_order_release);
}

bool Engine::hasPosted() const { return postedCount_.load(std::memory_order_acquire) != 0; }

void Engine::tap(Ref<SceneObject> obj) {
    queueInput([this, obj] {
        if (auto* o = obj.get(); o && o->activeInHierarchy()) deliverTap(*o, nullptr);
    });
}

void Engine::tapAt(Vec2 p) {
    queueInput([this, p] {
        if (auto* o = hitTest(p)) deliverTap(*o, &p);
    });
}

void Engine::pressBack() {
    queueInput([this] {
        BackAction* top = nullptr;
        forEachObject([&](SceneObject& o) {
            if (auto* b = o.getComponent<BackAction>(); b && b->isActiveAndEnabled()) top = b;
            return true;
        });
        if (top && top->run) top->run();
    });
}

void Engine::deliverTap(SceneObject& target, const Vec2* point) {
    // A tap anywhere ends typing in the fields it does not land on.
    for (auto* field : findComponents<InputField>())
        if (field->focused() && &field->object() != &target) field->setFocused(false);
    for (auto* o = &target; o; o = o->parent()) {
        for (auto* t : o->getComponents<Tappable>()) {
            if (t->acceptsTap()) {
                if (point) {
                    t->onTapAt(*point);
                } else {
                    t->onTap();
                }
                return;
            }
        }
        // A disabled button still swallows the tap, as a pressed-but-inactive control does.
        if (!o->getComponents<Tappable>().empty()) return;
    }
}

SceneObject* Engine::hitTest(Vec2 p) const {
    SceneObject* top = nullptr;
    const SceneObject* skipUnder = nullptr;
    forEachObject([&](SceneObject& o) {
        if (skipUnder) {
            const SceneObject* a = &o;
            while (a && a != skipUnder) a = a->parent();
            if (a) return true;  // inside a perspective part: its own hit test answered
            skipUnder = nullptr;
        }
        if (auto* world = o.getComponent<WorldSpace>(); world && world->isActiveAndEnabled()) {
            if (auto* h = world->hit(p)) top = h;
            skipUnder = &o;
            return true;
        }
        for (auto* w : o.getComponents<Widget>())
            if (w->tapTarget && w->isActiveAndEnabled() && w->contains(p)) top = &o;
        return true;
    });
    return top;
}

bool Engine::bringsWalked(const SceneObject& obj) const {
    if (!obj.active_ || obj.destroyRequested_) return false;
    for (auto& c : obj.components_)
        if (!c->started_ || c->updates_) return true;
    for (auto& ch : obj.children_)
        if (bringsWalked(*ch)) return true;
    return false;
}

void Engine::activityChanged(SceneObject& obj, bool shown) {
    ++treeVersion_;
    if (!shown || !bringsWalked(obj) || walkVersion_ != walkShape_) return;
    // Turn timers and the like are shown and hidden at every turn: when the walk still holds
    // what the object brings, from before it was hidden, it stays as it is.
    shownWalked_.clear();
    collect(obj, shownWalked_, {}, true);
    for (auto* c : shownWalked_)
        if (std::find(walk_.begin(), walk_.end(), c) == walk_.end()) {
            ++walkShape_;
            return;
        }
}

template <class List, class ObjectOf>
void Engine::mendMovedLast(List& list, SceneObject& moved, ObjectOf objectOf) {
    // The list is in tree order, so the moved object's entries are one run, and the siblings
    // that followed it hold the run right after; the two swap.
    auto within = [](const SceneObject* o, const SceneObject* top) {
        for (; o; o = o->parent_)
            if (o == top) return true;
        return false;
    };
    auto inMoved = [&](const auto& e) { return within(objectOf(e), &moved); };
    auto first = std::find_if(list.begin(), list.end(), inMoved);
    if (first == list.end()) return;
    auto last = std::find_if_not(first, list.end(), inMoved);
    const SceneObject* parent = moved.parent_;
    const bool kept = !parent && &rootListOf(moved) == &keptRoots_;
    auto besideMoved = [&](const auto& e) {
        const SceneObject* o = objectOf(e);
        if (parent) return within(o, parent);
        while (o->parent_) o = o->parent_;
        const bool rootKept = std::any_of(keptRoots_.begin(), keptRoots_.end(), [o](auto& k) { return k.get() == o; });
        return rootKept == kept;
    };
    auto end = std::find_if_not(last, list.end(), besideMoved);
    std::rotate(first, last, end);
}

void Engine::movedLast(SceneObject& moved) {
    // Pawns are put on top at every move: the walk and the kept lists of every object are
    // mended in place rather than made again from the whole scene.
    ++treeVersion_;
    std::erase_if(found_, [](const Found& f) { return f.includeInactive; });
    for (auto& f : foundAll_)
        if (f.includeInactive && f.version == shapeVersion_)
            mendMovedLast(f.found, moved, [](const std::pair<Component*, void*>& e) { return e.first->object_; });
    if (walkVersion_ != walkShape_ || walkInUse_) {
        ++walkShape_;
        return;
    }
    mendMovedLast(walk_, moved, [](Component* c) { return c->object_; });
}

void Engine::collect(SceneObject& obj, std::vector<Component*>& out, const std::vector<Component*>& kept,
                     bool shown) const {
    if (obj.destroyRequested_) return;
    shown = shown && obj.active_;
    if (!shown && kept.empty()) return;
    for (auto& c : obj.components_)
        if ((!c->started_ || c->updates_) && (shown || std::binary_search(kept.begin(), kept.end(), c.get())))
            out.push_back(c.get());
    for (auto& ch : obj.children_) collect(*ch, out, kept, shown);
}

void Engine::pointerDown(Vec2 p) {
    queueInput([this, p] {
        pointer_.down = pointer_.began = true;
        pointer_.position = pointer_.start = p;
    });
}

void Engine::pointerMoved(Vec2 p) {
    queueInput([this, p] {
        if (pointer_.down) pointer_.position = p;
    });
}

void Engine::pointerUp(Vec2 p) {
    queueInput([this, p] {
        if (!pointer_.down) return;
        pointer_.down = false;
        pointer_.ended = true;
        pointer_.position = p;
    });
}

void Engine::runInput() {
    pointer_.began = pointer_.ended = false;
    auto batch = std::move(input_);
    input_.clear();
    for (auto& fn : batch) fn();
}

void Engine::runPosted() {
    if (!hasPosted()) return;
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(postedMutex_);
        batch.swap(posted_);
        postedCount_.store(0, std::memory_order_release);
    }
    for (auto& fn : batch) fn();
}

void Engine::refreshWalkLive() {
    if (walkLiveValid()) return;
    walkLive_.resize(walk_.size());
    for (std::size_t i = 0; i < walk_.size(); ++i) walkLive_[i] = walk_[i]->object_->activeInHierarchy();
    walkLiveTree_ = treeVersion_;
}

void Engine::runComponents() {
    // Plain pointers are safe for the whole walk: nothing is freed before the destruction phase,
    // and components made during this tick's update start in the next one.
    //
    // The walk is the tree as it stood at the start of the tick, less the components that have
    // started and whose update is the inherited no-op: those would do nothing in it. The list is
    // kept between ticks and made again only when the tree changed, so a tick costs what its
    // updating components cost, not what the whole scene holds.
    auto& all = walk_;
    if (walkVersion_ != walkShape_) {
        // What the last walk held stays in it while hidden, so that showing it again (a turn
        // timer at every turn) finds it there and the walk need not be made again.
        std::vector<Component*> kept = std::move(all);
        std::sort(kept.begin(), kept.end());
        all.clear();
        for (auto* list : {&sceneRoots_, &keptRoots_})
            for (auto& r : *list) collect(*r, all, kept, true);
        walkVersion_ = walkShape_;
        walkLiveTree_ = 0;
        walkAllStarted_ = false;
    }
    walkSeenTree_ = treeVersion_;
    const unsigned long long version = walkShape_;
    // The walk may also hold components hidden since it was made: this tick goes over those
    // that are shown as it begins, as a walk made now would, and one shown during the tick
    // waits for the next. What is shown is asked again only when something was shown, hidden
    // or moved since the last tick asked.
    refreshWalkLive();
    walkInUse_ = true;
    // Only the walk's components start here, and it gains new ones only when it is made again:
    // once all of them have started, the next ticks need not look.
    if (!walkAllStarted_) {
        bool allStarted = true;
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto* c = all[i];
            if (c->started_) continue;
            if (!walkLive_[i] || !c->awoken_ || !c->isActiveAndEnabled()) {
                allStarted = false;
                continue;
            }
            c->started_ = true;
            c->start();
        }
        walkAllStarted_ = allStarted && walkShape_ == version;
    }
    // While nothing was shown, hidden or moved since `walkLive_` was taken, an object shown then
    // is shown still, and its ancestors need not be asked again for each component.
    bool learnt = false;  // a component found out this tick that it never updates
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto* c = all[i];
        if (!walkLive_[i] || !c->started_) continue;
        const bool on = treeVersion_ == walkSeenTree_ ? c->enabled_ && !c->destroyRequested_ : c->isActiveAndEnabled();
        if (!on) continue;
        c->update();
        learnt = learnt || !c->updates_;
    }
    walkInUse_ = false;
    // Components that learnt this tick that they never update leave the kept list, in order.
    if (walkShape_ == version && learnt) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i]->started_ && !all[i]->updates_) continue;
            all[kept] = all[i];
            walkLive_[kept] = walkLive_[i];
            ++kept;
        }
        all.resize(kept);
        walkLive_.resize(kept);
    }
}

void Engine::destroyNow(std::unique_ptr<SceneObject> obj) {
    treeChanged();
    // Disable parent first, then destroy children before parents.
    std::function<void(SceneObject&)> disableAll = [&](SceneObject& o) {
        for (auto& c : o.components_) {
            disableComponent(*c);
            runner_.stopAllOf(*c);
            runner_.cancelAllOf(*c);
        }
        for (auto& ch : o.children_) disableAll(*ch);
    };
    std::function<void(SceneObject&)> destroyHooks = [&](SceneObject& o) {
        o.destroyRequested_ = true;
        for (auto& ch : o.children_) destroyHooks(*ch);
        for (auto& c : o.components_) {
            c->destroyRequested_ = true;
            if (c->awoken_) c->onDestroy();
            c->life_.end();
        }
        o.life_.end();
    };
    disableAll(*obj);
    destroyHooks(*obj);
    // The walk outlives a remake (see runComponents): it never holds a component that is gone.
    std::erase_if(walk_, [](Component* c) { return c->destroyRequested_; });
    obj.reset();
    treeChanged();  // the hooks may have looked at the tree while it was half gone
}

void Engine::runDestruction() {
    // Hooks may ask for more destruction; keep going until nothing is left.
    for (int round = 0; round < 64 && (!doomedObjects_.empty() || !doomedComponents_.empty()); ++round) {
        auto comps = std::move(doomedComponents_);
        doomedComponents_.clear();
        for (auto& ref : comps) {
            auto* c = ref.get();
            if (!c) continue;
            disableComponent(*c);
            runner_.stopAllOf(*c);
            runner_.cancelAllOf(*c);
            if (c->awoken_) c->onDestroy();
            c->life_.end();
            std::erase(walk_, c);
            auto& list = c->object_->components_;
            std::erase_if(list, [c](auto& p) { return p.get() == c; });
            treeChanged();
        }
        auto objs = std::move(doomedObjects_);
        doomedObjects_.clear();
        for (auto& ref : objs) {
            auto* o = ref.get();
            if (!o) continue;  // went with an ancestor
            auto& list = o->parent_ ? o->parent_->children_ : rootListOf(*o);
            auto it = std::find_if(list.begin(), list.end(), [o](auto& p) { return p.get() == o; });
            if (it == list.end()) continue;
            auto owned = std::move(*it);
            list.erase(it);
            destroyNow(std::move(owned));
        }
    }
}

void Engine::runSceneLoad() {
    if (pendingScene_ < 0) return;
    int index = pendingScene_;
    pendingScene_ = -1;
    // The old scene goes as a whole; its roots are destroyed in reverse order of creation.
    auto old = std::move(sceneRoots_);
    sceneRoots_.clear();
    treeChanged();
    for (auto it = old.rbegin(); it != old.rend(); ++it) destroyNow(std::move(*it));
    old.clear();
    runDestruction();

    activeScene_ = scenes_[index].name;
    building_ = true;
    auto builder = scenes_[index].builder;  // a builder may re-register scenes
    if (builder) builder(*this);
    building_ = false;
    // Awake every object the builder made, in tree order, now that all fields are wired.
    auto pending = std::move(deferredAwake_);
    deferredAwake_.clear();
    std::vector<SceneObject*> roots;
    for (auto& r : sceneRoots_) roots.push_back(r.get());
    for (auto* r : roots) awakeTree(*r);
    // Components the builder added to kept objects.
    for (auto& ref : pending) {
        if (auto* c = ref.get(); c && !c->awoken_ && c->object().activeInHierarchy()) {
            awakeComponent(*c);
            if (c->enabled_) enableComponent(*c);
        }
    }
    sceneLoaded.emit(activeScene_);
}

void Engine::tick(double realSeconds) {
    clock_.advance(realSeconds);
    runInput();
    runPosted();
    runComponents();
    runner_.step(clock_.now(), clock_.frameCount());
    tweens_.step(clock_.deltaTime());
    runDestruction();
    runSceneLoad();
}

void Engine::remember(const void* kind, bool includeInactive, void* component) const {
    std::erase_if(found_, [&](const Found& f) {
        return f.version != versionFor(f.includeInactive) || (f.kind == kind && f.includeInactive == includeInactive);
    });
    found_.push_back({kind, includeInactive, versionFor(includeInactive), component});
}

void Engine::rememberAll(const void* kind, bool includeInactive,
                         std::vector<std::pair<Component*, void*>> components) const {
    std::erase_if(foundAll_, [&](const FoundAll& f) {
        return f.version != versionFor(f.includeInactive) || (f.kind == kind && f.includeInactive == includeInactive);
    });
    foundAll_.push_back({kind, includeInactive, versionFor(includeInactive), std::move(components)});
}

long long Engine::quietTicks(double realSeconds, long long limit) {
    if (limit <= 0 || !input_.empty() || pointer_.began || pointer_.ended || hasPosted() ||
        !doomedObjects_.empty() || !doomedComponents_.empty() || pendingScene_ >= 0 || walkVersion_ != walkShape_)
        return 0;
    long long quiet = runner_.quietTicks(clock_.frameCount(), limit, clock_, realSeconds);
    if (quiet <= 0) return 0;
    VirtualClock one = clock_;
    const double dt = one.advance(realSeconds);
    if (tweens_.count() > 0) {
        quiet = tweens_.quietTicks(dt, quiet);
        if (quiet <= 0) return 0;
    }
    // Something shown, hidden or moved since the last tick: what is shown is asked now, as the
    // next tick would ask it (the skipped ticks change none of it).
    refreshWalkLive();
    walkInUse_ = true;
    const bool live = walkLiveValid();
    for (std::size_t i = 0; i < walk_.size(); ++i) {
        auto* c = walk_[i];
        if (!c->awoken_ || !(live ? walkLive_[i] && c->enabled_ && !c->destroyRequested_ : c->isActiveAndEnabled()))
            continue;
        if (!c->started_) {
            quiet = 0;
            break;
        }
        if (!c->updates_) continue;
        quiet = std::min(quiet, c->quietTicks(dt, quiet));
        if (quiet <= 0) break;
    }
    walkInUse_ = false;
    return std::max(quiet, 0LL);
}

void Engine::skipTicks(long long n, double realSeconds) {
    if (n <= 0) return;
    clock_.advance(n, realSeconds);
    runner_.skipTo(clock_.now(), clock_.frameCount());
    walkInUse_ = true;
    for (auto* c : walk_)
        if (c->started_ && c->updates_ && c->isActiveAndEnabled()) c->skipTicks(n, clock_.deltaTime());
    walkInUse_ = false;
    tweens_.skipTicks(n, clock_.deltaTime());
}

long long Engine::ticksBefore(double t, double realSeconds, long long limit) const {
    // The clock's own sums, tick by tick, without the rest of its bookkeeping.
    const double delta = std::max(realSeconds, 0.0) * clock_.timeScale();
    double next = clock_.now();
    long long n = 0;
    while (n < limit) {
        next += delta;
        if (next >= t) break;
        ++n;
    }
    return n;
}

void Engine::shutdown() {
    pendingScene_ = -1;
    treeChanged();
    for (auto* list : {&sceneRoots_, &keptRoots_}) {
        auto roots = std::move(*list);
        list->clear();
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) destroyNow(std::move(*it));
    }
    doomedObjects_.clear();
    doomedComponents_.clear();
}

}  // namespace zelvo
