// Route table of the backend and the social stand-in.
#include "server/net/http_api.hpp"

#include <functional>
#include <map>

namespace zelvo::server {

using nlohmann::json;

// The switch has no default, so a compiler that warns about unhandled enum values points at a
// newly added code. Several codes share a status; clients that need to tell them apart read the
// code name in the body.
int httpStatus(ErrorCode code) {
    switch (code) {
        case ErrorCode::InvalidInput:
            return 400;
        case ErrorCode::Unauthorized:
        case ErrorCode::WrongCredentials:
            return 401;
        case ErrorCode::Forbidden:
            return 403;
        case ErrorCode::NotFound:
            return 404;
        // These say that the request was well formed but clashes with the present state, be it a
        // record, a room or a balance.
        case ErrorCode::AlreadyExists:
        case ErrorCode::Conflict:
        case ErrorCode::RoomFull:
        case ErrorCode::RoomClosed:
        case ErrorCode::NoMatchFound:
        case ErrorCode::NotInRoom:
        case ErrorCode::NotEnoughCoins:
            return 409;
        case ErrorCode::LimitExceeded:
            return 429;
        case ErrorCode::Unavailable:
            return 503;
        case ErrorCode::Internal:
            return 500;
    }
    // Reached only by a value outside the enum.
    return 500;
}

std::string errorBody(const Error& e) {
    json err{{"code", errorCodeName(e.code)}, {"message", e.message}};
    // Rounds milliseconds up to whole seconds, so a client that waits as told never returns too
    // early: 1 gives 1, 1000 gives 1 and 1500 gives 2. Zero means there is no wait to tell, and
    // the field is left out.
    if (e.retryAfter > 0) err["retryAfterSeconds"] = (e.retryAfter + 999) / 1000;
    // The message can quote bytes of the request, such as an unknown path. With the replace
    // handler invalid UTF-8 becomes the replacement character; the default handler would throw
    // while the error is being written.
    return json{{"error", err}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Lists the routes whose handlers read a "password" field. Nothing ties it to the route table, so
// a new route that takes a password has to be added here by hand.
bool hashesPasswords(const std::string& path) {
    return path == "/api/signInWithEmail" || path == "/api/register" || path == "/api/addUsernamePassword" ||
           path == "/api/resetPassword" || path == "/social/login" || path == "/social/users";
}

namespace {

// A malformed request field; thrown inside a handler and turned into a 400.
struct BadField {
    std::string message;
};

// JSON null counts as missing. A missing optional text comes back empty, so handlers can't tell it
// from "" sent on purpose. A required text may still be empty, since only presence and type are
// checked, and a wrong type is refused even for an optional field.
std::string str(const json& b, const char* k, bool required = true) {
    auto it = b.find(k);
    if (it == b.end() || it->is_null()) {
        if (required) throw BadField{std::string("\"") + k + "\" is required"};
        return {};
    }
    if (!it->is_string()) throw BadField{std::string("\"") + k + "\" must be a text"};
    return it->get<std::string>();
}

// Takes real JSON booleans only: 1 or "true" is an error, not a yes.
bool flag(const json& b, const char* k, bool dflt) {
    auto it = b.find(k);
    if (it == b.end() || it->is_null()) return dflt;
    if (!it->is_boolean()) throw BadField{std::string("\"") + k + "\" must be true or false"};
    return it->get<bool>();
}

// A missing list is an empty one. The size is checked before copying, so an oversized list costs
// no more than its parsing.
std::vector<std::string> strs(const json& b, const char* k, std::size_t max) {
    std::vector<std::string> out;
    auto it = b.find(k);
    if (it == b.end() || it->is_null()) return out;
    if (!it->is_array() || it->size() > max)
        throw BadField{std::string("\"") + k + "\" must be a list of at most " + std::to_string(max) +
                       " texts"};
    for (const auto& s : *it) {
        if (!s.is_string()) throw BadField{std::string("\"") + k + "\" must hold texts"};
        out.push_back(s.get<std::string>());
    }
    return out;
}

ApiResponse ok(json j) {
    // Answers can carry text that players wrote, so invalid UTF-8 is replaced here as it is in
    // error bodies.
    return ApiResponse{200, j.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}
// The wait travels twice: rounded to seconds inside the body, and as the raw value beside it for
// whoever sends the response.
ApiResponse fail(const Error& e) {
    return ApiResponse{httpStatus(e.code), errorBody(e), errorCodeName(e.code), std::nullopt, e.retryAfter};
}

// Handlers name T themselves, because it can't be deduced from a lambda passed as a std::function.
// f runs only on success; an error skips it and goes to fail().
template <class T>
ApiResponse answer(const Result<T>& r, const std::function<json(const T&)>& f) {
    return r.ok() ? ok(f(r.value())) : fail(r.error());
}
// For operations with nothing to return: success is {"ok": true}.
ApiResponse answer(const Status& s) {
    return s.ok() ? ok(json{{"ok", true}}) : fail(s.error());
}

// One answer shape for the four routes that open a session, so a client can handle them alike.
json signIn(const SignInResult& s) {
    return {{"playerId", s.playerId}, {"newlyCreated", s.newlyCreated}, {"sessionToken", s.sessionToken}};
}

using Handler = std::function<ApiResponse(BackendService&, SocialStandIn*, const ApiRequest&, const json&)>;

const std::map<std::string, Handler>& routes() {
    static const std::map<std::string, Handler> table = {
        {"/api/signInWithCustomId",
         [](BackendService& b, SocialStandIn*, const ApiRequest&, const json& j) {
             return answer<SignInResult>(b.signInWithCustomId(str(j, "customId"), flag(j, "create", true)),
                                         signIn);
         }},
        {"/api/signInWithEmail",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer<SignInResult>(b.signInWithEmail(str(j, "email"), str(j, "password"), q.client),
                                         signIn);
         }},
        {"/api/signInWithSocial",
         [](BackendService& b, SocialStandIn*, const ApiRequest&, const json& j) {
             return answer<SignInResult>(b.signInWithSocial(str(j, "accessToken"), flag(j, "create", true)),
                                         signIn);
         }},
        {"/api/register",
         [](BackendService& b, SocialStandIn*, const ApiRequest&, const json& j) {
             // The username may be left out and then arrives as an empty text.
             return answer<SignInResult>(
                 b.registerWithEmail(str(j, "email"), str(j, "password"), str(j, "username", false)), signIn);
         }},
        {"/api/sendRecoveryEmail",
         [](BackendService& b, SocialStandIn*, const ApiRequest&, const json& j) {
             return answer(b.sendRecoveryEmail(str(j, "email")));
         }},
        {"/api/resetPassword",
         [](BackendService& b, SocialStandIn*, const ApiRequest&, const json& j) {
             return answer(b.resetPassword(str(j, "code"), str(j, "password")));
         }},
        {"/api/logout", [](BackendService& b, SocialStandIn*, const ApiRequest& q,
                           const json&) { return answer(b.logout(q.bearer)); }},
        {"/api/addUsernamePassword",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer(
                 b.addUsernamePassword(q.bearer, str(j, "username"), str(j, "email"), str(j, "password")));
         }},
        {"/api/linkSocial",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             // "force" has to be asked for, while "create" in the sign-in routes is on unless it
             // is turned off.
             return answer(b.linkSocial(q.bearer, str(j, "accessToken"), flag(j, "force", false)));
         }},
        {"/api/setDisplayName",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer(b.setDisplayName(q.bearer, str(j, "displayName")));
         }},
        {"/api/getPlayerData",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             // Both fields are optional: without them the service gets an empty id and an empty
             // key list.
             std::string id = str(j, "playerId", false);
             return answer<PlayerDataMap>(
                 b.getPlayerData(q.bearer, id, strs(j, "keys", 256)), [](const PlayerDataMap& m) {
                     // Begins as an object, so a player with no entries gets {} and not null.
                     json data = json::object();
                     for (const auto& [k, e] : m)
                         data[k] = {{"value", e.value},
                                    {"lastUpdated", e.updatedAt},
                                    {"permission", e.isPublic ? "public" : "private"}};
                     return json{{"data", data}};
                 });
         }},
        {"/api/updatePlayerData",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             auto it = j.find("data");
             if (it == j.end() || !it->is_object()) throw BadField{"\"data\" must be an object of texts"};
             // The setting maxDataKeysPerWrite can't be configured above 1024 either, so this
             // early stop refuses nothing that the setting could allow.
             if (it->size() > 1024) throw BadField{"\"data\" has too many keys"};
             std::map<std::string, std::string> changes;
             for (auto p = it->begin(); p != it->end(); ++p) {
                 // The values are checked and copied one by one before the service is called, so
                 // one bad value means that nothing is written.
                 if (!p.value().is_string())
                     throw BadField{"the value of \"" + p.key() + "\" must be a text"};
                 changes[p.key()] = p.value().get<std::string>();
             }
             // The record written is always the caller's; a request that names someone else is refused
             // rather than quietly applied to the caller's own record.
             if (j.contains("playerId")) {
                 // The token is resolved here only to compare ids; a request without "playerId"
                 // skips this extra step. A token that fails is answered with its own error, not
                 // with Forbidden.
                 auto me = b.whoAmI(q.bearer);
                 if (!me) return fail(me.error());
                 // An explicit null passes contains() but not str(), so it is refused as missing
                 // instead of being taken for an omitted field.
                 if (str(j, "playerId") != me.value())
                     return fail(Error{ErrorCode::Forbidden, "a player writes only their own record"});
             }
             std::string perm = str(j, "permission", false);
             if (!perm.empty() && perm != "public" && perm != "private")
                 throw BadField{"\"permission\" is \"public\" or \"private\""};
             // Only "private" makes the entries private: an omitted permission is empty here and
             // so writes them as public.
             return answer(b.updatePlayerData(q.bearer, changes, perm != "private"));
         }},
        {"/api/getRealtimeToken",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             // Taken by value into the lambda below and told to the client in seconds, so 86400000
             // becomes 86400.
             Millis ttl = b.config().realtimeTtl;
             return answer<std::string>(b.getRealtimeToken(q.bearer, str(j, "appId")),
                                        [ttl](const std::string& t) {
                                            return json{{"token", t}, {"expiresIn", ttl / 1000}};
                                        });
         }},
        {"/api/getFriends",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer<std::vector<FriendInfo>>(b.getFriends(q.bearer, flag(j, "includeSocial", false)),
                                                    [](const std::vector<FriendInfo>& v) {
                                                        // Starts as an array, so a player without friends
                                                        // gets [] and not null.
                                                        json list = json::array();
                                                        for (const auto& f : v)
                                                            list.push_back({{"playerId", f.playerId},
                                                                            {"displayName", f.displayName},
                                                                            {"socialId", f.socialId},
                                                                            {"viaSocial", f.viaSocial}});
                                                        return json{{"friends", list}};
                                                    });
         }},
        {"/api/addFriend", [](BackendService& b, SocialStandIn*, const ApiRequest& q,
                              const json& j) { return answer(b.addFriend(q.bearer, str(j, "playerId"))); }},
        {"/api/removeFriend",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer(b.removeFriend(q.bearer, str(j, "playerId")));
         }},
        {"/api/blockPlayer",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer(b.blockPlayer(q.bearer, str(j, "playerId")));
         }},
        {"/api/unblockPlayer",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             return answer(b.unblockPlayer(q.bearer, str(j, "playerId")));
         }},
        {"/api/getBlocks",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json&) {
             return answer<std::vector<std::string>>(b.getBlocks(q.bearer),
                                                     [](const std::vector<std::string>& v) {
                                                         return json{{"blocked", v}};
                                                     });
         }},
        {"/api/reportPlayer",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             // Zero stands for no match named, which covers both a missing and a null field. Texts
             // such as "12" and floats such as 12.0 are refused.
             std::int64_t matchId = 0;
             if (auto it = j.find("matchId"); it != j.end() && !it->is_null()) {
                 if (!it->is_number_integer()) throw BadField{"\"matchId\" must be a whole number"};
                 matchId = it->get<std::int64_t>();
             }
             return answer<std::int64_t>(b.reportPlayer(q.bearer, str(j, "playerId"), str(j, "reason"),
                                                        matchId, str(j, "room", false)),
                                         [](const std::int64_t& id) {
                                             return json{{"reportId", id}};
                                         });
         }},
        {"/api/callFunction",
         [](BackendService& b, SocialStandIn*, const ApiRequest& q, const json& j) {
             // The parameters go on as whatever JSON they are, and checking them is left to the
             // function called. The contains() test is required, since [] on a const object must
             // not be used with a missing key.
             json params = j.contains("params") ? j["params"] : json::object();
             return answer<json>(b.callFunction(q.bearer, str(j, "name"), params), [](const json& r) {
                 return json{{"result", r}};
             });
         }},
        // The social-network stand-in.
        {"/social/users",
         [](BackendService&, SocialStandIn* s, const ApiRequest&, const json& j) {
             // The id and the picture may be omitted and are then passed as empty texts; the name
             // and the password may not.
             return answer<SocialUser>(
                 s->createUser(str(j, "id", false), str(j, "name"), str(j, "picture", false),
                               str(j, "password")),
                 [](const SocialUser& u) {
                     return json{{"id", u.id}, {"name", u.name}, {"picture", u.pictureUrl}};
                 });
         }},
        {"/social/login",
         [](BackendService&, SocialStandIn* s, const ApiRequest& q, const json& j) {
             return answer<json>(
                 s->login(str(j, "userId"), str(j, "password"), strs(j, "permissions", 16), q.client),
                 [](const json& r) { return r; });
         }},
        {"/social/friends",
         [](BackendService&, SocialStandIn* s, const ApiRequest& q, const json& j) {
             // linkFriends takes a user id, not a token, so the token is resolved here. The other
             // routes that need a login hand the bearer on as it is.
             auto me = s->verifyToken(q.bearer);
             if (!me) return fail(Error{ErrorCode::Unauthorized, "invalid or expired access token"});
             return answer(s->linkFriends(me->userId, str(j, "friendId")));
         }},
        {"/social/graph",
         [](BackendService&, SocialStandIn* s, const ApiRequest& q, const json& j) {
             return answer<json>(s->graph(q.bearer, str(j, "path")), [](const json& r) { return r; });
         }},
        {"/social/appRequests",
         [](BackendService&, SocialStandIn* s, const ApiRequest& q, const json& j) {
             // A request can name at most 50 receivers; a missing "to" arrives as an empty list.
             return answer<json>(s->appRequest(q.bearer, strs(j, "to", 50), str(j, "message")),
                                 [](const json& r) { return r; });
         }},
        {"/social/share",
         [](BackendService&, SocialStandIn* s, const ApiRequest& q, const json& j) {
             return answer<json>(s->shareLink(q.bearer, str(j, "link")), [](const json& r) { return r; });
         }},
    };
    return table;
}

}  // namespace

