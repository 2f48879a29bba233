// A bounded queue of 16-bit samples between the sound device's thread and the game's: one side
// writes, the other reads, under a small lock held only for the copy. When it is full the oldest
// samples give way, so speech stays current instead of falling further and further behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zelvo::voice {

class SampleRing {
  public:
    explicit SampleRing(std::size_t capacity) : buf_(capacity) {}

    // Adds `n` samples; returns how many older samples were dropped to make room.
    std::size_t write(const std::int16_t* in, std::size_t n) {
        std::lock_guard lock(m_);
        const std::size_t cap = buf_.size();
        std::size_t dropped = 0;
        if (cap == 0) return n;
        if (n > cap) {  // only the newest `cap` samples can stay
            dropped += n - cap;
            in += n - cap;
            n = cap;
        }
        if (size_ + n > cap) {
            const std::size_t over = size_ + n - cap;
            head_ = (head_ + over) % cap;
            size_ -= over;
            dropped += over;
        }
        std::size_t tail = (head_ + size_) % cap;
        for (std::size_t i = 0; i < n; ++i) {
            buf_[tail] = in[i];
            tail = tail + 1 == cap ? 0 : tail + 1;
        }
        size_ += n;
        return dropped;
    }

    // Takes exactly `n` samples, or nothing (false) when fewer are queued.
    bool readExactly(std::int16_t* out, std::size_t n) {
        std::lock_guard lock(m_);
        if (size_ < n) return false;
        take(out, n);
        return true;
    }

    // Takes up to `n` samples; returns how many were taken.
    std::size_t readSome(std::int16_t* out, std::size_t n) {
        std::lock_guard lock(m_);
        if (n > size_) n = size_;
        take(out, n);
        return n;
    }

    std::size_t size() const {
        std::lock_guard lock(m_);
        return size_;
    }
    void clear() {
        std::lock_guard lock(m_);
        head_ = size_ = 0;
    }

  private:
    void take(std::int16_t* out, std::size_t n) {
        const std::size_t cap = buf_.size();
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = buf_[head_];
            head_ = head_ + 1 == cap ? 0 : head_ + 1;
        }
        size_ -= n;
    }
    mutable std::mutex m_;
    std::vector<std::int16_t> buf_;
    std::size_t head_ = 0, size_ = 0;
};

}  // namespace zelvo::voice
