// The in-match voice panel: a switch that mutes all sound, a transmit switch for the player's
// microphone that announces its state to the other seats, a few voice options, and an icon for
// the state the other seats announced. It sits over the room's voice engine (MyVoice's): the
// voice client is "in a room" while that engine is in its channel, and the local player's
// recorder is attached as soon as it is, so the transmit switch works.
//
// Lifecycle: awake (all sound muted, the volume kept) → onEnable (recorder taken from
// `playerToSave` if set, switches wired) → update (recorder, panel body, switches, icon) →
// onDisable (switches unwired) → onDestroy (the volume muted on entry given back).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"

namespace zelvo {

class OnlineManager;

// The voice add-on's settings.
struct VoiceAddonSettings {
    bool autoConnect = true, autoDisconnect = false, autoTransmit = true, voiceDetection = false;
};

// The local player's recorder: whether it runs, transmits, echoes, detects voice, calibrates.
// While enabled its transmit switch, with MyVoice's mute, decides whether the microphone sends.
struct VoiceRecorder {
    bool enabled = false;
    bool transmitEnabled = false;
    bool debugEchoMode = false;
    bool voiceDetection = false;
    int calibratingMs = 0;  // > 0 while a calibration runs
    void setTransmit(bool on);
    void setEnabled(bool on);
    void setDebugEcho(bool on);
    void setVoiceDetection(bool on);
    // Starts measuring the room's noise for the detection threshold.
    void calibrate(int ms);
};

enum class VoiceClientState { Created, Disconnected, Joined };

class InGameVoiceUI : public Component {
  public:
    Ref<SceneObject> canvas;
    std::array<PictureRef, 2> mic;        // [0] microphone off, [1] on
    std::array<PictureRef, 2> speackers;  // [0] off or muted, [1] on
    Ref<Image> EnemySpeackers;
    VoiceRecorder* rec = nullptr;
    Ref<SceneObject> inGameSettings;
    Ref<OnlineManager> FabManager;
    bool canTrans = true;
    bool speakerOn = false;
    float volumeBeforeMute = 0;
    int calibrationMilliSeconds = 2000;

    void awake() override;
    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;
    void update() override;
    long long quietTicks(double dt, long long limit) override;

    void PunSwitchOnClick();
    void VoiceSwitchOnClick();
    void CalibrateButtonOnClick();
    // The switch that changed, by its object's name.
    void onSwitch(Toggle& toggle);

    // The device's voice add-on settings and the local player's recorder.
    static VoiceAddonSettings& settings();
    static VoiceRecorder& localRecorder();
    static VoiceClientState voiceClientState();

  private:
    std::vector<Toggle*> switches();
    Toggle* findSwitch(const char* name);
    // Sets the switches from the settings, the recorder and the volume; with `apply` false only
    // tells whether that would change anything.
    bool initSwitches(bool apply = true);
    // What update() does each tick but the calibration countdown, or (apply false) whether it
    // would change anything.
    bool follow(bool apply);
    std::vector<Connection> wired_;
};

}  // namespace zelvo
