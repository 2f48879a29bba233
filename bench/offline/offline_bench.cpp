// Offline game speed: whole headless games per second (the virtual clock never waits on the
// wall clock), and the time the computer takes for one decision.
#include <benchmark/benchmark.h>

#include "engine/app.h"
#include "engine/engine.h"
#include "offline/game_state_link.h"
#include "offline/offline.h"
#include "scenes/offline_board_scene.h"
#include "sim/offline_sim.h"

namespace {

using namespace zelvo;

void BM_WholeGameHeadless(benchmark::State& state) {
    sim::OfflineSimOptions options;
    options.players = static_cast<int>(state.range(0));
    options.seed = 1;
    int game = 0;
    long long frames = 0;
    double virtualSeconds = 0;
    for (auto _ : state) {
        auto r = sim::playOfflineGame(game++, options, false);
        frames += r.frames;
        virtualSeconds += r.seconds;
        benchmark::DoNotOptimize(r.winner);
    }
    state.SetItemsProcessed(game);
    state.counters["frames/game"] = benchmark::Counter(static_cast<double>(frames) / game);
    state.counters["virtual_s/game"] = benchmark::Counter(virtualSeconds / game);
    state.counters["virtual_s/wall_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeGameHeadless)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A crowded middle of the game: every stone on the board, four candidates for a throw of 3.
void BM_ComputerDecision(benchmark::State& state) {
    App app({.name = "bench"});
    offline::setSingalPlayerChoice(app, true);
    registerOfflineBoardScene(app.engine());
    app.engine().loadScene(kOfflineBoardScene);
    app.tick(0);
    app.tick(0);
    App::Scope scope(app);
    auto* sm = app.engine().findComponent<offline::StateManager>(true);
    const int cells[8] = {20, 31, 44, 60, 50, 57, 64, 3};
    for (int i = 0; i < 8; ++i)
        sm->stones()[static_cast<std::size_t>(i)]->placeOn(
            sm->tiles()[static_cast<std::size_t>(cells[i])].get());
    sm->CurrentPlayerId = 1;
    sm->DiceTotal = 3;
    sm->ReallyDiceToGo();
    sm->IsDoneRolling = true;
    offline::AIPlayer_UtilityAI ai(*sm);
    for (auto _ : state) {
        auto candidates = ai.GetLegalMoves();
        benchmark::DoNotOptimize(ai.PickStoneToMove(candidates));
    }
    state.counters["candidates"] = static_cast<double>(ai.GetLegalMoves().size());
}
BENCHMARK(BM_ComputerDecision)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
