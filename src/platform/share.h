// The phone's share sheet: hands a text, with a subject line, to whatever app the player picks.
#pragma once

#include <string>

namespace zelvo {

class Share {
  public:
    virtual ~Share() = default;
    virtual void shareText(const std::string& subject, const std::string& text) = 0;
};

}  // namespace zelvo
