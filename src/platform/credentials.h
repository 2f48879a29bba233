// The phone's protected credential storage: secrets kept apart from local preferences.
// Implementations never write a stored value to any log.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zelvo {

class Credentials {
public:
    virtual ~Credentials() = default;
    // Keeps `secret` under `key`; false when it could not be stored.
    virtual bool store(const std::string& key, const std::string& secret) = 0;
    virtual std::optional<std::string> load(const std::string& key) const = 0;
    virtual bool erase(const std::string& key) = 0;
    virtual bool eraseAll() = 0;
};

// Secrets of one run (tests, simulation).
class MemoryCredentials : public Credentials {
public:
    bool store(const std::string& key, const std::string& secret) override {
        values_[key] = secret;
        return true;
    }
    std::optional<std::string> load(const std::string& key) const override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool erase(const std::string& key) override {
        values_.erase(key);
        return true;
    }
    bool eraseAll() override {
        values_.clear();
        return true;
    }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace zelvo
