// WebSocket frames: what the server writes is what a client reads, and a client frame that breaks
// the rules or the size limit is refused before it is buffered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/net/ws_frame.hpp"

namespace zelvo::server::wsframe {
namespace {

// A client frame: masked, as clients must send them.
std::string clientFrame(std::uint8_t first, const std::string& payload, bool masked = true) {
    std::string f;
    f.push_back(static_cast<char>(first));
    // The top bit of the second byte says whether a key follows; the seven bits below it hold the
    // length or one of the markers 126 and 127.
    std::uint8_t mask = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(mask | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        f.push_back(static_cast<char>(mask | 126));
        // Lengths go high byte first, and the cast keeps just the low eight bits. A masked payload
        // of 126 bytes gets the header bytes FE 00 7E after the first one.
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size()));
    } else {
        f.push_back(static_cast<char>(mask | 127));
        // Eight bytes from the top down: 70,000 is 0x11170 and ends in 01 11 70 after five zero
        // bytes.
        for (int shift = 56; shift >= 0; shift -= 8)
            f.push_back(static_cast<char>(std::uint64_t(payload.size()) >> shift));
    }
    const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    if (masked) f.append(key, 4);
    // The key repeats every four bytes, counted from the start of the payload.
    for (std::size_t i = 0; i < payload.size(); ++i)
        f.push_back(masked ? payload[i] ^ key[i & 3] : payload[i]);
    return f;
}

TEST(WsFrame, ServerFramesCarryTheLengthInTheShortestForm) {
    struct Case {
        std::size_t size;
        std::size_t header;
        std::uint8_t lengthByte;
    };
    // Sizes on both sides of each change of form: 125 is the last to fit the length byte, 65535
    // the last to fit two extra bytes, and 65536 the first to need eight.
    for (Case c :
         {Case{0, 2, 0}, Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126}, Case{65536, 10, 127}}) {
        std::string out = "x";  // appends, keeping what was queued
        appendFrame(out, Op::Text, std::string(c.size, 'a'));
        // The extra 1 is the byte already queued, which also moves each header index below up by
        // one.
        ASSERT_EQ(out.size(), 1 + c.header + c.size) << c.size;
        EXPECT_EQ(static_cast<std::uint8_t>(out[1]), 0x81) << c.size;          // final text frame
        EXPECT_EQ(static_cast<std::uint8_t>(out[2]), c.lengthByte) << c.size;  // unmasked
        std::uint64_t len = c.lengthByte;
        // Rebuilds the length from the extended bytes, so a wrong byte order fails even where the
        // header has the right size: 126 must be written as 00 7E.
        if (c.header == 4) len = (std::uint8_t(out[3]) << 8) | std::uint8_t(out[4]);
        if (c.header == 10) {
            len = 0;
            for (int i = 3; i < 11; ++i) len = (len << 8) | std::uint8_t(out[i]);
        }
        EXPECT_EQ(len, c.size);
    }
    std::string close;
    // A control frame holds at most 125 bytes. The code takes two of them, so 123 of the 200
    // reason bytes remain.
    appendClose(close, kTooBig, std::string(200, 'r'));
    ASSERT_EQ(close.size(), 2u + 125u);  // the reason is cut to fit a control frame
    EXPECT_EQ(static_cast<std::uint8_t>(close[0]), 0x88);
    EXPECT_EQ((std::uint8_t(close[2]) << 8) | std::uint8_t(close[3]), kTooBig);
}

