// The offline menu's scene objects: player count and language, first-time help, scene switching,
// online-only markers, sound and quality settings, the kept menu objects and two decorations.
// The board's own screen objects (turn and win texts, camera, theme) are in board_view.h.
#pragma once

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/signal.h"
#include "engine/widgets.h"

namespace zelvo {

class AudioOut;

class MenuManager : public Component {
public:
    Ref<Toggle> arabic, english;

    bool isOnePlayer() const { return isOnePlayer_; }
    // The player-count choice; the board reads it from the game state when it starts.
    void setIsOnePlayer(bool one);
    void IstwoPlayer() { setIsOnePlayer(false); }
    void OnePlayer() { setIsOnePlayer(true); }

    void SetEnglish();
    void SetArabic();
    void SetItalian();
    void SetJapanese();
    void SetTurkey();
    // Each opens one of the authors' pages; false when no browser took the address.
    bool GoToDerrowFacebook();
    bool GoToDerrowYouTube();
    bool GoToKestin();

    // Sets the two language toggles up as a pair; runs when the menu starts.
    void IsOnePlayer();
    void start() override { IsOnePlayer(); }

private:
    bool isOnePlayer_ = true;
    Connection arabicListener_, englishListener_;
};

// Scene switching for the menu's and the board's buttons.
class levels : public Component {
public:
    void Level001();  // the offline board
    void Level002();  // the offline menu
    void Exit();
};

class FirstTimePlay : public Component {
public:
    Ref<SceneObject> firstTimePanal;
    int intToBool = 0;
    bool testFirstTime = true;
    void start() override;
    void OncleckFolse();  // closes the help for good
    void OnCleckTrue();   // shows it again
};

// Markers on the buttons of online-only features: shown, and the button disabled, in offline mode.
class connition : public Component {
public:
    std::vector<Ref<SceneObject>> NoInternetImages;
    void start() override;
    bool GoToDerrowFacebook();
};

// A menu decoration that appears after a random delay and plays "Menu_Effect".
class MenuEffect : public Component {
public:
    void start() override;
};

// Shows a list of pictures in turn, `speed` pictures per second.
class animationGIFScripte : public Component {
public:
    std::vector<PictureRef> animatedImages;
    Ref<zelvo::Image> Image;
    int speed = 5;
    void update() override;
};

// The sound and quality settings; one kept instance per device.
class setingMenu : public Component {
public:
    AudioOut* audioMixer = nullptr;
    float masterValue = 1, musicValue = 0.6f;
    static Ref<setingMenu> instance();
    void awake() override { MakeSingleton(); }
    void start() override;
    void setMasterVolume(float v);
    void setMusicVolume(float v);
    void SetQuality(int level);
    void MakeSingleton();
};

// The kept menu object: the first one created survives scene changes, later ones destroy themselves.
class MyGameManager : public Component {
public:
    static Ref<MyGameManager> Instance();
    void awake() override;
};

}  // namespace zelvo
