// StoreFaultLog: says why the store failed, once per kind of fault (disk full, read-only, damaged
// file, lost connection, timeout) per window, with a count of the repeats it held back, so an
// outage that fails every request names its cause without flooding the log.
//
// Entry point: report(error, where), from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "server/core/store.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

class StoreFaultLog {
  public:
    using Sink = std::function<void(const std::string&)>;
    StoreFaultLog(const Clock& clock, Sink sink, Millis window = 10'000);

    // Logs the fault unless one of its kind was logged within the window; then it only counts it.
    void report(const StoreError& error, const std::string& where);

  private:
    struct Kind {
        bool logged = false;
        Millis at = 0;
        std::size_t held = 0;  // reports of this kind since the last line
    };
    const Clock& clock_;
    Sink sink_;
    Millis window_;
    std::mutex mu_;
    std::array<Kind, 6> kinds_{};
};

}  // namespace zelvo::server
