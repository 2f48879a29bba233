// The voice kit as a client of zelvo-server's /voice service: one WebSocket per engine, signed
// in with the real-time service's credentials, its messages handed to the device's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/voice.h"
#include "platform/voice/voice_client.h"

namespace zelvo {
class Engine;
namespace net {
class NetIo;
class WsLink;

// What the voice service signs in with: the real-time app id, game version, player and token, and
// the node of a cluster that holds the player's room ("" for any).
struct VoiceSignIn {
    std::string appId, gameVersion, userId, token, node;
};
// The device's microphone and speaker; either may be null (no device, or a dummy driver).
struct VoiceDevices {
    std::shared_ptr<voice::Microphone> microphone;
    std::shared_ptr<voice::Speaker> speaker;
};

class NetVoice final : public Voice {
  public:
    NetVoice(Engine& engine, std::shared_ptr<NetIo> io, std::function<VoiceSignIn()> signIn,
             std::function<VoiceDevices()> devices);
    ~NetVoice() override;
    std::shared_ptr<VoiceEngine> getEngine(const std::string& appId) override;
    void destroyEngine() override;

  private:
    void openLink();
    Engine& engine_;
    std::shared_ptr<NetIo> io_;
    std::function<VoiceSignIn()> signIn_;
    std::function<VoiceDevices()> devices_;
    std::shared_ptr<voice::VoiceClient> client_;
    std::shared_ptr<WsLink> link_;
    std::shared_ptr<bool> alive_;
    std::uint64_t generation_ = 0;
};

}  // namespace net
}  // namespace zelvo
