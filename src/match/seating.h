// Where each seat sits on the screen: a rotation of the seat order from the local seat, so every
// seat's route keeps its place relative to the others on every device (two seats face each
// other). Seat s keeps quadrant s of the board; the local seat's quadrant is turned to the bottom.
#pragma once

#include "rules/board_routes.h"

namespace zelvo {

using rules::boardSlotOfSeat;

}  // namespace zelvo
