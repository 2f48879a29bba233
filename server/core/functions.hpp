// Server functions: named handlers that take the caller's id and a parameter object and answer a
// JSON value. Built in: "sendFeedback" (topic, message) stores the feedback; "rewardResultShare"
// pays the share reward for the caller's latest match settled with prizes, once per match.
// Register handlers before serving; call() is then thread-safe.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "server/core/config.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

using ServerFunction =
    std::function<Result<nlohmann::json>(const std::string& callerId, const nlohmann::json& params)>;

class Functions {
  public:
    Functions(Store& store, const Clock& clock, const CoreConfig& config);

    // Adds or replaces the handler of `name`.
    void add(const std::string& name, ServerFunction fn);
    // Runs `name` for `callerId`; NotFound for an unknown name.
    Result<nlohmann::json> call(const std::string& callerId, const std::string& name,
                                const nlohmann::json& params);

  private:
    std::map<std::string, ServerFunction> fns_;
};

}  // namespace zelvo::server
