// What a wrong e-mail sign-in costs, for a registered address and an unknown one, at the
// production password cost: the two should match, so the answer's timing tells nothing.
#include <benchmark/benchmark.h>

#include <limits>

#include "server/core/backend.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server {
namespace {

void BM_WrongPasswordSignIn(benchmark::State& state) {
    ManualClock clock;
    SqliteStore store(":memory:");
    SocialStandIn social(clock);
    OutboxMailer mailer(store, clock);
    CoreConfig cfg;  // production argon2id cost
    cfg.signInPerAccount.freeFailures =
        std::numeric_limits<unsigned>::max();  // measure the check, not the limit
    BackendService backend(store, social, mailer, clock, cfg);
    backend.registerWithEmail("ana@example.org", "secret1", "").value();
    const char* email = state.range(0) ? "ana@example.org" : "nobody@example.org";
    backend.signInWithEmail(email, "guess");  // the dummy hash is made on first use
    for (auto _ : state) benchmark::DoNotOptimize(backend.signInWithEmail(email, "guess").ok());
    state.SetLabel(state.range(0) ? "registered address" : "unknown address");
}
BENCHMARK(BM_WrongPasswordSignIn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelvo::server
