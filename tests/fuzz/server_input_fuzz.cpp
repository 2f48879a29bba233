// Fuzzing what zelvo-server reads from the network: WebSocket frames in any chunking, real-time
// and chat messages run against live hubs, and backend HTTP calls against an in-memory store.
// Built only with -DZELVO_FUZZ=ON and clang (libFuzzer); see tests/fuzz/README.md.
//
// The first input byte picks the target (modulo 6: 0 frames, 1 real-time, 2 chat, 3 backend, 4 and
// 5 real-time and chat connections from their first message); the rest is its input. For the hubs,
// each line is one message, and its first byte picks which of three clients sends it. For the backend,
// the input is "METHOD PATH\nBODY"; "$T" in the body or a path of "/api/*" with a first byte of
// the body 'A' is sent with a signed-in player's token, so the fuzzer reaches past sign-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/backend.hpp"
#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"
#include "server/net/http_api.hpp"
#include "server/net/wire.hpp"
#include "server/net/ws_frame.hpp"
#include "server/core_fixture.hpp"

namespace {

using namespace zelvo::server;

// Every message a hub hands out is encoded, as the network front would.
struct RtPeer final : RealtimePeer {
    void deliver(const RealtimeMessage& m) override { bytes += wire::encode(m)->size(); }
    void kick(const Error& e) override {
        bytes += wire::encodeError("", e).size();
        kicked = true;
    }
    std::size_t bytes = 0;
    bool kicked = false;
};
struct ChatPeerImpl final : ChatPeer {
    void deliver(const ChatMessage& m) override { bytes += wire::encode(m)->size(); }
    void kick(const Error& e) override {
        bytes += wire::encodeError("", e).size();
        kicked = true;
    }
    std::size_t bytes = 0;
    bool kicked = false;
};

void fuzzFrames(std::string_view in) {
    if (in.empty()) return;
    // The first byte sets the read sizes, so partial frames and splits anywhere are covered.
    std::size_t chunk = 1 + static_cast<unsigned char>(in[0]) % 64;
    in.remove_prefix(1);
    wsframe::FrameReader reader(4096);
    std::string buffer;
    std::size_t pos = 0;
    while (pos < in.size() || !buffer.empty()) {
        std::size_t take = std::min(chunk, in.size() - pos);
        buffer.append(in.substr(pos, take));
        pos += take;
        for (;;) {
            std::size_t used = 0;
            auto st = reader.next(buffer.data(), buffer.size(), used);
            if (used > buffer.size()) std::abort();
            buffer.erase(0, used);
            using S = wsframe::FrameReader::Status;
            if (st == S::Message && reader.message().size() > 4096) std::abort();
            if (st == S::Bad || st == S::TooBig || st == S::Close) return;
            if (st == S::NeedMore) break;
        }
        if (take == 0) return;  // nothing more will come
    }
}

template <class Hub, class Apply>
void fuzzHub(Hub& hub, std::vector<ConnId> conns, std::string_view in, Apply apply) {
    while (!in.empty()) {
        auto nl = in.find('\n');
        std::string_view line = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        if (line.empty()) continue;
        std::size_t who = static_cast<unsigned char>(line[0]) % conns.size();
        line.remove_prefix(1);
        auto msg = nlohmann::json::parse(line, nullptr, false);
        if (msg.is_discarded()) continue;
        std::string op;
        if (auto e = apply(hub, conns[who], msg)) wire::encodeError(op, *e);
    }
}

void fuzzRealtime(std::string_view in) {
    ManualClock clock;
    RealtimeHub hub(clock, RealtimeConfig{});
    RtPeer peers[3];
    std::vector<ConnId> conns;
    for (int i = 0; i < 3; ++i)
        conns.push_back(hub.connect(peers[i], "P" + std::to_string(i), "app", i == 2 ? "2" : "1"));
    fuzzHub<RealtimeHub>(hub, conns, in, [&](RealtimeHub& h, ConnId c, const nlohmann::json& m) {
        std::string op;
        // The relay's hot path decodes events before the hub sees them.
        std::uint8_t code = 0;
        EventContent content;
        auto opField = m.is_object() ? m.find("op") : m.end();
        if (opField != m.end() && opField->is_string() && *opField == "raiseEvent") {
            if (auto e = wire::decodeRaiseEvent(m, code, content)) return std::optional<Error>(e);
            // The quick reader, given the same message, reads it the same way or leaves it.
            std::uint8_t quickCode = 0;
            EventContent quickContent;
            if (wire::scanRaiseEvent(m.dump(), quickCode, quickContent) &&
                (quickCode != code || quickContent != content))
                std::abort();
            h.raiseEvent(c, code, std::move(content));
            return std::optional<Error>();
        }
        auto e = wire::applyRealtime(h, c, m, op);
        clock.advance(4000);
        h.expire();
        return e;
    });
    // Leaving, dropping and the grace running out, after whatever state the input made.
    hub.disconnect(conns[0], true);
    hub.disconnect(conns[1], false);
    clock.advance(60'000);
    hub.expire();
    hub.disconnect(conns[2], false);
}

void fuzzChat(std::string_view in) {
    ChatHub hub(ChatConfig{});
    ChatPeerImpl peers[3];
    std::vector<ConnId> conns;
    for (int i = 0; i < 3; ++i) conns.push_back(hub.connect(peers[i], "U" + std::to_string(i), "app"));
    fuzzHub<ChatHub>(hub, conns, in, [](ChatHub& h, ConnId c, const nlohmann::json& m) {
        std::string op;
        return wire::applyChat(h, c, m, op);
    });
    for (auto c : conns) hub.disconnect(c);
}

// Connections from their very first message, as the network front reads it: each line's first
// byte picks one of three clients; a client that has not signed in yet has the line read by the
// session's own pre-auth path (wire::readAuth), and one that passes it joins the hub under the
// names it gave. The rest of its lines go to the hub as in the targets above.
template <class Hub, class Peer, class Connect, class Apply, class Disconnect>
void fuzzSessions(Hub& hub, Peer (&peers)[3], std::string_view in, const char* versionField, Connect connect,
                  Apply apply, Disconnect disconnect) {
    ConnId conns[3] = {0, 0, 0};
    // A connection the hub replaced (the same player signing in again) is closed by its session,
    // which takes it out of the hub, as the network front does.
    auto closeKicked = [&] {
        for (int i = 0; i < 3; ++i)
            if (peers[i].kicked && conns[i] != 0) {
                disconnect(hub, conns[i]);
                conns[i] = 0;
                peers[i].kicked = false;
            }
    };
    while (!in.empty()) {
        auto nl = in.find('\n');
        std::string_view line = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        if (line.empty()) continue;
        std::size_t who = static_cast<unsigned char>(line[0]) % 3;
        line.remove_prefix(1);
        if (conns[who] == 0) {
            auto auth = wire::readAuth(line, versionField);
            if (!auth) {
                wire::encodeError("auth", auth.error());
                continue;
            }
            peers[who].kicked = false;
            conns[who] = connect(hub, peers[who], auth.value());
            closeKicked();
            continue;
        }
        auto msg = nlohmann::json::parse(line, nullptr, false);
        if (msg.is_discarded()) continue;
        std::string op;
        if (auto e = apply(hub, conns[who], msg, op)) wire::encodeError(op, *e);
        closeKicked();
    }
    for (auto c : conns)
        if (c != 0) disconnect(hub, c);
}

void fuzzRealtimeSessions(std::string_view in) {
    ManualClock clock;
    RealtimeHub hub(clock, RealtimeConfig{});
    RtPeer peers[3];
    fuzzSessions(
        hub, peers, in, "gameVersion",
        [](RealtimeHub& h, RtPeer& p, const wire::Auth& a) { return h.connect(p, a.userId, a.appId, a.version); },
        [](RealtimeHub& h, ConnId c, const nlohmann::json& m, std::string& op) {
            return wire::applyRealtime(h, c, m, op);
        },
        [](RealtimeHub& h, ConnId c) { h.disconnect(c, true); });
}

void fuzzChatSessions(std::string_view in) {
    ChatHub hub(ChatConfig{});
    ChatPeerImpl peers[3];
    fuzzSessions(
        hub, peers, in, "appVersion",
        [](ChatHub& h, ChatPeerImpl& p, const wire::Auth& a) { return h.connect(p, a.userId, a.appId); },
        [](ChatHub& h, ConnId c, const nlohmann::json& m, std::string& op) { return wire::applyChat(h, c, m, op); },
        [](ChatHub& h, ConnId c) { h.disconnect(c); });
}

// The in-process backend of the server tests, with one signed-in player.
struct World : test::CoreWorld {
    std::string token = guest("fuzz-device").sessionToken;
};

void fuzzApi(std::string_view in) {
    // One store for many inputs, so what one writes the next may read; made anew now and then,
    // so a long run's accounts do not fill the memory.
    static std::unique_ptr<World> current;
    static int uses = 0;
    if (!current || ++uses % 2000 == 0) current = std::make_unique<World>();
    World& world = *current;
    ApiRequest req;
    auto nl = in.find('\n');
    std::string_view head = in.substr(0, nl);
    req.body = std::string(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));
    auto sp = head.find(' ');
    req.method = std::string(head.substr(0, sp));
    req.path = sp == std::string_view::npos ? "/" : std::string(head.substr(sp + 1));
    if (auto q = req.path.find('?'); q != std::string::npos) {
        req.query = req.path.substr(q + 1);
        req.path.resize(q);
    }
    for (std::size_t p; (p = req.body.find("$T")) != std::string::npos;) req.body.replace(p, 2, world.token);
    if (!req.body.empty() && req.body[0] == 'A') {
        req.bearer = world.token;
        req.body.erase(0, 1);
    }
    ApiResponse r = handleApi(*world.backend, &world.social, req);
    // Every answer is a JSON object with a status the front can send.
    if (r.status < 200 || r.status > 599) std::abort();
    if (!nlohmann::json::accept(r.body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Kept so that saved inputs for the first four targets (first byte 0 to 3) still reach them.
    switch (data[0] % 6) {
        case 0:
            fuzzFrames(in);
            break;
        case 1:
            fuzzRealtime(in);
            break;
        case 2:
            fuzzChat(in);
            break;
        case 3:
            fuzzApi(in);
            break;
        case 4:
            fuzzRealtimeSessions(in);
            break;
        default:
            fuzzChatSessions(in);
            break;
    }
    return 0;
}
