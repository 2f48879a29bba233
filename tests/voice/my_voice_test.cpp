// The room's voice channel controller, headless, over a recording voice kit: one kept controller
// whose engine survives a discarded second one, the channel following the room, the mute button's
// label and state across rooms, and the log lines of the kit's notices.
#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/engine.h"
#include "online/room_notices.h"
#include "voice/my_voice.h"
#include "voice/voice_kits.h"

namespace zelvo {
namespace {

using test::RecordingEngine;
using test::RecordingVoice;

// Loads a scene with the controller and its mute button, drives it with room notices, button taps
// and scene changes, and reads back what the recording engine was asked to do. The app owns the
// kit, and the plain pointer to it is for inspection only. SetUp() provides the kit before loading
// the scene, because the engine has to exist before engine() may be used. The last test does
// without the fixture, so that no voice kit is provided at all.
struct VoiceFixture : ::testing::Test {
    App app;
    App::Scope scope{app};
    RecordingVoice* kit = nullptr;

    void SetUp() override {
        auto owned = std::make_unique<RecordingVoice>();
        kit = owned.get();
        app.provide<Voice>(std::move(owned));
        // The scene that holds the controller and its mute button with a label.
        app.engine().registerScene("GameScene", [](Engine& e) {
            auto& voice = e.createObject("Voice").addComponent<MyVoice>();
            auto& button = e.createObject("MuteButton");
            voice.muteButton = refOf(button.addComponent<Button>());
            e.createObject("Label", &button).addComponent<Text>().setText("Mute");
        });
        app.engine().registerScene("MenuScene", [](Engine& e) { e.createObject("Menu"); });
        load("GameScene");
    }
    void load(const char* scene) {
        app.engine().loadScene(scene);
        app.tick(0.02);
        app.tick(0.02);
    }
    RecordingEngine& engine() { return *kit->engine; }
    void roomJoined(const std::string& name) { app.single<RoomNotices>().joined.emit(name); }
    void roomLeft() { app.single<RoomNotices>().left.emit(); }
    std::string label() { return app.engine().find("Label")->getComponent<Text>()->text(); }
};

// GameScene is loaded twice, yet one engine is made and none destroyed.
TEST_F(VoiceFixture, OneControllerIsKeptAndItsEngineSurvivesADiscardedSecond) {
    auto first = MyVoice::Instance();
    ASSERT_TRUE(first);
    load("MenuScene");
    load("GameScene");  // brings a second controller, discarded at once
    EXPECT_TRUE(first.sameAs(MyVoice::Instance()));
    EXPECT_EQ(app.engine().findComponents<MyVoice>().size(), 1u);
    EXPECT_EQ(kit->made, 1);
    EXPECT_EQ(kit->destroyedCount, 0);
    roomJoined("ROOM-1");
    // A single join also shows that the discarded controller no longer answers room notices;
    // otherwise the call would be listed twice.
    EXPECT_EQ(engine().calls, std::vector<std::string>{"join ROOM-1 extra 0"});
}

TEST_F(VoiceFixture, TheChannelFollowsTheRoomAndIsLeftBeforeTheNextJoin) {
    roomJoined("ROOM-1");
    roomLeft();
    roomJoined("ROOM-2");
    EXPECT_EQ(engine().calls, (std::vector<std::string>{"join ROOM-1 extra 0", "leave", "join ROOM-2 extra 0"}));
    EXPECT_EQ(app.log().count("Rtc Is Joined"), 2u);
    EXPECT_EQ(app.log().count("Rtc Is Leaved"), 1u);
}

// Leaving and joining again must not open the microphone: isMuted stays true through the second
// join, and the engine's audio stays off until the next tap.
TEST_F(VoiceFixture, TheMuteButtonNamesTheNextActionAndMutingHoldsAcrossRooms) {
    auto voice = MyVoice::Instance();
    roomJoined("ROOM-1");
    voice->MuteButtonTapped();
    EXPECT_EQ(label(), "Unmute");
    EXPECT_TRUE(voice->isMuted);
    EXPECT_FALSE(engine().localAudioEnabled());
    roomLeft();
    roomJoined("ROOM-2");
    EXPECT_TRUE(voice->isMuted);
    EXPECT_FALSE(engine().localAudioEnabled());
    voice->MuteButtonTapped();
    EXPECT_EQ(label(), "Mute");
    EXPECT_TRUE(engine().localAudioEnabled());
}

// The notices are emitted straight from the engine, as the kit would do it. The flag true is
// logged as "True", and of the error only the text is looked for, not its number.
TEST_F(VoiceFixture, TheKitsNoticesAreLogged) {
    engine().onJoinChannelSuccess.emit("ROOM-1", 42, 7);
    engine().onLeaveChannel.emit(12);
    engine().onUserMuteAudio.emit(9, true);
    engine().onError.emit(403, "Forbidden: not seated");
    // No log line is expected for this notice.
    engine().onActiveSpeaker.emit(9);
    for (const char* line : {"JoinedChannel ROOM-1", "Left Channel With duration 12", "onUserMuted callback uid 9 True",
                             "Forbidden: not seated"})
        EXPECT_TRUE(app.log().contains(line)) << line;
}

TEST_F(VoiceFixture, DestroyingTheKeptControllerDestroysTheEngineOnce) {
    MyVoice::Instance()->object().destroy();
    // The destroyed count is read only after a frame has run.
    app.tick(0.02);
    EXPECT_EQ(kit->destroyedCount, 1);
}

// With no kit there is no engine, and this scene has no mute button either, yet a tap must still
// flip isMuted and the joined notice must do no harm.
TEST(VoiceWithoutKit, TheGameGoesOnWithoutVoice) {
    App app;
    App::Scope scope{app};
    app.engine().registerScene("GameScene", [](Engine& e) { e.createObject("Voice").addComponent<MyVoice>(); });
    app.engine().loadScene("GameScene");
    app.tick(0.02);
    app.tick(0.02);
    app.single<RoomNotices>().joined.emit("ROOM-1");
    MyVoice::Instance()->MuteButtonTapped();
    EXPECT_TRUE(MyVoice::Instance()->isMuted);
    EXPECT_TRUE(app.log().contains("without voice"));
}

}  // namespace
}  // namespace zelvo
