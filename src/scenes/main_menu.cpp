/*
 * Builds the main menu: a canvas with the play buttons, language toggles, icon row, help and
 * settings panels, and beside it the objects for game state and settings that are kept across
 * scenes. Clicks go to small components on the canvas, which choose the mode, start the level,
 * open pages or show the help; the sliders and quality buttons go to the settings object. Link
 * handlers pass their result on to a notice that is found by name, so its name here and in the
 * lookup must agree. The exit button and the back key share one question.
 */
#include "scenes/main_menu.h"

#include "engine/engine.h"
#include "engine/widgets.h"
#include "offline/offline_menu.h"
#include "online/online_manager.h"
#include "scenes/ui_kit.h"

namespace zelvo {

void registerMainMenuScene(Engine& engine) { engine.registerScene(kMainMenuScene, buildMainMenu); }

// The button handlers hold the canvas components by reference. Those components sit on the root
// object, above the buttons, so they must stay there or on something that lives as long.
void buildMainMenu(Engine& e) {
    using namespace ui;
    auto& root = object(nullptr, e, "Canvas", {0, 0});
    picture(root, "Background", {540, 960}, {1080, 1920}, "ui/background");

    // The kept objects: the first menu makes them, later visits find them and drop the copies.
    e.createObject("GameManager").addComponent<MyGameManager>();
    auto& settingsObject = e.createObject("SettingsMenu");
    auto& settings = settingsObject.addComponent<setingMenu>();
    // The music belongs to the kept settings object, so it plays on across scenes.
    auto& tune = settingsObject.addComponent<AudioSource>();
    tune.clip = "music";
    tune.loop = true;
    // Nothing here starts the music: the source does so itself when it wakes, and the loop flag
    // keeps it going.
    tune.playOnAwake = true;

    auto& title = label(root, "Title", {540, 190}, {1000, 170}, "menu.title", 130, kGold);
    title.bold = true;
    label(root, "Subtitle", {540, 320}, {980, 90}, "menu.subtitle", 40, kCream);

    auto& board = picture(root, "BoardPicture", {540, 700}, {560, 560}, "board/cross_board");
    board.object().addComponent<MenuEffect>();
    auto& anim = board.object().addComponent<Animator>();
    anim.clips["Menu_Effect"] = 1.5;
    // Two shells turning over beside the board.
    for (int i = 0; i < 2; ++i) {
        // The shells stand 390 to each side of the middle: 540 - 390 = 150 and 540 + 390 = 930.
        // The picture name is empty because the animation component supplies the two images.
        auto& shell = picture(root, "Shell" + std::to_string(i), {i == 0 ? 150.f : 930.f, 1010}, {90, 120}, "");
        auto& gif = shell.object().addComponent<animationGIFScripte>();
        gif.animatedImages = {makePicture("board/shell_up"), makePicture("board/shell_down")};
        gif.Image = refOf(shell);
        // The speeds are 2 and 3, so the two shells do not turn in step.
        gif.speed = 2 + i;
    }

    auto& menu = root.addComponent<MenuManager>();
    auto& lv = root.addComponent<levels>();
    auto& one = button(root, "OnePlayerButton", {540, 1150}, {720, 140}, "ui/button", "menu.one_player", 58);
    auto& two = button(root, "TwoPlayerButton", {540, 1310}, {720, 140}, "ui/button", "menu.two_players", 58);
    // The way back to the online game, without starting the app again.
    auto& online =
        button(root, "PlayOnlineButton", {540, 1025}, {600, 84}, "ui/button_green", "menu.play_online", 44);
    online.onClick.connectForever([&e] { OnlineManager::comeBackOnline(e); });
    // Both play buttons end in the same Level001 call. The mode is chosen by the call before it,
    // so the order of the two must stay.
    one.onClick.connectForever([&menu, &lv] {
        menu.OnePlayer();
        lv.Level001();
    });
    two.onClick.connectForever([&menu, &lv] {
        menu.IstwoPlayer();
        lv.Level001();
    });

    label(root, "LanguageLabel", {540, 1430}, {600, 60}, "menu.language", 38, kGold);
    auto& ar = toggle(root, "ArabicToggle", {330, 1510}, {360, 80}, "menu.arabic");
    auto& en = toggle(root, "EnglishToggle", {750, 1510}, {360, 80}, "menu.english");
    menu.arabic = refOf(ar);
    menu.english = refOf(en);
    // Arabic reads from the right: its toggle first at the right, each box right of its label.
    root.addComponent<LanguageLayout>().layout = [a = refOf(ar), e = refOf(en)](bool rightToLeft) {
        // The places are set outright and not swapped, so a repeated call with the same direction
        // changes nothing. For right to left Arabic goes to x = 750 and English to 330, mirrored
        // around the middle at 540; y is left alone.
        if (auto* t = a.get()) {
            t->object().transform.position.x = rightToLeft ? 750.f : 330.f;
            setToggleDirection(*t, rightToLeft);
        }
        if (auto* t = e.get()) {
            t->object().transform.position.x = rightToLeft ? 330.f : 750.f;
            setToggleDirection(*t, rightToLeft);
        }
    };

    // Bottom row: help, settings, the links (which need the internet), exit.
    auto& help = iconButton(root, "HelpButton", {150, 1700}, 130, "ui/icon_help");
    // The six icons stand 156 apart, from 150 to 930. At 130 wide that leaves gaps of 26 and a
    // margin of 85 at both screen edges.
    auto& gear = iconButton(root, "SettingsButton", {306, 1700}, 130, "ui/icon_settings");
    auto& social = iconButton(root, "SocialButton", {462, 1700}, 130, "ui/icon_people");
    auto& video = iconButton(root, "VideoButton", {618, 1700}, 130, "ui/icon_video");
    auto& games = iconButton(root, "GamesButton", {774, 1700}, 130, "ui/icon_games");
    auto& exit = iconButton(root, "ExitButton", {930, 1700}, 130, "ui/icon_exit");
    // A page opens outside the game, so the player is told whether a browser took it.
    SceneObject* rootObject = &root;
    // The notice is looked up at the time of the click because it is built near the end of this
    // function, after these handlers are connected. If it is not found, nothing is shown. Handlers
    // take this helper by copy, since the local one ends with the function.
    const auto told = [rootObject](bool opened) {
        if (auto* o = rootObject->findChild("MainMenuNotice"))
            if (auto* n = o->getComponent<Notice>()) n->show(opened ? "menu.opening_page" : "menu.no_browser");
    };
    social.onClick.connectForever([&menu, told] { told(menu.GoToDerrowFacebook()); });
    video.onClick.connectForever([&menu, told] { told(menu.GoToDerrowYouTube()); });
    // Exit asks first; the question comes over everything when it shows.
    auto& question = confirmDialog(root, "ExitConfirm", "confirm.exit", [&lv] { lv.Exit(); });
    // The help and settings panels are created after the question and would lie above it, so it is
    // moved to the end of its siblings before it shows.
    const auto ask = [&question] {
        question.setAsLastSibling();
        question.setActive(true);
    };
    exit.onClick.connectForever(ask);
    auto& markers = root.addComponent<connition>();
    // Same method name as the social button's call, but on another component, so a change to one
    // does not reach the other.
    games.onClick.connectForever([&markers, told] { told(markers.GoToDerrowFacebook()); });
    for (Button* b : {&social, &video, &games}) {
        // Each marker is a child of its button and named after it, as in "SocialButtonOffline".
        // Centred at 44 with size 56 it reaches 72, so it juts 7 past the button's edge at 65,
        // over the upper right corner.
        auto& marker = picture(b->object(), b->object().name() + "Offline", {44, -44}, {56, 56}, "ui/offline_marker");
        markers.NoInternetImages.push_back(marker.object().ref());
    }
    auto& studio = label(root, "StudioLink", {540, 1830}, {700, 60}, "menu.links", 34, kCream);
    auto& studioButton = studio.object().addComponent<Button>();
    // A label has no click area of its own, so the added button takes over the label's size.
    studioButton.size = studio.size;
    studioButton.onClick.connectForever([&menu, told] { told(menu.GoToKestin()); });

    // First-time help.
    auto& helpPanel = modalPanel(root, "HelpPanel", {940, 1100});
    auto& firstTime = root.addComponent<FirstTimePlay>();
    // Unlike the settings panel, the help panel is not hidden here: whether it shows at the start
    // is left to FirstTimePlay.
    firstTime.firstTimePanal = helpPanel.parent()->ref();
    label(helpPanel, "HelpTitle", {0, -440}, {840, 100}, "menu.help_title", 60, kInk).bold = true;
    auto& body = label(helpPanel, "HelpBody", {0, -40}, {840, 640}, "menu.help_body", 36, kInk);
    body.align = TextAlign::Center;
    auto& close = button(helpPanel, "HelpCloseButton", {0, 430}, {420, 120}, "ui/button_green", "menu.help_close");
    close.onClick.connectForever([&firstTime] { firstTime.OncleckFolse(); });
    help.onClick.connectForever([&firstTime] { firstTime.OnCleckTrue(); });

    // Settings: volumes and quality.
    auto& settingsPanel = modalPanel(root, "SettingsPanel", {900, 900});
    settingsPanel.parent()->setActive(false);
    label(settingsPanel, "SettingsTitle", {0, -350}, {800, 100}, "menu.settings", 60, kInk).bold = true;
    label(settingsPanel, "MasterLabel", {-250, -200}, {300, 80}, "menu.master_volume", 40, kInk);
    // Both sliders start from the values the settings object holds at this moment; later moves go
    // back to it through the handlers below.
    auto& master = slider(settingsPanel, "MasterSlider", {120, -200}, {440, 70}, settings.masterValue);
    label(settingsPanel, "MusicLabel", {-250, -60}, {300, 80}, "menu.music_volume", 40, kInk);
    auto& music = slider(settingsPanel, "MusicSlider", {120, -60}, {440, 70}, settings.musicValue);
    master.onValueChanged.connectForever([&settings](float v) { settings.setMasterVolume(v); });
    music.onValueChanged.connectForever([&settings](float v) { settings.setMusicVolume(v); });
    label(settingsPanel, "QualityLabel", {0, 70}, {600, 70}, "menu.quality", 40, kInk);
    auto& low = button(settingsPanel, "QualityLowButton", {-190, 170}, {340, 110}, "ui/button", "menu.quality_low", 42);
    auto& high = button(settingsPanel, "QualityHighButton", {190, 170}, {340, 110}, "ui/button", "menu.quality_high", 42);
    // The buttons pass 0 and 2 as levels; no button here chooses 1.
    low.onClick.connectForever([&settings] { settings.SetQuality(0); });
    high.onClick.connectForever([&settings] { settings.SetQuality(2); });
    auto& closeSettings = button(settingsPanel, "SettingsCloseButton", {0, 340}, {400, 110}, "ui/button_green", "menu.close");
    SceneObject* settingsShade = settingsPanel.parent();
    closeSettings.onClick.connectForever([settingsShade] { settingsShade->setActive(false); });
    gear.onClick.connectForever([settingsShade] { settingsShade->setActive(true); });
    notice(root, "MainMenuNotice", {540, 1820});

    // The back key closes the help or the settings, and on the menu itself asks about exit.
    backPresses(*helpPanel.parent(), close);
    // Back presses the close button instead of hiding the panel itself, so both ways out run the
    // same handler.
    backPresses(*settingsShade, closeSettings);
    onBack(root, ask);
}

}  // namespace zelvo
