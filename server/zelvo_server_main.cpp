// zelvo-server: the backend, real-time rooms and chat the game signs into.
//
//   zelvo-server --listen ADDR:PORT --data DIR [--postgres URL] [--config FILE]
//                [--cluster nats://HOST:PORT --node-address ADDR]   one node of several
//   zelvo-server --data DIR [--postgres URL] --outbox     prints the kept mail as JSON lines
//   zelvo-server --data DIR [--postgres URL] --feedback   prints the stored feedback as JSON lines
//   zelvo-server --data DIR [--postgres URL] --reports    prints the player reports as JSON lines
//   zelvo-server --data DIR [--postgres URL] --match ROOM prints the room's latest match record
//   zelvo-server --data DIR [--postgres URL] --grant PLAYER COINS   adds coins to a player's record
//   zelvo-server --help | --version
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "server/core/backend.hpp"
#include "server/core/shop.hpp"
#include "server/core/mail_sender.hpp"
#include "server/net/config_file.hpp"
#include "server/net/node_address.hpp"
#include "server/net/server.hpp"
#include "server/net/smtp_mailer.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

using namespace zelvo::server;

namespace {

// Reads the command line, the environment and an optional settings file, opens the store, and then
// either answers one operator command and exits or runs the server until it is stopped. main hands
// over to serve, which settles each choice before it touches the store, so a bad argument costs
// nothing but an exit status. A server process then locks the data directory (with SQLite), checks
// that the store keeps a write, blocks its signals, and builds mailer, backend and network server
// in that order, each on top of the ones before. One thread waits for signals and tells the server
// to drain or stop, while the main thread stays in run. The way down is the reverse: run returns,
// the mail sender stops, and the signal thread is woken and joined.
constexpr const char* kUsage =
    "usage: zelvo-server --listen ADDR:PORT --data DIR [--postgres URL] [--config FILE] [--web DIR]\n"
    "                    [--cluster nats://HOST:PORT --node-address ADDR]\n"
    "       zelvo-server --data DIR [--postgres URL] (--outbox | --feedback | --reports)\n"
    "       zelvo-server --data DIR [--postgres URL] --match ROOM\n"
    "       zelvo-server --data DIR [--postgres URL] --grant PLAYER COINS\n"
    "       zelvo-server --help | --version\n";

// Printed after kUsage for --help alone; a bad argument shows just the short usage. An option
// added to serve needs its line in both texts.
constexpr const char* kHelp =
    "  --listen ADDR:PORT  the one port for HTTP and WebSocket (port 0 picks a free one)\n"
    "  --data DIR          the data directory (SQLite's zelvo.db); created when missing\n"
    "  --postgres URL      keep the records in PostgreSQL instead (also ZELVO_POSTGRES_URL)\n"
    "  --config FILE       JSON settings; an unknown key or a value out of range stops the start\n"
    "  --web DIR           serve the built web game from DIR at / (the setting net.webRoot)\n"
    "  --cluster URL       be one node of several on this NATS server (cluster.url); needs\n"
    "                      --postgres, which all the nodes share\n"
    "  --node-address ADDR this node's name in the cluster, the one the balancer routes node=ADDR\n"
    "                      to (cluster.nodeAddress): letters, digits and . : - _\n"
    "  --outbox            print the kept mail as JSON lines, then exit\n"
    "  --feedback          print the stored feedback as JSON lines, then exit\n"
    "  --reports           print the player reports as JSON lines, then exit\n"
    "  --match ROOM        print the room's latest match record as JSON lines (the match, then\n"
    "                      each step), then exit; status 1 when the room has none\n"
    "  --grant PLAYER COINS  add COINS (a whole number, 1 to 1000000000) to the player's coins in\n"
    "                      one transaction and print the new balance; status 1 when refused\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "SIGUSR2 drains the server: /readyz answers 503, no new rooms are made, and it stops (status 0)\n"
    "once its last room has ended\n"
    "exit status: 0 stopped by SIGINT or SIGTERM, or drained (or done), 1 the store or the port could not be\n"
    "opened or the server failed while running, 2 bad arguments or settings\n";

// Exit statuses (docs/operating.md lists them).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints the reason and the short usage on standard error and answers the status, so that a check
// in serve can refuse and leave in one statement.
int usage(const std::string& why) {
    std::cerr << "zelvo-server: " << why << "\n" << kUsage;
    return kExitUsage;
}

// A whole decimal number in [0, 65535]; "80x" and "" are not ports.
bool parsePort(const std::string& text, std::uint16_t& out) {
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range is checked.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        // "8080" grows as 8, 80, 808, 8080.
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 65535) return false;
    // Written on success only; after a refusal the caller's value is as it was.
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Declared ahead because main, which stands outside the unnamed namespace, calls it before its
// definition.
int serve(int argc, char** argv);
// Takes the data directory for this process until it exits (the lock goes with the process, so
// a killed server leaves nothing to clean up). Answers an empty text, or why it could not.
std::string lockDataDir(const std::string& dir) {
    std::string path = (std::filesystem::path(dir) / "zelvo.lock").string();
    // Opened without O_TRUNC, since the file may hold the pid of a running server, which the
    // refusal below reads. O_CLOEXEC keeps a program started by this process from inheriting the
    // descriptor and, with it, the lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // server to end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept at once, because reading the file and closing the descriptor may both change errno.
        int err = errno;
        std::string holder;
        std::ifstream(path) >> holder;
        close(fd);
        if (err != EWOULDBLOCK) return "cannot lock " + path + ": " + std::strerror(err);
        return "another zelvo-server" + (holder.empty() ? std::string() : " (pid " + holder + ")") +
               " is using the data directory " + dir + "; stop it first or give this one its own --data";
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Emptied only now that the lock is ours. Without that a shorter pid would leave the tail of
    // an older one: "99" written over "12345" would be followed by a line "45".
    if (ftruncate(fd, 0) == 0 && write(fd, pid.data(), pid.size()) < 0) {
        // The pid is only a courtesy to the operator; the lock is what counts.
    }
    // Closing it would release the lock, so the number is deliberately kept nowhere.
    return {};  // the descriptor stays open for the life of the process
}

// Connects to PostgreSQL, trying again with a growing pause while the server is unreachable,
// for at most startRetrySeconds; each failed attempt says why on standard error.
std::unique_ptr<SqlStore> openPostgres(const std::string& url, const StoreConfig& cfg) {
    using Steady = std::chrono::steady_clock;
    // A steady clock, so that setting the system time neither shortens nor stretches the retries.
    auto giveUp = Steady::now() + std::chrono::seconds(cfg.startRetrySeconds);
    auto pause = std::chrono::milliseconds(250);
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<PostgresStore>(url, cfg);
        } catch (const StoreError& e) {
            // Only a server that cannot be reached is worth another attempt; any other fault is
            // thrown on the first one.
            bool unreachable = e.fault == StoreFault::ConnectionLost || e.fault == StoreFault::Timeout;
            std::string what = e.what();
            while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
            std::cerr << "zelvo-server: PostgreSQL, attempt " << attempt << ": " << what;
            // Gives up when the next pause would reach the deadline, rather than sleeping past it.
            // With startRetrySeconds at 1 and attempts that fail instantly, they come at 0, 250
            // and 750 ms; the third would have to wait 1000 ms more, so its error is thrown. With
            // 0 there is a single attempt.
            if (!unreachable || Steady::now() + pause >= giveUp) {
                std::cerr << "\n";
                // Goes on to the handler in serve, which reports that the store cannot be opened
                // and ends with status 1.
                throw;
            }
            std::cerr << "; trying again in " << pause.count() << " ms" << std::endl;
            std::this_thread::sleep_for(pause);
            // The pauses run 250, 500, 1000, 2000, 4000 ms and then stay at 5000.
            pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(5));
        }
    }
}

}  // namespace

