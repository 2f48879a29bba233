// The share sheet on the desktop and in tests: the shared texts are kept, newest last, and each
// share is logged by its subject only (the text may carry a room code meant for friends).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/log.h"
#include "platform/share.h"

namespace zelvo {

class LocalShare : public Share {
  public:
    explicit LocalShare(LogSink* log = nullptr) : log_(log) {}
    void shareText(const std::string& subject, const std::string& text) override {
        shared.emplace_back(subject, text);
        if (log_) log_->write("Shared: " + subject);
    }
    std::vector<std::pair<std::string, std::string>> shared;  // subject, text

  private:
    LogSink* log_;
};

}  // namespace zelvo
