// zelvo-sim: deterministic headless runs of the game.
//   zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]
#include <iostream>
#include <string>
#include <vector>

#include "sim/offline_sim.h"
#include "sim/online_sim.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "offline") {
        args.erase(args.begin());
        return zelvo::sim::offlineMain(args, std::cout, std::cerr);
    }
    if (!args.empty() && args[0] == "online") {
        args.erase(args.begin());
        return zelvo::sim::onlineMain(args, std::cout, std::cerr);
    }
    std::cerr << "usage: zelvo-sim online --matches N --seats 2|4 --humans H --mode classic|quick|master --seed S "
                 "[--drop P] [--log FILE]\n"
                 "       zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]\n";
    return 2;
}
