// Throttles for guessable operations: failed sign-ins back off per key, recovery mails are counted
// per key and window.
//
// `FailureThrottle` lets a key (an account, a client address) fail a few times freely; each further
// failure doubles the wait before the next attempt is heard, up to a ceiling, and a key that stays
// quiet long enough is forgotten. `WindowLimit` allows a number of events per key in a fixed window.
// Both keep at most `maxKeys` keys: when full they first drop what has lapsed, then the stalest, so
// memory stays bounded under a flood of fresh keys. Thread-safe (one mutex each); time from a Clock.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

#include "server/core/config.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class FailureThrottle {
  public:
    FailureThrottle(const Clock& clock, BackoffRule rule, std::size_t maxKeys);

    // How long `key` must wait before its next attempt is heard; 0: now.
    Millis retryAfter(const std::string& key);
    // Records a failed attempt under `key`.
    void failed(const std::string& key);
    // A success clears what `key` had collected.
    void succeeded(const std::string& key);

  private:
    struct Entry {
        unsigned failures = 0;
        Millis lastFailure = 0;
        Millis openAt = 0;  // attempts before this are refused
    };
    void makeRoom(Millis now);

    const Clock& clock_;
    BackoffRule rule_;
    std::size_t maxKeys_;
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

class WindowLimit {
  public:
    WindowLimit(const Clock& clock, unsigned perWindow, Millis window, std::size_t maxKeys);

    // True, and counted under every key, when each of `keys` has room left in its window;
    // otherwise false and nothing is counted.
    bool take(std::initializer_list<std::string> keys);

  private:
    struct Entry {
        Millis windowStart = 0;
        unsigned count = 0;
    };
    Entry& entry(const std::string& key, Millis now);

    const Clock& clock_;
    unsigned perWindow_;
    Millis window_;
    std::size_t maxKeys_;
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zelvo::server