// Nothing the server throws may end the process unreported: it ends with status 1 and the reason.
int main(int argc, char** argv) {
    try {
        return serve(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "zelvo-server: unknown failure\n";
    }
    // Reached from both handlers above; a normal end has already returned the status of serve.
    return kExitFailure;
}

namespace {

// Works in phases whose order matters: arguments, settings, store, operator commands (each
// returns), then the server. The objects made on the way hold on to one another and are destroyed
// in reverse order of declaration, the server before the backend and the store last of them, so a
// new one belongs after whatever it uses.
int serve(int argc, char** argv) {
    std::string listen, dataDir, pgUrl, configPath, webRoot, clusterUrl, nodeAddress;
    bool printOutbox = false, printFeedback = false, printReports = false;
    std::string matchRoom, grantPlayer, grantAmount;
    bool printMatch = false, grant = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option; false when there is none. An option given twice keeps its last
        // value.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Answered as soon as it is met, so the arguments after it are not looked at and --data is
        // not needed.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << kHelp;
            return 0;
        } else if (a == "--version") {
            std::cout << "zelvo-server " << ZELVO_VERSION << "\n";
            return 0;
        } else if (a == "--listen") {
            if (!value(listen)) return usage("--listen needs ADDR:PORT");
        } else if (a == "--data") {
            if (!value(dataDir)) return usage("--data needs a directory");
        } else if (a == "--postgres") {
            if (!value(pgUrl)) return usage("--postgres needs a URL");
        } else if (a == "--config") {
            if (!value(configPath)) return usage("--config needs a file");
        } else if (a == "--web") {
            if (!value(webRoot) || webRoot.empty()) return usage("--web needs a folder");
        } else if (a == "--cluster") {
            if (!value(clusterUrl) || clusterUrl.empty()) return usage("--cluster needs nats://HOST:PORT");
        } else if (a == "--node-address") {
            if (!value(nodeAddress) || nodeAddress.empty()) return usage("--node-address needs an address");
        } else if (a == "--outbox") {
            printOutbox = true;
        } else if (a == "--feedback") {
            printFeedback = true;
        } else if (a == "--reports") {
            printReports = true;
        } else if (a == "--match") {
            if (!value(matchRoom) || matchRoom.empty()) return usage("--match needs a room name");
            printMatch = true;
        } else if (a == "--grant") {
            if (!value(grantPlayer) || !value(grantAmount)) return usage("--grant needs PLAYER and COINS");
            grant = true;
        } else {
            return usage("unknown argument " + a);
        }
    }
    // Needed with PostgreSQL too: the receipt key is kept there unless the settings name another
    // file.
    if (dataDir.empty()) return usage("--data is required");
    const bool tool = printOutbox || printFeedback || printReports || printMatch || grant;
    if (!tool && listen.empty()) return usage("--listen is required");
    if (tool && !listen.empty()) return usage("--listen does not go with an operator command");
    // The flags add up as 0 or 1, the three listings counting as one together: --outbox with
    // --feedback makes 1 and passes, --match with --grant makes 2 and is refused.
    if (printMatch + grant + (printOutbox || printFeedback || printReports) > 1)
        return usage("give one of --match, --grant and the listings at a time");
    std::int64_t grantCoins = 0;
    if (grant) {
        // A whole positive number only: "12x", "-5", "1e3" and amounts past the cap are refused.
        constexpr std::int64_t kMaxGrant = 1'000'000'000;
        // Ten digits are enough for the cap and far inside 64 bits, so stoll below cannot throw.
        // "0" and "9999999999" pass here and are refused by the range check after it.
        bool digits = !grantAmount.empty() && grantAmount.size() <= 10 &&
                      grantAmount.find_first_not_of("0123456789") == std::string::npos;
        if (digits) grantCoins = std::stoll(grantAmount);
        if (!digits || grantCoins < 1 || grantCoins > kMaxGrant)
            return usage("COINS of --grant must be a whole number from 1 to 1000000000, not \"" +
                         grantAmount + "\"");
        if (grantPlayer.empty() || grantPlayer.size() > 128 || !isCleanText(grantPlayer, 128))
            return usage("PLAYER of --grant must be a player id");
    }
    // The variable counts only when --postgres was not given; the command line wins.
    if (const char* env = std::getenv("ZELVO_POSTGRES_URL"); pgUrl.empty() && env) pgUrl = env;

    ServerConfig cfg;
    if (!configPath.empty()) {
        // A file that cannot be used ends the start with the status for bad settings, before the
        // store is opened.
        auto loaded = loadConfigFile(configPath);
        if (!loaded) {
            std::cerr << "zelvo-server: " << loaded.error().message << "\n";
            return kExitUsage;
        }
        cfg = std::move(loaded.value());
    }
    // From here on the environment and the command line override what the file set, so these lines
    // must stay after the loading.
    if (const char* pw = std::getenv("ZELVO_SMTP_PASSWORD")) cfg.smtp.password = pw;
    if (!clusterUrl.empty()) cfg.cluster.url = clusterUrl;
    if (!nodeAddress.empty()) cfg.cluster.nodeAddress = nodeAddress;
    // Refuses the options only. The same settings in the file are let through, so an operator
    // command can be given the file a cluster node runs with; it makes no use of them.
    if (tool && (!clusterUrl.empty() || !nodeAddress.empty()))
        return usage("--cluster and --node-address do not go with an operator command");
    // Tests the merged settings, so an address from the file is held to the same rules as one from
    // the command line.
    if (!tool && !cfg.cluster.url.empty()) {
        // rfind with position 0 looks at the start of the text alone: a prefix test.
        if (cfg.cluster.url.rfind("nats://", 0) != 0)
            return usage("--cluster takes nats://HOST:PORT, not \"" + withoutCredentials(cfg.cluster.url) + "\"");
        if (cfg.cluster.nodeAddress.empty()) return usage("--cluster needs --node-address");
        if (!validNodeAddress(cfg.cluster.nodeAddress))
            return usage("--node-address takes 1 to 200 letters, digits and . : - _, not \"" +
                         cfg.cluster.nodeAddress + "\"");
        // Nodes with a database each would each keep their own accounts and tokens.
        if (pgUrl.empty()) return usage("--cluster needs --postgres: the nodes share one store");
    } else if (!tool && !cfg.cluster.nodeAddress.empty()) {
        return usage("--node-address goes with --cluster");
    }
    if (!webRoot.empty()) cfg.net.webRoot = webRoot;
    // Covers the folder from --web and the one from the settings file alike.
    if (!cfg.net.webRoot.empty() && !std::filesystem::is_directory(cfg.net.webRoot)) {
        std::cerr << "zelvo-server: the web game's folder " << cfg.net.webRoot << " is not a folder\n";
        return kExitUsage;
    }

    std::string address;
    std::uint16_t port = 0;
    if (!listen.empty()) {
        // The last colon parts address and port, because an IPv6 address has colons of its own:
        // "[::1]:8080" gives "[::1]" and "8080", and the brackets then come off to leave "::1".
        auto colon = listen.rfind(':');
        if (colon == std::string::npos) return usage("--listen takes ADDR:PORT");
        address = listen.substr(0, colon);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        if (!parsePort(listen.substr(colon + 1), port))
            return usage("the port of --listen must be between 0 and 65535, not \"" +
                         listen.substr(colon + 1) + "\"");
    }

    const bool serving = !tool;
    std::unique_ptr<SqlStore> store;
    try {
        // Comes first, since the lock file and zelvo.db both live in this directory. One that
        // already exists is no error.
        std::filesystem::create_directories(dataDir);
        if (pgUrl.empty()) {
            // One SQLite file takes one server: a second one would interleave its writes with ours.
            if (serving)
                if (auto why = lockDataDir(dataDir); !why.empty()) {
                    std::cerr << "zelvo-server: " << why << "\n";
                    return 1;
                }
            // Operator commands come here without the lock, so they can be run on the directory of
            // a server that is up.
            store = std::make_unique<SqliteStore>((std::filesystem::path(dataDir) / "zelvo.db").string());
        } else {
            // No directory lock on this path: the nodes of a cluster are meant to share one
            // database.
            store = openPostgres(pgUrl, cfg.store);
        }
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: cannot open the store: " << e.what() << "\n";
        return kExitFailure;
    }
    // A node of a cluster charges and refunds its refereed matches under its own address.
    if (serving && !cfg.cluster.url.empty()) store->setNode(cfg.cluster.nodeAddress);
    if (serving) {
        // A store that cannot keep a write would accept players and then fail them; refuse now.
        try {
            // Done before the port is opened, so no player reaches a store that failed the check.
            store->verify();
        } catch (const StoreError& e) {
            std::cerr << "zelvo-server: the store cannot serve (" << storeFaultName(e.fault)
                      << "): " << e.what() << "\n";
            return 1;
        }
    }

    if (grant) {
        SystemClock clock;
        // The outcome decides the exit status: 0 only when the coins were added, and the balance
        // printed is the one the grant answered.
        CoinGrant g = store->grantCoins(grantPlayer, grantCoins, clock.now());
        switch (g.outcome) {
            case CoinGrant::Done:
                std::cout << nlohmann::json{{"playerId", grantPlayer},
                                            {"granted", grantCoins},
                                            {"coins", g.balance}}
                                 .dump()
                          << "\n";
                return 0;
            case CoinGrant::NoAccount:
                std::cerr << "zelvo-server: no player has the id " << grantPlayer << "; nothing granted\n";
                return kExitFailure;
            case CoinGrant::BadBalance:
            case CoinGrant::NotDue:  // a grant is always due
                std::cerr << "zelvo-server: the coins of " << grantPlayer
                          << " are not a whole number or would overflow; nothing granted\n";
                return kExitFailure;
        }
    }
    if (printMatch) {
        auto id = store->latestMatchOfRoom(matchRoom);
        // A room without a match and a match without a record both end as an empty value, and so
        // in the same message and status 1.
        auto m = id ? store->getMatch(*id) : std::nullopt;
        if (!m) {
            std::cerr << "zelvo-server: no match record for the room " << matchRoom << "\n";
            return kExitFailure;
        }
        // The dump arguments keep the record on one line and replace bytes that are not valid
        // UTF-8; the default would throw on them. An endedAt of 0 is printed as null.
        std::cout << nlohmann::json{{"match", m->id},
                                    {"room", m->room},
                                    {"roster", m->roster},
                                    {"firstSeat", m->firstSeat},
                                    {"fee", m->fee},
                                    {"startedAt", m->startedAt},
                                    {"endedAt", m->endedAt ? nlohmann::json(m->endedAt) : nlohmann::json()},
                                    {"places", m->places},
                                    {"prizes", m->prizes}}
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
        for (const auto& e : m->events) {
            // The payload was recorded as JSON; one that is not is shown as its text.
            auto payload = nlohmann::json::parse(e.payloadJson, nullptr, false);
            if (payload.is_discarded()) payload = e.payloadJson;
            std::cout << nlohmann::json{{"seq", e.seq},
                                        {"seat", e.seat},
                                        {"kind", e.kind},
                                        {"payload", payload},
                                        {"at", e.at}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << "\n";
        }
        return 0;
    }
    if (printReports) {
        // A matchId of 0 is printed as null, as endedAt is in the match record.
        for (const auto& r : store->listReports(1'000'000))
            std::cout << nlohmann::json{{"id", r.id},
                                        {"reporterId", r.reporterId},
                                        {"reportedId", r.reportedId},
                                        {"reason", r.reason},
                                        {"matchId", r.matchId ? nlohmann::json(r.matchId) : nlohmann::json()},
                                        {"room", r.room},
                                        {"createdAt", r.createdAt}}
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << "\n";
        return 0;
    }
    // Both may be asked for in one run; the mail is then printed first.
    if (printOutbox || printFeedback) {
        if (printOutbox)
            for (const auto& m : store->listMail(1'000'000))
                std::cout << nlohmann::json{{"id", m.id},
                                            {"to", m.to},
                                            {"subject", m.subject},
                                            {"body", m.body},
                                            {"createdAt", m.createdAt}}
                                 .dump()
                          << "\n";
        if (printFeedback)
            for (const auto& f : store->listFeedback(1'000'000))
                std::cout << nlohmann::json{{"playerId", f.playerId},
                                            {"topic", f.topic},
                                            {"message", f.message},
                                            {"createdAt", f.createdAt}}
                                 .dump()
                          << "\n";
        return 0;
    }

    // Every connection is a descriptor: lift the soft limit to the hard one.
    rlimit files{};
    // A process may raise its soft limit up to the hard one without privileges. A failure is let
    // pass, and the server runs with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Signals are taken by one thread with sigwait; every other thread inherits the block.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // A closed terminal or a reload request must not kill a server that reads its settings only
    // at start: SIGHUP is taken and logged.
    sigaddset(&sigs, SIGHUP);
    sigaddset(&sigs, SIGUSR2);  // drain
    // Has to come before the sender, the server and the signal thread are started, since a thread
    // takes its mask from its creator. A thread without the block could receive SIGTERM with its
    // default action, which ends the process on the spot. A signal that arrives during the start
    // stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    // Writing to a connection the other side has closed then fails with an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);

    SystemClock clock;
    SocialStandIn social(clock, cfg.social);
    if (!cfg.socialSeed.is_null()) {
        // A seed that does not load counts as a bad setting, hence status 2 although the store is
        // already open.
        if (auto s = social.load(cfg.socialSeed); !s) {
            std::cerr << "zelvo-server: social seed: " << s.error().message << "\n";
            return kExitUsage;
        }
    }
    // Requests only record their mail; with a relay configured, the sender thread takes it there,
    // so a slow relay holds no request.
    std::unique_ptr<SmtpMailer> relay;
    // Stays null without a relay; the uses below test for that. Declared after relay so that it is
    // destroyed before it.
    std::unique_ptr<OutboxSender> sender;
    if (!cfg.smtp.url.empty()) {
        relay = std::make_unique<SmtpMailer>(cfg.smtp, cfg.core.mailFrom);
        MailSenderConfig mc;
        // A setting of 0 still gives one attempt.
        mc.maxAttempts = std::max(1u, cfg.smtp.maxAttempts);
        // Seconds to milliseconds in 64-bit arithmetic, with one second as the least: 30 gives
        // 30000, 0 gives 1000.
        mc.retryDelay = std::max(1, cfg.smtp.retrySeconds) * 1000LL;
        mc.maxAge = cfg.core.recoveryTtl;
        sender = std::make_unique<OutboxSender>(*store, *relay, clock, mc, [](const std::string& line) {
            std::cerr << "zelvo-server: " << line << "\n";
        });
    }
    // Holds the pointer by reference and tests it at each call. Without a sender the mail just
    // stays in the store, where --outbox lists it.
    OutboxMailer mailer(*store, clock, [&sender] {
        if (sender) sender->wake();
    });
    if (sender) sender->start();
    // The key purchases are checked with; it is never written to the log.
    try {
        // Must be set before the backend is made, which is given cfg.core with the key in it.
        cfg.core.receiptKey = keepReceiptKey(
            cfg.receiptKeyFile.empty() ? (std::filesystem::path(dataDir) / "receipt.key").string() : cfg.receiptKeyFile);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: " << e.what() << "\n";
        return kExitFailure;
    }
    BackendService backend(*store, social, mailer, clock, cfg.core);

    // Declared outside the try block because the signal thread and run below both use it.
    std::unique_ptr<NetServer> server;
    try {
        // The backend gets the social service in any case; the network server is handed it only
        // when the settings ask for it, and a null pointer otherwise.
        server = std::make_unique<NetServer>(backend, cfg.socialStandIn ? &social : nullptr, *store, clock,
                                             cfg, address, port);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: cannot listen on " << listen << ": " << e.what() << "\n";
        return kExitFailure;
    }
    // Set by the main thread and read by the signal thread, hence atomic.
    std::atomic<bool> finished{false};
    // Started only now because it calls the server through the pointer, which must be set by then.
    std::thread signals([&] {
        bool stopping = false;
        for (;;) {
            int sig = 0;
            sigwait(&sigs, &sig);
            // Tested before the signal is looked at, so the SIGTERM that wakes the thread at the
            // end is not reported as a request to stop.
            if (finished) return;
            if (sig == SIGUSR2) {
                std::cerr << "zelvo-server: SIGUSR2: draining" << std::endl;
                // Leaves stopping as it is, so SIGINT or SIGTERM can still end a server that is
                // waiting for its last room.
                server->drain();
            } else if (sig == SIGHUP) {
                std::cerr
                    << "zelvo-server: SIGHUP ignored (settings are read at start only; restart to apply)"
                    << std::endl;
            } else if (!stopping) {
                std::cerr << "zelvo-server: stopping on signal " << sig << std::endl;
                // Further SIGINT or SIGTERM signals are taken and dropped, so stop is called from
                // here once.
                stopping = true;
                server->stop();
            }
        }
    });
    // Asks the server for its port, since port 0 lets the system choose one. The line is flushed,
    // so a program reading it through a pipe learns the port at once.
    std::cout << "zelvo-server listening on " << address << ":" << server->port()
              << " (store: " << store->kind() << ", mail: " << (cfg.smtp.url.empty() ? "outbox" : "smtp")
              << (cfg.core.sandboxStore ? ", sandbox store on" : "")
              << (cfg.cluster.url.empty() ? "" : ", cluster node " + cfg.cluster.nodeAddress) << ")" << std::endl;
    int status = 0;
    try {
        // Failures are caught here and not left to main: the signal thread is still joinable, and
        // destroying it in that state would terminate the process before the reason was printed.
        server->run();
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: stopped by a failure: " << e.what() << "\n";
        status = kExitFailure;
    }
    if (sender) sender->stop();
    // Wake the signal thread, which waits for signals until the server has stopped.
    finished = true;
    // Sent to that thread alone, where the signal is blocked and so ends its sigwait. finished has
    // to be set first; otherwise the thread would take this for a stop, wait again, and the join
    // would hang.
    pthread_kill(signals.native_handle(), SIGTERM);
    // The thread uses locals of this function by reference, so it must have ended before they are
    // destroyed.
    signals.join();
    return status;
}

}  // namespace