TEST(WsFrame, ReadsMessagesControlFramesAndFragmentsInOrder) {
    // Over 65,535 bytes, so it needs the eight-byte length, yet under the reader's limit of
    // 100,000.
    std::string big(70'000, 'b');
    std::string wire = clientFrame(0x81, "hello") + clientFrame(0x01, "frag") + clientFrame(0x89, "p?") +
                       clientFrame(0x80, "mented") + clientFrame(0x82, big) + clientFrame(0x8A, "") +
                       clientFrame(0x88, std::string("\x03\xe8", 2));
    FrameReader r(100'000);
    struct Seen {
        FrameReader::Status status;
        std::string text;
        bool isText;
    };
    std::vector<Seen> seen;
    std::size_t at = 0;
    // Bytes arrive one at a time: a partial frame consumes nothing and is asked for again.
    std::size_t avail = 0;
    while (at < wire.size()) {
        // This is an end offset into the whole wire, not a count, so it carries on when a frame is
        // consumed and the start moves up to it.
        avail = std::min(wire.size(), avail + 1);
        std::size_t used = 0;
        auto st = r.next(wire.data() + at, avail - at, used);
        if (st == FrameReader::Status::NeedMore) {
            // The caller offers the same bytes again with one more, so any byte taken here would
            // be missing from the retry.
            ASSERT_EQ(used, 0u);
            continue;
        }
        ASSERT_GT(used, 0u);
        at += used;
        // A message and a control payload are kept apart in the reader, which is what lets a ping
        // arrive in the middle of a fragmented message without spoiling it.
        std::string text = st == FrameReader::Status::Message ? r.message() : r.control();
        seen.push_back({st, st == FrameReader::Status::Partial ? "" : text, r.isText()});
    }
    using S = FrameReader::Status;
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].status, S::Message);
    EXPECT_EQ(seen[0].text, "hello");
    EXPECT_EQ(seen[1].status, S::Partial);
    EXPECT_EQ(seen[2].status, S::Ping);  // control frames may come between fragments
    EXPECT_EQ(seen[2].text, "p?");
    EXPECT_EQ(seen[3].status, S::Message);
    // The two halves are joined across the ping, and the message keeps the text type of its first
    // fragment, since a continuation frame carries no type.
    EXPECT_EQ(seen[3].text, "fragmented");
    EXPECT_TRUE(seen[3].isText);
    EXPECT_EQ(seen[4].status, S::Message);
    EXPECT_EQ(seen[4].text, big);
    EXPECT_FALSE(seen[4].isText);
    EXPECT_EQ(seen[5].status, S::Pong);
    EXPECT_EQ(seen[6].status, S::Close);
    EXPECT_EQ(r.closeCode(), 1000);
}

