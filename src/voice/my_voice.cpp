// The voice channel controller.
#include "voice/my_voice.h"

#include "engine/app.h"
#include "engine/engine.h"
#include "online/room_notices.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"
#include "voice/in_game_voice_ui.h"

namespace zelvo {

namespace {
struct KeptVoice {
    Ref<MyVoice> controller;
};
}  // namespace

Ref<MyVoice> MyVoice::Instance() { return App::current().single<KeptVoice>().controller; }
MyVoice* MyVoice::Current() { return App::current().single<KeptVoice>().controller.get(); }

void MyVoice::awake() {
    auto& kept = app().single<KeptVoice>();
    if (kept.controller && kept.controller.get() != this) {
        discarded_ = true;
        // The kept controller outlives the scene its button was in: it takes this scene's button.
        if (muteButton) kept.controller->adoptMuteButton(muteButton);
        object().destroy();
        return;
    }
    kept.controller = refOf(*this);
    if (!object().parent()) engine().keepAcrossScenes(object());
}

void MyVoice::start() {
    if (discarded_ || engine_) return;
    auto* kit = app().findSingle<Voice>();
    if (!kit) {
        app().log().write("No voice kit: the game goes on without voice");
        return;
    }
    engine_ = kit->getEngine(appID);
    if (!engine_) return;
    // The microphone state the player chose holds for whichever engine serves.
    applyMicrophone();
    subs_.push_back(engine_->onJoinChannelSuccess.connect([this](const std::string& channel, std::uint32_t uid, int) {
        app().log().write("JoinedChannel " + channel);
        if (auto* rt = app().findSingle<Realtime>(); rt && rt->currentRoom())
            rt->setPlayerProperties({{kVoiceUidKey, std::to_string(uid)}});
    }));
    subs_.push_back(engine_->onLeaveChannel.connect(
        [this](int seconds) { app().log().write("Left Channel With duration " + std::to_string(seconds)); }));
    subs_.push_back(engine_->onError.connect([this](int code, const std::string& message) {
        app().log().write("Voice error " + std::to_string(code) + ": " + message);
    }));
    subs_.push_back(engine_->onUserMuteAudio.connect([this](std::uint32_t uid, bool muted) {
        app().log().write("onUserMuted callback uid " + std::to_string(uid) + " " + (muted ? "True" : "False"));
    }));
    subs_.push_back(engine_->onActiveSpeaker.connect([](std::uint32_t) {}));
    auto& notices = app().single<RoomNotices>();
    subs_.push_back(notices.joined.connect([this](const std::string& room) { onRoomJoined(room); }));
    subs_.push_back(notices.left.connect([this] { onRoomLeft(); }));
    // Started while already in a room (the controller's scene loaded after the join).
    if (auto* rt = app().findSingle<Realtime>(); rt && rt->currentRoom()) onRoomJoined(rt->currentRoom()->name);
}

void MyVoice::onRoomJoined(const std::string& room) {
    if (!engine_) return;
    engine_->joinChannel(room, "extra", 0);
    app().log().write("Rtc Is Joined");
}

void MyVoice::onRoomLeft() {
    if (!engine_) return;
    engine_->leaveChannel();
    app().log().write("Rtc Is Leaved");
}

void MyVoice::update() {
    if (engine_) engine_->pump(static_cast<int>(deltaTime() * 1000 + 0.5));
}

namespace {
// The button's label names the next action: "Mute" while the microphone is on.
void labelMuteButton(Button* b, bool nowMuted) {
    if (!b) return;
    for (const auto& child : b->object().children())
        if (auto* label = child->getComponent<Text>()) {
            showWords(*label, nowMuted ? localizedWords("voice.unmute", "Unmute") : localizedWords("voice.mute", "Mute"));
            break;
        }
}
}  // namespace

void MyVoice::MuteButtonTapped() {
    labelMuteButton(muteButton.get(), !isMuted);
    isMuted = !isMuted;
    applyMicrophone();
}

void MyVoice::adoptMuteButton(Ref<Button> button) {
    muteButton = std::move(button);
    labelMuteButton(muteButton.get(), isMuted);
}

void MyVoice::applyMicrophone() {
    if (!engine_) return;
    const auto* rec = app().findSingle<VoiceRecorder>();
    bool running = rec && rec->enabled;
    engine_->enableLocalAudio(!isMuted && (!running || rec->transmitEnabled));
    engine_->setVoiceDetection(running && rec->voiceDetection);
    engine_->setDebugEcho(running && rec->debugEchoMode);
}

void MyVoice::onDestroy() {
    subs_.clear();
    // Only the controller that obtained the engine lets it go: a discarded second controller
    // never had one, so the kept controller's engine stays usable.
    if (!engine_) return;
    engine_.reset();
    if (auto* kit = app().findSingle<Voice>()) kit->destroyEngine();
}

}  // namespace zelvo
