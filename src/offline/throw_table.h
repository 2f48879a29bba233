// The offline cowrie throw: six shells drawn from the device's random source, read through the
// shared throw table. The random source is a parameter so a game can be replayed from its seed.
#pragma once

#include <array>

#include "rules/throw_table.h"

namespace zelvo {

class Random;

namespace offline {

using rules::isKhalValue;
using rules::isThrowAgainValue;
using rules::kShellCount;
using rules::ThrowValues;
using rules::throwValuesFor;

// One shell: 1 mouth up, 0 mouth down, with equal chance.
int throwShell(Random& random);

// Six shells in order; the count is their sum.
std::array<int, kShellCount> throwShells(Random& random);

}  // namespace offline
}  // namespace zelvo
