// Server function registry and the built-in feedback function.
#include "server/core/functions.hpp"

#include "server/core/rewards.hpp"
#include "server/core/ads.hpp"

namespace zelvo::server {

// Builds the table that turns a function name into a handler: the constructor fills it through
// add(), two built-ins written here and the rest from the reward and ad registrars, and call()
// looks a name up and runs what it finds. Handlers answer expected refusals as error results. The
// lambdas hold references to the store, clock and config, so those three must outlive this object.
// The table has no lock, so registration has to end before calls start.
Functions::Functions(Store& store, const Clock& clock, const CoreConfig& config) {
    add("sendFeedback",
        [&store, &clock, &config](const std::string& caller,
                                  const nlohmann::json& p) -> Result<nlohmann::json> {
            // The order matters: contains() comes before the const operator[], which must not be
            // used on an absent key, and is_string() before get<std::string>(), which throws on
            // another type.
            if (!p.is_object() || !p.contains("topic") || !p["topic"].is_string() || !p.contains("message") ||
                !p["message"].is_string())
                return makeError(ErrorCode::InvalidInput,
                                 "sendFeedback takes the text properties \"topic\" and \"message\"");
            auto topic = p["topic"].get<std::string>(), message = p["message"].get<std::string>();
            if (!isCleanText(topic, 256, true) || !isCleanText(message, config.maxFeedbackLength, true))
                return makeError(ErrorCode::InvalidInput, "topic is at most 256 and message at most " +
                                                              std::to_string(config.maxFeedbackLength) +
                                                              " bytes of text");
            store.addFeedback(FeedbackRecord{caller, topic, message, clock.now()});
            return nlohmann::json{{"stored", true}};
        });
    add("rewardResultShare",
        [&store, &clock, &config](const std::string& caller, const nlohmann::json&) -> Result<nlohmann::json> {
            CoinGrant g = store.rewardResultShare(caller, config.shareRewardCoins, clock.now());
            if (g.outcome == CoinGrant::NotDue)
                return makeError(ErrorCode::Forbidden,
                                 "no result to reward: only the result of your latest finished match, once");
            // Any outcome besides Done and NotDue ends here, so an outcome added to CoinGrant
            // later would be reported as a balance problem.
            if (g.outcome != CoinGrant::Done)
                return makeError(ErrorCode::Conflict, "your coin balance cannot take the reward");
            return nlohmann::json{{"coins", g.balance}, {"rewarded", config.shareRewardCoins}};
        });
    registerRewardFunctions(*this, store, clock);
    registerAdFunctions(*this, store, clock, config);
}

void Functions::add(const std::string& name, ServerFunction fn) {
    fns_[name] = std::move(fn);
}

Result<nlohmann::json> Functions::call(const std::string& callerId, const std::string& name,
                                       const nlohmann::json& params) {
    // find() rather than operator[], which would insert an empty handler for an unknown name and
    // change the map under concurrent calls.
    auto it = fns_.find(name);
    if (it == fns_.end()) return makeError(ErrorCode::NotFound, "no server function of that name");
    return it->second(callerId, params);
}

}  // namespace zelvo::server
