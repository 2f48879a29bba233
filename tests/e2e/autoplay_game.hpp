// The game program as an automated online player (`zelvo --headless --autoplay online`), started
// as a child process against a server or balancer on loopback, its standard output and error kept
// in files beside its profile. Needs ZELVO_GAME_BINARY from the test's build.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace zelvo::test {

struct Game {
    pid_t pid = -1;
    std::filesystem::path out;  // its standard output; standard error beside it, in out + ".err"
};

// Player `name` ("a" or "b": each has its own seed) with its own profile under `dir`, at a quick
// table; every online match is refereed, so the server takes the fee and pays the prize.
inline Game startGame(const TempDir& dir, const std::string& name, std::uint16_t port) {
    Game g;
    g.out = dir.path() / (name + ".out");
    std::vector<std::string> args = {ZELVO_GAME_BINARY, "--headless", "--autoplay", "online", "--mode", "quick",
                                     "--speed", "8", "--seconds", "5400", "--seed", name == "a" ? "11" : "22",
                                     "--profile", (dir.path() / name).string(), "--server",
                                     "http://127.0.0.1:" + std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, g.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (g.out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&g.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) g.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return g;
}

// Its exit status once it has ended, or -1 when it did not exit by itself.
inline int waitFor(const Game& g) {
    int status = 0;
    waitpid(g.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readFile(const std::filesystem::path& f) {
    std::ifstream in(f);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace zelvo::test
