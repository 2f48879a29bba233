#include "scenes/voice_panel.h"

#include <string>

#include "engine/app.h"
#include "engine/engine.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"
#include "scenes/ui_kit.h"
#include "voice/in_game_voice_ui.h"
#include "voice/my_voice.h"

namespace zelvo {

namespace {

using namespace ui;

constexpr float kSwitchSide = 110;

// A switch drawn as its picture alone: the picture covers the check box, and the panel swaps it
// for the state it shows.
Toggle& iconSwitch(SceneObject& parent, const std::string& name, Vec2 at, const PictureRef& shown) {
    auto& o = object(&parent, parent.engine(), name, at);
    auto& t = o.addComponent<Toggle>();
    t.size = {kSwitchSide - 10, kSwitchSide - 10};
    auto& img = o.addComponent<Image>();
    img.size = {kSwitchSide, kSwitchSide};
    img.picture = shown;
    return t;
}

// Fades the microphone switch while it cannot be used (all sound muted), and offers a way back
// into voice while the player is in a room but not in its voice channel.
class VoiceBarLook : public Component {
  public:
    Ref<Toggle> transmit;
    Ref<SceneObject> body;
    Ref<SceneObject> joinButton;
    void update() override { follow(true); }
    // Quiet while the bar already looks as the switch and the room say.
    long long quietTicks(double, long long limit) override { return follow(false) ? 0 : limit; }

  private:
    // Makes the bar look as it should, or (apply false) tells whether it does not.
    bool follow(bool apply) {
        bool changed = false;
        if (auto* t = transmit.get())
            if (auto* img = t->object().getComponent<Image>()) {
                const Color wanted = t->interactable ? Color::white() : Color::rgb(0x8c8c8c);
                if (img->color != wanted) {
                    if (!apply) return true;
                    img->color = wanted;
                    changed = true;
                }
            }
        if (auto* join = joinButton.get()) {
            auto* rt = app().findSingle<Realtime>();
            auto* voice = MyVoice::Current();
            const bool offered = rt && rt->currentRoom() && voice && voice->voiceEngine() &&
                                 !(body && body->activeSelf());
            if (join->activeSelf() != offered) {
                if (!apply) return true;
                join->setActive(offered);
                changed = true;
            }
        }
        return changed;
    }
};

}  // namespace

void buildVoicePanel(Engine& e, SceneObject& root) {
    // The voice channel controller; a second one made on a later visit is discarded and hands its
    // mute button to the kept one.
    auto& voice = e.createObject("MyVoice").addComponent<MyVoice>();

    auto& panelObject = object(&root, e, "VoicePanel", {0, 0});
    auto& panel = panelObject.addComponent<InGameVoiceUI>();
    panel.canvas = panelObject.ref();
    panel.mic = {makePicture("ui/voice_mic_off"), makePicture("ui/voice_mic_on")};
    panel.speackers = {makePicture("ui/voice_speaker_off"), makePicture("ui/voice_speaker_on")};

    // The other seats' announced microphone, between the top seats.
    auto& others = picture(panelObject, "EnemySpeackers", {540, 95}, {84, 84}, "");
    others.picture = panel.speackers[0];
    panel.EnemySpeackers = refOf(others);

    // The bar beside the local seat: all sound, the microphone, the options.
    auto& body = object(&panelObject, e, "VoiceSettings", {0, 0});
    panel.inGameSettings = body.ref();
    // The board opens with all sound off, so the sound switch starts on "muted".
    auto& mute = iconSwitch(body, "Mute", {760, 1480}, panel.speackers[0]);
    mute.setIsOnWithoutNotify(true);
    auto& transmit = iconSwitch(body, "Transmit", {880, 1480}, panel.mic[0]);
    auto& optionsButton = iconButton(body, "VoiceOptionsButton", {995, 1480}, 96, "ui/icon_settings");

    auto& window = modalPanel(body, "VoiceOptionsWindow", {920, 1240});
    SceneObject& shade = *window.parent();
    label(window, "VoiceOptionsTitle", {0, -520}, {840, 100}, "voice.title", 60, kInk).bold = true;
    const bool rtl = showsArabic();
    label(window, "VoiceMicrophoneLabel", {rtl ? 200.f : -200.f, -390}, {400, 90}, "voice.microphone", 42, kInk)
        .align = rtl ? TextAlign::Right : TextAlign::Left;
    auto& micButton = button(window, "MicMuteButton", {rtl ? -200.f : 200.f, -390}, {360, 110}, "ui/button", "");
    auto& micLabel = label(micButton.object(), "MicMuteButtonText", {0, 0}, {320, 110}, "", 46, kCream, false);
    micLabel.bold = true;
    showWords(micLabel, localizedWords("voice.mute", "Mute"));
    voice.muteButton = refOf(micButton);
    micButton.onClick.connectForever([] {
        if (auto v = MyVoice::Instance()) v->MuteButtonTapped();
    });

    struct Option {
        const char* name;
        const char* key;
    };
    static const Option options[] = {{"AutoTransmit", "voice.auto_transmit"},
                                     {"AutoConnect", "voice.auto_connect"},
                                     {"AutoDisconnect", "voice.auto_disconnect"},
                                     {"VoiceDetection", "voice.voice_detection"},
                                     {"DebugEcho", "voice.debug_echo"}};
    float y = -250;
    for (const auto& o : options) {
        auto& t = toggle(window, o.name, {0, y}, {780, 90}, o.key, rtl);
        if (auto* l = t.object().findChild(std::string(o.name) + "Label"))
            if (auto* text = l->getComponent<Text>()) text->color = kInk;
        y += 115;
    }
    Ref<InGameVoiceUI> p = refOf(panel);
    auto& calibrate =
        button(window, "CalibrateButton", {-210, 370}, {380, 110}, "ui/button", "voice.calibrate", 42);
    calibrate.onClick.connectForever([p] {
        if (p) p->CalibrateButtonOnClick();
    });
    auto& leaveVoice =
        button(window, "LeaveVoiceButton", {210, 370}, {380, 110}, "ui/button", "voice.leave", 42);
    SceneObject* shadeObject = &shade;
    leaveVoice.onClick.connectForever([p, shadeObject] {
        shadeObject->setActive(false);
        if (p) p->VoiceSwitchOnClick();
    });
    auto& close =
        button(window, "VoiceOptionsCloseButton", {0, 520}, {420, 110}, "ui/button_green", "menu.close", 46);
    close.onClick.connectForever([shadeObject] { shadeObject->setActive(false); });
    optionsButton.onClick.connectForever([shadeObject] { shadeObject->setActive(true); });
    shade.setActive(false);

    // Back into the room's voice channel after leaving it.
    auto& join = iconButton(panelObject, "JoinVoiceButton", {880, 1480}, 110, "ui/voice_mic_off");
    join.onClick.connectForever([p] {
        if (p) p->VoiceSwitchOnClick();
    });
    join.object().setActive(false);

    auto& look = panelObject.addComponent<VoiceBarLook>();
    look.transmit = refOf(transmit);
    look.body = body.ref();
    look.joinButton = join.object().ref();
}

}  // namespace zelvo
