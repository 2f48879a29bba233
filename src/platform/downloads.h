// Picture downloads from an address. Each request answers exactly once on the device's main
// thread: the picture, or an empty one with the reason. A request that takes longer than its
// time-out answers as failed.
#pragma once

#include <functional>
#include <string>

#include "engine/widgets.h"

namespace zelvo {

struct DownloadResult {
    PictureRef picture;  // empty on failure
    std::string error;
};

class Downloads {
  public:
    virtual ~Downloads() = default;
    virtual void downloadPicture(const std::string& url, double timeoutSeconds,
                                 std::function<void(const DownloadResult&)> done) = 0;
};

}  // namespace zelvo
