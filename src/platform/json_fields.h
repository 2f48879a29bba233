// Reading fields of JSON that came from outside the app (our server, a social network) without
// trusting its shape. A missing field, one of another type, or a number out of range gives the
// fallback; nothing here throws. (nlohmann's `value()` throws on a field of the wrong type, and
// on anything but an object, which would end the game on one bad answer.)
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::jsonfield {

inline const nlohmann::json* find(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

inline std::string textOr(const nlohmann::json& j, const char* key, std::string fallback = {}) {
    const auto* v = find(j, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

inline bool boolOr(const nlohmann::json& j, const char* key, bool fallback) {
    const auto* v = find(j, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Whole numbers only: 2.5 or "3" give the fallback.
inline long long int64Or(const nlohmann::json& j, const char* key, long long fallback) {
    const auto* v = find(j, key);
    if (!v) return fallback;
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? static_cast<long long>(v->get<std::uint64_t>())
                   : fallback;
    return v->is_number_integer() ? v->get<long long>() : fallback;
}

inline int intOr(const nlohmann::json& j, const char* key, int fallback) {
    long long v = int64Or(j, key, fallback);
    return v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max() ? fallback
                                                                                      : static_cast<int>(v);
}

// The field when it is an object, otherwise an empty object.
inline const nlohmann::json& objectOr(const nlohmann::json& j, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto* v = find(j, key);
    return v && v->is_object() ? *v : empty;
}

}  // namespace zelvo::jsonfield
