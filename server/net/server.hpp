// NetServer: the one listening port of zelvo-server. HTTP with JSON for the backend
// (POST /api/..., /social/...), GET /healthz, GET /readyz and GET /metrics, and WebSocket upgrades on
// /realtime and /chat.
//
// Threads: the hub thread owns the RealtimeHub and the ChatHub (every room, lobby and presence
// entry); each socket belongs to one I/O thread for its whole life (net.ioThreads of them, or the
// hub thread itself when that is 1). Nothing on the room or message path locks but a refereed
// room's match (uncontended: one seat at a time moves a match on): an I/O thread
// parses a message and hands it to the hub thread, the hub encodes each answer once and hands it
// back, and what one turn of a loop produces crosses in one batch per thread. A plain room event
// skips the hub: the I/O thread that reads it relays it by the room's route (RoomRoute) to the
// members on its own thread and, one batch per thread, to the others. A refereed room's event
// skips it too: the route carries the room's match, which the reading thread consults under the
// match's own lock before it sends on what was let through. Two bounded worker
// pools run the backend calls and post the answers back: one for store queries and token checks,
// one for the calls that hash or check a password; a full pool answers at once (503, or 429 for
// hashing). Mail goes out on the outbox's own sender thread, outside this server.
//
// Lifecycle: construct (binds the port), run() (blocks until stop()), stop() from any thread or a
// signal handler's thread.
//
// With ServerConfig::cluster set the server is one node of several (server/core/cluster.hpp): it
// joins the bus, keeps its part of the cluster on the hub thread and leaves on a clean stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/core/backend.hpp"
#include "server/core/match_log.hpp"
#include "server/net/config_file.hpp"

namespace zelvo::server {

class NetServer {
  public:
    // `social` may be null (stand-in switched off). All references must outlive the server.
    NetServer(BackendService& backend, SocialStandIn* social, Store& store, const Clock& clock,
              const ServerConfig& config, const std::string& address, std::uint16_t port);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    std::uint16_t port() const;  // the bound port (useful with port 0)
    // Where the hub thread records matches: each call queues and returns (see MatchLog).
    MatchLog& matchLog();
    void run();
    void stop();
    // Any thread (SIGUSR2): /readyz answers 503 from now on, no new rooms are made here (with a
    // cluster, the others are told), and the server stops by itself once its last room has ended.
    void drain();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::server
