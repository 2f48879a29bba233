// The quick reader of room events: whatever it accepts, the full JSON path reads the same way.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "server/net/wire.hpp"

namespace zelvo::server::wire {
namespace {

TEST(EventScan, AcceptsOnlyWhatTheFullParserReadsTheSameWay) {
    struct Case {
        const char* text;
        bool quick;  // read without the full parser
    } cases[] = {
        {R"({"op":"raiseEvent","code":51,"content":"3;1200"})", true},
        {R"({"op":"raiseEvent","code":172,"content":-7})", true},
        {R"({"op":"raiseEvent","code":0})", true},
        {R"( { "content" : "x" , "code" : 255 , "op" : "raiseEvent" } )", true},
        {R"({"op":"raiseEvent","code":50,"content":"\u0646"})", false},  // an escape
        {R"({"op":"raiseEvent","code":50,"content":"نرد"})", true},
        {R"({"op":"raiseEvent","code":256})", false},                     // out of range: the error
        {R"({"op":"raiseEvent","code":-1})", false},
        {R"({"op":"raiseEvent","code":5.0})", false},
        {R"({"op":"raiseEvent","code":1e2})", false},
        {R"({"op":"raiseEvent","code":012})", false},                     // not JSON
        {R"({"op":"raiseEvent","code":5,"content":2147483648})", false},  // beyond 32 bits
        {R"({"op":"raiseEvent","code":5,"content":-2147483648})", true},
        {R"({"op":"raiseEvent","code":5,"content":null})", false},
        {R"({"op":"raiseEvent","code":5,"content":true})", false},
        {R"({"op":"raiseEvent","code":5,"code":6})", false},              // a repeated key
        {R"({"op":"raiseEvent","code":5,"extra":1})", false},
        {R"({"op":"raiseEvent"})", false},                                 // no code: the error
        {R"({"op":"joinRoom","name":"r"})", false},
        {R"({"op":"raiseEvent","code":5} x)", false},
        {R"({"op":"raiseEvent","code":5)", false},
        {"{\"op\":\"raiseEvent\",\"code\":5,\"content\":\"a\tb\"}", false},  // a raw control character
        {R"([1,2])", false},
        {"", false},
        // The sender's own number of the event, from 1.
        {R"({"op":"raiseEvent","code":51,"content":"6;0","n":17})", true},
        {R"({"n":99999999999,"op":"raiseEvent","code":51})", true},
        {R"({"op":"raiseEvent","code":51,"n":0})", false},  // below 1: the error
        {R"({"op":"raiseEvent","code":51,"n":-3})", false},
        {R"({"op":"raiseEvent","code":51,"n":"4"})", false},
        {R"({"op":"raiseEvent","code":51,"n":1,"n":2})", false},
    };
    for (const auto& c : cases) {
        std::uint8_t code = 0;
        EventContent content;
        std::int64_t number = -1, fullNumber = -1;
        bool quick = scanRaiseEvent(c.text, code, content, &number);
        EXPECT_EQ(quick, c.quick) << c.text;
        if (!quick) continue;
        auto msg = nlohmann::json::parse(c.text);
        std::uint8_t fullCode = 0;
        EventContent fullContent;
        EXPECT_FALSE(decodeRaiseEvent(msg, fullCode, fullContent, &fullNumber)) << c.text;
        EXPECT_EQ(code, fullCode) << c.text;
        EXPECT_EQ(number, fullNumber) << c.text;
        EXPECT_EQ(content, fullContent) << c.text;
    }
}

// The client follows a redirect by these three fields alone.
TEST(RealtimeWire, ARedirectNamesTheOpAndTheNode) {
    const auto text = encode(RealtimeMessage(rt::Redirect{"joinRandomRoom", "10.0.0.2:7350"}));
    EXPECT_EQ(nlohmann::json::parse(*text),
              (nlohmann::json{{"ev", "redirect"}, {"op", "joinRandomRoom"}, {"node", "10.0.0.2:7350"}}));
}

}  // namespace
}  // namespace zelvo::server::wire
