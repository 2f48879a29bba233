// A live "Ara_GameBourd" on one headless device, with helpers to set up a position and to make
// a throw of a chosen count. Cell ids are those of docs/board.md.
#pragma once

#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/engine.h"
#include "offline/game_state_link.h"
#include "offline/offline.h"
#include "scenes/offline_board_scene.h"

namespace zelvo::offline::testing {

// Cells of the board used by the tests.
namespace cell {
inline constexpr int P0Entry1 = 12, P0Entry2 = 16, P0KhalEntry = 6, P0Fork = 8, P0HomeWay = 68, P0Home = 75;
inline constexpr int P1Entry1 = 46, P1Entry2 = 50, P1KhalEntry = 40, P1Fork = 42, P1HomeWay = 76, P1Home = 83;
inline constexpr int PlainA = 13, PlainB = 14, SafeSide = 21, RollAgainOpen = 17, RollAgainSafe = 25;
}  // namespace cell

class Board {
  public:
    explicit Board(bool singalPlayer = false, std::uint64_t seed = 1) : app({.name = "board", .seed = seed}) {
        setSingalPlayerChoice(app, singalPlayer);
        registerOfflineBoardScene(app.engine());
        app.engine().loadScene(kOfflineBoardScene);
        app.tick(0);  // build
        app.tick(0);  // start
        scope = std::make_unique<App::Scope>(app);
        sm = app.engine().findComponent<StateManager>(true);
    }

    App app;
    std::unique_ptr<App::Scope> scope;
    StateManager* sm = nullptr;

    PlayerStone& stone(int index) { return *sm->stones()[static_cast<std::size_t>(index)]; }
    // Stones 0..3 belong to player 0, 4..7 to player 1.
    PlayerStone& p0(int i) { return stone(i); }
    PlayerStone& p1(int i) { return stone(4 + i); }
    Tile& tile(int id) { return *sm->tiles()[static_cast<std::size_t>(id)]; }
    void place(PlayerStone& s, int tileId) { s.placeOn(tileId < 0 ? nullptr : &tile(tileId)); }

    // A throw of `count` shells mouth up by the player in turn, as the throw button makes it.
    void throwCount(int count) {
        ASSERT_FALSE(sm->IsDoneRolling) << "a throw was already made for this move";
        sm->DiceTotal = count;
        sm->IsDoneRolling = true;
        sm->CheckLegalMoves();
    }
    // Taps a stone as the player would.
    void tap(PlayerStone& s) {
        app.engine().tap(s.object().ref());
        app.tick(1.0 / 60);
    }
    // Steps until nothing moves and the finished move has been resolved.
    void settle(double limit = 60) {
        for (double t = 0; t < limit; t += 1.0 / 60) {
            app.tick(1.0 / 60);
            if (sm->AnimationsPlaying == 0 && !(sm->IsDoneRolling && sm->IsDoneClicking)) return;
        }
        FAIL() << "the move did not come to rest";
    }
    bool shown(const Ref<SceneObject>& o) const { return o && o->activeSelf(); }
};

}  // namespace zelvo::offline::testing
