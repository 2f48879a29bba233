// The social-network stand-in.
#include "server/core/social.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace zelvo::server {

namespace {
// Bounds user ids and names, in bytes as std::string counts them.
constexpr std::size_t kMaxField = 256;
// Applies to each user's received requests and, separately, to their shares; the oldest entry
// makes way for a new one.
constexpr std::size_t kMaxRequestsKept = 100;

// The requested size is only echoed beside the stored address; no image is scaled. A user without
// a picture is marked as a silhouette.
nlohmann::json pictureJson(const SocialUser& u, int w, int h) {
    return {{"data",
             {{"url", u.pictureUrl}, {"width", w}, {"height", h}, {"is_silhouette", u.pictureUrl.empty()}}}};
}

// Reads "picture.width(W).height(H)" out of a fields list; defaults to 50×50.
bool pictureField(const std::string& fields, int& w, int& h) {
    auto p = fields.find("picture");
    if (p == std::string::npos) return false;
    w = h = 50;
    // Looks for `name` from "picture" onwards and reads at most five digits, so the value stays
    // within 99999 and cannot overflow. "picture.width(200)" gives 200 by 50, because a missing
    // part or one without digits keeps the default.
    auto num = [&](const char* name, int& out) {
        auto q = fields.find(name, p);
        if (q == std::string::npos) return;
        q += std::char_traits<char>::length(name);
        int v = 0, digits = 0;
        while (q < fields.size() && std::isdigit(static_cast<unsigned char>(fields[q])) && digits < 5) {
            v = v * 10 + (fields[q++] - '0');
            ++digits;
        }
        if (digits > 0) out = v;
    };
    num("width(", w);
    num("height(", h);
    return true;
}
}  // namespace

SocialStandIn::SocialStandIn(const Clock& clock, SocialConfig config)
    : clock_(clock),
      config_(config),
      perUser_(clock, config.loginPerUser, config.maxThrottledKeys),
      perClient_(clock, config.loginPerClient, config.maxThrottledKeys) {
    // An unknown user's login checks this, so it takes as long as a known user's.
    std::string pw = randomHex(16);
    char hash[crypto_pwhash_STRBYTES];
    // Uses the same cost settings as createUser, which the equal timing depends on. If hashing
    // fails, dummyHash_ stays empty and login refuses unknown users without a check.
    if (crypto_pwhash_str(hash, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) == 0)
        dummyHash_ = hash;
}

std::size_t SocialStandIn::userCount() {
    std::lock_guard lock(mu_);
    return users_.size();
}

std::size_t SocialStandIn::tokenCount() {
    std::lock_guard lock(mu_);
    return tokens_.size();
}

// Expired tokens go at most once per tenth of their lifetime, or whenever the table is full, so
// a sweep's cost is spread over many logins.
void SocialStandIn::sweepLocked(Millis now) {
    if (now < nextSweep_ && tokens_.size() < config_.maxTokens) return;
    std::erase_if(tokens_, [now](const auto& kv) { return kv.second.expiresAt <= now; });
    // A token lifetime of one hour gives a sweep every six minutes; very short lifetimes still
    // wait at least a second between sweeps.
    nextSweep_ = now + std::max<Millis>(1000, config_.tokenTtl / 10);
}

// Users are all created before the second pass links them, since linkFriends needs both ends and a
// friend may come later in the list. The first error ends the load, and whatever was added before
// it stays. A user with a friends list needs an explicit id, because a generated one is not
// carried into the second pass.
Status SocialStandIn::load(const nlohmann::json& seed) {
    if (!seed.is_object() || !seed.contains("users") || !seed["users"].is_array())
        return makeError(ErrorCode::InvalidInput, "social seed needs a \"users\" array");
    for (const auto& u : seed["users"]) {
        if (!u.is_object()) return makeError(ErrorCode::InvalidInput, "each social user is an object");
        auto r = createUser(u.value("id", ""), u.value("name", ""), u.value("picture", ""),
                            u.value("password", ""));
        if (!r) return r.error();
    }
    for (const auto& u : seed["users"]) {
        if (!u.contains("friends")) continue;
        if (!u["friends"].is_array()) return makeError(ErrorCode::InvalidInput, "friends is a list of ids");
        for (const auto& f : u["friends"]) {
            if (!f.is_string()) return makeError(ErrorCode::InvalidInput, "friends is a list of ids");
            auto s = linkFriends(u.value("id", ""), f.get<std::string>());
            if (!s) return s.error();
        }
    }
    return Ok{};
}

