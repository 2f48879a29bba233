// Versioned references to objects whose lifetime the runtime ends.
//
// Anything that the engine may destroy while others still point at it (scene objects,
// components, the game's screen objects) carries a `Lifetime`. Everyone but the owner holds a
// `Ref<T>`: it knows whether its target is gone, so "is this screen object still there?" is a
// question with an answer instead of a dangling pointer.
#pragma once

#include <memory>

namespace zelvo {

// The owner side: ends when `end()` is called or the owner is destroyed.
class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) : Lifetime() {}             // a copy is a new life
    Lifetime& operator=(const Lifetime&) { return *this; }  // assignment keeps one's own life
    ~Lifetime() = default;
    void end() { token_.reset(); }
    bool ended() const { return !token_; }
    std::weak_ptr<const void> watch() const { return token_; }

private:
    std::shared_ptr<char> token_;
};

// A non-owning reference that knows when its target has been destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p, const Lifetime& life) : ptr_(p), life_(p ? life.watch() : std::weak_ptr<const void>{}) {}
    template <class U>
    Ref(const Ref<U>& other) requires std::is_convertible_v<U*, T*>
        : ptr_(other.ptr_), life_(other.life_) {}

    // The target, or nullptr once it has been destroyed (or was never set).
    T* get() const { return life_.expired() ? nullptr : ptr_; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool alive() const { return get() != nullptr; }
    void reset() { ptr_ = nullptr; life_.reset(); }
    // Same target, whether or not it is still alive.
    bool sameAs(const Ref& o) const { return ptr_ == o.ptr_; }
    template <class U>
    Ref<U> cast() const {
        Ref<U> r;
        if (auto* p = dynamic_cast<U*>(get())) {
            r.ptr_ = p;
            r.life_ = life_;
        }
        return r;
    }

private:
    template <class U>
    friend class Ref;
    T* ptr_ = nullptr;
    std::weak_ptr<const void> life_;
};

}  // namespace zelvo
