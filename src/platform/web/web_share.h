// The share sheet in the browser: the Web Share sheet where the browser has one, else the
// clipboard. Each share is logged by its subject only (the text may carry a room code).
#pragma once

#include "engine/log.h"
#include "platform/share.h"
#include "platform/web/web_js.h"

namespace zelvo {

class WebShare : public Share {
  public:
    explicit WebShare(LogSink* log = nullptr) : log_(log) {}
    void shareText(const std::string& subject, const std::string& text) override {
        web::shareText(subject, text);
        if (log_) log_->write("Shared: " + subject);
    }

  private:
    LogSink* log_;
};

}  // namespace zelvo
