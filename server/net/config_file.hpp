// zelvo-server settings: the network front's own bounds plus the core's, read from an optional
// JSON config file (docs/operating.md lists every key and its range). Unknown keys, wrong types
// and numbers outside their range are refused, so a typo never passes silently.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "server/core/config.hpp"
#include "server/core/voice.hpp"

namespace zelvo::server {

struct NetConfig {
    std::size_t maxFrameBytes = 64 * 1024;  // one WebSocket message
    std::size_t maxHttpBodyBytes = 64 * 1024;
    std::size_t maxHttpHeaderBytes = 8 * 1024;
    double messagesPerSecond = 200;  // per connection, sustained
    double messageBurst = 400;       // per connection, short bursts
    std::size_t maxConnections = 50'000;
    std::size_t maxQueuedBytes = 256 * 1024;  // a slower reader is cut off beyond this
    // Over all connections: beyond this the reader with the most queued is cut off.
    std::size_t maxTotalQueuedBytes = 256 * 1024 * 1024;
    std::size_t maxConnectionsPerAddress = 0;  // sockets from one remote address; 0: no cap
    int authTimeoutSeconds = 10;
    int idleTimeoutSeconds = 120;
    int workerThreads = 0;           // store calls and token checks; 0: four per core, 8 to 32
    std::size_t workerQueue = 1024;  // store calls waiting beyond the busy workers; more get 503
    int hashThreads = 0;             // password hashing and checks; 0: half the cores, 1 to 4
    std::size_t hashQueue = 32;      // hashing calls waiting beyond the busy ones; more get 429
    int ioThreads = 0;               // socket threads; 0: one per core the process may use, 1 to 16
    // A busy socket thread waits this long between looks and handles all that is ready at once,
    // instead of waking once per message; 0 always wakes per message.
    int ioTickMicros = 500;
    // On SIGTERM: how long in-flight requests and WebSocket close handshakes may take before the
    // server exits with whatever is still open.
    int shutdownTimeoutSeconds = 5;
    // The folder of the built web game, served at "/" (index.html) and below; empty: not served.
    std::string webRoot;
};

struct SmtpConfig {
    std::string url;  // "smtp://relay.example.org:587"; empty: mail goes to the outbox
    std::string username;
    std::string password;  // from passwordFile or ZELVO_SMTP_PASSWORD, never from the file itself
    bool requireTls = true;
    int timeoutSeconds = 30;   // one SMTP session
    unsigned maxAttempts = 5;  // per mail, then it is given up (and stays in the outbox)
    int retrySeconds = 60;     // between attempts of one mail
};

// Several nodes serving one game (see server/core/cluster.hpp); an empty url: one node alone.
struct ClusterSettings {
    std::string url;          // the bus: nats://HOST:PORT
    std::string nodeAddress;  // this node's name, the one the balancer routes `node=` by
    std::string subjectPrefix = "zelvo";
    // In a cluster a cached token answers at most this long before the store is asked again, so
    // a token ended on one node is refused on the others within it.
    int tokenCacheMs = 1'000;
};

struct ServerConfig {
    CoreConfig core;
    RealtimeConfig realtime;
    ChatConfig chat;
    VoiceConfig voice;
    NetConfig net;
    SmtpConfig smtp;
    StoreConfig store;
    ClusterSettings cluster;
    // The receipt key's file (64 hex digits); empty: receipt.key in the data directory. Made at
    // random on the first start when missing.
    std::string receiptKeyFile;
    bool socialStandIn = true;
    SocialConfig social;
    nlohmann::json socialSeed;  // null or {"users":[...]}
};

// Reads `path` over the defaults; error text on failure.
Result<ServerConfig> loadConfigFile(const std::string& path);

}  // namespace zelvo::server
