// Headless offline games for zelvo-sim: whole games of "Ara_GameBourd" on the virtual clock,
// players driven by an automated player that taps like a person (throws, then taps a marked
// stone chosen at random), the computer playing its own turns in one-player games.
//
// Every game runs on its own App seeded from the run's seed and the game's number, so a run is
// the same whatever the number of worker threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zelvo {
class Engine;
}

namespace zelvo::sim {

struct OfflineSimOptions {
    int games = 1;
    std::uint64_t seed = 1;
    int players = 1;              // 1: player 1 is the computer; 2: both players tap
    double step = 1.0 / 30;       // virtual seconds per frame (a 30 fps device)
    double stallSeconds = 600;    // virtual seconds without a throw or a move that count as a stall
    double tapDelay = 0.1;        // virtual seconds an automated player waits before each tap
    int jobs = 0;                 // worker threads; 0: one per core
    std::ostream* log = nullptr;  // JSON lines of every game, when set
};

struct OfflineGameResult {
    int game = 0;
    int winner = -1;        // -1: no winner
    bool finished = false;  // a winner, and the end panel shown
    bool stalled = false;
    long long frames = 0;
    long long throws = 0;
    double seconds = 0;  // virtual time the game took
    std::vector<std::string> logLines;
};

struct OfflineSimSummary {
    int games = 0;
    int finished = 0;
    long long wins[2] = {0, 0};
    long long mostFrames = 0;
    long long mostThrows = 0;
    std::vector<int> stalled;
};

// One whole game; `withLog` keeps its JSON lines in the result.
OfflineGameResult playOfflineGame(int game, const OfflineSimOptions& options, bool withLog);
// All games; writes the log when asked.
OfflineSimSummary runOfflineSim(const OfflineSimOptions& options);
// The one JSON line zelvo-sim prints.
std::string summaryJson(const OfflineSimSummary& summary);
// The log's first line: every cell with its id, flags and next cells, and the trigger zones,
// read from the scene the builder made.
std::string boardJsonLine();

// zelvo-sim offline [--games N] [--seed S] [--players 1|2] [--log FILE] [--jobs J]
int offlineMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zelvo::sim
