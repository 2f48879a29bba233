// What refereeing costs the server: whole four-seat matches replayed through the room hub, once in
// a refereed room (the seats ask for throws, the server draws them and checks every move and end
// of turn) and once in a plain room (each device sends its own throw, everything is relayed). Both
// replay the same match, event for event, in the same run; items are the events the seats raise,
// per process CPU-second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/moves.h"
#include "server/core/realtime.hpp"

namespace zelvo::server {
namespace {

using Content = std::variant<std::monostate, std::int32_t, std::string>;

struct CountingPeer final : RealtimePeer {
    std::size_t n = 0;
    void deliver(const RealtimeMessage&) override { ++n; }
    void kick(const Error&) override {}
};

struct Raised {
    int seat = 0;
    std::uint8_t code = 0;
    EventContent content;
};
struct Script {
    std::vector<Raised> refereed, plain;
};

// One match of four people played to its end with a seeded draw: each seat in turn asks for its
// throw and moves as a bot would; the plain script sends the drawn throw itself instead.
Script record(std::uint64_t seed) {
    Script s;
    SeededShellSource shells(seed);
    MatchJournal journal;
    Millis now = 0;
    auto m = *RefereedMatch::start("bench", {"P0", "P1", "P2", "P3"}, 0, MyGameMode::Classic, now, {});
    auto both = [&s](int seat, std::uint8_t code, const Content& c) {
        EventContent e;
        std::visit([&e](const auto& v) { e = v; }, c);
        s.refereed.push_back({seat, code, e});
        s.plain.push_back({seat, code, e});
    };
    while (!m.over()) {
        const int seat = m.currentSeat();
        const std::string id = "P" + std::to_string(seat);
        now += 1000;
        if (m.phase() == RefereedMatch::Phase::End) {
            m.onEvent(id, false, 172, std::int32_t{seat}, shells, journal, now);
            both(seat, 172, std::int32_t{seat});
            continue;
        }
        auto v = m.onEvent(id, false, kThrowRequest, std::int32_t{seat}, shells, journal, now);
        s.refereed.push_back({seat, kThrowRequest, std::int32_t{seat}});
        s.plain.push_back({seat, 50, std::get<std::string>(v.answer.at(0).content)});
        if (m.phase() != RefereedMatch::Phase::Move) continue;
        rules::BoardModel copy = m.board();
        const auto movable = rules::movablePawns(copy, seat, m.lastSteps());
        const auto p = *rules::forcedOrBotChoice(copy, movable, m.lastSteps(), true);
        const std::string move = std::to_string(p.pawn) + ";" + std::to_string(seat) + ";" +
                                 std::to_string(rules::sentSteps(copy, p, m.lastSteps()));
        m.onEvent(id, false, 51, move, shells, journal, now);
        both(seat, 51, move);
    }
    return s;
}

void replay(benchmark::State& state, bool refereed) {
    const Script script = record(20261225);
    const auto& events = refereed ? script.refereed : script.plain;
    std::uint64_t rooms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ManualClock clock;
        RealtimeHub hub(clock, RealtimeConfig{});
        SeededShellSource shells(20261225);
        hub.setShellSource(shells);
        std::vector<CountingPeer> peers(4);
        std::vector<ConnId> conns;
        for (int i = 0; i < 4; ++i)
            conns.push_back(
                hub.connect(peers[static_cast<std::size_t>(i)], "P" + std::to_string(i), "bench", "1"));
        CreateRoomOptions o;
        o.name = "r" + std::to_string(rooms++);
        o.maxPlayers = 4;
        hub.createRoom(conns[0], o);
        for (int i = 1; i < 4; ++i) hub.joinRoom(conns[static_cast<std::size_t>(i)], o.name);
        hub.setRoomProperties(conns[0], {{"rs", "P0;P1;P2;P3"}, {"fp", 0}, {"rf", refereed}}, std::nullopt,
                              std::nullopt);
        // Only a refereed table starts its board: the server referees every started board.
        hub.raiseEvent(conns[0], refereed ? 174 : 179, {});
        state.ResumeTiming();
        for (const auto& e : events)
            hub.raiseEvent(conns[static_cast<std::size_t>(e.seat)], e.code, e.content);
        state.PauseTiming();
        if (refereed && hub.stats().eventsRefused != 0) state.SkipWithError("the replay was refused");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
    state.counters["events_per_match"] = static_cast<double>(events.size());
}

void BM_MatchRelayed(benchmark::State& state) {
    replay(state, false);
}
void BM_MatchRefereed(benchmark::State& state) {
    replay(state, true);
}
BENCHMARK(BM_MatchRelayed)->MeasureProcessCPUTime();
BENCHMARK(BM_MatchRefereed)->MeasureProcessCPUTime();

}  // namespace
}  // namespace zelvo::server
