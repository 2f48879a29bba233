// The backend's HTTP routes: POST /api/<operation> and the social-network stand-in's /social/...,
// each a JSON object in and a JSON object out. Transport-free: the network front hands over the
// method, path, bearer token and body, and writes back what this answers.
//
// handleApi runs store queries and password hashing: call it on a worker thread.
#pragma once

#include <optional>
#include <string>

#include "server/core/backend.hpp"
#include "server/core/social.hpp"

namespace zelvo::server {

struct ApiRequest {
    std::string method;  // "POST", "GET", ...
    std::string path;    // without the query string
    std::string query;   // after '?', for GET /social/graph
    std::string bearer;  // the Authorization: Bearer value, or empty
    std::string body;
    std::string client;  // the caller's network address, for failed-attempt limits; empty: unknown
};

struct ApiResponse {
    int status = 200;
    std::string body;                      // JSON
    std::string errorCode;                 // for metrics and logs; empty on success
    std::optional<StoreError> storeFault;  // why the store failed, for the log; never sent
    Millis retryAfter = 0;                 // for a Retry-After header; 0: none
    std::string allow;                     // with 405: the methods the path takes
};

// `social` is null when the stand-in is switched off (a real provider is configured).
ApiResponse handleApi(BackendService& backend, SocialStandIn* social, const ApiRequest& req);

// True for the routes that hash or check a password: they run on the hashing workers, apart from
// the store calls, so a flood of them cannot slow the cheap ones.
bool hashesPasswords(const std::string& path);

// The HTTP status of an error code.
int httpStatus(ErrorCode code);
// {"error":{"code":...,"message":...}}, with "retryAfterSeconds" when the error says when to retry.
std::string errorBody(const Error& e);

}  // namespace zelvo::server
