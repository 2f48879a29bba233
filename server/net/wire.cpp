// JSON encoding and decoding of the WebSocket messages.
#include "server/net/wire.hpp"

namespace zelvo::server::wire {

using nlohmann::json;

namespace {

Error bad(std::string m) {
    return Error{ErrorCode::InvalidInput, std::move(m)};
}

// Field readers: nullopt result + error text when present with the wrong type.
std::optional<Error> str(const json& m, const char* k, std::string& out, std::size_t max, bool required) {
    auto it = m.find(k);
    if (it == m.end() || it->is_null()) {
        if (required) return bad(std::string("\"") + k + "\" is required");
        return std::nullopt;
    }
    if (!it->is_string()) return bad(std::string("\"") + k + "\" must be a text");
    if (it->get_ref<const std::string&>().size() > max)
        return bad(std::string("\"") + k + "\" is longer than " + std::to_string(max) + " bytes");
    out = it->get<std::string>();
    return std::nullopt;
}

// A device's own numbers of its room events (the scanner reads at most 11 digits).
constexpr long long kMaxEventNumber = 99'999'999'999;

// An absent or null field succeeds and leaves `out` alone, so callers preset a default, or a value
// outside the range to notice that the field was missing. Both bounds are inclusive. A number
// written with a fraction, such as 1.0, is a float to the JSON library and is refused.
std::optional<Error> integer(const json& m, const char* k, long long& out, long long lo, long long hi) {
    auto it = m.find(k);
    if (it == m.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) return bad(std::string("\"") + k + "\" must be an integer");
    long long v = it->get<long long>();
    // Values above the signed range wrap when read as long long: 18446744073709551615 becomes -1
    // and would pass a range that includes -1. Comparing the unsigned value with `hi` first stops
    // that; the cast of `hi` relies on it not being negative.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(hi))
        return bad(std::string("\"") + k + "\" is out of range");
    if (v < lo || v > hi) return bad(std::string("\"") + k + "\" is out of range");
    out = v;
    return std::nullopt;
}

// The result is an optional so that a caller can tell an absent field from an explicit false.
std::optional<Error> boolean(const json& m, const char* k, std::optional<bool>& out) {
    auto it = m.find(k);
    if (it == m.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) return bad(std::string("\"") + k + "\" must be true or false");
    out = it->get<bool>();
    return std::nullopt;
}

// Only the shape and the number of entries are checked here; the values are handed on as they
// came.
std::optional<Error> props(const json& m, const char* k, Properties& out) {
    auto it = m.find(k);
    if (it == m.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) return bad(std::string("\"") + k + "\" must be an object");
    if (it->size() > 64) return bad(std::string("\"") + k + "\" has too many entries");
    for (auto p = it->begin(); p != it->end(); ++p) out.emplace(p.key(), p.value());
    return std::nullopt;
}

// Texts are appended one by one, so after an error `out` may hold the ones before the bad entry.
// Callers must drop it then, which the apply functions do by returning before they reach the hub.
std::optional<Error> strings(const json& m, const char* k, std::vector<std::string>& out,
                             std::size_t maxCount, bool required) {
    auto it = m.find(k);
    if (it == m.end() || it->is_null()) {
        if (required) return bad(std::string("\"") + k + "\" is required");
        return std::nullopt;
    }
    if (!it->is_array() || it->size() > maxCount)
        return bad(std::string("\"") + k + "\" must be a list of at most " + std::to_string(maxCount) +
                   " texts");
    for (const auto& s : *it) {
        if (!s.is_string() || s.get_ref<const std::string&>().size() > 256)
            return bad(std::string("\"") + k + "\" must hold texts of at most 256 bytes");
        out.push_back(s.get<std::string>());
    }
    return std::nullopt;
}

// Returns from the enclosing function with the error, if there is one. In the apply functions this
// is what keeps the hub call at the end of a branch from running on a half-read message.
#define ZELVO_TRY(expr) \
    if (auto e_ = (expr)) return *e_

// Starts as an object so that a player or room without properties is sent as {} and not as null.
json propsJson(const Properties& p) {
    json j = json::object();
    for (const auto& [k, v] : p) j[k] = v;
    return j;
}

json playerJson(const RoomPlayer& p) {
    return {{"actor", p.actor},
            {"playerId", p.playerId},
            {"props", propsJson(p.props)},
            {"connected", p.connected}};
}

// JSON string literal of text that is valid UTF-8 (the hubs accept nothing else).
void appendJsonString(std::string& out, const std::string& s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Compact output behind a shared pointer to const, so one encoded text can go to many receivers
// without a copy. Invalid UTF-8 is replaced and does not throw. The JSON library sorts object
// keys, so the order in which fields are listed in the encoders below is not the order on the
// wire.
std::shared_ptr<const std::string> text(const json& j) {
    return std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// The op is tested by hand and not with str(), so that any wrong opening gives the same answer.
// After that the fields are read in order and the first bad one is reported.
Result<Auth> parseAuth(const json& m, const char* versionField) {
    // Read by type: a first message from anyone, signed in or not, must never throw here.
    auto op = m.is_object() ? m.find("op") : m.end();
    if (!m.is_object() || op == m.end() || !op->is_string() || op->get_ref<const std::string&>() != "auth")
        return bad("the first message must be {\"op\":\"auth\", ...}");
    Auth a;
    if (auto e = str(m, "appId", a.appId, 128, true)) return *e;
    if (auto e = str(m, versionField, a.version, 32, true)) return *e;
    if (auto e = str(m, "userId", a.userId, 128, true)) return *e;
    if (auto e = str(m, "token", a.token, 128, true)) return *e;
    // str() accepts an empty text for a required field, so these two need their own test. The
    // version and the token may be empty as far as this function is concerned.
    if (a.appId.empty() || a.userId.empty()) return bad("appId and userId must not be empty");
    return a;
}

Result<Auth> readAuth(std::string_view text, const char* versionField) {
    // With exceptions turned off, a syntax error yields a discarded value, which must be tested
    // before anything is read from it.
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded()) return bad("the message is not valid JSON");
    return parseAuth(msg, versionField);
}

// The full-parser counterpart of scanRaiseEvent: both must accept the same ranges and give the
// same event for the same text, so a change to one belongs in the other too. On an error the
// outputs may already be partly written, and the caller must not use them.
std::optional<Error> decodeRaiseEvent(const json& m, std::uint8_t& code, EventContent& content,
                                      std::int64_t* number) {
    // -1 lies outside 0 to 255, so it still being there after the read means "code" was absent or
    // null. `n` keeps 0 when the sender gave no number, which cannot be mistaken for a real one
    // because those start at 1.
    long long c = -1, n = 0;
    ZELVO_TRY(integer(m, "code", c, 0, 255));
    if (c < 0) return bad("\"code\" (0 to 255) is required");
    ZELVO_TRY(integer(m, "n", n, 1, kMaxEventNumber));
    code = static_cast<std::uint8_t>(c);
    if (number) *number = n;
    // Clears whatever the caller's variable held, so a message without content does not carry over
    // an older one.
    content = {};
    if (auto it = m.find("content"); it != m.end() && !it->is_null()) {
        if (it->is_string()) {
            content = it->get<std::string>();
        } else if (it->is_number_integer()) {
            long long v = 0;
            // Reads the field again through integer() for its range check: 2147483647 passes,
            // 2147483648 is out of range. That makes the narrowing cast on the next line lossless.
            ZELVO_TRY(integer(m, "content", v, INT32_MIN, INT32_MAX));
            content = static_cast<std::int32_t>(v);
        } else {
            return bad("\"content\" is nothing, a 32-bit integer or a text");
        }
    }
    return std::nullopt;
}

namespace {
// A reader of the one shape nearly every message has, {"op":"raiseEvent","code":N,"content":...},
// without building a tree. It answers only what it is sure of: anything else (escapes, other keys,
// a repeated key, odd numbers) is left to the full parser.
struct EventScanner {
    const char* p;
    const char* end;
    void space() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    // Skips white space before the character it looks for, which is how spaces around keys, colons
    // and commas are allowed.
    bool eat(char c) {
        space();
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }
    // A string with no escape and no control character.
    bool text(std::string_view& out) {
        if (!eat('"')) return false;
        const char* start = p;
        while (p < end && *p != '"') {
            if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
            ++p;
        }
        if (p == end) return false;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    }
    // A JSON integer within [lo, hi]: no fraction, no exponent, no leading zero.
    bool integer(long long& out, long long lo, long long hi) {
        space();
        bool negative = p < end && *p == '-';
        if (negative) ++p;
        // A minus sign with no digit after it fails here, and so does 07, while a plain 0 passes.
        if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9'))
            return false;
        long long v = 0;
        int digits = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // Eleven digits are at most 99999999999, far below the long long limit, so `v` cannot
            // overflow before the range check. It also just admits kMaxEventNumber; raising that
            // constant means raising this limit.
            if (++digits > 11) return false;
            v = v * 10 + (*p - '0');
        }
        // For 12.5 or 1e3 the loop stops at the dot or the e. Without this test the digits before
        // it would be taken as the whole value.
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
        v = negative ? -v : v;
        if (v < lo || v > hi) return false;
        out = v;
        return true;
    }
};
}  // namespace

// Walks the members once, in any order. Results are gathered in locals and written to the caller
// only after the closing brace and both needed keys have been seen, so false means the outputs are
// untouched. The literal null as content is not read here and goes to the full parser.
bool scanRaiseEvent(std::string_view text, std::uint8_t& code, EventContent& content, std::int64_t* number) {
    EventScanner s{text.data(), text.data() + text.size()};
    bool haveOp = false, haveCode = false, haveContent = false, haveNumber = false;
    long long c = 0, n = 0;
    EventContent got;
    if (!s.eat('{')) return false;
    // A comma is expected before each member but the first. When there is none the loop ends and
    // the closing brace is checked below; after a trailing comma the next key is missing, so
    // {"op":"raiseEvent",} is refused.
    for (bool first = true;; first = false) {
        if (!first && !s.eat(',')) break;
        std::string_view key;
        if (!s.text(key) || !s.eat(':')) return false;
        // A second "op" no longer matches because haveOp is set, so it falls through to the last
        // branch and returns false. The other keys work the same way.
        if (key == "op" && !haveOp) {
            std::string_view op;
            if (!s.text(op) || op != "raiseEvent") return false;
            haveOp = true;
        } else if (key == "code" && !haveCode) {
            if (!s.integer(c, 0, 255)) return false;
            haveCode = true;
        } else if (key == "content" && !haveContent) {
            s.space();
            if (s.p < s.end && *s.p == '"') {
                std::string_view t;
                if (!s.text(t)) return false;
                got = std::string(t);
            } else {
                long long v = 0;
                if (!s.integer(v, INT32_MIN, INT32_MAX)) return false;
                got = static_cast<std::int32_t>(v);
            }
            haveContent = true;
        } else if (key == "n" && !haveNumber) {
            if (!s.integer(n, 1, kMaxEventNumber)) return false;
            haveNumber = true;
        } else {
            return false;
        }
    }
    if (!s.eat('}')) return false;
    s.space();
    // Anything but white space after the closing brace makes the scan fail, so two objects in one
    // text are not taken for one event.
    if (s.p != s.end || !haveOp || !haveCode) return false;
    code = static_cast<std::uint8_t>(c);
    content = std::move(got);
    if (number) *number = n;
    return true;
}

// Reads the op first, then the fields of that op, then makes one hub call. Since `op` is filled
// before the other fields are read, an error from any of them can be answered with it. If "op"
// itself is bad, the string stays as the caller passed it.
std::optional<Error> applyRealtime(RealtimeHub& hub, ConnId conn, const json& m, std::string& op) {
    if (!m.is_object()) return bad("a message is a JSON object");
    ZELVO_TRY(str(m, "op", op, 32, true));
    if (op == "joinLobby") {
        hub.joinLobby(conn);
    } else if (op == "leaveLobby") {
        hub.leaveLobby(conn);
    } else if (op == "createRoom") {
        // Every field is optional. A missing name stays as CreateRoomOptions sets it, a missing
        // maxPlayers becomes 0, and a room is open and visible unless the message says otherwise.
        CreateRoomOptions o;
        long long max = 0;
        std::optional<bool> open, visible;
        ZELVO_TRY(str(m, "name", o.name, 256, false));
        ZELVO_TRY(integer(m, "maxPlayers", max, 0, 255));
        ZELVO_TRY(boolean(m, "isOpen", open));
        ZELVO_TRY(boolean(m, "isVisible", visible));
        ZELVO_TRY(props(m, "props", o.props));
        ZELVO_TRY(strings(m, "lobbyKeys", o.lobbyKeys, 64, false));
        o.maxPlayers = static_cast<int>(max);
        o.isOpen = open.value_or(true);
        o.isVisible = visible.value_or(true);
        hub.createRoom(conn, o);
    } else if (op == "joinRoom") {
        std::string name;
        ZELVO_TRY(str(m, "name", name, 256, true));
        hub.joinRoom(conn, name);
    } else if (op == "joinRandomRoom") {
        Properties expected;
        long long max = 0;
        ZELVO_TRY(props(m, "expected", expected));
        ZELVO_TRY(integer(m, "maxPlayers", max, 0, 255));
        hub.joinRandomRoom(conn, expected, static_cast<int>(max));
    } else if (op == "leaveRoom") {
        hub.leaveRoom(conn);
    } else if (op == "setRoomProperties") {
        Properties p;
        // Unlike in createRoom, the optionals go to the hub as they are, so it can tell a field
        // the client did not send from one set to false.
        std::optional<bool> open, visible;
        ZELVO_TRY(props(m, "props", p));
        ZELVO_TRY(boolean(m, "isOpen", open));
        ZELVO_TRY(boolean(m, "isVisible", visible));
        hub.setRoomProperties(conn, p, open, visible);
    } else if (op == "setPlayerProperties") {
        Properties p;
        ZELVO_TRY(props(m, "props", p));
        hub.setPlayerProperties(conn, p);
    } else if (op == "raiseEvent") {
        std::uint8_t code = 0;
        EventContent content;
        // decodeRaiseEvent sets this to 0 when the message has no "n", and the hub gets that 0.
        std::int64_t n = 0;
        ZELVO_TRY(decodeRaiseEvent(m, code, content, &n));
        hub.raiseEvent(conn, code, std::move(content), n);
    } else {
        return bad("unknown op");
    }
    return std::nullopt;
}

// Works like applyRealtime. Ops that take the same fields share a branch, so their limits cannot
// drift apart.
std::optional<Error> applyChat(ChatHub& hub, ConnId conn, const json& m, std::string& op) {
    if (!m.is_object()) return bad("a message is a JSON object");
    ZELVO_TRY(str(m, "op", op, 32, true));
    if (op == "subscribe" || op == "unsubscribe") {
        std::vector<std::string> channels;
        ZELVO_TRY(strings(m, "channels", channels, 64, true));
        if (op == "subscribe")
            hub.subscribe(conn, channels);
        else
            hub.unsubscribe(conn, channels);
    } else if (op == "publish") {
        std::string channel, message;
        ZELVO_TRY(str(m, "channel", channel, 256, true));
        // The limit is 65536 bytes of decoded text, not of the JSON that carried it; an empty
        // message passes this check.
        ZELVO_TRY(str(m, "message", message, 64 * 1024, true));
        hub.publish(conn, channel, message);
    } else if (op == "sendPrivate") {
        std::string to, message;
        ZELVO_TRY(str(m, "to", to, 256, true));
        ZELVO_TRY(str(m, "message", message, 64 * 1024, true));
        hub.sendPrivate(conn, to, message);
    } else if (op == "setStatus") {
        long long status = -1;
        std::string message;
        ZELVO_TRY(integer(m, "status", status, INT32_MIN, INT32_MAX));
        if (!m.contains("status")) return bad("\"status\" is required");
        ZELVO_TRY(str(m, "message", message, 64 * 1024, false));
        hub.setStatus(conn, static_cast<int>(status), message);
    } else if (op == "addFriends" || op == "removeFriends") {
        std::vector<std::string> users;
        ZELVO_TRY(strings(m, "users", users, 1000, true));
        if (op == "addFriends")
            hub.addFriends(conn, users);
        else
            hub.removeFriends(conn, users);
    } else {
        return bad("unknown op");
    }
    return std::nullopt;
}

#undef ZELVO_TRY

// Each overload builds the text for one kind of message, and std::visit refuses to compile when a
// kind has none. Handing out shared pointers lets fixed or repeated messages reuse one text.
std::shared_ptr<const std::string> encode(const RealtimeMessage& msg) {
    struct V {
        std::shared_ptr<const std::string> operator()(const rt::JoinedLobby&) const {
            // This message has no fields, so it is encoded on first use and the same text is
            // returned from then on. C++ makes the initialisation of a local static safe across
            // threads.
            static const auto s = text({{"ev", "joinedLobby"}});
            return s;
        }
        std::shared_ptr<const std::string> operator()(const rt::LeftLobby&) const {
            return text({{"ev", "leftLobby"}});
        }
        std::shared_ptr<const std::string> operator()(const rt::RoomList& l) const {
            json rooms = json::array();
            for (const auto& r : l.rooms) {
                json j{{"name", r.name},
                       {"playerCount", r.playerCount},
                       {"maxPlayers", r.maxPlayers},
                       {"isOpen", r.isOpen},
                       {"props", propsJson(r.props)}};
                // Written only when true, so clients must read a missing "removed" as false.
                if (r.removed) j["removed"] = true;
                rooms.push_back(std::move(j));
            }
            return text({{"ev", "roomList"}, {"full", l.full}, {"rooms", rooms}});
        }
        std::shared_ptr<const std::string> operator()(const rt::JoinedRoom& j) const {
            json players = json::array();
            for (const auto& p : j.room.players) players.push_back(playerJson(p));
            json room{{"name", j.room.name},
                      {"maxPlayers", j.room.maxPlayers},
                      {"isOpen", j.room.isOpen},
                      {"isVisible", j.room.isVisible},
                      {"props", propsJson(j.room.props)},
                      {"lobbyKeys", j.room.lobbyKeys},
                      {"masterActor", j.room.masterActor},
                      {"players", players}};
            return text({{"ev", "joinedRoom"},
                         {"actor", j.actor},
                         {"created", j.created},
                         {"rejoined", j.rejoined},
                         {"lastEvent", j.lastEvent},
                         {"room", room}});
        }
        std::shared_ptr<const std::string> operator()(const rt::LeftRoom&) const {
            return text({{"ev", "leftRoom"}});
        }
        std::shared_ptr<const std::string> operator()(const rt::Redirect& r) const {
            return text({{"ev", "redirect"}, {"op", r.op}, {"node", r.node}});
        }
        std::shared_ptr<const std::string> operator()(const rt::OpFailed& f) const {
            return std::make_shared<const std::string>(encodeError(f.op, f.error));
        }
        std::shared_ptr<const std::string> operator()(const rt::PlayerJoined& p) const {
            return text({{"ev", "playerJoined"}, {"player", playerJson(p.player)}});
        }
        std::shared_ptr<const std::string> operator()(const rt::PlayerLeft& p) const {
            return text({{"ev", "playerLeft"}, {"actor", p.actor}, {"playerId", p.playerId}});
        }
        std::shared_ptr<const std::string> operator()(const rt::MasterChanged& m) const {
            return text({{"ev", "masterChanged"}, {"actor", m.actor}});
        }
        std::shared_ptr<const std::string> operator()(const rt::RoomChanged& c) const {
            json j{{"ev", "roomChanged"}, {"props", propsJson(c.props)}};
            // Both flags are left out when unset, so a receiver can tell "not changed" from "now
            // false".
            if (c.isOpen) j["isOpen"] = *c.isOpen;
            if (c.isVisible) j["isVisible"] = *c.isVisible;
            return text(j);
        }
        std::shared_ptr<const std::string> operator()(const rt::PlayerChanged& c) const {
            return text({{"ev", "playerChanged"}, {"actor", c.actor}, {"props", propsJson(c.props)}});
        }
        // The hot path: written by hand, once per event, shared by every receiver.
        std::shared_ptr<const std::string> operator()(const rt::Event& e) const {
            // The text is kept in the event itself, which works through a const reference because
            // `wire` is mutable. The event's fields must not change after the first encoding,
            // since later calls return the stored text without looking at them.
            if (!e.wire) {
                std::string out;
                // The fixed parts, with the quotes around both texts, come to 59 bytes, so 96
                // leaves room for the numbers. Escapes can make a text longer than its size here;
                // the string then simply grows.
                out.reserve(96 + e.senderId.size() +
                            (std::holds_alternative<std::string>(e.content)
                                 ? std::get<std::string>(e.content).size()
                                 : 0));
                out += "{\"ev\":\"event\",\"code\":";
                out += std::to_string(e.code);
                out += ",\"content\":";
                if (auto* i = std::get_if<std::int32_t>(&e.content))
                    out += std::to_string(*i);
                else if (auto* t = std::get_if<std::string>(&e.content))
                    appendJsonString(out, *t);
                else
                    out += "null";
                out += ",\"sender\":";
                out += std::to_string(e.sender);
                out += ",\"senderId\":";
                appendJsonString(out, e.senderId);
                out += '}';
                e.wire = std::make_shared<const std::string>(std::move(out));
            }
            return e.wire;
        }
    };
    return std::visit(V{}, msg);
}

// Same scheme as the real-time encoder, but without a cached text: each call builds a new one.
std::shared_ptr<const std::string> encode(const ChatMessage& msg) {
    struct V {
        std::shared_ptr<const std::string> operator()(const chat::Subscribed& s) const {
            return text({{"ev", "subscribed"}, {"channels", s.channels}});
        }
        std::shared_ptr<const std::string> operator()(const chat::Unsubscribed& s) const {
            return text({{"ev", "unsubscribed"}, {"channels", s.channels}});
        }
        std::shared_ptr<const std::string> operator()(const chat::ChannelMessage& m) const {
            return text(
                {{"ev", "message"}, {"channel", m.channel}, {"sender", m.sender}, {"message", m.message}});
        }
        std::shared_ptr<const std::string> operator()(const chat::PrivateMessage& m) const {
            return text({{"ev", "private"}, {"sender", m.sender}, {"to", m.to}, {"message", m.message}});
        }
        std::shared_ptr<const std::string> operator()(const chat::StatusUpdate& s) const {
            return text({{"ev", "status"}, {"user", s.user}, {"status", s.status}, {"message", s.message}});
        }
        std::shared_ptr<const std::string> operator()(const chat::OpFailed& f) const {
            return std::make_shared<const std::string>(encodeError(f.op, f.error));
        }
    };
    return std::visit(V{}, msg);
}

// The one layout for errors: both encoders above and encodeVoice use it, so a change here reaches
// every service. The replace handler keeps a stray byte in the op or the message from throwing.
std::string encodeError(const std::string& op, const Error& e) {
    return json{{"ev", "error"}, {"op", op}, {"code", errorCodeName(e.code)}, {"message", e.message}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// The caller picks the key for the id: idField "uid" with id "7" and no node gives
// {"ev":"connected","uid":"7"}.
std::string encodeConnected(const std::string& idField, const std::string& id, const std::string& node) {
    json j{{"ev", "connected"}, {idField, id}};
    if (!node.empty()) j["node"] = node;
    return j.dump();
}

}  // namespace zelvo::server::wire