// Checks run in a fixed order: path, method, body, then the fields inside the handler. An unknown
// path is therefore a 404 whatever the method, and a handler runs only for a POST whose body is a
// JSON object.
ApiResponse handleApi(BackendService& backend, SocialStandIn* social, const ApiRequest& req) {
    auto it = routes().find(req.path);
    if (it == routes().end() || (req.path.rfind("/social/", 0) == 0 && !social))
        return fail(Error{ErrorCode::NotFound, "unknown operation " + req.path.substr(0, 64)});
    if (req.method != "POST") {
        // fail() would make this a 400, so the status is overwritten. HTTP requires a 405 to name
        // the allowed methods, hence the allow value.
        ApiResponse r = fail(Error{ErrorCode::InvalidInput, "use POST with a JSON object body"});
        r.status = 405;
        r.allow = "POST";
        return r;
    }
    json body;
    try {
        // An empty body counts as {}, so operations without fields, such as logout, can be posted
        // bare. Parsing has a try of its own, so only its errors are called invalid JSON.
        body = req.body.empty() ? json::object() : json::parse(req.body);
    } catch (const json::exception&) {
        return fail(Error{ErrorCode::InvalidInput, "the body is not valid JSON"});
    }
    // The handlers look fields up by name, which needs an object: [1,2] is valid JSON but stops
    // here.
    if (!body.is_object()) return fail(Error{ErrorCode::InvalidInput, "the body must be a JSON object"});
    try {
        return it->second(backend, social, req, body);
    } catch (const BadField& b) {
        // Lets the field helpers refuse a request from deep inside a handler, with their text sent
        // to the client.
        return fail(Error{ErrorCode::InvalidInput, b.message});
    } catch (const StoreError& e) {
        ApiResponse r = fail(Error{ErrorCode::Unavailable, "the record store is unavailable; try again"});
        // The client sees only the general text above; the store's own error goes with the
        // response for the server's side to use.
        r.storeFault = e;
        return r;
    }
}

}  // namespace zelvo::server
