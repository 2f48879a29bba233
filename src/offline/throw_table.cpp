#include "offline/throw_table.h"

#include "engine/random.h"

namespace zelvo::offline {

namespace {
constexpr std::array<ThrowValues, 7> kTable{{
    {6, 6, "شكة"},
    {10, 1, "دست"},
    {2, 5, "دواق"},
    {3, 3, "ثلاثة"},
    {4, 4, "أربعة"},
    {25, 2, "بنج"},
    {12, 12, "بارا"},
}};
}  // namespace

std::optional<ThrowValues> throwValuesFor(int shellsUp) {
    if (shellsUp < 0 || shellsUp >= static_cast<int>(kTable.size())) return std::nullopt;
    return kTable[static_cast<std::size_t>(shellsUp)];
}

int throwShell(Random& random) {
    return random.range(0, 2);
}

std::array<int, kShellCount> throwShells(Random& random) {
    std::array<int, kShellCount> shells{};
    for (auto& s : shells) s = throwShell(random);
    return shells;
}

}  // namespace zelvo::offline
