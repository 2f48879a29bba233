// What an operator meets: every program's --version, --help and exit statuses, the server's
// refusal of bad settings at start, /metrics as text a person can read, and the service and
// container files, which must start the installed server with flags it accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "server/net/config_file.hpp"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// A default status of -1 matches no status the tests expect, so a run that never got its pipe
// fails its checks.
struct Finished {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and error together
};

// Runs a program to its end; with stopWhenListening, sends SIGTERM once the server says it listens.
Finished run(const std::vector<std::string>& args, bool stopWhenListening = false) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Both streams go into one pipe, so a message is found whichever stream the program wrote
        // it to.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        // The pointers borrow the strings in args, which outlive the call; execv wants non-const
        // pointers but does not write through them.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output that
        // fork copied from the test program.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never report the end of the output
    // once the program is gone.
    close(fds[1]);
    Finished f;
    bool signalled = false;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 s limit is on silence, not on the whole run: each piece of output starts it afresh.
    while (poll(&p, 1, 15000) > 0) {
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        f.output.append(buf, static_cast<std::size_t>(n));
        // Searches everything gathered so far, because the words may be split over two reads. The
        // text stays in the output, so signalled keeps the signal to one; reading then goes on to
        // catch what the program says while stopping.
        if (stopWhenListening && !signalled && f.output.find("listening on") != std::string::npos) {
            ::kill(pid, SIGTERM);
            signalled = true;
        }
    }
    close(fds[0]);
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) == 0) {  // still running after 15 s of silence
        ::kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
    }
    // An exit with 2 stays 2, while a program ended by SIGKILL (9) gives 137 and one ended by
    // SIGTERM (15) gives 143, so neither can pass for a clean stop.
    f.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return f;
}

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/zelvo-ops-XXXXXX";
        // mkdtemp writes the unique name over the X's, so the template has to be a writable array.
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened reads as an empty string; the packaging tests then fail at their
// first assertion on the parsed contents.
std::string readText(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const fs::path kSource = ZELVO_SOURCE_DIR;
const std::string kServer = ZELVO_SERVER_BIN;
// Only compared with the paths in the packaging files; the programs the tests start come from
// kServer and the other binary macros.
const std::string kInstalledServer = std::string(ZELVO_INSTALL_PREFIX) + "/bin/zelvo-server";

TEST(Programs, AnswerVersionAndHelpWithStatusZeroAndABadOptionWithTwo) {
    struct Program {
        const char* name;
        std::string binary;
    };
    // The server is checked in every build, the other programs only where the build defines their
    // paths.
    std::vector<Program> programs = {{"zelvo-server", kServer}};
#ifdef ZELVO_GAME_BIN
    programs.push_back({"zelvo", ZELVO_GAME_BIN});
#endif
#ifdef ZELVO_SIM_BIN
    programs.push_back({"zelvo-sim", ZELVO_SIM_BIN});
#endif
#ifdef ZELVO_BENCH_BIN
    programs.push_back({"zelvo-bench", ZELVO_BENCH_BIN});
#endif
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        auto version = run({p.binary, "--version"});
        EXPECT_EQ(version.status, 0) << version.output;
        // Compared whole, and the output includes standard error, so even a stray warning beside
        // the version fails here.
        EXPECT_EQ(version.output, std::string(p.name) + " " + ZELVO_VERSION + "\n");
        auto help = run({p.binary, "--help"});
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_THAT(help.output, ::testing::HasSubstr("usage:"));
        EXPECT_THAT(help.output, ::testing::HasSubstr("exit status"));
        EXPECT_EQ(run({p.binary, "--no-such-option"}).status, 2);
    }
}

