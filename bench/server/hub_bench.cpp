// In-process cost of the room hub: one event raised in a room of four, delivered to three peers
// that only count. The network front adds encoding and sockets on top of this.
#include <benchmark/benchmark.h>

#include "server/core/realtime.hpp"

namespace zelvo::server {
namespace {

struct CountingPeer final : RealtimePeer {
    std::size_t n = 0;
    void deliver(const RealtimeMessage&) override { ++n; }
    void kick(const Error&) override {}
};

void BM_RoomEventRelay(benchmark::State& state) {
    ManualClock clock;
    RealtimeHub hub(clock, RealtimeConfig{});
    const int rooms = static_cast<int>(state.range(0));
    std::vector<CountingPeer> peers(static_cast<std::size_t>(rooms) * 4);
    std::vector<ConnId> conns;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        std::string player = std::to_string(i);
        player.insert(0, 1, 'P');
        conns.push_back(hub.connect(peers[i], player, "bench", "1"));
        std::string room = std::to_string(i / 4);
        room.insert(0, 1, 'r');
        if (i % 4 == 0) {
            CreateRoomOptions o;
            o.name = room;
            o.maxPlayers = 4;
            hub.createRoom(conns.back(), o);
        } else {
            hub.joinRoom(conns.back(), room);
        }
    }
    std::size_t k = 0;
    for (auto _ : state) {
        hub.raiseEvent(conns[k], 50, std::string("6;1"));
        k = (k + 1) % conns.size();
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_RoomEventRelay)->Arg(1)->Arg(1000);

}  // namespace
}  // namespace zelvo::server
