// A signal its owner publishes on, and connections that disconnect themselves.
//
// `Signal<Args...>` keeps a list of callbacks. `connect()` returns a `Connection`; dropping it
// (or calling `disconnect()`) removes the callback, so a listener that goes away never gets
// called. `connectForever()` is for owners that outlive the signal. Emitting while a callback
// connects or disconnects is safe: the emit walks a snapshot.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace zelvo {

class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> off) : off_(std::move(off)) {}
    Connection(Connection&& o) noexcept : off_(std::move(o.off_)) { o.off_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            disconnect();
            off_ = std::move(o.off_);
            o.off_ = nullptr;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }
    void disconnect() {
        if (off_) {
            auto f = std::move(off_);
            off_ = nullptr;
            f();
        }
    }
    // Keeps the callback connected for the signal's whole life.
    void release() { off_ = nullptr; }

private:
    std::function<void()> off_;
};

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : slots_(std::make_shared<Slots>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Slot fn) {
        auto id = ++slots_->nextId;
        slots_->list.push_back({id, std::make_shared<Slot>(std::move(fn))});
        std::weak_ptr<Slots> weak = slots_;
        return Connection([weak, id] {
            if (auto s = weak.lock()) {
                std::erase_if(s->list, [id](const Entry& e) { return e.id == id; });
            }
        });
    }
    void connectForever(Slot fn) { connect(std::move(fn)).release(); }
    void disconnectAll() { slots_->list.clear(); }
    std::size_t size() const { return slots_->list.size(); }

    void emit(Args... args) const {
        auto snapshot = slots_->list;
        for (auto& e : snapshot) {
            bool still = false;
            for (auto& live : slots_->list) still = still || live.id == e.id;
            if (still) (*e.fn)(args...);
        }
    }
    void operator()(Args... args) const { emit(args...); }

private:
    struct Entry {
        unsigned long id;
        std::shared_ptr<Slot> fn;
    };
    struct Slots {
        unsigned long nextId = 0;
        std::vector<Entry> list;
    };
    std::shared_ptr<Slots> slots_;
};

}  // namespace zelvo
