// The WebSocket wire of the voice service. Control messages are JSON text frames like the
// real-time wire's ("op" from the client, "ev" from the server); voice frames are binary: a
// client sends the encoded audio alone, a receiver gets the sender's voice id (4 bytes,
// big-endian) in front of it. docs/protocol.md lists them all.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/core/voice.hpp"

namespace zelvo::server::wire {

// Runs one control message on the hub; the error to answer when it is malformed, with its op.
std::optional<Error> applyVoice(VoiceHub& hub, ConnId conn, const nlohmann::json& msg, std::string& op);
// The text of a control message; a vc::Frame is sent as its bytes, not through here.
std::string encodeVoice(const VoiceMessage& msg);

}  // namespace zelvo::server::wire
