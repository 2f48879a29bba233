// The voice engine's state, its wire messages, and the 20 ms audio step.
#include "platform/voice/voice_client.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace zelvo::voice {

using nlohmann::json;

namespace {
int errorNumber(const std::string& code) {
    if (code == "InvalidInput") return 400;
    if (code == "Unauthorized") return 401;
    if (code == "Forbidden") return 403;
    if (code == "RoomFull") return 409;
    if (code == "LimitExceeded") return 429;
    return 500;
}
// A talker counts as speaking above this recent level (about -40 dB of full scale).
constexpr double kSpeakingLevel = 330;
}  // namespace

VoiceClient::VoiceClient(VoiceTransport transport, std::shared_ptr<Microphone> mic, std::shared_ptr<Speaker> speaker)
    : transport_(std::move(transport)), mic_(std::move(mic)), speaker_(std::move(speaker)) {}

void VoiceClient::send(const std::string& text) {
    if (open_ && !down_ && transport_.sendText) transport_.sendText(text);
}

int VoiceClient::joinChannel(const std::string& channel, const std::string& /*info*/, std::uint32_t /*uid*/) {
    // The service always chooses the voice user id; the id asked for is not sent.
    if (down_ || channel.empty()) return -1;
    pendingJoin_ = channel;
    askedAtMs_ = clockMs_;
    if (!open_) {
        // Signed in on first need, and again after a lost connection: the join goes out on open.
        if (!connecting_ && transport_.connect) {
            connecting_ = true;
            transport_.connect();
        }
        return 0;
    }
    send(json{{"op", "join"}, {"channel", channel}}.dump());
    return 0;
}

int VoiceClient::leaveChannel() {
    if (down_) return -1;
    pendingJoin_.clear();
    if (uid_ != 0) send(json{{"op", "leave"}}.dump());
    return 0;
}

int VoiceClient::enableLocalAudio(bool enabled) {
    if (down_) return -1;
    if (localAudio_ == enabled) return 0;
    localAudio_ = enabled;
    send(json{{"op", "mute"}, {"muted", !enabled}}.dump());
    return 0;
}

void VoiceClient::onOpen() {
    if (down_) return;
    open_ = true;
    connecting_ = false;
    if (!localAudio_) send(json{{"op", "mute"}, {"muted", true}}.dump());
    if (!pendingJoin_.empty()) send(json{{"op", "join"}, {"channel", pendingJoin_}}.dump());
}

void VoiceClient::onText(const std::string& text) {
    if (down_) return;
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded()) return;
    auto handle = [this](const json& m) {
        if (!m.is_object()) return;
        std::string ev = m.value("ev", "");
        if (ev == "joined") {
            uid_ = m.value("uid", 0u);
            channel_ = m.value("channel", "");
            pendingJoin_.clear();
            talkers_.clear();
            levels_.clear();
            joinedAtMs_ = clockMs_;
            onJoinChannelSuccess.emit(channel_, uid_, static_cast<int>(clockMs_ - askedAtMs_));
        } else if (ev == "left") {
            uid_ = 0;
            talkers_.clear();
            levels_.clear();
            onLeaveChannel.emit(static_cast<int>(m.value("durationMs", std::int64_t{0}) / 1000));
        } else if (ev == "memberLeft") {
            talkers_.erase(m.value("uid", 0u));
            levels_.erase(m.value("uid", 0u));
        } else if (ev == "muted") {
            onUserMuteAudio.emit(m.value("uid", 0u), m.value("muted", false));
        } else if (ev == "error") {
            std::string code = m.value("code", "");
            if (m.value("op", "") == "join") pendingJoin_.clear();  // the next room's join tries again
            onError.emit(errorNumber(code), code + ": " + m.value("message", ""));
        }
    };
    if (msg.is_array())
        for (const auto& m : msg) handle(m);
    else
        handle(msg);
}

void VoiceClient::onBinary(const std::string& bytes) {
    if (down_ || uid_ == 0 || bytes.size() < 4 + 3) return;
    std::uint32_t from = 0;
    for (int i = 0; i < 4; ++i) from = (from << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    if (from == uid_) return;
    ++framesReceived_;
    talkers_[from].push(std::string_view(bytes).substr(4));
}

void VoiceClient::onClosed(const std::string& reason) {
    bool was = open_ || uid_ != 0 || connecting_;
    open_ = false;
    connecting_ = false;
    uid_ = 0;
    talkers_.clear();
    if (was && !down_) onError.emit(500, "the voice connection closed: " + reason);
}

void VoiceClient::shutDown() {
    if (down_) return;
    if (uid_ != 0) send(json{{"op", "leave"}}.dump());
    down_ = true;
    uid_ = 0;
    talkers_.clear();
}

void VoiceClient::setDebugEcho(bool on) {
    if (on == (echo_ != nullptr)) return;
    // Our own frames come in order and at once: played as soon as one waits, never concealed.
    echo_ = on ? std::make_unique<RemoteTalker>(RemoteTalker::Config{1, 4, 0}) : nullptr;
}

void VoiceClient::pump(int ms) {
    if (down_ || ms <= 0) return;
    clockMs_ += ms;
    carryMs_ += ms;
    // A long pause (the app in the background) is not made up in a burst.
    if (carryMs_ > 200) carryMs_ = 200;
    for (; carryMs_ >= 20; carryMs_ -= 20) {
        Frame f;
        bool captured = mic_ && mic_->read(f);
        // Every captured frame is judged, so a calibration measures the room in or out of a channel.
        bool speech = captured && detector_.speaking(f);
        if (captured && (speech || !detection_) && uid_ != 0 && localAudio_ && open_) {
            std::string payload = encoder_.encode(f);
            if (!payload.empty() && transport_.sendBinary) {
                if (echo_) echo_->push(payload);
                transport_.sendBinary(std::move(payload));
                ++framesSent_;
            }
        }
        if (uid_ == 0 || (talkers_.empty() && !echo_)) continue;
        std::vector<Frame> heard;
        heard.reserve(talkers_.size() + 1);
        std::uint32_t loudest = 0;
        double loudestLevel = kSpeakingLevel;
        for (auto& [uid, talker] : talkers_) {
            heard.push_back(talker.next());
            double sum = 0;
            for (auto s : heard.back()) sum += static_cast<double>(s) * s;
            double& level = levels_[uid];
            level = 0.8 * level + 0.2 * std::sqrt(sum / kFrameSamples);
            if (level > loudestLevel) {
                loudestLevel = level;
                loudest = uid;
            }
        }
        if (echo_) heard.push_back(echo_->next());
        if (speaker_) speaker_->play(mixFrames(heard));
        if (loudest != 0 && loudest != activeSpeaker_) {
            activeSpeaker_ = loudest;
            onActiveSpeaker.emit(loudest);
        }
    }
}

}  // namespace zelvo::voice
