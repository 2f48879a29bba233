#include "platform/net/net_kits.h"

namespace zelvo {

bool provideNetKits(App&, const std::string&, std::string* error) {
    if (error) *error = "not available in this build";
    return false;
}

}  // namespace zelvo
