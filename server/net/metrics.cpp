// Prometheus text format.
#include "server/net/metrics.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace zelvo::server {

// Prometheus readers take any float text, but people and simple scrapers read these too: whole
// numbers print in full (12365824, never 1.23658e+07) and fractions in plain decimals.
namespace {

// Renders the server's counters and gauges as the text a Prometheus scrape reads, with HELP and
// TYPE lines ahead of each sample. renderMetrics gathers its figures from the atomics in Metrics,
// their per-thread shards, the hubs' own counts and the process's entry in /proc.
// renderClusterMetrics does the same for values its caller passes in, and shares no metric name
// with the first, so the two texts can be joined. Nothing is kept between calls. The atomics are
// read one after another while other threads may count, so a page is not a snapshot of a single
// moment.
std::string formatMetricValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Below 1e18 a whole number fits a long long, whose limit is about 9.2e18, so the cast is
    // defined: 2.0 prints as 2. Larger ones go on to to_chars.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
        return std::to_string(static_cast<long long>(value));
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest need over 320 places after it.
    char buf[400];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, so 0.1 stays 0.1.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return res.ec == std::errc{} ? std::string(buf, res.ptr) : std::string("NaN");
}

}  // namespace

std::string renderMetrics(const Metrics& m, const RealtimeHub& hub, const ChatHub& chat,
                          const std::string& storeKind, double uptimeSeconds) {
    std::ostringstream o;
    // The value is taken by copy and an atomic cannot be copied, so callers pass the result of
    // load() or total().
    auto line = [&](const char* name, const char* type, const char* help, auto value) {
        o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n' << name << ' ';
        // Decided at compile time from the argument's type: the CPU, memory and uptime doubles
        // need the formatting, integers already stream in full.
        if constexpr (std::is_floating_point_v<decltype(value)>)
            o << formatMetricValue(value);
        else
            o << value;
        o << '\n';
    };
    const auto& s = hub.stats();
    // Written by hand because line() has no place for a label. storeKind goes between the quotes
    // unescaped, so it must hold no quote, backslash or newline.
    o << "# HELP zelvo_info Build and store of this server.\n# TYPE zelvo_info gauge\nzelvo_info{store=\""
      << storeKind << "\"} 1\n";
    // Process figures in the usual Prometheus names, from /proc (zero where it is absent).
    {
        double cpu = 0, rss = 0;
        std::ifstream stat("/proc/self/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the command name in parentheses, which may itself contain spaces and
        // parentheses. Only the last ')' surely ends it, so counting fields from the start of the
        // text could go wrong.
        auto close = all.rfind(')');
        if (close != std::string::npos) {
            // Skips the parenthesis and the space after it, so the first word read is field 3.
            std::istringstream f(all.substr(close + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            long long rssPages = 0;
            // The index follows the kernel's own numbering of the fields, which starts at 1: 14
            // and 15 are user and system time in clock ticks, 24 is resident memory in pages. A
            // shorter text ends the loop early and leaves the rest at zero.
            for (int i = 3; i <= 24 && f >> field; ++i) {
                if (i == 14) utime = std::stoull(field);
                if (i == 15) stime = std::stoull(field);
                if (i == 24) rssPages = std::stoll(field);
            }
            double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
            // Ticks to seconds: 250 ticks at 100 a second give 2.5.
            cpu = static_cast<double>(utime + stime) / tick;
            // Pages to bytes: 3019 pages of 4096 bytes give 12365824.
            rss = static_cast<double>(rssPages) * static_cast<double>(sysconf(_SC_PAGESIZE));
        }
        line("process_cpu_seconds_total", "counter", "User and system CPU time of the server.", cpu);
        line("process_resident_memory_bytes", "gauge", "Resident memory of the server.", rss);
    }
    line("zelvo_uptime_seconds", "gauge", "Seconds since start.", uptimeSeconds);
    line("zelvo_http_requests_total", "counter", "HTTP requests answered.", m.httpRequests.load());
    line("zelvo_http_errors_total", "counter", "HTTP requests answered with an error.", m.httpErrors.load());
    line("zelvo_http_connections", "gauge", "Open HTTP connections.", m.httpConnections.load());
    line("zelvo_realtime_connections", "gauge", "Open real-time WebSocket connections.",
         m.realtimeConnections.load());
    line("zelvo_chat_connections", "gauge", "Open chat WebSocket connections.", m.chatConnections.load());
    line("zelvo_voice_connections", "gauge", "Open voice WebSocket connections.", m.voiceConnections.load());
    // total() adds the socket threads' shards to the shared counter; loading wsMessagesIn alone
    // would miss what the shards counted.
    line("zelvo_ws_messages_in_total", "counter", "WebSocket messages received.",
         m.total(m.wsMessagesIn, &MetricsShard::wsMessagesIn));
    line("zelvo_ws_bad_messages_total", "counter", "Malformed WebSocket messages answered with an error.",
         m.wsBadMessages.load());
    line("zelvo_ws_rate_limited_total", "counter", "Connections closed for sending too fast.",
         m.wsRateLimited.load());
    line("zelvo_ws_oversized_total", "counter", "Connections closed for a frame over the limit.",
         m.wsOversized.load());
    line("zelvo_ws_slow_consumers_total", "counter", "Connections closed for not reading their messages.",
         m.wsSlowConsumers.load());
    line("zelvo_ws_moved_total", "counter",
         "Real-time connections moved to the socket thread of the room they joined.", m.wsMoved.load());
    line("zelvo_ws_queued_bytes", "gauge", "Bytes waiting for slow WebSocket readers, over all connections.",
         m.wsQueuedBytes.load());
    line("zelvo_auth_failures_total", "counter", "Refused WebSocket authentications.", m.authFailures.load());
    line("zelvo_connections_refused_total", "counter", "Connections refused at the connection limit.",
         m.connectionsRefused.load());
    line("zelvo_connections_refused_per_address_total", "counter",
         "Connections refused at the limit for one remote address.", m.connectionsRefusedPerAddress.load());
    line("zelvo_accept_failures_total", "counter",
         "Failed accepts (out of file descriptors, among others); the listener waits before the next.",
         m.acceptFailures.load());
    line("zelvo_internal_errors_total", "counter",
         "Faults of the server's own caught in a connection's or the hub's handler.",
         m.internalErrors.load());
    line("zelvo_rooms", "gauge", "Rooms now open.", s.rooms);
    line("zelvo_rooms_created_total", "counter", "Rooms created.", s.roomsCreated);
    // Three parts make up the sum: events the hub handled, the shared direct counter and the
    // shards' direct counters. Deliveries below are summed the same way, so a new path for
    // relaying events must count in one of these, and in one only.
    line("zelvo_room_events_total", "counter", "Room events raised.",
         s.eventsIn + m.total(m.roomEventsDirect, &MetricsShard::roomEventsDirect));
    line("zelvo_room_deliveries_total", "counter", "Room events delivered to members.",
         s.deliveries + m.total(m.roomDeliveriesDirect, &MetricsShard::roomDeliveriesDirect));
    // The hub's refusals and those made where the event arrived are separate counts, added here.
    // The pair after the match's end is kept apart under its own name.
    line("zelvo_refereed_events_refused_total", "counter",
         "Refereed room events refused while the match ran (a device's own throw, a move against the rules or out of turn).",
         s.eventsRefused + m.refereeRefused.load());
    line("zelvo_refereed_events_refused_after_end_total", "counter",
         "Refereed room events refused after the match was over.",
         s.eventsRefusedAfterEnd + m.refereeRefusedAfterEnd.load());
    line("zelvo_chat_deliveries_total", "counter", "Chat messages and status reports delivered.",
         chat.messagesDelivered());
    return o.str();
}

std::string renderClusterMetrics(std::size_t nodesSeen, bool busUp, std::uint64_t malformed,
                                 std::uint64_t dropped, bool draining) {
    std::ostringstream o;
    // Plain streaming is enough here, as the values passed below are integers. A floating-point
    // one would need formatMetricValue, or large values would come out rounded and with an
    // exponent.
    auto line = [&](const char* name, const char* type, const char* help, auto value) {
        o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n'
          << name << ' ' << value << '\n';
    };
    line("zelvo_cluster_nodes", "gauge", "Other nodes of the cluster heard from lately.", nodesSeen);
    // The flag becomes an int, so the sample reads 1 or 0.
    line("zelvo_cluster_bus_up", "gauge", "1 while the bus between the nodes is connected.", busUp ? 1 : 0);
    line("zelvo_cluster_malformed_total", "counter", "Messages from the bus that could not be read.", malformed);
    line("zelvo_cluster_dropped_total", "counter", "Messages this node could not hand to the bus.", dropped);
    line("zelvo_cluster_draining", "gauge", "1 while this node is draining (takes no new rooms).",
         draining ? 1 : 0);
    return o.str();
}

}  // namespace zelvo::server