TEST(ServerProgram, ExitStatusSaysWhatWentWrong) {
    TempDir dir;
    const std::string data = (dir.path / "data").string();
    const std::string badSettings = (dir.path / "bad.json").string();
    std::ofstream(badSettings) << R"({"net": {"maxFrameBytes": -1}})";
    const std::string aFile = (dir.path / "file").string();
    std::ofstream(aFile) << "not a directory";
    // A port another socket already listens on.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind takes a free one and getsockname reads back which. The
    // socket stays open until the cases have run, which keeps the port busy for the "cannot
    // listen" case.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 stands for a command line or settings that are wrong in themselves, 1 for a start
    // that fails on its surroundings. The store case puts its directory beneath a regular file,
    // where none can be made.
    const Case cases[] = {
        {{"--listen"}, 2, "--listen needs ADDR:PORT"},
        {{"--listen", "127.0.0.1:80x", "--data", data}, 2, "between 0 and 65535"},
        {{"--listen", "127.0.0.1:0", "--data", data, "--config", badSettings},
         2,
         "net.maxFrameBytes must be between 1024 and 16777216, not -1"},
        {{"--listen", "127.0.0.1:0", "--data", aFile + "/data"}, 1, "cannot open the store"},
        {{"--listen", busy, "--data", data}, 1, "cannot listen"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kServer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto f = run(args);
        EXPECT_EQ(f.status, c.status) << c.says << "\n" << f.output;
        EXPECT_THAT(f.output, ::testing::HasSubstr(c.says));
    }
    close(taken);

    // The program must handle SIGTERM and exit by itself: dying of the signal would show as 143,
    // not 0.
    auto stopped = run({kServer, "--listen", "127.0.0.1:0", "--data", data}, true);
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    EXPECT_THAT(stopped.output, ::testing::HasSubstr("stopping on signal"));
}

TEST(ServerProgram, MetricsPrintWholeNumbersInFullAndNoExponents) {
    ServerProcess server;
    auto answer = httpRequest(server.port(), "GET", "/metrics", "");
    ASSERT_EQ(answer.status, 200);
    std::istringstream lines(answer.raw);
    // A name, optional labels and a plain decimal: 1000000 matches, 1e+06 does not.
    const std::regex sample(R"(^[a-z_]+(\{[^}]*\})? (-?[0-9]+(\.[0-9]+)?|NaN|[+-]Inf)$)");
    int samples = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++samples;
        EXPECT_TRUE(std::regex_match(line, sample)) << line;
    }
    // Without this an answer with no samples would pass, as the loop would have checked nothing.
    EXPECT_GT(samples, 10);
}

// --- the service and container files ------------------------------------------------------

std::vector<std::string> words(const std::string& text) {
    // Splits on whitespace alone; quotes have no special meaning, so a quoted argument with a
    // space would become two words.
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string flagValue(const std::vector<std::string>& args, const std::string& flag) {
    // Stops one short of the end, so a flag in last place has no value and gives an empty string,
    // as an absent one does. The first match wins, and the form --flag=value is not recognised.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return "";
}

// Starts the built server with the file's own arguments, the places moved into a temporary
// directory and the port onto a free loopback one: it must come up and stop cleanly, so every
// flag and the shipped settings file are ones this server accepts.
void expectServerRunsWith(std::vector<std::string> args) {
    TempDir dir;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // Port 0 lets the system choose a free port, so the test cannot clash with a server
        // already running.
        if (args[i] == "--listen") args[i + 1] = "127.0.0.1:0";
        if (args[i] == "--data") args[i + 1] = (dir.path / "data").string();
        if (args[i] == "--config") args[i + 1] = (kSource / "packaging/server.json").string();
    }
    args.insert(args.begin(), kServer);
    // The signal goes out only after "listening on" appears, so status 0 covers both the start and
    // the stop.
    auto f = run(args, true);
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_THAT(f.output, ::testing::HasSubstr("listening on"));
}

