// The desktop's credential store: one JSON file that only its owner may read or write, in a
// folder only its owner may enter, replaced by atomic rename on every change. The file is kept
// apart from preferences so that sharing or backing up preferences never carries a secret.
#pragma once

#include <filesystem>
#include <map>

#include "platform/credentials.h"

namespace zelvo {

class LogSink;

class FileCredentials : public Credentials {
public:
    // `file` is created on first store; `log` receives key names and failures, never values.
    explicit FileCredentials(std::filesystem::path file, LogSink* log = nullptr);
    bool store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> load(const std::string& key) const override;
    bool erase(const std::string& key) override;
    bool eraseAll() override;

private:
    bool writeAll();
    std::filesystem::path file_;
    LogSink* log_;
    std::map<std::string, std::string> values_;
};

}  // namespace zelvo