Result<SocialUser> SocialStandIn::createUser(std::string id, const std::string& name,
                                             const std::string& pictureUrl, const std::string& password) {
    // The random text is read as hex and added to a fixed base, so "ff" would give 100000000255: a
    // decimal id of at least twelve digits.
    if (id.empty()) id = std::to_string(100000000000ULL + std::stoull(randomId(5), nullptr, 16));
    if (!isCleanText(id, kMaxField) || !isCleanText(name, kMaxField) || name.empty() ||
        !isCleanText(pictureUrl, 2048) || password.size() < 6 || password.size() > 128)
        return makeError(ErrorCode::InvalidInput,
                         "social user needs an id, a name and a password of 6 to 128 characters");
    // Hashing is slow by design, so it runs before the lock is taken and does not hold up other
    // calls. The user limit and the duplicate check need the lock and so come after it.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
        return makeError(ErrorCode::Internal, "out of memory hashing a password");
    std::lock_guard lock(mu_);
    if (users_.size() >= config_.maxUsers)
        return makeError(ErrorCode::LimitExceeded, "too many social users");
    if (users_.count(id)) return makeError(ErrorCode::AlreadyExists, "social user id taken");
    User u;
    u.info = SocialUser{id, name, pictureUrl};
    u.passwordHash = hash;
    users_.emplace(id, std::move(u));
    return SocialUser{id, name, pictureUrl};
}

// Friendship is stored on both sides. Only existing users are linked, which friendsUsingApp and
// graph rely on when they look friends up with at().
Status SocialStandIn::linkFriends(const std::string& a, const std::string& b) {
    std::lock_guard lock(mu_);
    auto ia = users_.find(a), ib = users_.find(b);
    if (ia == users_.end() || ib == users_.end())
        return makeError(ErrorCode::NotFound, "no such social user");
    if (a == b) return makeError(ErrorCode::InvalidInput, "a user cannot befriend itself");
    ia->second.friends.insert(b);
    ib->second.friends.insert(a);
    return Ok{};
}

Result<nlohmann::json> SocialStandIn::login(const std::string& userId, const std::string& password,
                                            const std::vector<std::string>& permissions,
                                            const std::string& client) {
    if (!isCleanText(userId, kMaxField) || password.size() > 128)
        return makeError(ErrorCode::InvalidInput, "userId or password too long");
    // The throttles are asked before any hashing, so a caller who must wait costs little. The
    // longer wait counts: 2000 ms for the user and 5000 ms for the client give 5000.
    Millis wait = perUser_.retryAfter(userId);
    if (!client.empty()) wait = std::max(wait, perClient_.retryAfter(client));
    if (wait > 0) {
        // Rounds up to whole seconds, so 1500 ms is announced as 2 s; retryAfter keeps the exact
        // milliseconds.
        Error e = makeError(ErrorCode::LimitExceeded, "too many failed logins; try again in " +
                                                          std::to_string((wait + 999) / 1000) + " s");
        e.retryAfter = wait;
        return e;
    }
    std::string hash;
    {
        // Only the copy of the hash is made under the lock; the slow verification below runs
        // without it.
        std::lock_guard lock(mu_);
        auto it = users_.find(userId);
        if (it != users_.end()) hash = it->second.passwordHash;
    }
    bool known = !hash.empty();
    if (!known) hash = dummyHash_;
    // `known` is tested last so that the verification runs for unknown users too. It also refuses
    // them should the password happen to match the dummy hash. Both cases get the same message,
    // which does not tell whether the user exists.
    if (hash.empty() || crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0 ||
        !known) {
        perUser_.failed(userId);
        if (!client.empty()) perClient_.failed(client);
        return makeError(ErrorCode::WrongCredentials, "wrong social user or password");
    }
    // Success is reported to the user's throttle only; failures counted against the client are
    // left as they are.
    perUser_.succeeded(userId);
    std::string token = randomHex(32);
    Millis exp = clock_.now() + config_.tokenTtl;
    std::vector<std::string> perms;
    // Permissions that are too long or not clean text, and those past the sixteenth, are dropped
    // without an error. The answer lists the ones kept.
    for (const auto& p : permissions)
        if (isCleanText(p, 64) && perms.size() < 16) perms.push_back(p);
    std::lock_guard lock(mu_);
    // Sweeping first lets expired sessions give up their places before a full table refuses this
    // login.
    sweepLocked(clock_.now());
    if (tokens_.size() >= config_.maxTokens)
        return makeError(ErrorCode::LimitExceeded, "too many social sessions");
    // The table is keyed by the token's digest and the token itself goes only into the answer, so
    // lookups must digest what they receive.
    tokens_[tokenDigest(token)] = Token{SocialSession{userId, perms}, exp};
    return nlohmann::json{
        {"accessToken", token}, {"userId", userId}, {"permissions", perms}, {"expiresAt", exp}};
}

