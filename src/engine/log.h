// The per-device debug log. Lines are free text; tests assert on the lines the game is known to
// write. Nothing here is shared between devices. Secrets never go to the log: callers write
// names of keys, never stored values.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

namespace zelvo {

class LogSink {
public:
    explicit LogSink(std::string prefix = {}) : prefix_(std::move(prefix)) {}

    void write(std::string_view line);
    void setEcho(std::FILE* f) { echo_ = f; }          // also print every line (stderr for --verbose)
    void setCapacity(std::size_t n) { capacity_ = n; }  // oldest lines are dropped beyond this

    const std::deque<std::string>& lines() const { return lines_; }
    bool contains(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    void clear() { lines_.clear(); }

private:
    std::string prefix_;
    std::deque<std::string> lines_;
    std::size_t capacity_ = 20000;
    std::FILE* echo_ = nullptr;
};

}  // namespace zelvo
