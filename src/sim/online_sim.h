// Headless online matches for zelvo-sim: each match has its own in-process server core and H
// devices, each a whole game (sign-in, menu, matchmaking, "GameScene") with an automated player
// that taps like a person; the other seats are bots. The devices of a match are stepped in
// lockstep on the virtual clock.
//
// Agreement is checked whenever a match has settled: no room event in flight or held back, no
// pawn moving, and every device at the same seat's turn waiting for that seat's player. Then all
// devices must show the same seats, turn and pawn squares; any difference is a desync. A device
// whose player has left must send nothing more.
//
// Every match runs on its own threads' worth of objects seeded from the run's seed and its number,
// so a run gives the same figures whatever the number of worker threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "config/game_types.h"

namespace zelvo::sim {

struct OnlineSimOptions {
    int matches = 1;
    int seats = 2;  // 2 or 4
    int humans = 2;
    MyGameMode mode = MyGameMode::Classic;
    std::uint64_t seed = 1;
    double drop = 0;              // chance that a random device leaves mid-match
    double step = 1.0 / 20;       // virtual seconds per frame
    double stallSeconds = 300;    // virtual seconds without a throw, a move or a turn that count as a stall
    double maxSeconds = 7200;     // a match still running after this is a stall
    bool jumpQuietFrames = true;  // jump over frames in which no device has anything to do
    int jobs = 0;                 // worker threads; 0: one per core the process may run on
    int only = -1;                // play just this match of the run (to look at it again)
    std::ostream* log = nullptr;  // JSON lines of every match, when set
};

struct OnlineMatchResult {
    int match = 0;
    bool finished = false;  // every device still in the match reached its results window
    bool stalled = false;
    int desyncs = 0;
    int payoutsPaid = 0;  // prizes paid into records
    long long coinsPaid = 0;
    int dropped = 0;
    long long sentAfterLeaving = 0;  // room events a device raised after its player left
    bool refereed = false;           // the server refereed the match
    long long refused = 0;           // events the referee refused (a device out of step with it)
    int placesDisagree = 0;          // results windows that rank the seats unlike the server
    double seconds = 0;
    long long framesStepped = 0;  // frames the devices ticked through; the others were jumped over
    std::vector<std::string> logLines;
    std::string problem;  // the first desync or stall, described
};

struct OnlineSimSummary {
    int matches = 0;
    int finished = 0;
    int desyncs = 0;
    int stalls = 0;
    int payoutsPaid = 0;
    long long sentAfterLeaving = 0;
    int refereed = 0;
    long long refused = 0;
    int placesDisagree = 0;
    double wallSeconds = 0;
    std::vector<std::string> problems;
};

OnlineMatchResult playOnlineMatch(int match, const OnlineSimOptions& options, bool withLog);
OnlineSimSummary runOnlineSim(const OnlineSimOptions& options);
std::string summaryJson(const OnlineSimSummary& summary);

// zelvo-sim online --matches N --seats 2|4 --humans H --mode classic|quick|master --seed S
//                  [--drop P] [--log FILE] [--jobs J]
int onlineMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zelvo::sim
