// The in-match voice panel.
#include "voice/in_game_voice_ui.h"

#include <algorithm>

#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/audio.h"
#include "engine/engine.h"
#include "online/online_manager.h"
#include "platform/realtime.h"
#include "voice/my_voice.h"

namespace zelvo {

namespace {
// The master volume without a mixer (headless devices) is kept here, so muting still round-trips.
struct HeadlessVolume {
    float value = 1;
};
float masterVolume(App& app) {
    if (auto* out = app.findSingle<AudioOut>()) return out->masterVolume();
    return app.single<HeadlessVolume>().value;
}
void setMasterVolume(App& app, float v) {
    if (auto* out = app.findSingle<AudioOut>()) return out->setMasterVolume(v);
    app.single<HeadlessVolume>().value = v;
}
void collectToggles(SceneObject& o, std::vector<Toggle*>& out) {
    if (auto* t = o.getComponent<Toggle>()) out.push_back(t);
    for (const auto& c : o.children()) collectToggles(*c, out);
}
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
bool realtimeDown(App& app) {
    auto* rt = app.findSingle<Realtime>();
    return !rt || !rt->isConnected();
}
}  // namespace

void VoiceRecorder::setTransmit(bool on) {
    transmitEnabled = on;
    if (auto v = MyVoice::Instance()) v->applyMicrophone();
}

void VoiceRecorder::setEnabled(bool on) {
    enabled = on;
    if (auto v = MyVoice::Instance()) v->applyMicrophone();
}

void VoiceRecorder::setDebugEcho(bool on) {
    debugEchoMode = on;
    if (auto v = MyVoice::Instance()) v->applyMicrophone();
}

void VoiceRecorder::setVoiceDetection(bool on) {
    voiceDetection = on;
    if (auto v = MyVoice::Instance()) v->applyMicrophone();
}

void VoiceRecorder::calibrate(int ms) {
    calibratingMs = ms;
    if (auto v = MyVoice::Instance(); v && v->voiceEngine()) v->voiceEngine()->calibrateVoiceDetection(ms);
}

VoiceAddonSettings& InGameVoiceUI::settings() { return App::current().single<VoiceAddonSettings>(); }
VoiceRecorder& InGameVoiceUI::localRecorder() { return App::current().single<VoiceRecorder>(); }

VoiceClientState InGameVoiceUI::voiceClientState() {
    auto* v = MyVoice::Current();
    if (!v || !v->voiceEngine()) return VoiceClientState::Created;
    return v->voiceEngine()->inChannel() ? VoiceClientState::Joined : VoiceClientState::Disconnected;
}

void InGameVoiceUI::awake() {
    // A match starts with all sound muted until the player turns "Mute" off.
    volumeBeforeMute = masterVolume(app());
    setMasterVolume(app(), 0);
}

void InGameVoiceUI::onEnable() {
    // Nothing in the game sets playerToSave, so the recorder is attached in update() instead, once
    // the voice client is in the room.
    for (Toggle* t : switches())
        wired_.push_back(t->onValueChanged.connect([this, t](bool) { onSwitch(*t); }));
    if (auto* om = engine().findComponent<OnlineManager>()) FabManager = refOf(*om);
}

void InGameVoiceUI::onDisable() { wired_.clear(); }

void InGameVoiceUI::onDestroy() {
    // The board mutes all sound while it is open; leaving it with "Mute" still on gives the rest
    // of the game its sound back instead of leaving it silent.
    if (volumeBeforeMute > 0 && masterVolume(app()) <= 0.001f) setMasterVolume(app(), volumeBeforeMute);
}

std::vector<Toggle*> InGameVoiceUI::switches() {
    std::vector<Toggle*> out;
    if (auto* body = inGameSettings.get()) collectToggles(*body, out);
    return out;
}

Toggle* InGameVoiceUI::findSwitch(const char* name) {
    for (Toggle* t : switches())
        if (t->object().name() == name) return t;
    return nullptr;
}

void InGameVoiceUI::onSwitch(Toggle& t) {
    const std::string& name = t.object().name();
    auto& s = settings();
    if (name == "Transmit") {
        if (!rec) return;
        if (!canTrans) {
            t.interactable = false;
            return;
        }
        rec->setTransmit(t.isOn());
        if (auto* img = t.object().getComponent<Image>()) img->picture = mic[rec->transmitEnabled ? 1 : 0];
        if (auto* om = FabManager.get()) om->SpeakerRaiseEvent(rec->transmitEnabled ? 2 : 1);
    } else if (name == "Mute") {
        if (t.isOn()) {
            volumeBeforeMute = masterVolume(app());
            setMasterVolume(app(), 0);
            if (auto* img = t.object().getComponent<Image>()) img->picture = speackers[0];
        } else {
            setMasterVolume(app(), volumeBeforeMute);
            volumeBeforeMute = 0;
            if (auto* img = t.object().getComponent<Image>()) img->picture = speackers[1];
        }
        if (Toggle* transmit = findSwitch("Transmit")) transmit->interactable = !t.isOn();
        canTrans = !t.isOn();
    } else if (name == "AutoTransmit") {
        s.autoTransmit = t.isOn();
    } else if (name == "AutoConnect") {
        s.autoConnect = t.isOn();
    } else if (name == "AutoDisconnect") {
        s.autoDisconnect = t.isOn();
    } else if (name == "DebugEcho") {
        if (rec) rec->setDebugEcho(t.isOn());
    } else if (name == "VoiceDetection") {
        s.voiceDetection = t.isOn();
        if (rec) rec->setVoiceDetection(t.isOn());
    }
}

bool InGameVoiceUI::initSwitches(bool apply) {
    // Each field is set only where it differs; without `apply` the first difference answers.
    // Until then every field read holds what setting it would have left, so the answer is exact.
    bool changed = false;
    auto set = [&](auto& field, const auto& value) {
        if (field == value) return true;
        changed = true;
        if (apply) field = value;
        return apply;
    };
    auto setOn = [&](Toggle& t, bool on) {
        if (t.isOn() == on) return true;
        changed = true;
        if (apply) t.setIsOnWithoutNotify(on);
        return apply;
    };
    const auto& s = settings();
    for (Toggle* t : switches()) {
        const std::string& name = t->object().name();
        bool going = true;
        if (name == "Transmit") {
            going = set(t->interactable, canTrans) && setOn(*t, rec && rec->transmitEnabled);
            if (auto* img = t->object().getComponent<Image>(); going && img && rec)
                going = set(img->picture, mic[t->isOn() ? 1 : 0]);
        } else if (name == "Mute") {
            const bool muted = masterVolume(app()) <= 0.001f;
            going = setOn(*t, muted);
            if (auto* img = t->object().getComponent<Image>(); going && img)
                going = set(img->picture, speackers[muted ? 0 : 1]);
            going = going && set(canTrans, !muted);
            if (Toggle* transmit = findSwitch("Transmit"); going && transmit)
                going = set(transmit->interactable, !muted);
        } else if (name == "AutoTransmit") {
            going = setOn(*t, s.autoTransmit);
        } else if (name == "AutoConnect") {
            going = setOn(*t, s.autoConnect);
        } else if (name == "AutoDisconnect") {
            going = setOn(*t, s.autoDisconnect);
        } else if (name == "VoiceDetection") {
            going = setOn(*t, s.voiceDetection);
        } else if (name == "DebugEcho") {
            going = setOn(*t, rec && rec->debugEchoMode);
        }
        if (!going) return true;
    }
    return changed;
}

bool InGameVoiceUI::follow(bool apply) {
    bool changed = false;
    if (realtimeDown(app()) && rec) {
        if (!apply) return true;
        rec->setEnabled(false);
        rec = nullptr;
        changed = true;
    }
    auto* body = inGameSettings.get();
    switch (voiceClientState()) {
        case VoiceClientState::Created:
        case VoiceClientState::Disconnected:
            if (body && body->activeSelf()) {
                if (!apply) return true;
                body->setActive(false);
                changed = true;
            }
            break;
        case VoiceClientState::Joined:
            if (!rec && !realtimeDown(app())) {
                if (!apply) return true;
                // The local player's recorder, attached when the voice client is in the room.
                rec = &localRecorder();
                rec->transmitEnabled = settings().autoTransmit;
                rec->voiceDetection = settings().voiceDetection;
                rec->setEnabled(true);
                // The other seats' icons show what this seat announced, so the state the
                // recorder starts in is announced as a switch would announce it.
                if (auto* om = FabManager.get()) om->SpeakerRaiseEvent(rec->transmitEnabled ? 2 : 1);
                changed = true;
            }
            if (body && !body->activeSelf()) {
                if (!apply) return true;
                body->setActive(true);
                changed = true;
            }
            if (initSwitches(apply)) {
                if (!apply) return true;
                changed = true;
            }
            break;
    }
    if (auto* icon = EnemySpeackers.get()) {
        const auto& shown = speackers[GameManager::Instance().speakersOnOff ? 1 : 0];
        if (icon->picture != shown) {
            if (!apply) return true;
            icon->picture = shown;
            changed = true;
        }
    }
    return changed;
}

void InGameVoiceUI::update() {
    follow(true);
    if (rec && rec->calibratingMs > 0)
        rec->calibratingMs = std::max(0, rec->calibratingMs - static_cast<int>(deltaTime() * 1000 + 0.5));
}

long long InGameVoiceUI::quietTicks(double, long long limit) {
    // Quiet while the panel shows what the voice client, the recorder and the settings say and
    // no calibration is counting down.
    if (rec && rec->calibratingMs > 0) return 0;
    return follow(false) ? 0 : limit;
}

void InGameVoiceUI::PunSwitchOnClick() {
    auto* rt = app().findSingle<Realtime>();
    if (!rt) return;
    if (rt->currentRoom()) {
        rt->disconnect();
    } else if (!rt->isConnected()) {
        // The version every device shares, so the reconnected client meets its room again.
        RealtimeSettings s;
        s.appId = trimmed(StaticStrings::RealtimeAppID());
        s.gameVersion = kGameVersion;
        rt->connect(s);
    }
}

void InGameVoiceUI::VoiceSwitchOnClick() {
    auto v = MyVoice::Instance();
    if (!v || !v->voiceEngine()) return;
    // The other seats' icons follow: out of the channel nothing is sent, back in the recorder's
    // switch holds again.
    auto* om = FabManager.get();
    if (v->voiceEngine()->inChannel()) {
        v->voiceEngine()->leaveChannel();
        if (om && rec) om->SpeakerRaiseEvent(1);
    } else if (auto* rt = app().findSingle<Realtime>(); rt && rt->currentRoom()) {
        v->voiceEngine()->joinChannel(rt->currentRoom()->name, "extra", 0);
        if (om && rec) om->SpeakerRaiseEvent(rec->transmitEnabled ? 2 : 1);
    }
}

void InGameVoiceUI::CalibrateButtonOnClick() {
    if (rec && rec->calibratingMs == 0) rec->calibrate(calibrationMilliSeconds);
}

}  // namespace zelvo
