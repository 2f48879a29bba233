// The social-network kit as the game calls it: set-up, app activation, login with read
// permissions, the current access token, graph queries, invitations and link sharing.
// Every answer arrives on the device's main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

struct AccessToken {
    std::string tokenString;
    std::string userId;
    std::vector<std::string> permissions;
};

struct SocialLoginResult {
    bool loggedIn = false;
    bool cancelled = false;
    std::string error;
};

// The token in a login answer ({"accessToken", "userId", "permissions"}), as both kit families
// receive it from the stand-in.
AccessToken accessTokenFromLogin(const nlohmann::json& answer);

// A graph answer: the JSON object, or an error text.
struct GraphResult {
    std::string error;  // empty on success
    nlohmann::json result;
};

class Social {
  public:
    virtual ~Social() = default;
    virtual bool isInitialized() const = 0;
    // `onReady(ok)` once set up; `onHide(shown)` whenever the kit's own screens hide or show the app.
    virtual void init(std::function<void(bool)> onReady, std::function<void(bool)> onHide) = 0;
    virtual void activateApp() = 0;
    virtual void logInWithReadPermissions(const std::vector<std::string>& permissions,
                                          std::function<void(const SocialLoginResult&)> done) = 0;
    virtual std::optional<AccessToken> currentAccessToken() const = 0;
    virtual void logOut() = 0;
    virtual void graph(const std::string& query, std::function<void(const GraphResult&)> done) = 0;
    virtual void appRequest(const std::string& message, const std::vector<std::string>& to,
                            std::function<void(const GraphResult&)> done) = 0;
    virtual void shareLink(const std::string& link, std::function<void(const GraphResult&)> done) = 0;
};

}  // namespace zelvo
