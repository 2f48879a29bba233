// The social network, as the backend and the game see it.
//
// `SocialNetwork` is what the backend asks of a provider: check an access token, name a user, list
// friends. A real provider fills it with calls to its own service. `SocialStandIn` fills it for
// machines with no provider in reach and also serves what the game's social kit asks of the
// provider itself: login, the graph queries the game sends, the invitable-friends list,
// application requests and link sharing. Its accounts live in memory (seeded from the config
// file or made through it, at most social.maxUsers) and its tokens expire: expired ones are swept
// as new ones are made. Failed logins back off per user and per client address. Thread-safe (one
// mutex).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/config.hpp"
#include "server/core/throttle.hpp"
#include "server/core/types.hpp"

namespace zelvo::server {

struct SocialUser {
    std::string id;
    std::string name;
    std::string pictureUrl;
};

struct SocialSession {
    std::string userId;
    std::vector<std::string> permissions;
};

class SocialNetwork {
  public:
    virtual ~SocialNetwork() = default;
    // The session behind `accessToken`, or nullopt when the token is unknown or expired.
    virtual std::optional<SocialSession> verifyToken(const std::string& accessToken) = 0;
    // Friends of `userId` who use this game (they may have backend accounts).
    virtual std::vector<SocialUser> friendsUsingApp(const std::string& userId) = 0;
    // Whether `fromUserId` has sent `toUserId` an application request (an invitation to the game).
    virtual bool invitationSent(const std::string& /*fromUserId*/, const std::string& /*toUserId*/) { return false; }
};

class SocialStandIn final : public SocialNetwork {
  public:
    explicit SocialStandIn(const Clock& clock, SocialConfig config = {});

    // Seeds users and friend links: {"users":[{"id","name","picture","password","friends":[ids]}]}.
    Status load(const nlohmann::json& seed);
    // A new user; `id` empty → one is made. Fails when the id is taken or a field is out of bounds.
    Result<SocialUser> createUser(std::string id, const std::string& name, const std::string& pictureUrl,
                                  const std::string& password);
    // Friendship is mutual.
    Status linkFriends(const std::string& a, const std::string& b);
    // The login dialog: an access token for (userId, password) with the asked permissions.
    // `client` is the caller's network address (empty: unknown) for the failed-login backoff.
    Result<nlohmann::json> login(const std::string& userId, const std::string& password,
                                 const std::vector<std::string>& permissions, const std::string& client = "");
    // Graph query by path, as the game sends it ("me?fields=name",
    // "/me?fields=picture.width(200).height(200)", "/me/invitable_friends?...", "/me/friends").
    Result<nlohmann::json> graph(const std::string& accessToken, const std::string& path);
    // Application request (invitation) from the token's user to `to` with `message`.
    Result<nlohmann::json> appRequest(const std::string& accessToken, const std::vector<std::string>& to,
                                      const std::string& message);
    // Shares a link on the token's user's feed.
    Result<nlohmann::json> shareLink(const std::string& accessToken, const std::string& link);

    std::optional<SocialSession> verifyToken(const std::string& accessToken) override;
    bool invitationSent(const std::string& fromUserId, const std::string& toUserId) override;
    std::vector<SocialUser> friendsUsingApp(const std::string& userId) override;

    std::size_t userCount();
    std::size_t tokenCount();  // live or not yet swept

  private:
    struct User {
        SocialUser info;
        std::string passwordHash;
        std::set<std::string> friends;
        bool usesApp = false;  // set once a backend verified one of its tokens
        std::vector<nlohmann::json> requests, shares;
    };
    struct Token {
        SocialSession session;
        Millis expiresAt;
    };
    std::optional<SocialSession> sessionLocked(const std::string& accessToken);
    void sweepLocked(Millis now);

    const Clock& clock_;
    SocialConfig config_;
    FailureThrottle perUser_, perClient_;
    std::mutex mu_;
    Millis nextSweep_ = 0;
    std::string dummyHash_;
    std::map<std::string, User> users_;
    std::map<std::string, Token> tokens_;  // by digest
};

}  // namespace zelvo::server
