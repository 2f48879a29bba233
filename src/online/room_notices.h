// The device's room notices, for objects that follow the real-time room without being its
// listener: the online manager publishes when a room is joined (with its name) and left.
#pragma once

#include <string>

#include "engine/signal.h"

namespace zelvo {

struct RoomNotices {
    Signal<const std::string&> joined;
    Signal<> left;
};

}  // namespace zelvo
