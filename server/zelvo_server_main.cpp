// zelvo-server: the backend, real-time rooms and chat the game signs into.
//
//   zelvo-server --listen ADDR:PORT --data DIR [--postgres URL] [--config FILE]
//   zelvo-server --data DIR [--postgres URL] --outbox     prints the kept mail as JSON lines
//   zelvo-server --data DIR [--postgres URL] --feedback   prints the stored feedback as JSON lines
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "server/core/backend.hpp"
#include "server/net/config_file.hpp"
#include "server/net/server.hpp"
#include "server/net/smtp_mailer.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

using namespace zelvo::server;

namespace {

int usage(const char* why) {
    std::cerr << "zelvo-server: " << why << "\n"
              << "usage: zelvo-server --listen ADDR:PORT --data DIR [--postgres URL] [--config FILE]\n"
              << "       zelvo-server --data DIR [--postgres URL] (--outbox | --feedback)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen, dataDir, pgUrl, configPath;
    bool printOutbox = false, printFeedback = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--listen") {
            if (!value(listen)) return usage("--listen needs ADDR:PORT");
        } else if (a == "--data") {
            if (!value(dataDir)) return usage("--data needs a directory");
        } else if (a == "--postgres") {
            if (!value(pgUrl)) return usage("--postgres needs a URL");
        } else if (a == "--config") {
            if (!value(configPath)) return usage("--config needs a file");
        } else if (a == "--outbox") {
            printOutbox = true;
        } else if (a == "--feedback") {
            printFeedback = true;
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (dataDir.empty()) return usage("--data is required");
    if (!printOutbox && !printFeedback && listen.empty()) return usage("--listen is required");
    if (const char* env = std::getenv("ZELVO_POSTGRES_URL"); pgUrl.empty() && env) pgUrl = env;

    ServerConfig cfg;
    if (!configPath.empty()) {
        auto loaded = loadConfigFile(configPath);
        if (!loaded) {
            std::cerr << "zelvo-server: " << loaded.error().message << "\n";
            return 2;
        }
        cfg = std::move(loaded.value());
    }
    if (const char* pw = std::getenv("ZELVO_SMTP_PASSWORD")) cfg.smtp.password = pw;

    std::string address;
    std::uint16_t port = 0;
    if (!listen.empty()) {
        auto colon = listen.rfind(':');
        if (colon == std::string::npos) return usage("--listen takes ADDR:PORT");
        address = listen.substr(0, colon);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        try {
            int p = std::stoi(listen.substr(colon + 1));
            if (p < 0 || p > 65535) throw std::out_of_range("port");
            port = static_cast<std::uint16_t>(p);
        } catch (const std::exception&) {
            return usage("the port must be 0 to 65535");
        }
    }

    std::unique_ptr<Store> store;
    try {
        std::filesystem::create_directories(dataDir);
        if (pgUrl.empty())
            store = std::make_unique<SqliteStore>((std::filesystem::path(dataDir) / "zelvo.db").string());
        else
            store = std::make_unique<PostgresStore>(pgUrl);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: cannot open the store: " << e.what() << "\n";
        return 1;
    }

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
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    SystemClock clock;
    SocialStandIn social(clock);
    if (!cfg.socialSeed.is_null()) {
        if (auto s = social.load(cfg.socialSeed); !s) {
            std::cerr << "zelvo-server: social seed: " << s.error().message << "\n";
            return 2;
        }
    }
    std::unique_ptr<Mailer> mailer;
    if (cfg.smtp.url.empty())
        mailer = std::make_unique<OutboxMailer>(*store, clock);
    else
        mailer = std::make_unique<SmtpMailer>(cfg.smtp, cfg.core.mailFrom);
    BackendService backend(*store, social, *mailer, clock, cfg.core);

    std::unique_ptr<NetServer> server;
    try {
        server = std::make_unique<NetServer>(backend, cfg.socialStandIn ? &social : nullptr, *store, clock,
                                             cfg, address, port);
    } catch (const std::exception& e) {
        std::cerr << "zelvo-server: cannot listen on " << listen << ": " << e.what() << "\n";
        return 1;
    }
    std::atomic<bool> finished{false};
    std::thread signals([&] {
        bool stopping = false;
        for (;;) {
            int sig = 0;
            sigwait(&sigs, &sig);
            if (finished) return;
            if (sig == SIGHUP) {
                std::cerr
                    << "zelvo-server: SIGHUP ignored (settings are read at start only; restart to apply)"
                    << std::endl;
            } else if (!stopping) {
                std::cerr << "zelvo-server: stopping on signal " << sig << std::endl;
                stopping = true;
                server->stop();
            }
        }
    });
    std::cout << "zelvo-server listening on " << address << ":" << server->port()
              << " (store: " << store->kind() << ", mail: " << (cfg.smtp.url.empty() ? "outbox" : "smtp")
              << ")" << std::endl;
    server->run();
    // Wake the signal thread, which waits for signals until the server has stopped.
    finished = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return 0;
}
