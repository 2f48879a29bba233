// The in-match voice panel, headless: all sound muted on entry and restored by "Mute", the
// transmit switch idle without a recorder and locked while muted, the recorder attached once the
// voice client is in the room, the announced icon, and the reconnect's game version.
#include <gtest/gtest.h>

#include <functional>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/audio.h"
#include "engine/engine.h"
#include "online/online_manager.h"
#include "platform/chat.h"
#include "online/room_notices.h"
#include "voice/in_game_voice_ui.h"
#include "voice/my_voice.h"
#include "voice/voice_kits.h"

namespace zelvo {
namespace {

// Runs the voice panel in a small scene built by PanelFixture, where a fake mixer and recording
// voice and real-time kits take the place of the platform. The app owns the kits, and the fixture
// keeps plain pointers to them, both to read what the panel set and to change the world around it.
// Tests act through toggles, click handlers, room notices or the kits' own fields, then run a
// frame where the panel has to notice a change by itself. The last tests add a recording chat to
// check what the other seats are told.
struct FakeMixer final : AudioOut {
    // 0.8 is neither 0 nor 1, so a restored volume can be told from silence and from a reset to
    // full.
    float master = 0.8f;
    void play(const std::string&, float, bool) override {}
    void stopAll() override {}
    void setMasterVolume(float v) override { master = v; }
    void setMusicVolume(float) override {}
    float masterVolume() const override { return master; }
    float musicVolume() const override { return 1; }
    void setMuted(bool) override {}
    bool muted() const override { return false; }
};

// The scene makes one object with a toggle and an image for each name, and sw() finds them by the
// same names.
const char* const kSwitches[] = {"Transmit", "Mute", "AutoTransmit", "AutoConnect", "AutoDisconnect", "DebugEcho",
                                 "VoiceDetection"};

// The scope is declared after the app and so is destroyed before it. The three pointers stay null
// until SetUp() and are valid only while the app holds the kits.
struct PanelFixture : ::testing::Test {
    App app;
    App::Scope scope{app};
    FakeMixer* mixer = nullptr;
    test::RecordingVoice* voice = nullptr;
    test::SwitchedRealtime* rt = nullptr;

