// Config file reader.
#include "server/net/config_file.hpp"

#include "server/net/node_address.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zelvo::server {

using nlohmann::json;

namespace {

// Numbers in error texts as an operator wrote them: whole numbers without an exponent.
template <class T>
std::string showNumber(T v) {
    if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else {
        char buf[64];
        // Fixed notation keeps 1000000 from being shown as 1e+06. to_chars writes no terminator,
        // so res.ptr marks where the text ends.
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    }
}

// Reads one section. Every setting is one line: `get(key, field)` checks the JSON type (and, for a
// number, that it fits the field: -1 never wraps into a huge size), and `get(key, field, min, max)`
// also refuses a value outside the range with the key and the range in the message.
struct Reader {
    // Only a reference is held, so the JSON must outlive the Reader; a temporary passed here would
    // dangle.
    const json& obj;
    std::string section;
    // Holds the keys asked for so far, whether or not the file has them. finish() treats whatever
    // is not in here as a typo.
    std::set<std::string> known;

    // Numbers without explicit bounds get the limits of their own type, so the range check below
    // still guards the conversion. bool counts as arithmetic in C++ and is sent to getAny by hand.
    template <class T>
    void get(const char* key, T& out) {
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
            get(key, out, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
        else
            getAny(key, out);
    }

    // type_identity_t keeps the bounds out of template deduction: T comes from the field alone,
    // and a plain literal such as 60 converts to it even when the field is a size_t or a double.
    template <class T>
    void get(const char* key, T& out, std::type_identity_t<T> min, std::type_identity_t<T> max) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "bounds are for numbers");
        known.insert(key);
        // A missing key leaves the field untouched, which is how the default survives.
        if (!obj.contains(key)) return;
        const json& v = obj.at(key);
        auto outOfRange = [&] {
            return std::runtime_error(name(key) + " must be between " + showNumber(min) + " and " +
                                      showNumber(max) + ", not " + v.dump());
        };
        if constexpr (std::is_integral_v<T>) {
            // The JSON library stores non-negative whole numbers as unsigned and negative ones as
            // signed, so each kind is read at its full width before comparing. cmp_less and
            // cmp_greater compare by value across signedness: -1 against a size_t minimum of 1 is
            // seen as smaller and refused, where a plain < would turn it into a huge number.
            if (v.is_number_unsigned()) {
                auto u = v.get<std::uint64_t>();
                if (std::cmp_less(u, min) || std::cmp_greater(u, max)) throw outOfRange();
                out = static_cast<T>(u);
            } else if (v.is_number_integer()) {
                auto i = v.get<std::int64_t>();
                if (std::cmp_less(i, min) || std::cmp_greater(i, max)) throw outOfRange();
                out = static_cast<T>(i);
            } else {
                // A number written with a fraction or exponent, such as 5.0, is a float to the
                // parser and ends up here too.
                throw std::runtime_error(name(key) + " must be a whole number");
            }
        } else {
            if (!v.is_number()) throw std::runtime_error(name(key) + " must be a number");
            auto d = v.get<double>();
            // Written as the negation of "inside the range", so a value that compares false with
            // everything, as NaN does, is refused as well.
            if (!(d >= static_cast<double>(min) && d <= static_cast<double>(max))) throw outOfRange();
            out = static_cast<T>(d);
        }
    }

    // Call it after the last get() of the section: a key not yet asked for would be reported as
    // unknown.
    void finish() {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!known.count(it.key())) throw std::runtime_error("unknown setting " + name(it.key().c_str()));
    }

  private:
    // Gives the key as an operator would look for it, "net.ioThreads" for a section and the bare
    // key at the top level.
    std::string name(const char* key) const { return section.empty() ? key : section + "." + key; }

    // Takes bools, texts and lists. The library's conversion does the type check, and its
    // exception is replaced by one that names the setting.
    template <class T>
    void getAny(const char* key, T& out) {
        known.insert(key);
        if (!obj.contains(key)) return;
        try {
            out = obj.at(key).get<T>();
        } catch (const json::exception&) {
            throw std::runtime_error(name(key) + " has the wrong type");
        }
    }
};

// Also reads the SMTP password and the social seed. It reports failure by throwing, so it has to
// be called inside the try block of loadConfigFile. An empty file gives an empty string, not an
// error.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

