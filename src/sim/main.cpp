// zelvo-sim: deterministic headless runs of the game.
//   zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]
#include <iostream>
#include <string>
#include <vector>

#include "sim/offline_sim.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "offline") {
        args.erase(args.begin());
        return zelvo::sim::offlineMain(args, std::cout, std::cerr);
    }
    std::cerr << "usage: zelvo-sim offline --games N --seed S --players 1|2 [--log FILE]\n";
    return 2;
}