TEST(WsFrame, RefusesFramesThatBreakTheRulesOrTheLimit) {
    using S = FrameReader::Status;
    struct Case {
        const char* what;
        std::string wire;
        S expected;
    };
    // Two fixed bytes and eight of length, without key or payload. The reader has to answer TooBig
    // from these ten bytes; asking for more would mean waiting for data it is going to refuse.
    std::string header127 = clientFrame(0x81, std::string(70'000, 'x')).substr(0, 10);  // length only
    // In the first byte 0x80 marks the final fragment, 0x70 covers the reserved bits and the low
    // four bits are the opcode. So 0xC1 is a text frame with a reserved bit set, 0x83 has opcode
    // 3, and 0x09 is a ping that is not final.
    const Case cases[] = {
        {"unmasked", clientFrame(0x81, "hi", false), S::Bad},
        {"reserved bits", clientFrame(0xC1, "hi"), S::Bad},
        {"unknown opcode", clientFrame(0x83, "hi"), S::Bad},
        {"fragmented ping", clientFrame(0x09, "hi"), S::Bad},
        {"long ping", clientFrame(0x89, std::string(126, 'p')), S::Bad},
        {"continuation first", clientFrame(0x80, "hi"), S::Bad},
        {"new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"), S::Bad},
        {"close with a one-byte body", clientFrame(0x88, "x"), S::Bad},
        {"over the limit, refused from the header alone", header127, S::TooBig},
        {"fragments adding up over the limit",
         clientFrame(0x01, std::string(600, 'a')) + clientFrame(0x80, std::string(600, 'a')), S::TooBig},
        // Close codes a peer may not send: below the range, the local-only 1004-1006, unassigned.
        {"close code 999", clientFrame(0x88, std::string("\x03\xe7", 2)), S::Bad},
        {"close code 1004", clientFrame(0x88, std::string("\x03\xec", 2)), S::Bad},
        {"close code 1005", clientFrame(0x88, std::string("\x03\xed", 2)), S::Bad},
        {"close code 1006", clientFrame(0x88, std::string("\x03\xee", 2)), S::Bad},
        {"close code 1015", clientFrame(0x88, std::string("\x03\xf7", 2)), S::Bad},
        {"close code 2999", clientFrame(0x88, std::string("\x0b\xb7", 2)), S::Bad},
        {"close code 5000", clientFrame(0x88, std::string("\x13\x88", 2)), S::Bad},
        {"close reason not UTF-8", clientFrame(0x88, std::string("\x03\xe8\xff", 3)), S::NotUtf8},
        {"text not UTF-8", clientFrame(0x81, "caf\xc3"), S::NotUtf8},
        {"text with an overlong form", clientFrame(0x81, "\xc0\xaf"), S::NotUtf8},
        {"text with a surrogate", clientFrame(0x81, "\xed\xa0\x80"), S::NotUtf8},
        {"text past U+10FFFF", clientFrame(0x81, "\xf4\x90\x80\x80"), S::NotUtf8},
        {"text broken in its last fragment", clientFrame(0x01, "ok") + clientFrame(0x80, "\xe2\x82"),
         S::NotUtf8},
        // A long ASCII run before the fault, so the fast path hands over to the byte checks.
        {"text broken after a long ASCII run", clientFrame(0x81, std::string(37, 'a') + "\x80"), S::NotUtf8},
    };
    for (const auto& c : cases) {
        // With a limit of 1000, either fragment of 600 bytes passes alone, and only their sum of
        // 1200 goes over.
        FrameReader r(1000);
        std::size_t at = 0, used = 0;
        S st;
        // Steps over accepted fragments, so the status compared is the first that is not Partial.
        // Cases with two frames rely on the first one being taken.
        do {
            st = r.next(c.wire.data() + at, c.wire.size() - at, used);
            at += used;
        } while (st == S::Partial);
        EXPECT_EQ(st, c.expected) << c.what;
    }
}

TEST(WsFrame, TakesEveryLegalCloseCodeAndTextSplitAnywhere) {
    using S = FrameReader::Status;
    // Takes in both ends of the legal runs 1000-1003, 1007-1014 and 3000-4999; the refusals just
    // outside them are in the test above.
    for (std::uint16_t code :
         {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999}) {
        FrameReader r(1000);
        // The code is sent high byte first, so 1000 becomes 03 E8.
        std::string body{static_cast<char>(code >> 8), static_cast<char>(code)};
        std::string wire = clientFrame(0x88, body + "bye \xe2\x9c\x93");
        std::size_t used = 0;
        EXPECT_EQ(r.next(wire.data(), wire.size(), used), S::Close) << code;
        EXPECT_EQ(r.closeCode(), code);
    }
    // A character may be split between fragments; binary messages are not text at all.
    std::string euro = "\xe2\x82\xac";
    // The three bytes E2 82 AC land in three different frames, so none of those frames is valid
    // UTF-8 alone. The check has to carry its state from fragment to fragment and may demand a
    // whole character only at the final one.
    std::string wire = clientFrame(0x01, "price " + euro.substr(0, 1)) +
                       clientFrame(0x00, euro.substr(1, 1)) +
                       clientFrame(0x80, euro.substr(2) + " \xf0\x9f\x90\xa2" + std::string(20, 'z')) +
                       clientFrame(0x82, "\xff\xfe");
    FrameReader r(1000);
    std::vector<std::string> messages;
    for (std::size_t at = 0, used = 0; at < wire.size(); at += used) {
        auto st = r.next(wire.data() + at, wire.size() - at, used);
        ASSERT_TRUE(st == S::Partial || st == S::Message) << static_cast<int>(st);
        if (st == S::Message) messages.push_back(r.message());
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "price " + euro + " \xf0\x9f\x90\xa2" + std::string(20, 'z'));
    // These two bytes could never be text; they pass because the frame's opcode says binary.
    EXPECT_EQ(messages[1], "\xff\xfe");
}

}  // namespace
}  // namespace zelvo::server::wsframe
