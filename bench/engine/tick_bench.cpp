// One engine tick with a scene of 1,000 components (in a tree of 100 objects with 10 each) and
// 100 live sequences waiting on the clock. The Time column is the cost of one tick.
#include <benchmark/benchmark.h>

#include "engine/app.h"

namespace zelvo {
namespace {

struct Spinner : Component {
    float angle = 0;
    void update() override { angle += static_cast<float>(deltaTime()) * 90.f; }
};

Sequence pulse(int& beats) {
    while (true) {
        ++beats;
        co_await wait(0.25);
        co_await until([&beats] { return beats >= 0; }, 0.05);
    }
}

void BM_EngineTick(benchmark::State& state) {
    const int components = static_cast<int>(state.range(0));
    const int sequences = static_cast<int>(state.range(1));
    App app;
    App::Scope scope(app);
    int beats = 0;
    auto& root = app.engine().createObject("root");
    std::vector<Spinner*> owners;
    for (int i = 0; i < components / 10; ++i) {
        auto& obj = root.addChild("obj" + std::to_string(i));
        for (int j = 0; j < 10; ++j) owners.push_back(&obj.addComponent<Spinner>());
    }
    for (int i = 0; i < sequences; ++i) owners[static_cast<std::size_t>(i) % owners.size()]->startSequence(pulse(beats));
    app.tick(1.0 / 60);
    for (auto _ : state) {
        app.engine().tick(1.0 / 60);
    }
    benchmark::DoNotOptimize(beats);
}
BENCHMARK(BM_EngineTick)->Args({1000, 100})->Args({100, 10})->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();
