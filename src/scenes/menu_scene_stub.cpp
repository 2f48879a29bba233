/*
 * Builds the online menu as one canvas of labels and buttons, and keeps the choices made there in
 * the shared GameManager. A tap on a start button writes the game type, fee and join flag into
 * that object first, then asks the sign-in controller for a random game or the online manager for
 * a private room. The component on the canvas links the built objects back to the same shared
 * state and polls it to lock the start buttons.
 */
#include "scenes/menu_scene_stub.h"

#include <vector>

#include <memory>
#include <vector>

#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "scenes/scene_extras.h"
#include "scenes/ui_kit.h"
#include "scenes/waiting_screen.h"

namespace zelvo {

namespace {
// Fills the labels when the scene starts, from the record that the sign-in loaded, and hands the
// game state the screens that matchmaking reaches.
class MenuSceneStub : public Component {
  public:
    Ref<Text> name, coins;
    Ref<SceneObject> shortageDialog, matchPlayers, backButton;
    // The ways into a game, closed while the waiting screen covers the menu.
    std::vector<Ref<Button>> starts;
    // buildMenuScene assigns these refs only after it has added the component, so awake has to run
    // after that; earlier it would hand over empty refs.
    void awake() override {
        auto& gm = GameManager::Instance();
        gm.dialog = shortageDialog;
        gm.matchPlayerObject = matchPlayers;
        gm.backButtonMatchPlayers = backButton;
    }
    void start() override {
        auto& gm = GameManager::Instance();
        if (name) name->setText(gm.nameMy);
        if (coins) coins->setText(formatAmount(gm.myPlayerData.GetCoins()));
    }
    // Sets interactable anew on each update, so a value written elsewhere to these buttons does
    // not last. Without a controlAvatars the menu counts as not waiting and the buttons stay open.
    void update() override {
        auto& gm = GameManager::Instance();
        bool waiting = gm.controlAvatars && gm.controlAvatars->shown();
        for (auto& b : starts)
            if (b) b->interactable = !waiting;
    }
};

// Quick and table games start at the cheapest table.
void startTable(MyGameType type) {
    // The choices are stored before the call because startRandomGame receives no arguments.
    // Without a facebookManager no game starts, and at most a log line is written.
    auto& gm = GameManager::Instance();
    gm.type = type;
    gm.payoutCoins = StaticStrings::bidValues[0];
    gm.JoinedByID = false;
    if (gm.facebookManager)
        gm.facebookManager->startRandomGame();
    else if (gm.onlineManager)
        gm.onlineManager->log().write("Matchmaking needs the sign-in controller");
}

void createPrivateRoom() {
    auto& gm = GameManager::Instance();
    gm.type = MyGameType::Private;
    gm.payoutCoins = StaticStrings::bidValues[0];
    gm.JoinedByID = false;
    auto& om = gm.onlineManager;
    // The null test stands first, so the two calls after it are reached only with a manager. The
    // fee was stored above because the check reads it from there.
    if (!om || om->isMatchmaking() || !om->canPayEntryFee(gm.payoutCoins)) return;
    // The avatars are optional: without them the room is still created.
    if (gm.controlAvatars) {
        gm.controlAvatars->reset();
        gm.controlAvatars->showMyData();
    }
    om->CreatePrivateRoom();
}
}  // namespace

void registerMenuScene(Engine& engine) {
    engine.registerScene(kMenuScene, buildMenuScene);
}

void buildMenuScene(Engine& e) {
    using namespace ui;
    auto& root = object(nullptr, e, "Canvas", {0, 0});
    picture(root, "Background", {540, 960}, {1080, 1920}, "ui/background");
    auto& stub = root.addComponent<MenuSceneStub>();
    label(root, "MenuTitle", {540, 300}, {1000, 140}, "menu.title", 110, kGold).bold = true;
    auto& name = label(root, "PlayerNameText", {540, 600}, {900, 100}, "", 64, kCream, false);
    auto& coins = label(root, "CoinsText", {540, 720}, {900, 90}, "", 56, kGold, false);
    // The mode of the next game: the chosen one is drawn in gold.
    struct ModeChoice {
        const char* name;
        const char* label;
        MyGameMode mode;
    };
    // A further mode needs a row here and a higher bound in both loops below, which stop at a
    // fixed 3.
    static const ModeChoice modes[] = {{"ModeClassicButton", "Classic", MyGameMode::Classic},
                                       {"ModeMasterButton", "Master", MyGameMode::Master},
                                       {"ModeQuickButton", "Quick", MyGameMode::Quick}};
    // Shared by the three click handlers, which outlive this function. Each holds the same vector,
    // so the first handler also sees the marks added after it was connected.
    auto marks = std::make_shared<std::vector<Ref<Image>>>();
    for (int i = 0; i < 3; ++i) {
        // The centres fall at x = 220, 540 and 860; with a width of 290 that leaves gaps of 30.
        auto& b = button(root, modes[i].name, {220.f + 320.f * static_cast<float>(i), 800}, {290, 100}, "ui/button",
                         modes[i].label, 40);
        auto* img = b.object().getComponent<Image>();
        // A button without an Image still adds an empty ref, so that index i keeps meaning the
        // same button.
        marks->push_back(img ? refOf(*img) : Ref<Image>());
        const MyGameMode mode = modes[i].mode;
        b.onClick.connectForever([marks, i, mode] {
            GameManager::Instance().mode = mode;
            for (int k = 0; k < 3; ++k)
                if (auto* m = (*marks)[k].get()) m->color = k == i ? kGold : Color::white();
        });
    }
    // The buttons stand in the order of the modes' values.
    if (auto* m = (*marks)[static_cast<std::size_t>(GameManager::Instance().mode)].get()) m->color = kGold;
    auto& quick =
        button(root, "QuickGameButton", {540, 900}, {720, 140}, "ui/button_green", "Quick game", 52);
    quick.onClick.connectForever([] { startTable(MyGameType::TwoPlayer); });
    auto& four =
        button(root, "FourPlayersButton", {540, 1070}, {720, 140}, "ui/button_green", "4 players", 52);
    four.onClick.connectForever([] { startTable(MyGameType::FourPlayer); });
    auto& priv = button(root, "PrivateRoomButton", {540, 1240}, {720, 140}, "ui/button", "Private room", 52);
    priv.onClick.connectForever([] { createPrivateRoom(); });
    auto& code =
        button(root, "JoinByCodeEntryButton", {540, 1410}, {720, 140}, "ui/button", "Join by code", 52);
    auto& back = button(root, "OfflineButton", {540, 1640}, {720, 140}, "ui/button", "Play offline", 52);
    // The handler holds the engine by reference, so the engine must outlive the button. The
    // offline flag is set before the load is requested.
    back.onClick.connectForever([&e] {
        GameManager::Instance().offlineMode = true;
        e.loadScene("MainMenu");
    });

    // Built after the buttons, so that these screens come later in the tree and draw over them.
    auto& waiting = buildWaitingScreen(root);
    auto& dialog = buildJoinByCodeDialog(root);
    SceneObject* dialogObject = &dialog.object();
    // Connected here and not beside the button's creation, because it needs the dialog built just
    // above. Joining by code sets Classic whatever mode was picked.
    code.onClick.connectForever([dialogObject] {
        auto& gm = GameManager::Instance();
        gm.mode = MyGameMode::Classic;
        gm.type = MyGameType::Private;
        dialogObject->setActive(true);
    });
    auto& shortage = buildShortageDialog(root);

    stub.name = refOf(name);
    stub.coins = refOf(coins);
    stub.shortageDialog = shortage.ref();
    stub.matchPlayers = waiting.matchPlayersCanvas;
    stub.backButton = waiting.backButton;
    // The offline and mode buttons are left out, so update() never locks them.
    stub.starts = {refOf(quick), refOf(four), refOf(priv), refOf(code)};
    runSceneExtras(e, kMenuScene, root);
}

}  // namespace zelvo
