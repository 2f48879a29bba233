/*
 * Looks throws up in both directions: a shell count picks a row of the table, and a step value
 * gives back its count. The table and the switch must agree, as 10 stands in row 1 and its case
 * returns 1. The khal step's 7 lies outside the table, so throwValuesFor(7) returns nothing.
 */
#include "rules/throw_table.h"

namespace zelvo::rules {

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

int shellsUp(const std::array<int, kShellCount>& shells) {
    int n = 0;
    for (int s : shells) n += s != 0 ? 1 : 0;
    return n;
}

std::optional<int> shellCountForSteps(int steps) {
    switch (steps) {
        case kKhalSteps:
            return 7;
        case 6:
            return 0;
        case 10:
            return 1;
        case 2:
            return 2;
        case 3:
            return 3;
        case 4:
            return 4;
        case 25:
            return 5;
        case 12:
            return 6;
        default:
            return std::nullopt;
    }
}

}  // namespace zelvo::rules
