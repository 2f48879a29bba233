// Voice control messages to and from JSON.
#include "server/net/voice_wire.hpp"

#include <cstddef>

#include "server/net/wire.hpp"

namespace zelvo::server::wire {

using nlohmann::json;

namespace {
// The limit counts bytes, not characters, because it is compared with the size of the UTF-8 text.
constexpr std::size_t kMaxChannelName = 256;

Error bad(std::string message) { return Error{ErrorCode::InvalidInput, std::move(message)}; }
}  // namespace

// Each check runs left to right: get_ref throws on a value that is not a string, so the type test
// has to stay in front of it. The hub is called only once the fields its op needs have passed, so
// a malformed message changes nothing there.
std::optional<Error> applyVoice(VoiceHub& hub, ConnId conn, const json& m, std::string& op) {
    if (!m.is_object()) return bad("a message is a JSON object");
    auto o = m.find("op");
    if (o == m.end() || !o->is_string() || o->get_ref<const std::string&>().size() > 32)
        return bad("\"op\" is required: a text of at most 32 characters");
    // Set before any op is run, so later errors can name the op; a missing or overlong op leaves
    // the caller's string as it was.
    op = o->get<std::string>();
    if (op == "join") {
        auto c = m.find("channel");
        if (c == m.end() || !c->is_string() || c->get_ref<const std::string&>().empty() ||
            c->get_ref<const std::string&>().size() > kMaxChannelName)
            return bad("\"channel\" is required: the room's name");
        hub.join(conn, c->get<std::string>());
    } else if (op == "leave") {
        hub.leave(conn);
    } else if (op == "mute") {
        auto v = m.find("muted");
        if (v == m.end() || !v->is_boolean()) return bad("\"muted\" is required: true or false");
        hub.setMuted(conn, v->get<bool>());
    } else {
        return bad("unknown op");
    }
    return std::nullopt;
}

// std::visit picks the overload by the type the message holds, so a new kind of voice message
// needs its own operator() here.
std::string encodeVoice(const VoiceMessage& msg) {
    struct Visit {
        std::string operator()(const vc::Joined& j) const {
            // Starting from json::array() makes an empty member list come out as [] and not as
            // null.
            json members = json::array();
            for (const auto& [uid, player] : j.members) members.push_back({{"uid", uid}, {"playerId", player}});
            // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where plain
            // dump() would throw.
            return json{{"ev", "joined"}, {"channel", j.channel}, {"uid", j.uid}, {"members", members}}.dump(
                -1, ' ', false, json::error_handler_t::replace);
        }
        std::string operator()(const vc::Left& l) const {
            return json{{"ev", "left"}, {"channel", l.channel}, {"durationMs", l.durationMs}}.dump(
                -1, ' ', false, json::error_handler_t::replace);
        }
        std::string operator()(const vc::MemberJoined& j) const {
            return json{{"ev", "memberJoined"}, {"uid", j.uid}, {"playerId", j.playerId}}.dump(
                -1, ' ', false, json::error_handler_t::replace);
        }
        std::string operator()(const vc::MemberLeft& l) const {
            return json{{"ev", "memberLeft"}, {"uid", l.uid}}.dump();
        }
        std::string operator()(const vc::Muted& mu) const {
            return json{{"ev", "muted"}, {"uid", mu.uid}, {"muted", mu.muted}}.dump();
        }
        std::string operator()(const vc::OpFailed& f) const { return encodeError(f.op, f.error); }
        // The overload exists because std::visit must cover every alternative; a frame gives an
        // empty text.
        std::string operator()(const vc::Frame&) const { return {}; }
    };
    return std::visit(Visit{}, msg);
}

}  // namespace zelvo::server::wire
