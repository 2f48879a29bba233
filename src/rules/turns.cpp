/*
 * Works out how a turn goes on, whose turn is next and what the places pay. The caller's TurnFlags
 * hold the state of a turn: afterThrow sets them, afterEntryOrStep adjusts them during the move,
 * and afterMove reads them after the landing, so the calls must come in that order.
 */
#include "rules/turns.h"

#include <algorithm>

#include "rules/throw_table.h"

namespace zelvo::rules {

int nextActiveSeat(const std::vector<bool>& active, int from) {
    const int seats = static_cast<int>(active.size());
    if (seats == 0) return -1;
    for (int k = 1; k <= seats; ++k) {
        // The second modulo keeps a negative `from` in range: -3 with 4 seats and k = 1 gives -2,
        // then 2. The last k comes back to `from` itself.
        const int b = (((from + k) % seats) + seats) % seats;
        if (active[static_cast<std::size_t>(b)]) return b;
    }
    return (((from + seats) % seats) + seats) % seats;
}

bool afterThrow(TurnFlags& flags, int steps) {
    if (steps == kKhalSteps || isThrowAgainValue(steps)) {
        flags.nextShotPossible = true;
        if (++flags.sixStepsCount == kMaxThrowsInRow) {
            flags.nextShotPossible = false;
            return false;
        }
    } else if (isKhalValue(steps)) {
        // The run count is kept here, so 6, 10, 6 counts as two extra throws in a row; only a
        // plain value resets it.
        flags.khal = true;
    } else {
        flags.sixStepsCount = 0;
        flags.nextShotPossible = false;
        flags.khal = false;
    }
    return true;
}

NextStep afterMove(const TurnFlags& flags) {
    if (flags.nextShotPossible) return NextStep::Throw;
    if (flags.khal) return NextStep::Khal;
    return NextStep::EndTurn;
}

void afterEntryOrStep(TurnFlags& flags) {
    flags.khal = false;
    flags.nextShotPossible = true;
}

Prizes prizesForSeats(int seats, int fee) {
    switch (seats) {
        case 2:
            return {2 * fee, 0};
        case 3:
            return {2 * fee, fee};
        case 4:
            return {3 * fee, fee};
        default:
            return {fee, 0};
    }
}

std::vector<int> placesOf(const std::vector<int>& finished, const std::vector<int>& stillPlaying,
                          const std::vector<int>& left) {
    std::vector<int> out;
    for (const auto* list : {&finished, &stillPlaying, &left})
        for (int s : *list)
            if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    return out;
}

int prizeForPlace(int place, int seats, int fee) {
    const Prizes p = prizesForSeats(seats, fee);
    if (place == 1) return p.first;
    if (place == 2) return p.second;
    return 0;
}

}  // namespace zelvo::rules