Result<ServerConfig> loadConfigFile(const std::string& path) {
    // Starts with the defaults of the structs, and each section then overwrites only what the file
    // names.
    ServerConfig c;
    // Every refusal below is an exception, and the catch at the end turns it into one error
    // result. The half-filled c is dropped then, so a caller never sees a partly applied file.
    try {
        json j = json::parse(readFile(path));
        if (!j.is_object()) throw std::runtime_error("the config file holds one JSON object");
        Reader top{j, "", {}};
        // The top level holds only sections, so their names are entered by hand instead of through
        // get(). A new section must be added to this list, or finish() refuses files that use it.
        for (const char* s :
             {"tokens", "passwords", "limits", "realtime", "chat", "voice", "net", "mail", "smtp", "social", "store",
              "wallet", "purchases", "cluster"})
            top.known.insert(s);
        top.finish();
        // Gives the section's object, or an empty one when the file leaves it out, so that the
        // reads below need no special case. The empty object is static because the Reader keeps a
        // reference to what is returned.
        auto section = [&](const char* name) -> const json& {
            static const json empty = json::object();
            if (!j.contains(name)) return empty;
            if (!j[name].is_object()) throw std::runtime_error(std::string(name) + " must be an object");
            return j[name];
        };
        {
            Reader r{section("tokens"), "tokens", {}};
            // The file speaks in seconds while the core keeps milliseconds. The locals start from
            // the defaults divided by 1000, so an absent key goes through the same way back; a
            // setting of 3600 is stored as 3600000.
            long long session = c.core.sessionTtl / 1000, realtime = c.core.realtimeTtl / 1000,
                      recovery = c.core.recoveryTtl / 1000;
            r.get("sessionTtlSeconds", session, 60, 365LL * 24 * 3600);
            r.get("realtimeTtlSeconds", realtime, 60, 30LL * 24 * 3600);
            r.get("recoveryTtlSeconds", recovery, 60, 7LL * 24 * 3600);
            r.finish();
            c.core.sessionTtl = session * 1000;
            c.core.realtimeTtl = realtime * 1000;
            c.core.recoveryTtl = recovery * 1000;
        }
        {
            Reader r{section("passwords"), "passwords", {}};
            r.get("opsLimit", c.core.pwOpsLimit, 1, 16);
            r.get("memLimitBytes", c.core.pwMemLimit, 8192, 1024ULL * 1024 * 1024);
            // The upper bound is the core's own maximum length, so the minimum can't be set above
            // it.
            r.get("minLength", c.core.minPasswordLength, 1, c.core.maxPasswordLength);
            r.get("freeFailuresPerAccount", c.core.signInPerAccount.freeFailures, 1, 1000);
            r.get("freeFailuresPerClient", c.core.signInPerClient.freeFailures, 1, 100'000);
            r.finish();
            // The stand-in's logins back off as the backend's sign-ins do.
            c.social.loginPerUser.freeFailures = c.core.signInPerAccount.freeFailures;
            c.social.loginPerClient.freeFailures = c.core.signInPerClient.freeFailures;
        }
        {
            Reader r{section("limits"), "limits", {}};
            r.get("maxDataKeyLength", c.core.maxDataKeyLength, 1, 1024);
            r.get("maxDataValueLength", c.core.maxDataValueLength, 1, 1024 * 1024);
            r.get("maxDataKeysPerWrite", c.core.maxDataKeysPerWrite, 1, 1024);
            r.get("maxDataKeysPerPlayer", c.core.maxDataKeysPerPlayer, 1, 65536);
            r.get("maxFriends", c.core.maxFriends, 1, 10000);
            r.get("maxFeedbackLength", c.core.maxFeedbackLength, 1, 65536);
            r.get("maxBlocks", c.core.maxBlocks, 1, 10000);
            r.get("maxReportLength", c.core.maxReportLength, 1, 65536);
            r.finish();
        }
        {
            Reader r{section("realtime"), "realtime", {}};
            // Taken through a local like the token times, but not scaled, since the key is already
            // in milliseconds.
            long long grace = c.realtime.reconnectGrace;
            r.get("reconnectGraceMs", grace, 0, 600'000);
            r.get("maxPlayersPerRoom", c.realtime.maxPlayersPerRoom, 2, 256);
            r.get("maxProperties", c.realtime.maxProperties, 1, 1024);
            r.get("maxPropertyValueLength", c.realtime.maxPropertyValueLength, 1, 65536);
            r.get("maxEventTextLength", c.realtime.maxEventTextLength, 1, 1024 * 1024);
            r.get("maxMissedMessages", c.realtime.maxMissedMessages, 0, 1'000'000);
            r.get("maxRoomsPerLobby", c.realtime.maxRoomsPerLobby, 1, 10'000'000);
            r.get("maxRoomsPerPlayer", c.realtime.maxRoomsPerPlayer, 1, 1000);
            r.get("maxConnectionsPerPlayer", c.realtime.maxConnectionsPerPlayer, 1, 1000);
            r.get("lobbyUpdatesPerSecond", c.realtime.lobbyUpdatesPerSecond, 0, 1000);
            long long turnTime = c.realtime.turnTime, turnGrace = c.realtime.turnGrace;
            r.get("turnTimeMs", turnTime, 1'000, 120'000);
            r.get("turnGraceMs", turnGrace, 0, 30'000);
            r.finish();
            c.realtime.reconnectGrace = grace;
            c.realtime.turnTime = turnTime;
            c.realtime.turnGrace = turnGrace;
        }
        {
            Reader r{section("wallet"), "wallet", {}};
            constexpr std::int64_t kMaxCoins = 1'000'000'000'000LL;
            r.get("startingCoins", c.core.startingCoins, 0, kMaxCoins);
            r.get("linkRewardCoins", c.core.linkRewardCoins, 0, kMaxCoins);
            r.get("shareRewardCoins", c.core.shareRewardCoins, 0, kMaxCoins);
            r.get("adRewardCoins", c.core.adRewardCoins, 0, kMaxCoins);
            r.get("adVideoSeconds", c.core.adVideoSeconds, 1, 600);
            // A list has no bounds overload, so it is read into a copy and each fee is checked
            // before the copy is stored. Without the key the copy keeps the default table; with it
            // the file's list replaces that table and does not add to it.
            std::vector<std::int64_t> fees = c.realtime.entryFees;
            r.get("entryFees", fees);
            for (auto f : fees)
                if (f < 1 || f > kMaxCoins)
                    throw std::runtime_error("wallet.entryFees holds whole numbers from 1 to " +
                                             std::to_string(kMaxCoins));
            r.finish();
            c.realtime.entryFees = std::move(fees);
        }
        {
            Reader r{section("purchases"), "purchases", {}};
            r.get("sandboxStore", c.core.sandboxStore);
            r.get("receiptKeyFile", c.receiptKeyFile);
            r.get("inviteRewardCoins", c.core.inviteRewardCoins, 0, 1'000'000'000);
            r.finish();
        }
        {
            Reader r{section("chat"), "chat", {}};
            r.get("maxChannelsPerUser", c.chat.maxChannelsPerUser, 1, 1024);
            r.get("maxMessageLength", c.chat.maxMessageLength, 1, 65536);
            r.get("maxFriendsPerUser", c.chat.maxFriendsPerUser, 1, 10000);
            r.finish();
        }
        {
            Reader r{section("voice"), "voice", {}};
            r.get("maxFrameBytes", c.voice.maxFrameBytes, 16, 16 * 1024);
            r.get("framesPerSecond", c.voice.framesPerSecond, 1, 1000);
            r.get("frameBurst", c.voice.frameBurst, 1, 10000);
            r.get("maxMembersPerChannel", c.voice.maxMembersPerChannel, 2, 256);
            r.finish();
        }
        {
            Reader r{section("net"), "net", {}};
            r.get("maxFrameBytes", c.net.maxFrameBytes, 1024, 16 * 1024 * 1024);
            r.get("maxHttpBodyBytes", c.net.maxHttpBodyBytes, 1024, 16 * 1024 * 1024);
            r.get("messagesPerSecond", c.net.messagesPerSecond, 1, 1'000'000);
            r.get("messageBurst", c.net.messageBurst, 1, 10'000'000);
            r.get("maxConnections", c.net.maxConnections, 1, 1'000'000);
            r.get("maxQueuedBytes", c.net.maxQueuedBytes, 4096, 1024 * 1024 * 1024);
            // The shift needs a 64-bit operand: 1 << 40 would overflow an int.
            r.get("maxTotalQueuedBytes", c.net.maxTotalQueuedBytes, 65536, 1ULL << 40);
            r.get("maxConnectionsPerAddress", c.net.maxConnectionsPerAddress, 0, 1'000'000);
            r.get("authTimeoutSeconds", c.net.authTimeoutSeconds, 1, 300);
            r.get("idleTimeoutSeconds", c.net.idleTimeoutSeconds, 1, 86400);
            // Zero is within range for the thread counts, because NetConfig uses it for the
            // automatic choice.
            r.get("workerThreads", c.net.workerThreads, 0, 256);
            r.get("workerQueue", c.net.workerQueue, 0, 1'000'000);
            r.get("hashThreads", c.net.hashThreads, 0, 64);
            r.get("hashQueue", c.net.hashQueue, 0, 10'000);
            r.get("ioThreads", c.net.ioThreads, 0, 64);
            r.get("ioTickMicros", c.net.ioTickMicros, 0, 100'000);
            r.get("shutdownTimeoutSeconds", c.net.shutdownTimeoutSeconds, 0, 300);
            r.get("webRoot", c.net.webRoot);
            r.finish();
        }
        {
            Reader r{section("mail"), "mail", {}};
            r.get("recoveryMailsPerHour", c.core.recoveryMailsPerHour, 1, 100);
            r.get("from", c.core.mailFrom);
            r.get("recoveryUrl", c.core.recoveryUrl);
            r.finish();
        }
        {
            Reader r{section("smtp"), "smtp", {}};
            // Only the password read from this file is kept in the config; the path is needed no
            // further than this block.
            std::string passwordFile;
            r.get("url", c.smtp.url);
            r.get("username", c.smtp.username);
            r.get("passwordFile", passwordFile);
            r.get("requireTls", c.smtp.requireTls);
            r.get("timeoutSeconds", c.smtp.timeoutSeconds, 1, 300);
            r.get("maxAttempts", c.smtp.maxAttempts, 1, 100);
            r.get("retrySeconds", c.smtp.retrySeconds, 1, 86'400);
            r.finish();
            if (!passwordFile.empty()) {
                c.smtp.password = readFile(passwordFile);
                // Editors tend to end a file with a newline that is no part of the password:
                // "abc\r\n" becomes "abc". Spaces and inner line breaks stay. The empty check
                // comes first because back() on an empty string is undefined.
                while (!c.smtp.password.empty() &&
                       (c.smtp.password.back() == '\n' || c.smtp.password.back() == '\r'))
                    c.smtp.password.pop_back();
            }
        }
        {
            Reader r{section("store"), "store", {}};
            r.get("connectTimeoutMs", c.store.connectTimeoutMs, 100, 600'000);
            r.get("statementTimeoutMs", c.store.statementTimeoutMs, 100, 3'600'000);
            r.get("poolSize", c.store.poolSize, 1, 256);
            r.get("startRetrySeconds", c.store.startRetrySeconds, 0, 3600);
            r.get("matchRetentionDays", c.core.matchRetentionDays, 1, 3650);
            r.get("matchGatherMs", c.core.matchGatherMs, 0, 10000);
            r.finish();
        }
        {
            Reader r{section("cluster"), "cluster", {}};
            r.get("url", c.cluster.url);
            r.get("nodeAddress", c.cluster.nodeAddress);
            r.get("subjectPrefix", c.cluster.subjectPrefix);
            // The upper bound equals the default, so the file can shorten the time a cached token
            // is believed but not lengthen it.
            r.get("tokenCacheMs", c.cluster.tokenCacheMs, 1, 1'000);
            r.finish();
            // rfind from position 0 matches only at the very start, so this is a prefix test. An
            // empty url means a single node and passes. The refused url goes through
            // withoutCredentials before it is quoted, since a bus url can carry a login.
            if (!c.cluster.url.empty() && c.cluster.url.rfind("nats://", 0) != 0)
                throw std::runtime_error("cluster.url must start with nats://, not \"" + withoutCredentials(c.cluster.url) + "\"");
            if (!c.cluster.nodeAddress.empty() && !validNodeAddress(c.cluster.nodeAddress))
                throw std::runtime_error(
                    "cluster.nodeAddress takes 1 to 200 letters, digits and . : - _ (a host and port)");
            // Shares the node address check, then also rules out the colon and the dot. In NATS a
            // dot separates the parts of a subject, so a prefix holding one would count as several
            // parts. Unlike the two settings above, this one is checked even without a cluster.
            if (!validNodeAddress(c.cluster.subjectPrefix) || c.cluster.subjectPrefix.find(':') != std::string::npos ||
                c.cluster.subjectPrefix.find('.') != std::string::npos)
                throw std::runtime_error("cluster.subjectPrefix takes 1 to 200 letters, digits, - and _");
        }
        {
            Reader r{section("social"), "social", {}};
            std::string seedFile;
            long long tokenTtl = c.social.tokenTtl / 1000;
            r.get("standIn", c.socialStandIn);
            r.get("seedFile", seedFile);
            r.get("maxUsers", c.social.maxUsers, 1, 10'000'000);
            r.get("maxTokens", c.social.maxTokens, 1, 10'000'000);
            r.get("tokenTtlSeconds", tokenTtl, 60, 2'592'000);
            r.finish();
            c.social.tokenTtl = tokenTtl * 1000;
            // A seed file that can't be read or parsed fails the whole load, as a bad setting
            // does.
            if (!seedFile.empty()) c.socialSeed = json::parse(readFile(seedFile));
        }
    } catch (const std::exception& e) {
        // Only the first problem found is reported, with the file in front, for example
        // "server.json: net.ioThreads must be between 0 and 64, not 100".
        return makeError(ErrorCode::InvalidInput, path + ": " + e.what());
    }
    return c;
}

}  // namespace zelvo::server