// The caller must hold mu_. A token counts as expired from the exact millisecond of expiresAt,
// whether or not a sweep has removed it yet.
std::optional<SocialSession> SocialStandIn::sessionLocked(const std::string& accessToken) {
    auto it = tokens_.find(tokenDigest(accessToken));
    if (it == tokens_.end() || it->second.expiresAt <= clock_.now()) return std::nullopt;
    return it->second.session;
}

std::optional<SocialSession> SocialStandIn::verifyToken(const std::string& accessToken) {
    std::lock_guard lock(mu_);
    auto s = sessionLocked(accessToken);
    // Verifying a token is what marks a user as using the app. From then on graph lists them under
    // their friends' "me/friends" instead of "me/invitable_friends"; login alone does not do this.
    if (s) users_[s->userId].usesApp = true;
    return s;
}

// An unknown user gets an empty list, the same answer as a user with no friends in the app.
std::vector<SocialUser> SocialStandIn::friendsUsingApp(const std::string& userId) {
    std::lock_guard lock(mu_);
    std::vector<SocialUser> out;
    auto it = users_.find(userId);
    if (it == users_.end()) return out;
    for (const auto& f : it->second.friends) {
        const User& u = users_.at(f);
        if (u.usesApp) out.push_back(u.info);
    }
    return out;
}

