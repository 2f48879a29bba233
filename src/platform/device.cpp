/*
 * Screens web addresses by prefix, length and single bytes; an empty string fails for want of a
 * scheme.
 */
#include "platform/device.h"

namespace zelvo {

bool isOpenableUrl(const std::string& url) {
    const bool scheme = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    if (!scheme || url.size() > 2048) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace zelvo
