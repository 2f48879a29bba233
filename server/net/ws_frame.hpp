// WebSocket framing for upgraded connections: the server writes its frames itself, so everything
// queued for one connection leaves in one system call, and reads client frames with hard limits.
// No Boost here; server.cpp owns the sockets.
//
// Entry points: appendFrame / appendClose (server → client, unmasked); FrameReader::next
// (client → server: masked, control frames final and at most 125 bytes, messages bounded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::server::wsframe {

enum class Op : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes the server sends.
inline constexpr std::uint16_t kNormal = 1000, kGoingAway = 1001, kProtocolError = 1002, kNotUtf8 = 1007,
                               kPolicy = 1008, kTooBig = 1009, kInternal = 1011, kTryAgainLater = 1013;

// True for a code a peer may put in a close frame: the defined ones in 1000-1014 (never 1004-1006,
// which only report what happened locally) and 3000-4999 (registered and private use).
bool isValidCloseCode(std::uint16_t code);
// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUtf8(std::string_view text);

// Appends one final, unmasked frame.
void appendFrame(std::string& out, Op op, std::string_view payload);
// Appends a close frame; the reason is cut to fit a control frame.
void appendClose(std::string& out, std::uint16_t code, std::string_view reason);

class FrameReader {
  public:
    enum class Status {
        NeedMore,  // no complete frame yet; nothing consumed
        Partial,   // a fragment of a message was consumed; call again
        Message,   // message() holds a whole text or binary message
        Ping,      // control() holds the payload to echo
        Pong,
        Close,    // closeCode() is the peer's code (1005 when it sent none)
        TooBig,   // the message is over the limit: close with kTooBig
        Bad,      // not a valid client frame (or close code): close with kProtocolError
        NotUtf8,  // a text message or close reason that is not UTF-8: close with kNotUtf8
    };
    explicit FrameReader(std::size_t maxMessageBytes) : max_(maxMessageBytes) {}

    // Reads at most one frame from the front of `data`; `used` receives the bytes consumed.
    Status next(const char* data, std::size_t size, std::size_t& used);

    bool isText() const { return op_ == Op::Text; }
    // The last message, valid until the next call.
    std::string& message() { return message_; }
    const std::string& control() const { return control_; }
    std::uint16_t closeCode() const { return closeCode_; }

  private:
    std::size_t max_;
    std::string message_, control_;
    Op op_ = Op::Text;
    bool inMessage_ = false, done_ = false;
    std::uint16_t closeCode_ = 1005;
};

}  // namespace zelvo::server::wsframe
