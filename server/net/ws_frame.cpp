// WebSocket frames (RFC 6455 section 5) for the server side of a connection.
#include "server/net/ws_frame.hpp"

#include <algorithm>
#include <cstring>

namespace zelvo::server::wsframe {

// Appends one complete frame and keeps what `out` already holds, so several frames can be queued
// in one buffer. The final bit is set on each frame, so a message is not split, and the mask bit
// stays clear because only clients mask.
void appendFrame(std::string& out, Op op, std::string_view payload) {
    char head[10];
    std::size_t n = 0;
    head[n++] = static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
    std::uint64_t len = payload.size();
    // The shortest length form that fits is used. A payload of 5 gives the byte 5; 300 gives 126,
    // 0x01, 0x2C; 65536 gives 127 and eight bytes, the most `head` has to hold.
    if (len < 126) {
        head[n++] = static_cast<char>(len);
    } else if (len <= 0xFFFF) {
        head[n++] = 126;
        head[n++] = static_cast<char>(len >> 8);
        head[n++] = static_cast<char>(len);
    } else {
        head[n++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<char>(len >> shift);
    }
    out.append(head, n);
    out.append(payload);
}

void appendClose(std::string& out, std::uint16_t code, std::string_view reason) {
    std::string body;
    body.push_back(static_cast<char>(code >> 8));
    body.push_back(static_cast<char>(code));
    // Two bytes of code and 123 of reason make 125, the most a control frame may carry.
    body.append(reason.substr(0, 123));
    appendFrame(out, Op::Close, body);
}

// Leaves out 1004 to 1006, which must not appear in a frame; 1005 is what next() itself reports
// for a close without a code.
bool isValidCloseCode(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1014 && (code < 1004 || code > 1006);
}

bool isUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Messages are nearly all ASCII: step over it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // Any set high bit means one of the eight bytes is not ASCII. The loop below then
            // takes over byte by byte until the fast step fits again.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        // 0xC0 and 0xC1 are left out because they could only start an overlong form.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

// `data` must start at a frame boundary. `used` stays 0 until a whole frame is there, so after
// NeedMore the caller passes the same bytes again with more behind them. A finished message must
// be taken before the next call, which clears it.
FrameReader::Status FrameReader::next(const char* data, std::size_t size, std::size_t& used) {
    used = 0;
    if (done_) {
        // The previous message was handed out; its buffer is reused.
        message_.clear();
        done_ = false;
    }
    if (size < 2) return Status::NeedMore;
    auto b0 = static_cast<std::uint8_t>(data[0]);
    auto b1 = static_cast<std::uint8_t>(data[1]);
    bool fin = b0 & 0x80;
    auto op = static_cast<Op>(b0 & 0x0F);
    if ((b0 & 0x70) || !(b1 & 0x80)) return Status::Bad;  // no extensions; clients must mask
    bool control = static_cast<std::uint8_t>(op) >= 8;
    switch (op) {
        case Op::Continuation:
        case Op::Text:
        case Op::Binary:
        case Op::Close:
        case Op::Ping:
        case Op::Pong:
            break;
        default:
            return Status::Bad;
    }
    std::uint64_t len = b1 & 0x7F;
    std::size_t head = 2;
    if (len == 126) {
        if (size < 4) return Status::NeedMore;
        len = (std::uint64_t(std::uint8_t(data[2])) << 8) | std::uint8_t(data[3]);
        head = 4;
    } else if (len == 127) {
        if (size < 10) return Status::NeedMore;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | std::uint8_t(data[i]);
        head = 10;
    }
    if (control) {
        if (!fin || len > 125) return Status::Bad;
    } else {
        // A continuation needs an open message, and a new text or binary frame must not interrupt
        // one.
        if ((op == Op::Continuation) != inMessage_) return Status::Bad;
        // Refuse before buffering: a client must not make us hold more than the limit.
        if (len > max_ || message_.size() + len > max_) return Status::TooBig;
    }
    // Subtracting in steps avoids an overflow in head + 4 + len. A masked two-byte payload needs 2
    // + 4 + 2 = 8 bytes.
    if (size - head < 4 || size - head - 4 < len) return Status::NeedMore;
    const char* mask = data + head;
    const char* payload = mask + 4;
    used = head + 4 + static_cast<std::size_t>(len);
    auto unmaskInto = [&](std::string& dst) {
        std::size_t at = dst.size();
        dst.resize(at + len);
        for (std::size_t i = 0; i < len; ++i) dst[at + i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    };
    if (control) {
        // Control frames may arrive between the parts of a message, so they have their own buffer
        // and leave message_ alone.
        control_.clear();
        unmaskInto(control_);
        if (op == Op::Ping) return Status::Ping;
        if (op == Op::Pong) return Status::Pong;
        if (control_.size() == 1) return Status::Bad;
        closeCode_ =
            control_.size() >= 2
                ? static_cast<std::uint16_t>((std::uint8_t(control_[0]) << 8) | std::uint8_t(control_[1]))
                : 1005;
        if (control_.size() >= 2) {
            if (!isValidCloseCode(closeCode_)) return Status::Bad;
            if (!isUtf8(std::string_view(control_).substr(2))) return Status::NotUtf8;
        }
        return Status::Close;
    }
    // Continuations carry no type of their own, so the first frame's is kept for the check at the
    // end.
    if (op != Op::Continuation) op_ = op;
    unmaskInto(message_);
    if (!fin) {
        inMessage_ = true;
        return Status::Partial;
    }
    inMessage_ = false;
    done_ = true;
    // Checked on the joined message only, because a character may be split across two frames.
    if (op_ == Op::Text && !isUtf8(message_)) return Status::NotUtf8;
    return Status::Message;
}

}  // namespace zelvo::server::wsframe
