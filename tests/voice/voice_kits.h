// Kits for voice tests: a voice kit that records what its engine is asked, and a real-time kit
// that is connected or not, in a room or not, and keeps the settings it was connected with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/realtime.h"
#include "test_support/idle_realtime.h"
#include "platform/voice.h"

namespace zelvo::test {

// Records what it is asked; once destroyed it refuses everything, as a real engine would.
struct RecordingEngine final : VoiceEngine {
    std::vector<std::string> calls;
    bool destroyed = false, local = true, detection = false, echo = false;
    std::vector<int> calibrations;  // the ms of each calibration asked for
    std::string channel;
    int joinChannel(const std::string& name, const std::string& info, std::uint32_t uid) override {
        if (destroyed) return -1;
        calls.push_back("join " + name + " " + info + " " + std::to_string(uid));
        channel = name;
        return 0;
    }
    int leaveChannel() override {
        if (destroyed) return -1;
        calls.push_back("leave");
        channel.clear();
        return 0;
    }
    int enableLocalAudio(bool on) override {
        if (destroyed) return -1;
        local = on;
        return 0;
    }
    bool localAudioEnabled() const override { return local; }
    bool inChannel() const override { return !channel.empty(); }
    void pump(int) override {}
    void setVoiceDetection(bool on) override { detection = on; }
    void setDebugEcho(bool on) override { echo = on; }
    void calibrateVoiceDetection(int ms) override { calibrations.push_back(ms); }
};

struct RecordingVoice final : Voice {
    std::shared_ptr<RecordingEngine> engine;
    int made = 0, destroyedCount = 0;
    std::shared_ptr<VoiceEngine> getEngine(const std::string&) override {
        if (!engine) {
            engine = std::make_shared<RecordingEngine>();
            ++made;
        }
        return engine;
    }
    void destroyEngine() override {
        ++destroyedCount;
        if (engine) engine->destroyed = true;
        engine.reset();
    }
};

struct SwitchedRealtime final : IdleRealtime {
    bool connected = true;
    std::optional<RoomInfo> room;
    std::vector<RealtimeSettings> connects;
    int disconnects = 0;
    std::vector<RoomProps> playerProps;

    void connect(const RealtimeSettings& s) override { connects.push_back(s); }
    void disconnect() override { ++disconnects; }
    bool isConnected() const override { return connected; }
    const std::optional<RoomInfo>& currentRoom() const override { return room; }
    void setPlayerProperties(const RoomProps& p) override { playerProps.push_back(p); }
};

}  // namespace zelvo::test
