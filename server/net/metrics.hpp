// Counters of the network front and their Prometheus text rendering (/metrics).
// Counters are atomics so worker threads may count; rendering reads the hubs' own figures and runs
// on the hubs' thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"

namespace zelvo::server {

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
};

std::string renderMetrics(const Metrics& m, const RealtimeHub& hub, const ChatHub& chat,
                          const std::string& storeKind, double uptimeSeconds);
// A node of a cluster adds these: the other nodes it hears, whether its bus is connected, the bus
// messages it could not read and those it could not send, and whether it is draining.
std::string renderClusterMetrics(std::size_t nodesSeen, bool busUp, std::uint64_t malformed,
                                 std::uint64_t dropped, bool draining);

}  // namespace zelvo::server
