#include "scenes/offline_board_view.h"

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/world_view.h"
#include "offline/board_view.h"
#include "offline/board_words.h"
#include "offline/offline_menu.h"
#include "offline/player_stone.h"
#include "offline/state_manager.h"
#include "offline/tile.h"
#include "platform/localized_text.h"
#include "scenes/offline_board_scene.h"
#include "scenes/ui_kit.h"

namespace zelvo::scenes {

namespace {

constexpr Color kCellLight = Color::rgb(0xf3e0b5);
constexpr Color kCellDark = Color::rgb(0xe2c48a);
constexpr Color kSafe = Color::rgb(0xc0392b);
constexpr Color kRollAgain = Color::rgb(0xe0a82e);
constexpr Color kHomeWay = Color::rgb(0xcfe3b0);
constexpr Color kHome = Color::rgb(0x2e7d32);
constexpr Color kCellBorder = Color::rgb(0x3a210d);
// A fingertip on a phone is about 7 mm; the 1080-pixel canvas spans a phone's width of about
// 68 mm, so a finger covers some 111 canvas pixels. Every stone catches taps at least that wide.
constexpr float kFingerOnCanvas = 7.f * kCanvasWidth / 68.f;
// Stones stand a little wider than a cell, so they read at a glance and are easy to aim at.
constexpr float kStoneSize = 1.2f;

// Moves the stones, which their storages make as roots, under the board so they are drawn and
// tapped through the board's camera, and gives each a shadow on the board.
class BoardViewSetup : public Component {
public:
    void start() override {
        for (auto* stone : engine().findComponents<offline::PlayerStone>(true)) {
            SceneObject& o = stone->object();
            if (o.parent() == nullptr) o.setParent(&object());
            auto& shadow = o.addComponent<FlatQuad>();
            shadow.size = {0.75f * kStoneSize, 0.75f * kStoneSize};
            shadow.round = true;
            shadow.onGround = true;
            shadow.color = Color::rgb(0x000000, 0.35f);
            if (auto* img = stone->rend.get()) {
                img->tapTarget = true;
                img->size = {kStoneSize, kStoneSize};
            }
        }
    }
};

Color cellColour(const offline::Tile& t, bool homeWay) {
    if (t.IsFinaleTile) return kHome;
    if (t.IsSideline) return kSafe;
    if (t.IsRollAgain) return kRollAgain;
    if (homeWay) return kHomeWay;
    const Vec3 p = t.object().worldPosition();
    return (static_cast<int>(p.x) + static_cast<int>(p.y)) % 2 ? kCellLight : kCellDark;
}

void popupText(SceneObject* popup, const std::string& key, int size, Color c) {
    if (!popup) return;
    if (auto* img = popup->getComponent<Image>()) img->picture = makePicture("ui/panel");
    ui::label(*popup, popup->name() + "Text", {0, 0}, {popup->getComponent<Image>() ? popup->getComponent<Image>()->size.x - 80 : 700, 160},
              key, size, c)
        .bold = true;
}

}  // namespace

void addOfflineBoardView(Engine& e) {
    using namespace ui;
    SceneObject* board = e.find("Board").get();
    SceneObject* hud = e.find("Hud").get();
    SceneObject* smObject = e.find("StateManager").get();
    auto* sm = smObject ? smObject->getComponent<offline::StateManager>() : nullptr;
    if (!board || !hud || !sm) return;

    // The camera orbits the centre of the board; the board's content may have placed it already.
    Camera3D* existing = board->getComponentInChildren<Camera3D>(true);
    SceneObject& camObject = existing ? existing->object() : board->addChild("BoardCamera");
    auto& cam = existing ? *existing : camObject.addComponent<Camera3D>();
    cam.target = {9, 9, 0};
    cam.distance = 41;
    cam.tilt = 75;
    cam.yaw = 35;
    cam.fieldOfView = 46;
    cam.viewportCentre = {540, 960};
    auto* world = board->getComponent<WorldSpace>();
    if (!world) world = &board->addComponent<WorldSpace>();
    world->camera = refOf(cam);
    world->minTapSize = kFingerOnCanvas;
    // The cells are drawn one by one below; a single picture of the board would hide the flags.
    if (SceneObject* picture = board->findChild("BoardPicture")) picture->setActive(false);
    auto& dolly = camObject.addComponent<offline::CameraDolly>();
    dolly.theStateManager = refOf(*sm);
    dolly.camera = refOf(cam);
    auto& drag = camObject.addComponent<offline::ViewDrag>();
    drag.camera = refOf(cam);
    drag.speed = -1;  // the board follows the finger
    board->addComponent<BoardViewSetup>();

    // Two cloths under the cells: the theme switch shows one of them.
    auto cloth = [&](const std::string& name, Color c, Color border) {
        auto& o = board->addChild(name);
        o.transform.position = {9, 9, -0.02f};
        auto& q = o.addComponent<FlatQuad>();
        q.size = {20.6f, 20.6f};
        q.color = c;
        q.border = border;
        q.borderWidth = 6;
        auto& centre = o.addChild(name + "Centre");
        centre.transform.position = {0, 0, 0.01f};
        auto& cq = centre.addComponent<FlatQuad>();
        cq.size = {2.6f, 2.6f};
        cq.round = true;
        cq.color = border;
        return o.ref();
    };
    auto& themes = board->addComponent<offline::ChangeTheThemes>();
    themes.newTheme = cloth("ThemeNew", Color::rgb(0x7b1e1e), Color::rgb(0xd4a24c));
    themes.oldTheme = cloth("ThemeOld", Color::rgb(0x1f4d3a), Color::rgb(0xc9b37e));

    // Cells, coloured by what they are.
    for (auto* tile : e.findComponents<offline::Tile>(true)) {
        auto& q = tile->object().addComponent<FlatQuad>();
        q.size = {0.96f, 0.96f};
        // The home ways run up the middle column of the players' arms.
        const Vec3 at = tile->object().worldPosition();
        const bool way = static_cast<int>(at.x) == 9 && at.y > 0.5f && at.y < 17.5f;
        q.color = cellColour(*tile, way);
        q.border = kCellBorder;
        q.borderWidth = 2;
    }
    // The start areas.
    for (int p = 0; p < 2; ++p) {
        SceneObject* storage = board->findChild("StoneStorage_" + std::to_string(p));
        if (!storage) continue;
        for (auto& place : storage->children()) {
            auto& q = place->addComponent<FlatQuad>();
            q.size = {kStoneSize, kStoneSize};
            q.round = true;
            q.color = p == 0 ? Color::rgb(0xf5f0e6, 0.6f) : Color::rgb(0x222222, 0.6f);
        }
    }

    // The screen layer: turn and win texts, the throw button, theme and menu buttons.
    auto& turnText = label(*hud, "CurrintPlayerDisplay", {540, 60}, {1000, 80}, "", 48, kGold, false);
    turnText.arabicShaping = true;
    auto& turn = turnText.object().addComponent<offline::CurrintPlayerDisplay>();
    turn.theStateManager = refOf(*sm);
    turn.myText = refOf(turnText);
    auto& winText = label(*hud, "CurrintPlayerwining", {540, 1880}, {800, 60}, "", 36, kCream, false);
    winText.arabicShaping = true;
    auto& wins = winText.object().addComponent<offline::CurrintPlayerwining>();
    wins.theStateManager = refOf(*sm);
    wins.myText = refOf(winText);

    if (SceneObject* roll = hud->findChild("RollButton")) {
        auto& img = roll->addComponent<Image>();
        img.size = roll->getComponent<Button>() ? roll->getComponent<Button>()->size : Vec2{360, 140};
        img.picture = makePicture("ui/button");
        auto& words = label(*roll, "RollButtonText", {0, 0}, {img.size.x - 40, img.size.y}, "board.roll", 56, kCream);
        words.bold = true;
        // While the computer plays, the idle button says why it takes no tap.
        sm->turnPassed.connectForever([s = refOf(*sm), t = refOf(words)](int inTurn) {
            auto* text = t.get();
            auto* loc = text ? text->object().getComponent<LocalizedText>() : nullptr;
            if (!loc) return;
            const bool computer = s && s->hasComputerOpponent(inTurn);
            loc->key = computer ? "board.computer_plays" : "board.roll";
            text->fontSize = computer ? 34 : 56;
            loc->refresh();
        });
    }
    if (SceneObject* speed = hud->findChild("speedBTN")) {
        auto& img = speed->addComponent<Image>();
        img.size = speed->getComponent<Button>() ? speed->getComponent<Button>()->size : Vec2{160, 140};
        img.picture = makePicture("ui/button_green");
        label(*speed, "speedBTNText", {0, 0}, {img.size.x - 20, img.size.y}, "board.speed", 34, kCream).bold = true;
    }
    // The throw displays read on the dark surround.
    for (const char* name : {"CurrintValueDisplay", "DiceTotaleDesplay"})
        if (SceneObject* o = hud->findChild(name))
            if (auto* t = o->getComponent<Text>()) {
                t->color = kCream;
                t->fontSize = 44;
            }
    auto& lv = hud->addComponent<levels>();
    auto& themeButton = iconButton(*hud, "ThemeButton", {110, 1760}, 130, "ui/icon_settings");
    themeButton.onClick.connectForever([t = refOf(themes)] {
        if (auto* th = t.get()) th->DoChange();
    });
    auto& menuButton = iconButton(*hud, "MenuButton", {110, 160}, 110, "ui/icon_exit");
    menuButton.onClick.connectForever([&lv] { lv.Level002(); });
    backPresses(*hud, menuButton);

    // Notices and the end panel, with their words.
    popupText(sm->NoLegalMovesPopup.get(), "board.no_move", 52, kInk);
    popupText(sm->LegalMovesAginPopup.get(), "board.roll_again", 60, kInk);
    popupText(sm->PlayAginPopup.get(), "board.play_again", 56, kInk);
    popupText(sm->winpup.get(), "board.won", 90, Color::rgb(0x2e7d32));
    popupText(sm->lostpupup.get(), "board.lost", 90, Color::rgb(0x8e2622));
    if (SceneObject* end = sm->menuPanil.get()) {
        if (auto* img = end->getComponent<Image>()) img->picture = makePicture("ui/panel");
        label(*end, "EndTitle", {0, -380}, {760, 120}, "board.end_title", 70, kInk).bold = true;
        auto& winnerText = label(*end, "EndWinner", {0, -280}, {760, 90}, "", 56, kInk, false);
        // The popups and the end panel name the winner as this game has it: the player against
        // the computer, a colour between two people.
        sm->gameFinished.connectForever([s = refOf(*sm), w = refOf(winnerText)](int winner) {
            auto* m = s.get();
            if (!m) return;
            const bool computer = m->hasComputerOpponent(0) || m->hasComputerOpponent(1);
            const std::string words = offline::resultLine(computer, winner);
            if (auto* t = w.get()) showWords(*t, words);
            for (auto* popup : {m->winpup.get(), m->lostpupup.get()})
                if (popup)
                    if (SceneObject* o = popup->findChild(popup->name() + "Text"))
                        if (auto* t = o->getComponent<Text>()) showWords(*t, words);
        });
        auto& again = button(*end, "PlayAgainButton", {0, -120}, {620, 140}, "ui/button_green", "board.play");
        auto& back = button(*end, "MainMenuButton", {0, 60}, {620, 140}, "ui/button", "board.back");
        auto& quit = button(*end, "ExitGameButton", {0, 240}, {620, 140}, "ui/button", "board.exit");
        again.onClick.connectForever([&lv] { lv.Level001(); });
        back.onClick.connectForever([&lv] { lv.Level002(); });
        quit.onClick.connectForever([&lv] { lv.Exit(); });
    }
    // The screen layer draws over the board: it comes after it in the tree.
    hud->setAsLastSibling();
}

void registerOfflineBoardWithView(Engine& engine) {
    engine.registerScene(kOfflineBoardScene, [](Engine& e) {
        buildOfflineBoard(e);
        addOfflineBoardView(e);
    });
}

}  // namespace zelvo::scenes
