/*
 * Draws the shells one by one in index order, so the same seed gives the same throw.
 */
#include "offline/throw_table.h"

#include "engine/random.h"

namespace zelvo::offline {

int throwShell(Random& random) {
    return random.range(0, 2);
}

std::array<int, kShellCount> throwShells(Random& random) {
    std::array<int, kShellCount> shells{};
    for (auto& s : shells) s = throwShell(random);
    return shells;
}

}  // namespace zelvo::offline