TEST(Packaging, SystemdUnitRunsTheInstalledServerAsItsOwnUserWithEnoughFiles) {
    std::map<std::string, std::map<std::string, std::string>> unit;
    std::string section;
    std::istringstream in(readText(kSource / "packaging/zelvo-server.service"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[Service]" the bracket is at 8, so seven characters from position 1 give
            // "Service".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them. A key repeated in a
        // section keeps its last value.
        auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        unit[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Must come before the lookups below, since operator[] would create a missing section as an
    // empty one.
    ASSERT_TRUE(unit.count("Unit") && unit.count("Service") && unit.count("Install"));
    auto& service = unit["Service"];
    EXPECT_FALSE(unit["Install"]["WantedBy"].empty());

    EXPECT_EQ(service["User"], "zelvo");
    EXPECT_EQ(service["Group"], "zelvo");
    // The server lifts its soft limit to this hard one; each connection is one file.
    ASSERT_FALSE(service["LimitNOFILE"].empty());
    // Strictly greater, because the server needs files besides its connections; the limit compared
    // with is the default in NetConfig.
    EXPECT_GT(std::stoull(service["LimitNOFILE"]), zelvo::server::NetConfig{}.maxConnections);
    // Bad settings (status 2) are not mended by restarting.
    EXPECT_EQ(service["RestartPreventExitStatus"], "2");

    auto exec = words(service["ExecStart"]);
    ASSERT_FALSE(exec.empty());
    EXPECT_EQ(exec[0], kInstalledServer);
    ASSERT_FALSE(service["StateDirectory"].empty());
    // systemd creates StateDirectory under /var/lib and gives it to the service's user, so the
    // data path has to be that same directory.
    EXPECT_EQ(flagValue(exec, "--data"), "/var/lib/" + service["StateDirectory"]);
    EXPECT_FALSE(flagValue(exec, "--listen").empty());
    // expectServerRunsWith puts the built server's path in front itself, so the installed one is
    // taken off first.
    exec.erase(exec.begin());
    expectServerRunsWith(exec);
}

TEST(Packaging, ContainerBuildsWithTheRepositorysBuildAndRunsAsItsOwnUser) {
    // Instructions with their continuation lines joined.
    std::vector<std::pair<std::string, std::string>> steps;
    std::istringstream in(readText(kSource / "packaging/Dockerfile"));
    std::string pending;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        bool more = line.back() == '\\';
        if (more) line.pop_back();
        // The added space separates joined lines and ensures the find below succeeds even for a
        // bare word. "RUN a \" followed by "b" becomes "RUN a  b ", split into "RUN" and "a  b ".
        pending += line + " ";
        if (more) continue;
        auto sp = pending.find(' ');
        steps.emplace_back(pending.substr(0, sp), pending.substr(sp + 1));
        pending.clear();
    }
    // Gives the values of one instruction in file order, without the trailing spaces the joining
    // added.
    auto all = [&](const std::string& op) {
        std::vector<std::string> out;
        for (const auto& [o, v] : steps)
            if (o == op) out.push_back(v.substr(0, v.find_last_not_of(' ') + 1));
        return out;
    };
    auto from = all("FROM");
    ASSERT_EQ(from.size(), 2u);
    // rfind from position 0 is a prefix test. The space after the first image demands a bare tag
    // with more behind it, such as a stage name; the second also lets a variant of the tag
    // through.
    EXPECT_EQ(from[0].rfind("debian:bookworm ", 0), 0u) << from[0];
    EXPECT_EQ(from[1].rfind("debian:bookworm", 0), 0u) << from[1];
    std::string runs;
    for (const auto& r : all("RUN")) runs += r + "\n";
    EXPECT_THAT(runs, ::testing::HasSubstr("cmake --preset release"));
    EXPECT_THAT(runs, ::testing::HasSubstr("--target zelvo-server"));
    EXPECT_THAT(runs, ::testing::HasSubstr("cmake --install"));

    auto user = all("USER");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0], "zelvo");
    EXPECT_THAT(runs, ::testing::HasSubstr("useradd --system"));

    auto entry = all("ENTRYPOINT");
    auto cmd = all("CMD");
    ASSERT_EQ(entry.size(), 1u);
    ASSERT_EQ(cmd.size(), 1u);
    // Parsing as JSON requires the exec form, an array of strings; the shell form throws and fails
    // the test.
    auto entryArgs = nlohmann::json::parse(entry[0]).get<std::vector<std::string>>();
    auto cmdArgs = nlohmann::json::parse(cmd[0]).get<std::vector<std::string>>();
    // The entry point holds the program alone and the flags sit in CMD, so arguments given to
    // docker run replace the flags but not the server.
    ASSERT_EQ(entryArgs.size(), 1u);
    EXPECT_EQ(entryArgs[0], kInstalledServer);
    // The last word of a COPY is its destination: one copy from the build stage must land exactly
    // where the entry point looks.
    bool copiesIt = false;
    for (const auto& c : all("COPY"))
        copiesIt |= c.rfind("--from=build ", 0) == 0 && words(c).back() == kInstalledServer;
    EXPECT_TRUE(copiesIt);

    auto volume = all("VOLUME");
    ASSERT_EQ(volume.size(), 1u);
    // The data must lie on the declared volume, or it would be lost with the container.
    EXPECT_EQ(flagValue(cmdArgs, "--data"), volume[0]);
    auto listen = flagValue(cmdArgs, "--listen");
    auto expose = all("EXPOSE");
    ASSERT_EQ(expose.size(), 1u);
    EXPECT_EQ(listen.substr(listen.rfind(':') + 1), expose[0]);
    expectServerRunsWith(cmdArgs);
}

}  // namespace
}  // namespace zelvo::test
