// In-process cost of the room hub: one event raised in a room of four, delivered to three peers
// that only count; a random join in a lobby of many waiting rooms. The network front adds
// encoding and sockets on top of this.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Random join with the game's filter {"m": match key} in a lobby of range(0) rooms, each waiting
// for its second player under one of 1,000 keys. range(1) picks the filter: 0 a key no room has
// (the join fails, and the client then creates a room), 1 the key of the newest room only.
struct JoinWorld {
    ManualClock clock;
    RealtimeHub hub;
    std::vector<CountingPeer> peers;
    ConnId seeker = 0;
    static RealtimeConfig config(std::size_t rooms) {
        RealtimeConfig c;
        c.maxRoomsPerLobby = rooms;
        return c;
    }
    explicit JoinWorld(std::size_t rooms) : hub(clock, config(rooms)), peers(rooms + 1) {
        for (std::size_t i = 0; i < rooms; ++i) {
            ConnId c = hub.connect(peers[i], "P" + std::to_string(i), "bench", "1");
            CreateRoomOptions o;
            o.name = "r" + std::to_string(i);
            o.maxPlayers = 2;
            o.props = {{"m", "ClassicTwoPlayer" + std::to_string(i + 1 == rooms ? 999'999 : i % 1000)},
                       {"bt", "1,2;2.1,2.2"}};
            o.lobbyKeys = {"m", "v"};
            hub.createRoom(c, o);
        }
        seeker = hub.connect(peers[rooms], "seeker", "bench", "1");
    }
};

void BM_RandomJoin(benchmark::State& state) {
    // Built once for every run of the same size: filling the lobby costs far more than a join.
    static std::map<std::int64_t, std::unique_ptr<JoinWorld>> worlds;
    auto& world = worlds[state.range(0)];
    if (!world) world = std::make_unique<JoinWorld>(static_cast<std::size_t>(state.range(0)));
    const Properties filter{{"m", state.range(1) == 0 ? "QuickFourPlayer7" : "ClassicTwoPlayer999999"}};
    for (auto _ : state) {
        world->hub.joinRandomRoom(world->seeker, filter, 0);
        if (state.range(1) != 0) world->hub.leaveRoom(world->seeker);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomJoin)->ArgsProduct({{100'000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::server
