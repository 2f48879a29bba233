// The platform kits as clients of a zelvo-server over the network: the backend over HTTP with
// JSON, the real-time and chat services over WebSocket, picture downloads over HTTP. Sockets live
// on one I/O thread per device; every answer is posted to the device's engine and runs on its
// main thread in the next tick.
#pragma once

#include <functional>
#include <string>

#include "platform/net/net_voice.h"

namespace zelvo {

class App;

// Installs Backend, Realtime, Chat, Social and Downloads kits that speak to the zelvo-server at
// `url` ("http://HOST:PORT", or "https://..." for one behind TLS). False, with the reason, when the address
// cannot be used. The voice kit takes its microphone and speaker from `voiceDevices` when it first
// makes its engine; without it (or with none there) voice joins its channels and sends and plays
// nothing.
bool provideNetKits(App& app, const std::string& url, std::string* error,
                    std::function<net::VoiceDevices()> voiceDevices = {});

}  // namespace zelvo