Result<nlohmann::json> SocialStandIn::graph(const std::string& accessToken, const std::string& rawPath) {
    // Held to the end, because `me` and the friends read below are references into users_.
    std::lock_guard lock(mu_);
    auto s = sessionLocked(accessToken);
    if (!s) return makeError(ErrorCode::Unauthorized, "invalid or expired access token");
    // "/me/friends?limit=5" is split into the path "me/friends" and the query "limit=5".
    std::string path = rawPath;
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    std::string query;
    if (auto q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    std::string fields;
    std::size_t limit = 25;
    // For the last pair `amp` is the query's length, so `i` moves past it and the loop ends. An
    // empty query makes one harmless pass. When a parameter is repeated the later one wins, and
    // values are not percent-decoded.
    for (std::size_t i = 0; i <= query.size();) {
        auto amp = query.find('&', i);
        if (amp == std::string::npos) amp = query.size();
        std::string kv = query.substr(i, amp - i);
        if (kv.rfind("fields=", 0) == 0) fields = kv.substr(7);
        if (kv.rfind("limit=", 0) == 0) {
            try {
                // stoul throws on text without a number and on a value too large for it; both
                // become InvalidInput below. Larger limits are cut to 5000.
                limit = std::min<std::size_t>(5000, std::stoul(kv.substr(6)));
            } catch (...) {
                return makeError(ErrorCode::InvalidInput, "limit is a number");
            }
        }
        i = amp + 1;
    }
    const User& me = users_.at(s->userId);
    // The id is always given. The name appears when no fields were asked for, when the list
    // mentions it, or when the caller insists, as the friend lists do.
    auto describe = [&](const SocialUser& u, const std::string& f, bool alwaysIdName) {
        nlohmann::json j{{"id", u.id}};
        if (alwaysIdName || f.empty() || f.find("name") != std::string::npos) j["name"] = u.name;
        int w, h;
        if (pictureField(f, w, h)) j["picture"] = pictureJson(u, w, h);
        return j;
    };
    if (path == "me") return describe(me.info, fields, false);
    if (path == "me/friends" || path == "me/invitable_friends") {
        bool invitable = path == "me/invitable_friends";
        nlohmann::json data = nlohmann::json::array();
        for (const auto& f : me.friends) {
            const User& u = users_.at(f);
            // One comparison serves both lists: "me/friends" skips those not using the app, and
            // "me/invitable_friends" skips those who are. It precedes the limit, so skipped
            // friends do not use up places.
            if (u.usesApp == invitable) continue;
            if (data.size() >= limit) break;
            data.push_back(describe(u.info, fields, true));
        }
        return nlohmann::json{{"data", data}, {"summary", {{"total_count", data.size()}}}};
    }
    return makeError(ErrorCode::NotFound, "unknown graph path");
}

Result<nlohmann::json> SocialStandIn::appRequest(const std::string& accessToken,
                                                 const std::vector<std::string>& to,
                                                 const std::string& message) {
    std::lock_guard lock(mu_);
    auto s = sessionLocked(accessToken);
    if (!s) return makeError(ErrorCode::Unauthorized, "invalid or expired access token");
    if (to.empty() || to.size() > 50) return makeError(ErrorCode::InvalidInput, "1 to 50 recipients");
    if (!isCleanText(message, 1024, true))
        return makeError(ErrorCode::InvalidInput, "message too long or not text");
    // Every recipient is checked before any delivery, so one unknown id means nobody receives the
    // request.
    for (const auto& id : to)
        if (!users_.count(id)) return makeError(ErrorCode::NotFound, "no such social user");
    std::string requestId = randomId(8);
    for (const auto& id : to) {
        // All recipients share one request id. The sender stored here is what invitationSent later
        // looks for.
        auto& box = users_[id].requests;
        if (box.size() >= kMaxRequestsKept) box.erase(box.begin());
        box.push_back({{"request", requestId}, {"from", s->userId}, {"message", message}});
    }
    return nlohmann::json{{"request", requestId}, {"to", to}};
}

// Searches only the requests the recipient still holds, so an invitation pushed out by 100 newer
// ones no longer counts. Nothing is used up by asking; paying the reward once is left to the
// wallet key in inviteReward.
bool SocialStandIn::invitationSent(const std::string& fromUserId, const std::string& toUserId) {
    std::lock_guard lock(mu_);
    auto it = users_.find(toUserId);
    if (it == users_.end()) return false;
    for (const auto& r : it->second.requests)
        if (r.value("from", std::string()) == fromUserId) return true;
    return false;
}

Result<nlohmann::json> SocialStandIn::shareLink(const std::string& accessToken, const std::string& link) {
    std::lock_guard lock(mu_);
    auto s = sessionLocked(accessToken);
    if (!s) return makeError(ErrorCode::Unauthorized, "invalid or expired access token");
    if (link.empty() || !isCleanText(link, 2048))
        return makeError(ErrorCode::InvalidInput, "link missing or too long");
    // The post id starts with the sharer's own id, followed by a random part that tells their
    // posts apart.
    std::string postId = s->userId + "_" + randomId(8);
    auto& feed = users_[s->userId].shares;
    if (feed.size() >= kMaxRequestsKept) feed.erase(feed.begin());
    feed.push_back({{"id", postId}, {"link", link}});
    return nlohmann::json{{"postId", postId}};
}

}  // namespace zelvo::server
