// The live coin and gem counters of the menu and the store: each polls the player record every
// 0.2 s and writes its label when the balance it shows has changed. The balances are the server's;
// every store operation takes the balances it answers into the record, so the counters follow.
#pragma once

#include <string>

#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// A counter's text: the grouped digits with at least two of them ("05", "1 000", "1 234 567");
// zero is "0".
std::string formatCounter(long long value);

class UpdateCoinsFrameValue : public Component {
  public:
    bool IsGems = false;
    int currentValue = 0;  // the value last shown
    Ref<Text> label;
    void start() override;
    void poll();
};

}  // namespace zelvo
