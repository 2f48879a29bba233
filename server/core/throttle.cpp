// Sign-in backoff and per-window limits.
#include "server/core/throttle.hpp"

#include <algorithm>

namespace zelvo::server {

// Keeps per-key records in two mutex-guarded maps, one for waits after failures and one for counts
// per window. A caller of FailureThrottle asks retryAfter before an attempt and reports the
// outcome with failed or succeeded; the class itself only answers and records. WindowLimit checks
// and counts in a single call to take. No timer is needed: lapsed records are dropped or reset
// when their key is looked at again, or swept out when a new key finds the map full.
FailureThrottle::FailureThrottle(const Clock& clock, BackoffRule rule, std::size_t maxKeys)
    : clock_(clock), rule_(rule), maxKeys_(std::max<std::size_t>(1, maxKeys)) {}

Millis FailureThrottle::retryAfter(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return 0;
    Millis now = clock_.now();
    // Measured from the last failure and not from openAt, so forgetAfter also caps how long a wait
    // can last.
    if (now - it->second.lastFailure >= rule_.forgetAfter) {
        entries_.erase(it);
        return 0;
    }
    return std::max<Millis>(0, it->second.openAt - now);
}

void FailureThrottle::failed(const std::string& key) {
    std::lock_guard lock(mu_);
    Millis now = clock_.now();
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        makeRoom(now);
        it = entries_.emplace(key, Entry{}).first;
    } else if (now - it->second.lastFailure >= rule_.forgetAfter) {
        it->second = Entry{};
    }
    Entry& e = it->second;
    ++e.failures;
    e.lastFailure = now;
    // With freeFailures 3, baseDelay 1000 and maxDelay 5000, the third failure waits 1000, the
    // fourth 2000, the fifth 4000, and the sixth reaches 8000 and is cut to 5000. The loop stops
    // once maxDelay is reached, so delay overshoots it by less than one doubling.
    if (e.failures >= rule_.freeFailures) {
        // The first failure past the free ones waits baseDelay; each later one twice the one before.
        unsigned doublings = std::min(e.failures - rule_.freeFailures, 40u);
        Millis delay = rule_.baseDelay;
        for (unsigned i = 0; i < doublings && delay < rule_.maxDelay; ++i) delay *= 2;
        e.openAt = now + std::min(delay, rule_.maxDelay);
    }
}

void FailureThrottle::succeeded(const std::string& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
}

// The caller holds mu_ and is about to insert a new key. maxKeys_ is at least 1, so a full map is
// not empty and min_element has an entry to return.
void FailureThrottle::makeRoom(Millis now) {
    if (entries_.size() < maxKeys_) return;
    std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.lastFailure >= rule_.forgetAfter; });
    if (entries_.size() < maxKeys_) return;
    auto stalest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    entries_.erase(stalest);
}

WindowLimit::WindowLimit(const Clock& clock, unsigned perWindow, Millis window, std::size_t maxKeys)
    : clock_(clock), perWindow_(perWindow), window_(window), maxKeys_(std::max<std::size_t>(1, maxKeys)) {}

WindowLimit::Entry& WindowLimit::entry(const std::string& key, Millis now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (entries_.size() >= maxKeys_) {
            std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.windowStart >= window_; });
            if (entries_.size() >= maxKeys_) {
                auto oldest = std::min_element(
                    entries_.begin(), entries_.end(),
                    [](const auto& a, const auto& b) { return a.second.windowStart < b.second.windowStart; });
                entries_.erase(oldest);
            }
        }
        it = entries_.emplace(key, Entry{now, 0}).first;
    }
    // The window is fixed and starts at the key's first use: with a window of 60000 begun at 1000,
    // the count holds through 60999 and starts over at 61000.
    if (now - it->second.windowStart >= window_) it->second = Entry{now, 0};
    return it->second;
}

// Checks every key before counting any, so a refusal by the second key does not use up room under
// the first. Both passes share one `now`; otherwise a window could lapse between them and be reset
// after it was checked.
bool WindowLimit::take(std::initializer_list<std::string> keys) {
    std::lock_guard lock(mu_);
    Millis now = clock_.now();
    for (const auto& k : keys)
        if (entry(k, now).count >= perWindow_) return false;
    for (const auto& k : keys) ++entry(k, now).count;
    return true;
}

}  // namespace zelvo::server
