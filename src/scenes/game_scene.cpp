#include "scenes/game_scene.h"

#include <array>
#include <string>
#include <vector>

#include "config/pref_keys.h"
#include "menu/menu.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "online/player_record_ops.h"
#include "scenes/game_board_layout.h"
#include "scenes/scene_extras.h"
#include "scenes/social_screens.h"
#include "scenes/ui_kit.h"
#include "scenes/voice_panel.h"

namespace zelvo {

namespace {

using namespace ui;

constexpr Color kPanel = Color::rgb(0x2b1a0c, 0.85f);
constexpr const char* kBoardNotice = "BoardNotice";

void showBoardNotice(SceneObject& root, const std::string& key) {
    if (auto* o = root.findChild(kBoardNotice))
        if (auto* n = o->getComponent<Notice>()) n->show(key);
}
constexpr Color kTimer = Color::rgb(0x7ad14a);

struct SlotHud {
    PlayerAvatarController* panel = nullptr;
    UpdatePlayerTimer* timer = nullptr;
    SceneObject* bubble = nullptr;
    Text* bubbleText = nullptr;
    Image* bubbleImage = nullptr;
    Button* avatarButton = nullptr;
};

// One seat panel: picture in a round frame with the turn timer around it, the name under it,
// the first-place crown and place badge, the left-the-room mark and the chat bubble beside it.
SlotHud buildSlotHud(SceneObject& root, int slot, Vec2 at, Vec2 nameAt, TextAlign nameAlign, Vec2 bubbleAt,
                     GameGUIController& gui) {
    SlotHud hud;
    const std::string n = std::to_string(slot);
    auto& panelObject = object(&root, root.engine(), "Player" + n, at);
    auto& panel = panelObject.addComponent<PlayerAvatarController>();
    auto& body = object(&panelObject, root.engine(), "PlayerBody" + n, {0, 0});
    auto& frame = picture(body, "PlayerFrame" + n, {0, 0}, {170, 170}, "ui/round", kPanel);
    auto& timerImage = picture(body, "PlayerTimer" + n, {0, 0}, {162, 162}, "ui/round", kTimer);
    timerImage.fillMethod = FillMethod::Radial360;
    timerImage.fillAmount = 1;
    auto& timer = timerImage.object().addComponent<UpdatePlayerTimer>();
    timer.timer = refOf(timerImage);
    timer.myTimer = slot == 0;
    timer.GUIController = gui.object().ref();
    auto& warning = timerImage.object().addComponent<AudioSource>();
    warning.clip = "time_warning";
    timer.audioSources.push_back(refOf(warning));
    timerImage.object().setActive(false);
    auto& avatar = picture(body, "PlayerAvatar" + n, {0, 0}, {136, 136}, "");
    avatar.picture = avatarAt(builtInAvatars(), 0);
    auto& name = label(body, "PlayerName" + n, nameAt, {280, 50}, "", 36, kCream, false);
    name.bold = true;
    name.align = nameAlign;
    // The top panels stand near the frame's edge: their crown sits lower, on the picture's rim.
    const bool top = at.y < 400;
    auto& crown = picture(body, "PlayerCrown" + n, {0, top ? -62.f : -100.f}, top ? Vec2{80, 50} : Vec2{96, 60},
                          "ui/crown");
    crown.object().setActive(false);
    auto& badge = picture(body, "PlayerPlace" + n, {65, -65}, {60, 60}, "ui/place1");
    badge.object().setActive(false);
    auto& left = label(body, "PlayerLeft" + n, {0, 0}, {170, 56}, "match.left", 32, Color::rgb(0xff6b5b));
    left.object().setActive(false);
    auto& leftSound = panelObject.addComponent<AudioSource>();
    leftSound.clip = "player_left";
    panel.Name = refOf(name);
    panel.Avatar = refOf(avatar);
    panel.Timer = timerImage.object().ref();
    panel.leftRoomObject = left.object().ref();
    panel.MainObject = body.ref();
    panel.Crown = crown.object().ref();
    panel.Position = refOf(badge);
    panel.PlayerLeftRoomAudio = refOf(leftSound);
    for (int place = 1; place <= 4; ++place)
        panel.PositionSprites.push_back(makePicture("ui/place" + std::to_string(place)));
    auto& tapTarget = frame.object().addComponent<Button>();
    tapTarget.size = {170, 170};
    hud.avatarButton = &tapTarget;

    auto& bubble = picture(root, "ChatBubble" + n, bubbleAt, {300, 100}, "ui/panel", kCream);
    auto& bubbleText = label(bubble.object(), "ChatBubbleText" + n, {0, 0}, {280, 84}, "", 34, kInk, false);
    auto& bubbleImage = picture(bubble.object(), "ChatBubbleImage" + n, {0, 0}, {90, 90}, "");
    bubbleImage.object().setActive(false);
    auto& anim = bubble.object().addComponent<Animator>();
    anim.clips["MessageBubbleAnimation"] = 2.5;
    bubble.object().addComponent<ChatBubbleFade>();
    bubble.object().setActive(false);

    hud.panel = &panel;
    hud.timer = &timer;
    hud.bubble = &bubble.object();
    hud.bubbleText = &bubbleText;
    hud.bubbleImage = &bubbleImage;
    return hud;
}

// The results window: four rows (place, picture, name, prize mark), the prizes, share and leave.
GameFinishWindowController& buildResultsWindow(SceneObject& root, GameGUIController& gui) {
    auto& panel = modalPanel(root, "GameFinishWindow", {960, 1200});
    auto& shade = *panel.parent();
    auto& window = shade.addComponent<GameFinishWindowController>();
    window.Window = shade.ref();
    auto& title = label(panel, "ResultsTitle", {0, -500}, {900, 110}, "", 64, kInk, false);
    title.bold = true;
    window.Title = refOf(title);
    for (int row = 0; row < 4; ++row) {
        const std::string n = std::to_string(row);
        const float y = -340.f + 150.f * static_cast<float>(row);
        auto& rowObject = object(&panel, root.engine(), "ResultRow" + n, {0, y});
        auto& highlight = picture(rowObject, "ResultRowHighlight" + n, {0, 0}, {880, 150}, "", kGold);
        highlight.object().setActive(false);
        auto& place = label(rowObject, "ResultPlace" + n, {-380, 0}, {80, 100}, std::to_string(row + 1), 64, kInk, false);
        place.bold = true;
        auto& pic = picture(rowObject, "ResultAvatar" + n, {-250, 0}, {130, 130}, "");
        auto& name = label(rowObject, "ResultName" + n, {30, 0}, {400, 90}, "", 46, kInk, false);
        name.align = TextAlign::Left;
        window.AvatarsMain.push_back(rowObject.ref());
        window.AvatarsImage.push_back(refOf(pic));
        window.Names.push_back(refOf(name));
        window.Backgrounds.push_back(highlight.object().ref());
        window.placeIndicators.push_back(refOf(place));
        // In Arabic a row reads from the right: place, picture, name, then the prize.
        std::vector<SceneObject*> parts = {&place.object(), &pic.object(), &name.object()};
        rowObject.addChild("NameDirection").addComponent<LanguageLayout>().layout =
            [t = refOf(name)](bool rightToLeft) {
                if (auto* text = t.get()) text->align = rightToLeft ? TextAlign::Right : TextAlign::Left;
            };
        if (row < 2) {
            auto& mark = picture(rowObject, "ResultPrize" + n, {330, 0}, {190, 90}, "ui/button", kGold);
            auto& amount = label(mark.object(), "ResultPrizeText" + n, {0, 0}, {180, 80}, "", 40, kInk, false);
            amount.bold = true;
            window.PrizeMainObjects.push_back(mark.object().ref());
            window.prizeText.push_back(refOf(amount));
            parts.push_back(&mark.object());
        }
        readsInDirection(rowObject, parts);
    }
    Ref<GameGUIController> g = refOf(gui);
    auto& share = button(panel, "ShareButton", {-230, 440}, {380, 120}, "ui/button_green", "match.share", 44);
    share.object().transform.position = {-230, 330, 0};
    // The desktop has no share sheet yet: the result is handed to the share kit and the player
    // is told that sharing is still to come.
    SceneObject* rootObject = &root;
    share.onClick.connectForever([g, rootObject] {
        if (g) g->ShareScreenShot();
        showBoardNotice(*rootObject, "match.soon_share");
    });
    auto& fb = button(panel, "SocialShareButton", {230, 440}, {380, 120}, "ui/button_green", "match.shareSocial", 36);
    fb.object().transform.position = {230, 330, 0};
    readsInDirection(panel, {&share.object(), &fb.object()});
    fb.onClick.connectForever([g, rootObject] {
        if (!g) return;
        // Sharing for the prize goes through the social network: other players learn why not.
        if (prefs::read(g->app().prefs(), prefs::LoggedType) == "Facebook")
            g->FacebookShare();
        else
            showBoardNotice(*rootObject, "match.share_needs_social");
    });
    auto& leave = button(panel, "ResultsLeaveButton", {0, 470}, {560, 120}, "ui/button", "match.leave", 48);
    leave.onClick.connectForever([g] {
        if (g) g->LeaveGame(true);
    });
    shade.setActive(false);
    return window;
}

}  // namespace

void registerGameScene(Engine& engine) { engine.registerScene(kGameScene, buildGameScene); }

void buildGameScene(Engine& e) {
    auto& root = object(nullptr, e, "Canvas", {0, 0});
    picture(root, "Background", {540, 960}, {1080, 1920}, "ui/background");

    auto& guiObject = object(&root, e, "GUIController", {0, 0});
    auto& gui = guiObject.addComponent<GameGUIController>();

    GameBoardObjects board = buildGameBoard(root, guiObject.ref());
    gui.ludoBoard = board.boardPicture;
    for (int slot = 0; slot < 4; ++slot) {
        auto& s = board.slots[slot];
        gui.PlayersDices[slot] = s.dice;
        gui.PlayersPawns[slot].objectsArray.assign(s.pawns.begin(), s.pawns.end());
        for (auto& img : s.pawnColors)
            if (auto* i = img.get()) gui.playersPawnsColors[slot].objectsArray.push_back(i->object().ref());
        for (auto& img : s.pawnMultiple)
            if (auto* i = img.get()) gui.playersPawnsMultiple[slot].objectsArray.push_back(i->object().ref());
        gui.HomeLockObjects[slot] = s.homeLock;
        gui.diceBackgrounds[slot] = s.diceBackground;
        gui.slotTints[slot] = s.homeStretch;
        gui.startAreas[slot] = s.startArea;
    }
    // Seat panels by each slot's throw object: under it at the bottom, at the outer corners at the
    // top; the bubbles over the board's edge near the slot's corner.
    // Everything keeps inside the screen's drawn frame (about 30 px in from each edge).
    const std::array<Vec2, 4> panelAt = {Vec2{290, 1710}, Vec2{125, 112}, Vec2{955, 112}, Vec2{790, 1710}};
    const std::array<Vec2, 4> nameAt = {Vec2{0, 110}, Vec2{240, 0}, Vec2{-240, 0}, Vec2{0, 110}};
    const std::array<TextAlign, 4> nameAlign = {TextAlign::Center, TextAlign::Left, TextAlign::Right,
                                                TextAlign::Center};
    // The bubbles stand clear of the pawns waiting in the start areas.
    const std::array<Vec2, 4> bubbleAt = {Vec2{290, 1336}, Vec2{290, 424}, Vec2{790, 424}, Vec2{790, 1336}};

    for (int slot = 0; slot < 4; ++slot) {
        SlotHud hud = buildSlotHud(root, slot, panelAt[slot], nameAt[slot], nameAlign[slot], bubbleAt[slot], gui);
        gui.Players[slot] = refOf(*hud.panel);
        gui.PlayersTimers[slot] = refOf(*hud.timer);
        gui.PlayersChatBubbles[slot] = hud.bubble->ref();
        gui.PlayersChatBubblesText[slot] = refOf(*hud.bubbleText);
        gui.PlayersChatBubblesImage[slot] = refOf(*hud.bubbleImage);
        gui.PlayersAvatarsButton[slot] = refOf(*hud.avatarButton);
    }

    // Prizes at the top, the leave button and the tip button at the bottom.
    auto& prizes = object(&root, e, "Prizes", {540, 1700});
    auto& first = picture(prizes, "FirstPrize", {0, 0}, {200, 80}, "ui/button", kGold);
    auto& firstText = label(first.object(), "FirstPrizeText", {0, 0}, {180, 70}, "", 38, kInk, false);
    firstText.bold = true;
    auto& second = picture(prizes, "SecondPrize", {0, 100}, {200, 80}, "ui/button", kCream);
    auto& secondText = label(second.object(), "SecondPrizeText", {0, 0}, {180, 70}, "", 38, kInk, false);
    // What the amounts are: the prize of first place (and of second, below it, at four seats).
    label(prizes, "PrizeLabel", {0, -64}, {260, 44}, "match.prize", 30, kCream).bold = true;
    gui.firstPrizeObject = first.object().ref();
    gui.SecondPrizeObject = second.object().ref();
    gui.firstPrizeText = refOf(firstText);
    gui.secondPrizeText = refOf(secondText);

    Ref<GameGUIController> g = refOf(gui);
    auto& leave = iconButton(root, "LeaveButton", {90, 1830}, 96, "ui/icon_exit");
    // Leaving a match still being played asks first; from the results it is at once. The back
    // key does the same.
    auto& leaveQuestion = confirmDialog(root, "LeaveConfirm", "confirm.leave_match", [g] {
        if (g) g->LeaveGame(false);
    });
    const auto askToLeave = [g, &leaveQuestion] {
        if (!g) return;
        if (g->FinishWindowActive) return g->LeaveGame(false);
        leaveQuestion.setAsLastSibling();
        leaveQuestion.setActive(true);
    };
    leave.onClick.connectForever(askToLeave);
    onBack(root, askToLeave);
    auto& tip = iconButton(root, "TIPButton", {990, 1830}, 96, "ui/icon_help");
    tip.onClick.connectForever([g] {
        if (g) g->TIPButton();
    });
    tip.object().setActive(false);
    gui.TIPButtonObject = tip.object().ref();
    auto& tipPanel = picture(root, "TIPPanel", {540, 1580}, {900, 160}, "ui/panel", kCream);
    label(tipPanel.object(), "TIPText", {0, 0}, {860, 140}, "match.tip", 36, kInk);
    tipPanel.object().setActive(false);
    gui.TIPObject = tipPanel.object().ref();

    // What the local player is to do on its turn: a strip along the top of its own shells (the
    // slot to their right holds another seat's shells at four seats).
    // Below the board's last row, so that it covers no square.
    auto& cue = picture(root, "TurnCue", {290, 1404}, {500, 58}, "", kGold);
    auto& cueText = label(cue.object(), "TurnCueText", {0, 0}, {480, 54}, "", 32, kInk, false);
    cueText.bold = true;
    cue.object().setActive(false);
    gui.turnCueObject = cue.object().ref();
    gui.turnCueText = refOf(cueText);

    auto& myTurn = guiObject.addComponent<AudioSource>();
    myTurn.clip = "my_turn";
    auto& oppoTurn = guiObject.addComponent<AudioSource>();
    oppoTurn.clip = "opponent_turn";
    auto& win = guiObject.addComponent<AudioSource>();
    win.clip = "win";
    gui.myTurnSource = refOf(myTurn);
    gui.oppoTurnSource = refOf(oppoTurn);
    gui.WinSound = refOf(win);

    // Under the results window, whose shade covers the board's controls.
    buildVoicePanel(e, root);
    auto& results = buildResultsWindow(root, gui);
    gui.GameFinishWindow = results.object().ref();
    gui.finishWindowController = refOf(results);
    // The results window's interstitial is the ad manager's, reached as the menu reaches it.
    App* device = e.app();
    gui.interstitialWanted.connectForever([device] { menuAds(*device).ShowInterstitial(); });
    gui.emojiSprites = chatEmojiTable();
    runSceneExtras(e, kGameScene, root);
    // Over everything, the added screens included.
    notice(root, kBoardNotice, {540, 1660});
}

}  // namespace zelvo
