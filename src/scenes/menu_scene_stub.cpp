#include "scenes/menu_scene_stub.h"

#include "config/game_manager.h"
#include "engine/engine.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {
// Fills the labels when the scene starts, from the record that the sign-in loaded.
class MenuSceneStub : public Component {
  public:
    Ref<Text> name, coins;
    void start() override {
        auto& gm = GameManager::Instance();
        if (name) name->setText(gm.nameMy);
        if (coins) coins->setText(formatAmount(gm.myPlayerData.GetCoins()));
    }
};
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
    auto& name = label(root, "PlayerNameText", {540, 700}, {900, 100}, "", 64, kCream, false);
    auto& coins = label(root, "CoinsText", {540, 830}, {900, 90}, "", 56, kGold, false);
    auto& back = button(root, "OfflineButton", {540, 1300}, {720, 140}, "ui/button", "Play offline", 52);
    back.onClick.connectForever([&e] {
        GameManager::Instance().offlineMode = true;
        e.loadScene("MainMenu");
    });
    stub.name = refOf(name);
    stub.coins = refOf(coins);
}

}  // namespace zelvo
