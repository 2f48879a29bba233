// A text element whose words come from the localization loader: it shows the text of `key` in the
// current language and follows every change of language. Arabic entries are shaped for display.
#pragma once

#include <string>

#include "engine/scene_object.h"
#include "engine/signal.h"

namespace zelvo {

class LocalizedText : public Component {
public:
    explicit LocalizedText(std::string k = {}) : key(std::move(k)) {}
    std::string key;
    void awake() override;
    void onDestroy() override { connection_.disconnect(); }
    void refresh();

private:
    Connection connection_;
};

}  // namespace zelvo