    void SetUp() override {
        auto m = std::make_unique<FakeMixer>();
        // The pointer is taken before the move below, which leaves the unique_ptr empty; the other
        // two kits are handed over the same way.
        mixer = m.get();
        app.provide<AudioOut>(std::move(m));
        auto v = std::make_unique<test::RecordingVoice>();
        voice = v.get();
        app.provide<Voice>(std::move(v));
        auto r = std::make_unique<test::SwitchedRealtime>();
        rt = r.get();
        app.provide<Realtime>(std::move(r));
        app.engine().registerScene("GameScene", [](Engine& e) {
            e.createObject("Voice").addComponent<MyVoice>();
            auto& panelObject = e.createObject("VoicePanel");
            // The switches hang under this child while the panel sits on the parent, so hiding the
            // body leaves the panel's own object active.
            auto& body = e.createObject("Settings", &panelObject);
            for (const char* name : kSwitches) {
                auto& o = e.createObject(name, &body);
                o.addComponent<Toggle>();
                o.addComponent<Image>();
            }
            auto& panel = panelObject.addComponent<InGameVoiceUI>();
            panel.inGameSettings = refOf(body);
            // Index 0 is the off picture and index 1 the on picture, here and for the speakers;
            // the tests compare icons by these indexes.
            panel.mic = {makePicture("mic_off"), makePicture("mic_on")};
            panel.speackers = {makePicture("speaker_off"), makePicture("speaker_on")};
            panel.EnemySpeackers = refOf(e.createObject("EnemySpeackers").addComponent<Image>());
        });
        app.engine().loadScene("GameScene");
        // Each test starts after these two frames, by which time the panel has already muted the
        // mixer.
        frame();
        frame();
    }
    void frame() { app.tick(0.02); }
    InGameVoiceUI& panel() { return *app.engine().findComponent<InGameVoiceUI>(); }
    // The switches are looked up with findAny because their body is hidden outside the room, and
    // tests read them there too.
    Toggle& sw(const char* name) { return *app.engine().findAny(name)->getComponent<Toggle>(); }
    // The kit's room is filled in before the notice goes out, so whoever hears the notice can
    // already read the room. The notice makes MyVoice join the channel, and the frame lets the
    // panel show its body and attach the recorder.
    void enterRoom() {
        rt->room = RoomInfo{"ROOM-1", 2, 2, true, false, {}};
        app.single<RoomNotices>().joined.emit("ROOM-1");
        frame();
    }
};

// The volume goes from 0.8 to 0 on entry, with 0.8 kept in volumeBeforeMute; switching Mute off
// writes 0.8 back and frees the transmit switch, and switching it on returns to 0 and locks it
// again.
TEST_F(PanelFixture, EnteringMutesAllSoundAndMuteOffRestoresIt) {
    EXPECT_EQ(mixer->master, 0.0f);
    EXPECT_FLOAT_EQ(panel().volumeBeforeMute, 0.8f);
    enterRoom();
    EXPECT_TRUE(sw("Mute").isOn()) << "the switch shows the muted sound";
    EXPECT_FALSE(sw("Transmit").interactable);
    EXPECT_FALSE(panel().canTrans);
    sw("Mute").setIsOn(false);
    EXPECT_FLOAT_EQ(mixer->master, 0.8f);
    EXPECT_TRUE(panel().canTrans);
    EXPECT_TRUE(sw("Transmit").interactable);
    sw("Mute").setIsOn(true);
    EXPECT_EQ(mixer->master, 0.0f);
    EXPECT_FALSE(sw("Transmit").interactable);
}

TEST_F(PanelFixture, TheBodyShowsOnlyInTheRoomAndTheRecorderIsAttachedThere) {
    EXPECT_FALSE(app.engine().findAny("Settings")->activeSelf());
    EXPECT_EQ(panel().rec, nullptr);
    enterRoom();
    EXPECT_TRUE(app.engine().findAny("Settings")->activeSelf());
    ASSERT_NE(panel().rec, nullptr);
    EXPECT_TRUE(panel().rec->enabled);
    // Transmitting switched off by the recorder turns the microphone off; on again, on.
    sw("Mute").setIsOn(false);
    // Mute is off by now; while it was on, this switch was locked.
    sw("Transmit").setIsOn(false);
    EXPECT_FALSE(voice->engine->localAudioEnabled());
    EXPECT_EQ(app.engine().findAny("Transmit")->getComponent<Image>()->picture, panel().mic[0]);
    sw("Transmit").setIsOn(true);
    EXPECT_TRUE(voice->engine->localAudioEnabled());
    EXPECT_EQ(app.engine().findAny("Transmit")->getComponent<Image>()->picture, panel().mic[1]);
    // The real-time connection gone, the recorder is let go.
    rt->connected = false;
    // The connection went down without any notice, so the panel finds out only by looking during a
    // frame.
    frame();
    EXPECT_EQ(panel().rec, nullptr);
}

TEST_F(PanelFixture, WithoutARecorderTransmitChangesNothing) {
    // In the room's voice channel but with the real-time client down, no recorder is attached.
    rt->connected = false;
    // Joining on the engine directly skips the room notice, which leaves the channel joined while
    // the real-time client is down.
    voice->engine->joinChannel("ROOM-1", "extra", 0);
    sw("Mute").setIsOn(false);
    frame();
    ASSERT_EQ(panel().rec, nullptr);
    bool micBefore = voice->engine->localAudioEnabled();
    // Flipping the present position guarantees a real change, whichever way the switch stood.
    sw("Transmit").setIsOn(!sw("Transmit").isOn());
    EXPECT_EQ(voice->engine->localAudioEnabled(), micBefore);
    // The image was given no picture by the scene, so null shows that the panel never touched it.
    EXPECT_EQ(app.engine().findAny("Transmit")->getComponent<Image>()->picture, nullptr);
}

TEST_F(PanelFixture, TheIconFollowsTheOtherSeatsAnnouncementOnTheNextFrame) {
    auto& icon = *app.engine().findAny("EnemySpeackers")->getComponent<Image>();
    EXPECT_EQ(icon.picture, panel().speackers[0]);
    // The announcement is just a flag on the GameManager, so the icon needs a frame to catch up.
    GameManager::Instance().speakersOnOff = true;  // "Speacker_On;" from another seat
    frame();
    EXPECT_EQ(icon.picture, panel().speackers[1]);
}

// Each switch is followed to the place it should reach: the shared settings, and for detection and
// echo also the recorder attached on entering the room.
TEST_F(PanelFixture, OptionsSwitchTheAddOnSettingsAndTheRecorder) {
    enterRoom();
    sw("AutoConnect").setIsOn(false);
    sw("AutoDisconnect").setIsOn(true);
    sw("VoiceDetection").setIsOn(true);
    sw("DebugEcho").setIsOn(true);
    const auto& s = InGameVoiceUI::settings();
    EXPECT_FALSE(s.autoConnect);
    EXPECT_TRUE(s.autoDisconnect);
    EXPECT_TRUE(s.voiceDetection);
    EXPECT_TRUE(panel().rec->voiceDetection);
    EXPECT_TRUE(panel().rec->debugEchoMode);
    panel().CalibrateButtonOnClick();
    EXPECT_EQ(panel().rec->calibratingMs, 2000);
    frame();
    // Only the start of the countdown is checked, not how much one 0.02 s frame takes off.
    EXPECT_LT(panel().rec->calibratingMs, 2000);
}

// Goes one step further than the recorder's fields, to the engine: a setting chosen before the
// room applies once the recorder is attached, later switches apply at once, and losing the
// connection clears both echo and detection.
TEST_F(PanelFixture, TheOptionsReachTheVoiceEngineWhileTheRecorderRuns) {
    InGameVoiceUI::settings().voiceDetection = true;  // chosen in an earlier match
    enterRoom();
    auto& engine = *voice->engine;
    EXPECT_TRUE(engine.detection);
    EXPECT_FALSE(engine.echo);
    sw("DebugEcho").setIsOn(true);
    EXPECT_TRUE(engine.echo);
    sw("VoiceDetection").setIsOn(false);
    EXPECT_FALSE(engine.detection);
    panel().CalibrateButtonOnClick();
    panel().CalibrateButtonOnClick();  // one calibration at a time
    EXPECT_EQ(engine.calibrations, std::vector<int>{2000});
    // The real-time connection lost: the recorder stops, and with it its echo.
    rt->connected = false;
    frame();
    EXPECT_FALSE(panel().rec);
    EXPECT_FALSE(engine.echo);
    EXPECT_FALSE(engine.detection);
}

// Headless runs jump over the frames in which the panel would change nothing: it must say so
// exactly when its next update has something to set, and be quiet again once that ran.
TEST_F(PanelFixture, ThePanelIsQuietUntilSomethingItShowsChanges) {
    // 100 is the whole span asked about, so that answer means no work in any of those frames; 0
    // means the very next frame has something to do.
    auto quiet = [&] { return panel().quietTicks(0.02, 100); };
    EXPECT_EQ(quiet(), 100) << "out of the room, body hidden";
    // A change is made without running a frame, so that the panel can be asked about it before its
    // update has dealt with it.
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The order matters, as all changes act on one panel and build on each other: the body can be
    // hidden because the room was joined first, and the channel is left before it is joined again.
    const Change changes[] = {
        {"the room's voice channel joined", [&] {
             // enterRoom() would not do here, since it runs a frame and the panel would have
             // caught up before being asked.
             rt->room = RoomInfo{"ROOM-1", 2, 2, true, false, {}};
             app.single<RoomNotices>().joined.emit("ROOM-1");
         }},
        {"the other seats' announcement", [&] { GameManager::Instance().speakersOnOff = true; }},
        {"a setting changed elsewhere", [&] { InGameVoiceUI::settings().autoDisconnect = true; }},
        {"a switch set behind the panel", [&] { sw("DebugEcho").setIsOnWithoutNotify(true); }},
        {"the transmit switch unlocked", [&] { sw("Transmit").interactable = true; }},
        {"the sound turned up", [&] { mixer->master = 0.5f; }},
        {"the body hidden", [&] { app.engine().findAny("Settings")->setActive(false); }},
        {"the channel left", [&] { voice->engine->leaveChannel(); }},
        {"back in the channel", [&] { voice->engine->joinChannel("ROOM-1", "extra", 0); }},
        {"the real-time connection lost", [&] { rt->connected = false; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(quiet(), 0);
        // One frame has to settle the whole change; a panel that set its state over two updates
        // would fail the check below.
        frame();
        EXPECT_EQ(quiet(), 100) << "after the frame that showed it";
    }
    // The channel was joined again in the list above, so the connection is all the recorder still
    // lacks.
    rt->connected = true;
    frame();
    ASSERT_NE(panel().rec, nullptr);
    panel().CalibrateButtonOnClick();
    EXPECT_EQ(quiet(), 0) << "a calibration counts down each frame";
}

// Both buttons act on the present state. The connection button connects when the client is down
// and disconnects when it is up, and the voice button leaves the channel or joins it again under
// the room's name.
TEST_F(PanelFixture, ReconnectingUsesTheSharedGameVersionAndTheVoiceSwitchTogglesTheChannel) {
    rt->connected = false;
    panel().PunSwitchOnClick();
    ASSERT_EQ(rt->connects.size(), 1u);
    EXPECT_EQ(rt->connects[0].gameVersion, kGameVersion);
    rt->connected = true;
    enterRoom();
    panel().PunSwitchOnClick();
    EXPECT_EQ(rt->disconnects, 1);

    panel().VoiceSwitchOnClick();
    EXPECT_FALSE(voice->engine->inChannel());
    panel().VoiceSwitchOnClick();
    EXPECT_EQ(voice->engine->channel, "ROOM-1");
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// Keeps private messages in the order sent, as recipient and text, and ignores all other calls.
struct RecordingChat final : Chat {
    std::vector<std::pair<std::string, std::string>> sent;
    void setListener(ChatListener*) override {}
    void connect(const std::string&, const std::string&, const RealtimeAuth&) override {}
    void disconnect() override {}
    ChatState state() const override { return ChatState{}; }
    void service() override {}
    void subscribe(const std::vector<std::string>&) override {}
    void setOnlineStatus(int) override {}
    void sendPrivateMessage(const std::string& to, const std::string& message) override { sent.emplace_back(to, message); }
    void addFriends(const std::vector<std::string>&) override {}
    void removeFriends(const std::vector<std::string>&) override {}
};

TEST_F(PanelFixture, TransmittingIsAnnouncedToEveryOpponentSlot) {
    RecordingChat chat;
    auto& om = app.engine().createObject("OnlineManager").addComponent<OnlineManager>();
    // The chat lives on this test's stack but the manager lives in the fixture's engine, which
    // outlasts the test body, so the pointer has to be cleared before the test returns.
    om.chatClient = &chat;
    panel().FabManager = refOf(om);
    // The empty slot gets no message, while the bot's id is treated like any other, so each of the
    // three announcements below makes two messages, six in all.
    GameManager::Instance().opponentsIDs = {"p2", "", "x_BOT1"};
    enterRoom();
    sw("Mute").setIsOn(false);
    sw("Transmit").setIsOn(false);
    sw("Transmit").setIsOn(true);
    // The recorder attached on entering the room transmits and says so first.
    EXPECT_EQ(chat.sent, (std::vector<std::pair<std::string, std::string>>{
                             {"p2", "Speacker_On;"}, {"x_BOT1", "Speacker_On;"}, {"p2", "Speacker_Off;"},
                             {"x_BOT1", "Speacker_Off;"}, {"p2", "Speacker_On;"}, {"x_BOT1", "Speacker_On;"}}));
    om.chatClient = nullptr;  // the chat goes before the manager does
}

TEST_F(PanelFixture, LeavingAndRejoiningVoiceIsAnnouncedAsTheMicrophoneGoingOffAndBack) {
    RecordingChat chat;
    auto& om = app.engine().createObject("OnlineManager").addComponent<OnlineManager>();
    om.chatClient = &chat;
    panel().FabManager = refOf(om);
    GameManager::Instance().opponentsIDs = {"p2"};
    enterRoom();
    sw("Mute").setIsOn(false);
    struct Step {
        bool transmit;           // the microphone switch before the tap
        const char* announced;  // what the tap on leave-or-join voice tells the other seat
        bool inChannel;
    };
    // With the microphone on, leaving says off and joining says on. With it off, both say off:
    // joining again must not announce a microphone that is still switched off.
    const Step steps[] = {{true, "Speacker_Off;", false}, {true, "Speacker_On;", true},
                          {false, "Speacker_Off;", false}, {false, "Speacker_Off;", true}};
    for (const auto& step : steps) {
        // Only the third step moves the switch, and it is in the channel then; the second and
        // fourth want the position the step before them left.
        if (panel().rec->transmitEnabled != step.transmit && voice->engine->inChannel())
            sw("Transmit").setIsOn(step.transmit);
        // Drops what entering the room or moving the switch announced, so that only the tap's own
        // message is compared.
        chat.sent.clear();
        panel().VoiceSwitchOnClick();
        EXPECT_EQ(voice->engine->inChannel(), step.inChannel);
        EXPECT_EQ(chat.sent, (std::vector<std::pair<std::string, std::string>>{{"p2", step.announced}}));
        frame();
    }
    // Cleared for the same reason as in the test before: the manager outlives this local chat.
    om.chatClient = nullptr;
}

}  // namespace
}  // namespace zelvo
