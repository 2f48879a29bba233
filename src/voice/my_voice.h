// Voice chat of a room: `MyVoice` joins the voice channel named after the real-time room the
// player is in, leaves it with the room, and switches the player's microphone with its mute
// button. One controller is kept for the whole run; a second one, created when a scene holding
// it loads again, is discarded at once and never touches the kept one's voice engine.
//
// May include: engine, platform (the voice and real-time kits), online (room notices).
// Lifecycle: awake (kept or discarded) → start (engine obtained, notices subscribed) → update
// (moves the audio) → onDestroy (the kept controller destroys the engine it obtained).
#pragma once

#include <memory>
#include <string>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"
#include "platform/voice.h"

namespace zelvo {

class MyVoice : public Component {
  public:
    // The app's id at the voice service.
    std::string appID = "5f1c0a9e3b7d4c21a8e6f0b2d9c47e13";
    bool isMuted = false;
    Ref<Button> muteButton;

    // The one controller kept for the run (empty before the first is created).
    static Ref<MyVoice> Instance();
    // The same controller for a look at it now, without a reference to keep (nullptr when none):
    // the board's voice panel asks at every frame.
    static MyVoice* Current();

    void awake() override;
    void start() override;
    void update() override;
    // Quiet without a voice engine (no voice kit); with one, every tick moves audio.
    long long quietTicks(double, long long limit) override { return engine_ ? 0 : limit; }
    void onDestroy() override;

    void MuteButtonTapped();
    // Takes the mute button of a scene loaded later, labelled for the microphone's state now.
    void adoptMuteButton(Ref<Button> button);
    // Sets the engine's microphone: on unless muted here or, with the match's recorder running,
    // unless its transmit switch is off; and the recorder's voice detection and echo (off without
    // a running recorder).
    void applyMicrophone();

    // The voice engine this controller obtained (null when discarded, before start, or without a kit).
    VoiceEngine* voiceEngine() const { return engine_.get(); }
    // The player property that carries the voice user id.
    static constexpr const char* kVoiceUidKey = "voiceUid";

  private:
    void onRoomJoined(const std::string& room);
    void onRoomLeft();
    bool discarded_ = false;
    std::shared_ptr<VoiceEngine> engine_;
    std::vector<Connection> subs_;
};

}  // namespace zelvo
