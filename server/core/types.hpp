// Shared vocabulary of the server core: time, errors, results and the clock.
//
// Everything in server/core takes time from a `Clock` so tests and simulations drive it directly;
// failures are values (`Error` with a stable code and a human-readable message), never exceptions
// that cross an API boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zelvo::server {

using Millis = std::int64_t;  // milliseconds since the Unix epoch

// Stable error codes; the wire carries their names (see errorCodeName).
enum class ErrorCode {
    InvalidInput,      // a field is missing, too long or malformed
    Unauthorized,      // missing, wrong or expired token
    Forbidden,         // signed in, but not allowed to do this
    NotFound,          // the account, player, room or function does not exist
    AlreadyExists,     // the e-mail, user name, custom id or room name is taken
    WrongCredentials,  // e-mail and password do not match
    Conflict,          // the social account is linked to another player and the link was not forced
    LimitExceeded,     // too many keys, friends, messages, or too fast
    RoomFull,          // join of a room at its maximum
    RoomClosed,        // join of a room that is closed
    NoMatchFound,      // random join found no room
    NotEnoughCoins,    // the player's coins do not cover the entry fee
    NotInRoom,         // a room operation outside a room
    Unavailable,       // a dependency (mail relay, store) failed
    Internal,          // a bug; logged on the server
};

const char* errorCodeName(ErrorCode code);

struct Error {
    ErrorCode code;
    std::string message;
    Millis retryAfter = 0;  // LimitExceeded: how long to wait before trying again; 0: unsaid
};

// A value or an Error. `ok()` first, then `value()` or `error()`.
template <class T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : v_(std::move(error)) {}  // NOLINT
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, Error> v_;
};

struct Ok {};
using Status = Result<Ok>;

inline Error makeError(ErrorCode code, std::string message) {
    return Error{code, std::move(message)};
}

// Source of the current time. Implementations must be safe to call from any thread.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Millis now() const = 0;
};

// Wall-clock time.
class SystemClock final : public Clock {
  public:
    Millis now() const override;
};

// Time set by the test or simulation that owns it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(Millis start = 1'700'000'000'000) : now_(start) {}
    Millis now() const override { return now_.load(); }
    void set(Millis t) { now_.store(t); }
    void advance(Millis d) { now_.fetch_add(d); }

  private:
    std::atomic<Millis> now_;
};

// Secrets (tokens, codes): libsodium's CSPRNG, always.
std::string randomHex(std::size_t bytes, bool upper = false);
// Public identifiers (player ids, room names, request ids): none of them grants anything, so a
// simulation may make them repeatable. Random as randomHex, unless a ScopedIdSeed is alive on
// the calling thread; then they follow its seed.
std::string randomId(std::size_t bytes, bool upper = false);
// While alive, randomId on this thread draws from a generator seeded with `seed`. Nests; only
// the thread that made it is affected.
class ScopedIdSeed {
  public:
    explicit ScopedIdSeed(std::uint64_t seed);
    ~ScopedIdSeed();
    ScopedIdSeed(const ScopedIdSeed&) = delete;
    ScopedIdSeed& operator=(const ScopedIdSeed&) = delete;

  private:
    std::uint64_t state_;
    ScopedIdSeed* outer_;
    friend std::string randomId(std::size_t, bool);
};
// One-way digest of a token for storage: tokens are never kept in the clear.
std::string tokenDigest(const std::string& token);
// True when `s` is valid UTF-8 without control characters other than tab and newline
// (when `allowNewlines`), and at most `maxBytes` long.
bool isCleanText(const std::string& s, std::size_t maxBytes, bool allowNewlines = false);
// isCleanText for a name other people see (display names, user names, room names): also refuses
// bidirectional controls and zero-width characters, so no name passes for another. Letters of
// every script, Arabic and Hebrew included, stay allowed.
bool isCleanName(const std::string& s, std::size_t maxBytes);

}  // namespace zelvo::server
