// The back key: Escape in the window, the phone's back button. A screen or panel says what back
// does on it with a `BackAction`; the key runs the action of the top-most one shown (the last in
// drawing order), which is what that screen's own back, close or cancel button does.
#pragma once

#include <functional>

#include "engine/scene_object.h"

namespace zelvo {

class BackAction : public Component {
  public:
    std::function<void()> run;  // empty: back does nothing here (the panel still holds the key)
};

}  // namespace zelvo
