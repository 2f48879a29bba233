/*
 * Keeps the newest lines in memory, echoes them to a stream if one is set, and searches those
 * still held.
 */
#include "engine/log.h"

namespace zelvo {

void LogSink::write(std::string_view line) {
    if (echo_) std::fprintf(echo_, "%s%.*s\n", prefix_.c_str(), static_cast<int>(line.size()), line.data());
    lines_.emplace_back(line);
    while (lines_.size() > capacity_) lines_.pop_front();
}

bool LogSink::contains(std::string_view fragment) const { return count(fragment) > 0; }

// Counts lines, not occurrences: a line holding the fragment twice adds 1.
std::size_t LogSink::count(std::string_view fragment) const {
    std::size_t n = 0;
    for (auto& l : lines_) n += l.find(fragment) != std::string::npos;
    return n;
}

}  // namespace zelvo
