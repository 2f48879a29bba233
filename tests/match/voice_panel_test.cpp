// The board's voice panel on real devices in one room: both seats land in the room's voice
// channel, the panel's switches reach the sound, the microphone and the other seat's icon, the
// microphone's mute button is the kept channel controller's on every visit of the board, and
// leaving the board with all sound still muted gives the sound back.
#include <gtest/gtest.h>

#include "engine/audio.h"
#include "match_fixture.h"
#include "scenes/main_menu.h"
#include "voice/in_game_voice_ui.h"
#include "voice/my_voice.h"
#include "voice/voice_kits.h"

namespace zelvo::test {
namespace {

struct Mixer final : AudioOut {
    float master = 0.7f;  // the device's volume, whatever the menus set it to
    void play(const std::string&, float, bool) override {}
    void stopAll() override {}
    void setMasterVolume(float v) override { master = v; }
    void setMusicVolume(float) override {}
    float masterVolume() const override { return master; }
    float musicVolume() const override { return 1; }
    void setMuted(bool) override {}
    bool muted() const override { return false; }
};

class VoicePanel : public MatchTest {
  protected:
    std::vector<float> before;  // each device's volume before the board opened
    std::vector<Device*> seated() {
        auto devices = signedIn(2, [](App& a) {
            a.provide<Voice>(std::make_unique<RecordingVoice>());
            a.provide<AudioOut>(std::make_unique<Mixer>());
        });
        seat(devices);
        for (Device* d : devices) before.push_back(mixerOf(*d).master);
        open(devices);
        runAll(devices, 0.5);
        return devices;
    }
    static RecordingEngine& engineOf(Device& d) { return *d.kit<RecordingVoice, Voice>().engine; }
    static Mixer& mixerOf(Device& d) { return d.kit<Mixer, AudioOut>(); }
    static Toggle& sw(Device& d, const char* name) {
        auto* o = d.find(name);
        EXPECT_TRUE(o) << name;
        return *o->getComponent<Toggle>();
    }
    // A tap on a switch, as the window delivers it.
    static void flip(Device& d, const char* name) {
        App::Scope s(*d.app);
        Toggle& t = sw(d, name);
        ASSERT_TRUE(t.acceptsTap()) << name << " takes no tap";
        t.onTap();
    }
    static PictureRef shown(Device& d, const char* name) {
        return d.find(name)->getComponent<Image>()->picture;
    }
    static InGameVoiceUI& panel(Device& d) { return *d.engine().findComponent<InGameVoiceUI>(); }
    static std::string micLabel(Device& d) {
        return d.find("MicMuteButtonText")->getComponent<Text>()->text();
    }
};

TEST_F(VoicePanel, BothSeatsTalkInTheRoomsChannelAndTheSwitchesReachSoundMicrophoneAndTheOtherSeat) {
    auto devices = seated();
    Device& a = *devices[0];
    Device& b = *devices[1];
    for (Device* d : devices) {
        EXPECT_EQ(engineOf(*d).channel, "match");
        ASSERT_TRUE(d->find("VoiceSettings")->activeInHierarchy()) << "the panel body shows in the channel";
        for (const char* name : {"Transmit", "Mute", "AutoTransmit", "AutoConnect", "AutoDisconnect", "DebugEcho",
                                 "VoiceDetection"})
            EXPECT_TRUE(d->find(name) && d->find(name)->getComponent<Toggle>()) << name;
        // The board opens with all sound muted and the microphone switch locked.
        EXPECT_FLOAT_EQ(mixerOf(*d).master, 0);
        EXPECT_TRUE(sw(*d, "Mute").isOn());
        EXPECT_FALSE(sw(*d, "Transmit").interactable);
        EXPECT_EQ(shown(*d, "Mute"), panel(*d).speackers[0]);
        // Each seat's recorder starts transmitting and says so to the other seat.
        EXPECT_TRUE(engineOf(*d).local);
        EXPECT_TRUE(d->gm().speakersOnOff);
        EXPECT_EQ(shown(*d, "EnemySpeackers"), panel(*d).speackers[1]);
    }

    // Sound on: the volume from before the board comes back and the microphone switch unlocks.
    flip(a, "Mute");
    runAll(devices, 0.1);
    EXPECT_FLOAT_EQ(mixerOf(a).master, before[0]);
    EXPECT_GT(before[0], 0.f);
    EXPECT_TRUE(sw(a, "Transmit").interactable);
    EXPECT_EQ(shown(a, "Mute"), panel(a).speackers[1]);
    EXPECT_FLOAT_EQ(mixerOf(b).master, 0) << "the other device keeps its own sound";

    // Microphone off and on again: the engine follows and the other seat's icon with it.
    const struct {
        bool transmit;
        int picture;
    } steps[] = {{false, 0}, {true, 1}};
    for (const auto& step : steps) {
        flip(a, "Transmit");
        runAll(devices, 0.3);
        EXPECT_EQ(engineOf(a).local, step.transmit);
        EXPECT_EQ(shown(a, "Transmit"), panel(a).mic[step.picture]);
        EXPECT_EQ(b.gm().speakersOnOff, step.transmit);
        EXPECT_EQ(shown(b, "EnemySpeackers"), panel(b).speackers[step.picture]);
    }

    // The microphone's own mute button, labelled with the next action.
    EXPECT_EQ(micLabel(a), "Mute");
    a.tap("VoiceOptionsButton");
    a.tap("MicMuteButton");
    runAll(devices, 0.1);
    EXPECT_FALSE(engineOf(a).local);
    EXPECT_EQ(micLabel(a), "Unmute");
}

TEST_F(VoicePanel, AnotherVisitOfTheBoardKeepsTheChannelAndItsMuteButtonAndLeavingGivesTheSoundBack) {
    auto devices = seated();
    Device& b = *devices[1];
    Ref<MyVoice> kept;
    {
        App::Scope s(*b.app);
        kept = MyVoice::Instance();
    }
    ASSERT_TRUE(kept);
    b.tap("VoiceOptionsButton");
    b.tap("MicMuteButton");
    EXPECT_FLOAT_EQ(mixerOf(b).master, 0) << "all sound is still muted";

    // Leaving the board with all sound muted gives the rest of the game its sound back, also on
    // the way to a screen that does not set the volume itself (the offline menu).
    {
        App::Scope s(*b.app);
        b.engine().loadScene(kMainMenuScene);
    }
    ASSERT_TRUE(b.runUntilScene(kMainMenuScene));
    EXPECT_FLOAT_EQ(mixerOf(b).master, before[1]);

    // The next board's controller is discarded; the kept one takes its button, labelled for the
    // microphone muted before, and stays in the room's channel.
    {
        App::Scope s(*b.app);
        b.engine().loadScene(kGameScene);
    }
    ASSERT_TRUE(b.runUntilScene(kGameScene));
    runAll({&b}, 0.2);
    App::Scope s(*b.app);
    EXPECT_EQ(MyVoice::Instance().get(), kept.get());
    EXPECT_EQ(kept->muteButton.get(), b.find("MicMuteButton")->getComponent<Button>());
    EXPECT_EQ(micLabel(b), "Unmute");
    EXPECT_EQ(engineOf(b).channel, "match");
    EXPECT_FALSE(engineOf(b).local);
    b.tap("VoiceOptionsButton");
    b.tap("MicMuteButton");
    EXPECT_TRUE(engineOf(b).local);
    EXPECT_EQ(micLabel(b), "Mute");
}

}  // namespace
}  // namespace zelvo::test
