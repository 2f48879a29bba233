/*
 * Holds the rules for the settings that may differ per deployment, reads them from a JSON file
 * over the built-in defaults, and hands them to the rest of the program. loadFile pairs a key with
 * its member and, where there is one, a check of its form, so a bad value costs only that setting.
 * The StaticStrings accessors then read from the DeploymentSettings object of the current App,
 * which must therefore exist before they are called.
 */
#include "config/deployment.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/file_io.h"

namespace zelvo {

// Accepts exactly four words joined by dots, each starting with a lowercase letter:
// "com.abc.game.x1" passes, "com.abc.game" does not.
bool isValidPackageName(const std::string& s) {
    int words = 0;
    std::size_t start = 0;
    // The <= matters for a trailing dot: start then equals the size, the loop runs once more, and
    // the empty word is refused.
    while (start <= s.size()) {
        auto dot = s.find('.', start);
        auto word = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (word.empty() || !std::islower(static_cast<unsigned char>(word[0]))) return false;
        for (unsigned char c : word)
            if (!std::islower(c) && !std::isdigit(c) && c != '_') return false;
        ++words;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return words == 4;
}

bool isValidTitleId(const std::string& s) {
    if (s.size() != 5) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

bool isValidRealtimeAppId(const std::string& s) {
    if (s.size() != 12) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

// Expects hexadecimal digits in groups of 8, 4, 4, 4 and 12 with a dash between groups, 36
// characters in all. pos walks the string across the groups, and the final comparison refuses
// anything left over.
bool isValidChatAppId(const std::string& s) {
    static constexpr int groups[] = {8, 4, 4, 4, 12};
    std::size_t pos = 0;
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < groups[g]; ++i, ++pos)
            if (pos >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[pos]))) return false;
        if (g < 4) {
            if (pos >= s.size() || s[pos] != '-') return false;
            ++pos;
        }
    }
    return pos == s.size();
}

namespace {
// Looks at the scheme, in lowercase, and refuses spaces and control characters; the rest of the
// address is not examined.
bool isWebAddress(const std::string& s) {
    if (s.rfind("https://", 0) != 0 && s.rfind("http://", 0) != 0) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}
}  // namespace

// A missing file is normal and returns true with the defaults kept. False means the file as a
// whole was unusable; a single bad value is logged and skipped, and the result is still true.
bool DeploymentSettings::loadFile(const std::filesystem::path& file, LogSink& log) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return true;
    // Exceptions are turned off, so bad JSON gives a discarded value. A file that cannot be read
    // becomes an empty text and ends up the same way.
    auto doc = nlohmann::json::parse(readWholeFile(file).value_or(""), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        log.write("Deployment settings " + file.string() + " are not a JSON object; defaults kept");
        return false;
    }
    struct Field {
        const char* key;
        std::string* value;
        bool (*valid)(const std::string&);
    };
    // A null check means that any string is accepted, an empty one included.
    const Field fields[] = {
        {"AndroidPackageName", &AndroidPackageName, isValidPackageName},
        {"BackendTitleID", &BackendTitleID, isValidTitleId},
        {"RealtimeAppID", &RealtimeAppID, isValidRealtimeAppId},
        {"ChatAppID", &ChatAppID, isValidChatAppId},
        {"adAppIdAndroid", &adAppIdAndroid, nullptr},
        {"authorsSocialPage", &authorsSocialPage, isWebAddress},
        {"authorsVideoPage", &authorsVideoPage, isWebAddress},
        {"authorsStudioPage", &authorsStudioPage, isWebAddress},
        {"makersGamingPage", &makersGamingPage, isWebAddress},
        {"storePagePrefix", &storePagePrefix, isWebAddress},
        {"addCoinsHackString", &addCoinsHackString, nullptr},
        {"adminHackString", &adminHackString, nullptr},
    };
    for (auto& f : fields) {
        // Asked first because operator[] on a non-const object would insert a null for a missing
        // key, which would then be logged as having the wrong form.
        if (!doc.contains(f.key)) continue;
        const auto& v = doc[f.key];
        if (!v.is_string() || (f.valid && !f.valid(v.get<std::string>()))) {
            log.write(std::string("Deployment setting ") + f.key + " has the wrong form; default kept");
            continue;
        }
        *f.value = v.get<std::string>();
    }
    // Flags must be real JSON booleans: 1 or "true" is logged and the default stays.
    for (auto [key, flag] : {std::pair<const char*, bool*>{"hiddenNameCodesEnabled", &hiddenNameCodesEnabled}}) {
        if (!doc.contains(key)) continue;
        const auto& v = doc[key];
        if (v.is_boolean())
            *flag = v.get<bool>();
        else
            log.write(std::string("Deployment setting ") + key + " has the wrong form; default kept");
    }
    return true;
}

namespace {
const DeploymentSettings& settings() { return App::current().single<DeploymentSettings>(); }
}  // namespace

// The two parts are joined with nothing between them, so the prefix has to end where the package
// name can follow directly.
std::string storePageAddress() { return settings().storePagePrefix + settings().AndroidPackageName; }
const std::string& StaticStrings::AndroidPackageName() { return settings().AndroidPackageName; }
const std::string& StaticStrings::BackendTitleID() { return settings().BackendTitleID; }
const std::string& StaticStrings::RealtimeAppID() { return settings().RealtimeAppID; }
const std::string& StaticStrings::ChatAppID() { return settings().ChatAppID; }
const std::string& StaticStrings::adAppIdAndroid() { return settings().adAppIdAndroid; }
const std::string& StaticStrings::addCoinsHackString() { return settings().addCoinsHackString; }
const std::string& StaticStrings::adminHackString() { return settings().adminHackString; }

}  // namespace zelvo
