// Clock, error names, random ids and text checks.
#include "server/core/types.hpp"

#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zelvo::server {

const char* errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::InvalidInput:
            return "InvalidInput";
        case ErrorCode::Unauthorized:
            return "Unauthorized";
        case ErrorCode::Forbidden:
            return "Forbidden";
        case ErrorCode::NotFound:
            return "NotFound";
        case ErrorCode::AlreadyExists:
            return "AlreadyExists";
        case ErrorCode::WrongCredentials:
            return "WrongCredentials";
        case ErrorCode::Conflict:
            return "Conflict";
        case ErrorCode::LimitExceeded:
            return "LimitExceeded";
        case ErrorCode::RoomFull:
            return "RoomFull";
        case ErrorCode::RoomClosed:
            return "RoomClosed";
        case ErrorCode::NotEnoughCoins:
            return "NotEnoughCoins";
        case ErrorCode::NoMatchFound:
            return "NoMatchFound";
        case ErrorCode::NotInRoom:
            return "NotInRoom";
        case ErrorCode::Unavailable:
            return "Unavailable";
        case ErrorCode::Internal:
            return "Internal";
    }
    return "Internal";
}

Millis SystemClock::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
void ensureSodium() {
    // sodium_init is idempotent and thread-safe; it only fails when no entropy source exists.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

thread_local ScopedIdSeed* tIdSeed = nullptr;

std::string hexOf(const std::vector<unsigned char>& buf, bool upper) {
    static constexpr char lo[] = "0123456789abcdef";
    static constexpr char up[] = "0123456789ABCDEF";
    const char* digits = upper ? up : lo;
    std::string out;
    out.reserve(buf.size() * 2);
    for (unsigned char b : buf) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}
}  // namespace

ScopedIdSeed::ScopedIdSeed(std::uint64_t seed) : state_(seed), outer_(tIdSeed) {
    tIdSeed = this;
}
ScopedIdSeed::~ScopedIdSeed() {
    tIdSeed = outer_;
}

std::string randomId(std::size_t bytes, bool upper) {
    if (!tIdSeed) return randomHex(bytes, upper);
    std::vector<unsigned char> buf(bytes);
    for (auto& b : buf) {
        // splitmix64: every byte from a fresh step, so ids of any length stay well mixed.
        std::uint64_t z = (tIdSeed->state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        b = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return hexOf(buf, upper);
}

std::string randomHex(std::size_t bytes, bool upper) {
    ensureSodium();
    std::vector<unsigned char> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    return hexOf(buf, upper);
}

std::string tokenDigest(const std::string& token) {
    ensureSodium();
    unsigned char h[crypto_generichash_BYTES];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : h) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

namespace {
// Walks `s` as UTF-8; false on a malformed sequence, a control character (other than tab and
// line breaks when `allowNewlines`) or a code point `refuse` turns down.
template <class Refuse>
bool cleanText(const std::string& s, std::size_t maxBytes, bool allowNewlines, Refuse refuse) {
    if (s.size() > maxBytes) return false;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == 0x7f) return false;
            if (c < 0x20 && !(allowNewlines && (c == '\n' || c == '\t' || c == '\r'))) return false;
            ++i;
            continue;
        }
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        unsigned cp = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || refuse(cp))
            return false;
        i += len;
    }
    return true;
}

// Characters that change how the text around them is ordered, or that take no room: in a name
// they make one name look like another.
bool hiddenInName(unsigned cp) {
    return cp == 0x061C                       // Arabic letter mark
           || (cp >= 0x200B && cp <= 0x200F)  // zero-width space, non-joiner, joiner; LRM, RLM
           || (cp >= 0x202A && cp <= 0x202E)  // embeddings and overrides
           || cp == 0x2060                    // word joiner
           || (cp >= 0x2066 && cp <= 0x2069)  // isolates
           || cp == 0xFEFF;                   // zero-width no-break space
}
}  // namespace

bool isCleanText(const std::string& s, std::size_t maxBytes, bool allowNewlines) {
    return cleanText(s, maxBytes, allowNewlines, [](unsigned) { return false; });
}

bool isCleanName(const std::string& s, std::size_t maxBytes) {
    return cleanText(s, maxBytes, false, hiddenInName);
}

}  // namespace zelvo::server
