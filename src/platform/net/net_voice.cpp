// The /voice WebSocket under a VoiceClient.
#include "platform/net/net_voice.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "platform/net/net_transport.h"

namespace zelvo::net {

using nlohmann::json;

NetVoice::NetVoice(Engine& engine, std::shared_ptr<NetIo> io, std::function<VoiceSignIn()> signIn,
                   std::function<VoiceDevices()> devices)
    : engine_(engine), io_(std::move(io)), signIn_(std::move(signIn)), devices_(std::move(devices)) {}

NetVoice::~NetVoice() { destroyEngine(); }

std::shared_ptr<VoiceEngine> NetVoice::getEngine(const std::string& /*appId*/) {
    if (client_) return client_;
    // The server knows one voice service; the app id only names the engine.
    alive_ = std::make_shared<bool>(true);
    VoiceDevices devices = devices_ ? devices_() : VoiceDevices{};
    voice::VoiceTransport t;
    t.connect = [this] { openLink(); };
    t.sendText = [this](std::string text) {
        if (link_) link_->send(std::move(text));
    };
    t.sendBinary = [this](std::string bytes) {
        if (link_) link_->sendBinary(std::move(bytes));
    };
    client_ = std::make_shared<voice::VoiceClient>(std::move(t), devices.microphone, devices.speaker);
    return client_;
}

void NetVoice::openLink() {
    if (link_) link_->close();
    std::weak_ptr<bool> weak = alive_;
    std::weak_ptr<voice::VoiceClient> client = client_;
    Engine* e = &engine_;
    // Each link's messages reach the client only while that link is the current one.
    auto generation = ++generation_;
    auto onMain = [this, e, weak, client, generation](auto fn) {
        e->post([this, weak, client, generation, fn = std::move(fn)]() mutable {
            auto a = weak.lock();
            auto c = client.lock();
            if (a && *a && c && generation == generation_) fn(*c);
        });
    };
    WsHandlers h;
    h.onMessage = [onMain](std::string text) {
        // The first answer is "connected" (or the refusal): only then may a join go out.
        onMain([text = std::move(text)](voice::VoiceClient& c) {
            json m = json::parse(text, nullptr, false);
            if (m.is_object() && m.value("ev", "") == "connected") return c.onOpen();
            c.onText(text);
        });
    };
    h.onBinary = [onMain](std::string bytes) {
        onMain([bytes = std::move(bytes)](voice::VoiceClient& c) { c.onBinary(bytes); });
    };
    h.onClose = [onMain](std::string reason) {
        onMain([reason = std::move(reason)](voice::VoiceClient& c) { c.onClosed(reason); });
    };
    // A room's voice channel is on the room's node: its seats are what admit a member.
    VoiceSignIn in = signIn_ ? signIn_() : VoiceSignIn{};
    link_ = io_->openWs(pathToNode("/voice", in.node), std::move(h));
    link_->send(json{{"op", "auth"},
                     {"appId", in.appId},
                     {"gameVersion", in.gameVersion},
                     {"userId", in.userId},
                     {"token", in.token}}
                    .dump());
}

void NetVoice::destroyEngine() {
    if (!client_) return;
    client_->shutDown();
    if (alive_) *alive_ = false;
    if (link_) link_->close();
    link_.reset();
    client_.reset();
}

}  // namespace zelvo::net
