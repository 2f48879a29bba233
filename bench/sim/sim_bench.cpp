// Online simulation speed: whole headless matches per second on one thread, four-seat and
// two-seat, two devices each, as `zelvo-sim online` plays them.
#include <benchmark/benchmark.h>

#include "sim/online_sim.h"

namespace {

using namespace zelvo;

void BM_OnlineMatch(benchmark::State& state) {
    sim::OnlineSimOptions options;
    options.seats = static_cast<int>(state.range(0));
    options.humans = 2;
    options.seed = 1;
    options.jumpQuietFrames = state.range(1) != 0;
    int match = 0;
    double virtualSeconds = 0;
    for (auto _ : state) {
        auto r = sim::playOnlineMatch(match++, options, false);
        virtualSeconds += r.seconds;
        benchmark::DoNotOptimize(r.finished);
    }
    state.SetItemsProcessed(match);
    state.counters["virtual_s/match"] = benchmark::Counter(virtualSeconds / match);
    state.counters["matches/s"] = benchmark::Counter(match, benchmark::Counter::kIsRate);
}
// {seats, jump over quiet frames}
BENCHMARK(BM_OnlineMatch)->ArgNames({"seats", "jump"})->Args({4, 1})->Args({2, 1})->Args({4, 0})->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
