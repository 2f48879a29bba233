#include "app/auto_player.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "config/game_manager.h"
#include "online/online_manager.h"
#include "engine/engine.h"
#include "engine/widgets.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "online/online_manager.h"
#include "platform/realtime.h"
#include "scenes/menu_scene.h"

namespace zelvo {

namespace {

constexpr const char* kMenuQuickGameButton = "QuickGameButton";
constexpr const char* kMenuFourPlayerButton = "FourPlayersButton";

Button* shownButton(Engine& e, const std::string& name) {
    auto* o = e.find(name).get();
    if (!o || !o->activeInHierarchy()) return nullptr;
    auto* b = o->getComponent<Button>();
    return b && b->acceptsTap() ? b : nullptr;
}

}  // namespace

AutoPlayer::AutoPlayer(App& app, AutoPlayerOptions options) : app_(app), options_(options) {}

const char* AutoPlayer::menuButton() const {
    if (GameManager::Instance().mode != options_.mode)
        return options_.mode == MyGameMode::Master  ? "ModeMasterButton"
               : options_.mode == MyGameMode::Quick ? "ModeQuickButton"
                                                    : "ModeClassicButton";
    return options_.type == MyGameType::FourPlayer ? kMenuFourPlayerButton : kMenuQuickGameButton;
}

// True while the player is still "thinking" about the next tap; a new thinking time starts
// whenever there was nothing to do.
bool AutoPlayer::thinking(double now) {
    if (readyAt_ < 0) {
        readyAt_ = now + app_.random().range(static_cast<float>(options_.thinkMin), static_cast<float>(options_.thinkMax));
        return true;
    }
    if (now < readyAt_) return true;
    readyAt_ = -1;
    return false;
}

void AutoPlayer::step() {
    App::Scope scope(app_);
    Engine& e = app_.engine();
    if (e.sceneLoadPending()) return;
    // The scene changes only between ticks, so the name stays what it is for the whole step.
    const std::string& scene = e.activeSceneName();
    const double now = e.time();
    GameManager& gm = GameManager::Instance();

    if (scene == std::string_view(kLoginSplashScene)) {
        if (auto* b = shownButton(e, "GuestLoginButton"); b && !thinking(now)) {
            b->click();
            ++taps_;
        }
        return;
    }
    if (scene == std::string_view(kMenuScene)) {
        if (phase_ == Phase::Results || phase_ == Phase::Playing) {
            phase_ = Phase::Left;
            return;
        }
        if (phase_ == Phase::Left) return;
        // One tap starts the search; the waiting screen then covers the menu until the board opens.
        if (phase_ == Phase::Matching) return;
        phase_ = Phase::Menu;
        if (gm.mode != options_.mode) {
            if (auto* b = shownButton(e, menuButton()); b && !thinking(now)) {
                b->click();
                ++taps_;
            }
            return;
        }
        if (auto* b = shownButton(e, menuButton()); b && !thinking(now)) {
            coinsBefore_ = gm.myPlayerData.GetCoins();
            b->click();
            ++taps_;
            phase_ = Phase::Matching;
        }
        return;
    }
    if (scene != std::string_view("GameScene")) return;
    auto* gui = e.findComponent<GameGUIController>();
    if (!gui) return;
    if (phase_ != Phase::Results) phase_ = Phase::Playing;

    if (gui->FinishWindowActive) {
        if (phase_ != Phase::Results) {
            phase_ = Phase::Results;
            resultsAt_ = now;
            place_ = 0;
            for (std::size_t i = 0; i < gui->playersFinished.size(); ++i)
                if (gui->playersFinished[i]->id == gui->myId) place_ = static_cast<int>(i) + 1;
        }
        // The server pays the places as it decides them: a moment after the results the balance
        // is read back from it, and the coins are taken once that answer is in.
        if (now - resultsAt_ < 1.0) return;
        if (!walletAsked_) {
            walletAsked_ = true;
            if (auto* om = gm.onlineManager.get()) {
                walletListener_ = om->walletRead.connect([this](int coins) { walletRead_ = coins; });
                om->refreshWallet();
            }
        }
        // Without an answer in a while (no server), the local copy is what there is.
        if (!walletRead_ && now - resultsAt_ < 30.0) return;
        coinsAfter_ = walletRead_ ? *walletRead_ : gm.myPlayerData.GetCoins();
        // The results may come from the server while the winning move still runs here: it lands
        // before the final board is noted.
        if (movesUnderWay() && now - resultsAt_ < 30.0) return;
        noteResults(*gui);
        if (options_.stayAfterResults) return;
        if (!thinking(now)) {
            gui->LeaveGame(true);
            leftMatch_ = true;
        }
        return;
    }
    if (!gm.isMyTurn) return;

    // The throw, when the arrow asks for it.
    if (auto* dice = gui->PlayersDices[0].get()) {
        auto* arrow = dice->arrowObject.get();
        auto* button = dice->button.get();
        if (arrow && arrow->activeInHierarchy() && button && button->acceptsTap()) {
            if (!thinking(now)) {
                button->click();
                ++taps_;
            }
            return;
        }
    }
    // A pawn, when some are offered.
    bool offered = false;
    for (auto& p : gui->PlayersPawns[0].objectsArray)
        if (auto* o = p.get())
            if (auto* b = o->getComponent<Button>(); b && b->acceptsTap()) offered = true;
    if (offered && !thinking(now)) tapRandomPawn();
}

double AutoPlayer::quietUntil() const {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    App::Scope scope(app_);
    Engine& e = app_.engine();
    if (e.sceneLoadPending()) return -kNever;
    const std::string& scene = e.activeSceneName();
    if (scene == std::string_view(kMenuScene) && (phase_ == Phase::Left || phase_ == Phase::Matching)) return kNever;
    if (scene == std::string_view(kMenuScene) && phase_ == Phase::Menu) {
        // Thinking about the next tap, or waiting for its button to be offered.
        if (!shownButton(e, menuButton())) return kNever;
        return readyAt_ >= 0 ? readyAt_ : -kNever;
    }
    if (scene == std::string_view("GameScene") && phase_ == Phase::Results && resultsNoted_ && readyAt_ >= 0 &&
        !options_.stayAfterResults && !leftMatch_) {
        // On the results window with its figures noted: thinking about the tap that leaves. Until
        // then a step only notes the same figures again.
        auto* gui = e.findComponent<GameGUIController>();
        if (gui && gui->FinishWindowActive) return readyAt_;
    }
    if (scene != std::string_view("GameScene") || phase_ != Phase::Playing) return -kNever;
    auto* gui = e.findComponent<GameGUIController>();
    if (!gui || gui->FinishWindowActive) return -kNever;
    if (!GameManager::Instance().isMyTurn) return kNever;
    // On its turn: a thinking time running out, or nothing offered to tap.
    if (readyAt_ >= 0) return readyAt_;
    if (auto* dice = gui->PlayersDices[0].get()) {
        auto* arrow = dice->arrowObject.get();
        auto* button = dice->button.get();
        if (arrow && arrow->activeInHierarchy() && button && button->acceptsTap()) return -kNever;
    }
    for (auto& p : gui->PlayersPawns[0].objectsArray)
        if (auto* o = p.get())
            if (auto* b = o->getComponent<Button>(); b && b->acceptsTap()) return -kNever;
    return kNever;
}

bool AutoPlayer::movesUnderWay() {
    auto* board = app_.engine().findComponent<LudoGameController>();
    if (!board) return false;
    for (const auto& seat : board->model().seats)
        for (const auto& pawn : seat.pawns)
            if (pawn.moving) return true;
    return false;
}

void AutoPlayer::noteResults(const GameGUIController& gui) {
    resultsNoted_ = true;
    placesShown_.clear();
    for (const auto& p : gui.playersFinished) placesShown_.push_back(p ? p->id : std::string());
    myId_ = gui.myId;
    auto* rt = app_.findSingle<Realtime>();
    room_ = rt && rt->currentRoom() ? rt->currentRoom()->name : std::string();
    finalBoard_.clear();
    auto* board = app_.engine().findComponent<LudoGameController>();
    if (!board) return;
    const auto positions = board->boardPositions();
    std::map<std::string, std::string> bySeat;
    for (std::size_t seat = 0; seat < positions.size() && seat < gui.playerObjects.size(); ++seat) {
        if (!gui.playerObjects[seat]) continue;
        std::string& t = bySeat[gui.playerObjects[seat]->id];
        for (const auto& pawn : positions[seat])
            t += (t.empty() ? "" : ",") + std::to_string(pawn.position) + (pawn.out ? "*" : "");
    }
    for (const auto& [id, pawns] : bySeat) finalBoard_ += id + ":" + pawns + ";";
}

void AutoPlayer::tapRandomPawn() {
    auto* gui = app_.engine().findComponent<GameGUIController>();
    if (!gui) return;
    std::vector<Button*> offered;
    for (auto& p : gui->PlayersPawns[0].objectsArray)
        if (auto* o = p.get())
            if (auto* b = o->getComponent<Button>(); b && b->acceptsTap()) offered.push_back(b);
    if (offered.empty()) return;
    offered[app_.random().range(0, static_cast<int>(offered.size()))]->click();
    ++taps_;
}

}  // namespace zelvo
