// The WebSocket wire of the real-time and chat services: JSON text frames, one message each.
// Client messages carry "op", server messages carry "ev"; docs/protocol.md lists them all.
//
// decode/apply functions check every field (type, size) before the hub sees it and answer an
// Error for a malformed message; the hubs check the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/core/chat.hpp"
#include "server/core/realtime.hpp"

namespace zelvo::server::wire {

// The first message of a connection.
struct Auth {
    std::string appId, version, userId, token;
};
// Reads an "auth" message; `versionField` is "gameVersion" (real-time) or "appVersion" (chat).
Result<Auth> parseAuth(const nlohmann::json& msg, const char* versionField);
// A connection's first message as its session reads it, from the raw text: parsed, then read as
// an auth request. Never throws, whatever the text; this is the whole of what a client that has
// not signed in can make the server do.
Result<Auth> readAuth(std::string_view text, const char* versionField);

// Runs one client message on the hub. Returns the error to send back when it is malformed;
// `op` receives the message's op for that answer.
std::optional<Error> applyRealtime(RealtimeHub& hub, ConnId conn, const nlohmann::json& msg, std::string& op);
// The fields of a raiseEvent message (the hot path: decoded on the connection's thread, so the
// hub gets only the event). `number` gets the sender's own number of the event in its room ("n",
// 1 or more), or 0 when it has none.
std::optional<Error> decodeRaiseEvent(const nlohmann::json& msg, std::uint8_t& code, EventContent& content,
                                      std::int64_t* number = nullptr);
// The same for the message's raw text, when it is a well-formed raiseEvent of the usual shape; false
// leaves the text to the full parser (which gives the same event, or the error).
bool scanRaiseEvent(std::string_view text, std::uint8_t& code, EventContent& content,
                    std::int64_t* number = nullptr);
std::optional<Error> applyChat(ChatHub& hub, ConnId conn, const nlohmann::json& msg, std::string& op);

// Encodings of server messages. An rt::Event is encoded once and the text kept in its `wire`.
std::shared_ptr<const std::string> encode(const RealtimeMessage& msg);
std::shared_ptr<const std::string> encode(const ChatMessage& msg);
std::string encodeError(const std::string& op, const Error& e);
// `node`: in a cluster, the node the connection reached, so a client can name it when it connects
// again (a voice link to its room's node); empty leaves the field out.
std::string encodeConnected(const std::string& idField, const std::string& id, const std::string& node = {});

}  // namespace zelvo::server::wire
