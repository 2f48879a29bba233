// Counters of the network front and their Prometheus text rendering (/metrics).
// Counters are atomics so worker threads may count; rendering reads the hubs' own figures and runs
// on the hubs' thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"

namespace zelvo::server {

// The counters every message touches, one set per socket thread, each on its own cache line: a
// count shared by all threads would pass its line between their cores on every message.
struct alignas(64) MetricsShard {
    std::atomic<std::uint64_t> wsMessagesIn{0}, roomEventsDirect{0}, roomDeliveriesDirect{0};
};

struct Metrics {
    std::atomic<std::uint64_t> httpRequests{0}, httpErrors{0}, wsMessagesIn{0}, wsBadMessages{0},
        wsRateLimited{0}, wsOversized{0}, wsSlowConsumers{0}, authFailures{0}, connectionsRefused{0},
        internalErrors{0}, acceptFailures{0}, connectionsRefusedPerAddress{0};
    std::atomic<std::int64_t> httpConnections{0}, realtimeConnections{0}, chatConnections{0},
        voiceConnections{0};
    // Bytes queued for WebSocket readers beyond what their sockets took, over all connections.
    std::atomic<std::int64_t> wsQueuedBytes{0};
    // Room events the connections' threads relayed themselves, and their deliveries (the hub
    // counts the rest).
    std::atomic<std::uint64_t> roomEventsDirect{0}, roomDeliveriesDirect{0};
    // Refereed room events refused where they arrived (the hub counts its own), while the match
    // ran and after it was over.
    std::atomic<std::uint64_t> refereeRefused{0}, refereeRefusedAfterEnd{0};
    // Real-time connections moved to the socket thread of the room they joined.
    std::atomic<std::uint64_t> wsMoved{0};
    // By socket thread, added to the counts above when shown. Made before the threads start.
    std::vector<std::unique_ptr<MetricsShard>> shards;
    std::uint64_t total(const std::atomic<std::uint64_t>& shared,
                        std::atomic<std::uint64_t> MetricsShard::*field) const {
        std::uint64_t n = shared.load(std::memory_order_relaxed);
        for (const auto& sh : shards) n += ((*sh).*field).load(std::memory_order_relaxed);
        return n;
    }
};

std::string renderMetrics(const Metrics& m, const RealtimeHub& hub, const ChatHub& chat,
                          const std::string& storeKind, double uptimeSeconds);
// A node of a cluster adds these: the other nodes it hears, whether its bus is connected, the bus
// messages it could not read and those it could not send, and whether it is draining.
std::string renderClusterMetrics(std::size_t nodesSeen, bool busUp, std::uint64_t malformed,
                                 std::uint64_t dropped, bool draining);

}  // namespace zelvo::server
