// zelvo-sim: deterministic headless runs of the game.
//   zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]
//   zelvo-sim online --matches N --seats 2|4 ... (see the usage text)
#include <iostream>
#include <string>
#include <vector>

#include "sim/offline_sim.h"
#include "sim/online_sim.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvo-sim online --matches N --seats 2|4 --humans H --mode classic|quick|master --seed S "
    "[--drop P] [--log FILE]\n"
    "       zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]\n"
    "       zelvo-sim --help | --version\n"
    "exit status: 0 every game finished (and, online, every board agreed), 1 an online match\n"
    "disagreed, stalled or did not finish, or the log could not be written, 2 bad arguments,\n"
    "3 an offline game stalled\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The whole argument list is searched before the subcommand is looked at, so "offline --help"
    // prints this usage text and exits 0 instead of reaching the subcommand's own parser.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "zelvo-sim " << ZELVO_VERSION << "\n";
            return 0;
        }
    }
    if (!args.empty() && args[0] == "offline") {
        // The subcommand's name is removed because offlineMain reads the rest strictly as flag and
        // value pairs; a leftover word would shift the pairs by one.
        args.erase(args.begin());
        return zelvo::sim::offlineMain(args, std::cout, std::cerr);
    }
    if (!args.empty() && args[0] == "online") {
        args.erase(args.begin());
        return zelvo::sim::onlineMain(args, std::cout, std::cerr);
    }
    // No arguments, or an unknown first word: the text goes to stderr with status 2, while
    // requested help goes to stdout.
    std::cerr << kUsage;
    return 2;
}
