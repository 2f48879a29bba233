// Config file reader.
#include "server/net/config_file.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace zelvo::server {

using nlohmann::json;

namespace {

struct Reader {
    const json& obj;
    std::string section;
    std::set<std::string> known;

    template <class T>
    void get(const char* key, T& out) {
        known.insert(key);
        if (!obj.contains(key)) return;
        try {
            out = obj.at(key).get<T>();
        } catch (const json::exception&) {
            throw std::runtime_error(section + "." + key + " has the wrong type");
        }
    }
    void finish() {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!known.count(it.key()))
                throw std::runtime_error("unknown setting " + section + "." + it.key());
    }
};

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

Result<ServerConfig> loadConfigFile(const std::string& path) {
    ServerConfig c;
    try {
        json j = json::parse(readFile(path));
        if (!j.is_object()) throw std::runtime_error("the config file holds one JSON object");
        Reader top{j, "", {}};
        for (const char* s :
             {"tokens", "passwords", "limits", "realtime", "chat", "net", "mail", "smtp", "social"})
            top.known.insert(s);
        top.finish();
        auto section = [&](const char* name) -> const json& {
            static const json empty = json::object();
            if (!j.contains(name)) return empty;
            if (!j[name].is_object()) throw std::runtime_error(std::string(name) + " must be an object");
            return j[name];
        };
        {
            Reader r{section("tokens"), "tokens", {}};
            long long session = c.core.sessionTtl / 1000, realtime = c.core.realtimeTtl / 1000,
                      recovery = c.core.recoveryTtl / 1000;
            r.get("sessionTtlSeconds", session);
            r.get("realtimeTtlSeconds", realtime);
            r.get("recoveryTtlSeconds", recovery);
            r.finish();
            c.core.sessionTtl = session * 1000;
            c.core.realtimeTtl = realtime * 1000;
            c.core.recoveryTtl = recovery * 1000;
        }
        {
            Reader r{section("passwords"), "passwords", {}};
            r.get("opsLimit", c.core.pwOpsLimit);
            r.get("memLimitBytes", c.core.pwMemLimit);
            r.get("minLength", c.core.minPasswordLength);
            r.finish();
        }
        {
            Reader r{section("limits"), "limits", {}};
            r.get("maxDataKeyLength", c.core.maxDataKeyLength);
            r.get("maxDataValueLength", c.core.maxDataValueLength);
            r.get("maxDataKeysPerWrite", c.core.maxDataKeysPerWrite);
            r.get("maxDataKeysPerPlayer", c.core.maxDataKeysPerPlayer);
            r.get("maxFriends", c.core.maxFriends);
            r.get("maxFeedbackLength", c.core.maxFeedbackLength);
            r.finish();
        }
        {
            Reader r{section("realtime"), "realtime", {}};
            long long grace = c.realtime.reconnectGrace;
            r.get("reconnectGraceMs", grace);
            r.get("maxPlayersPerRoom", c.realtime.maxPlayersPerRoom);
            r.get("maxProperties", c.realtime.maxProperties);
            r.get("maxPropertyValueLength", c.realtime.maxPropertyValueLength);
            r.get("maxEventTextLength", c.realtime.maxEventTextLength);
            r.get("maxRoomsPerLobby", c.realtime.maxRoomsPerLobby);
            r.finish();
            c.realtime.reconnectGrace = grace;
        }
        {
            Reader r{section("chat"), "chat", {}};
            r.get("maxChannelsPerUser", c.chat.maxChannelsPerUser);
            r.get("maxMessageLength", c.chat.maxMessageLength);
            r.get("maxFriendsPerUser", c.chat.maxFriendsPerUser);
            r.finish();
        }
        {
            Reader r{section("net"), "net", {}};
            r.get("maxFrameBytes", c.net.maxFrameBytes);
            r.get("maxHttpBodyBytes", c.net.maxHttpBodyBytes);
            r.get("messagesPerSecond", c.net.messagesPerSecond);
            r.get("messageBurst", c.net.messageBurst);
            r.get("maxConnections", c.net.maxConnections);
            r.get("maxQueuedBytes", c.net.maxQueuedBytes);
            r.get("maxTotalQueuedBytes", c.net.maxTotalQueuedBytes);
            r.get("maxConnectionsPerAddress", c.net.maxConnectionsPerAddress);
            r.get("authTimeoutSeconds", c.net.authTimeoutSeconds);
            r.get("idleTimeoutSeconds", c.net.idleTimeoutSeconds);
            r.get("workerThreads", c.net.workerThreads);
            r.get("ioThreads", c.net.ioThreads);
            r.get("ioTickMicros", c.net.ioTickMicros);
            r.get("shutdownTimeoutSeconds", c.net.shutdownTimeoutSeconds);
            r.finish();
        }
        {
            Reader r{section("mail"), "mail", {}};
            r.get("from", c.core.mailFrom);
            r.get("recoveryUrl", c.core.recoveryUrl);
            r.finish();
        }
        {
            Reader r{section("smtp"), "smtp", {}};
            std::string passwordFile;
            r.get("url", c.smtp.url);
            r.get("username", c.smtp.username);
            r.get("passwordFile", passwordFile);
            r.get("requireTls", c.smtp.requireTls);
            r.finish();
            if (!passwordFile.empty()) {
                c.smtp.password = readFile(passwordFile);
                while (!c.smtp.password.empty() &&
                       (c.smtp.password.back() == '\n' || c.smtp.password.back() == '\r'))
                    c.smtp.password.pop_back();
            }
        }
        {
            Reader r{section("social"), "social", {}};
            std::string seedFile;
            r.get("standIn", c.socialStandIn);
            r.get("seedFile", seedFile);
            r.finish();
            if (!seedFile.empty()) c.socialSeed = json::parse(readFile(seedFile));
        }
        if (c.core.pwOpsLimit < 1 || c.core.pwMemLimit < 8192)
            throw std::runtime_error("passwords.opsLimit must be at least 1 and memLimitBytes at least 8192");
        if (c.net.messagesPerSecond <= 0 || c.net.messageBurst < 1)
            throw std::runtime_error("net.messagesPerSecond and net.messageBurst must be positive");
        if (c.net.ioTickMicros < 0 || c.net.ioTickMicros > 100'000)
            throw std::runtime_error("net.ioTickMicros must be between 0 and 100000");
        if (c.net.idleTimeoutSeconds < 1 || c.net.authTimeoutSeconds < 1)
            throw std::runtime_error("net.idleTimeoutSeconds and net.authTimeoutSeconds must be at least 1");
    } catch (const std::exception& e) {
        return makeError(ErrorCode::InvalidInput, path + ": " + e.what());
    }
    return c;
}

}  // namespace zelvo::server
