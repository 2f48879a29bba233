// Store fault names and the rate-limited fault log.
#include "server/core/store_faults.hpp"

namespace zelvo::server {

namespace {
// Database messages run over several lines; a log line is one.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        // Skips a space at the start or right after another, so "a\r\n\tb" comes out as "a b"; a
        // space left at the end is trimmed by the next loop.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
}  // namespace

const char* storeFaultName(StoreFault f) {
    switch (f) {
        case StoreFault::DiskFull:
            return "disk full";
        case StoreFault::ReadOnly:
            return "read-only";
        case StoreFault::Corrupt:
            return "damaged database";
        case StoreFault::ConnectionLost:
            return "connection lost";
        case StoreFault::Timeout:
            return "timed out";
        case StoreFault::Other:
            break;
    }
    return "store error";
}

StoreFaultLog::StoreFaultLog(const Clock& clock, Sink sink, Millis window)
    : clock_(clock), sink_(std::move(sink)), window_(window) {}

void StoreFaultLog::report(const StoreError& error, const std::string& where) {
    std::string line;
    {
        std::lock_guard lock(mu_);
        // The fault's numeric value is the index, so each kind has its own window and a new kind
        // means enlarging kinds_ too.
        Kind& k = kinds_[static_cast<std::size_t>(error.fault)];
        Millis now = clock_.now();
        // Held reports do not move k.at: with a window of 10000 and a line logged at 5000, a
        // report at 14999 is counted and one at 15000 is logged. Without k.logged, a first report
        // would be held whenever the clock reads less than the window.
        if (k.logged && now - k.at < window_) {
            ++k.held;
            return;
        }
        line = std::string("store fault (") + storeFaultName(error.fault) + ") in " + where + ": " +
               oneLine(error.what());
        if (k.held > 0) line += " [" + std::to_string(k.held) + " more of this kind since the last report]";
        k = Kind{true, now, 0};
    }
    // Runs after the lock is released, so a slow sink does not hold up other reporters; two
    // threads can therefore be inside the sink at once.
    sink_(line);
}

}  // namespace zelvo::server
