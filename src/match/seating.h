// Where each seat sits on the screen: a rotation of the seat order from the local seat, so every
// seat's route keeps its place relative to the others on every device (two seats face each
// other). Seat s keeps quadrant s of the board; the local seat's quadrant is turned to the bottom.
#pragma once

namespace zelvo {

// The screen slot (0 bottom, then clockwise) of `seat` on the device whose own seat is
// `localSeat`; -1 when there are no seats.
inline int boardSlotOfSeat(int seat, int localSeat, int seatCount) {
    if (seatCount <= 0) return -1;
    const int offset = ((seat - localSeat) % seatCount + seatCount) % seatCount;
    if (seatCount == 2) return offset * 2;
    return ((seat - localSeat) % 4 + 4) % 4;
}

}  // namespace zelvo
