// The address pattern of registration, case by case.
#include <gtest/gtest.h>

#include "online/email_pattern.h"

namespace zelvo {
namespace {

struct Case {
    const char* address;
    bool valid;
};

TEST(EmailPattern, AddressTable) {
    const Case cases[] = {
        {"rana@example.com", true},
        {"rana.haddad@mail.example.org", true},
        {"r.a.n.a@example.co", true},
        {"rana..haddad@example.com", false},  // two dots in a row before the at sign
        {"rana.haddad@example.com", true},    // the same with one dot
        {"Rana@example.com", false},          // capital first character
        {"ranA@example.com", false},          // capital last character before the at sign
        {"rAna@example.com", true},           // capital inside the local part
        {"rana@Example.com", false},          // capital first character of a label
        {"rana@eXample.com", true},           // capital inside the first label
        {"rana@example.Com", false},          // capital in the last label
        {"rana@example.coM", false},
        {"r@example.com", true},
        {".rana@example.com", false},
        {"rana.@example.com", false},
        {"ra_na+tag@example.com", true},
        {"\"any text\"@example.com", true},
        {"\"\"@example.com", false},
        {"rana@[192.168.0.1]", true},
        {"rana@[192.168.0]", false},
        {"rana@example.c", false},                          // the last label has 2 to 24 characters
        {"rana@example.abcdefghijklmnopqrstuvwx", true},    // 24
        {"rana@example.abcdefghijklmnopqrstuvwxy", false},  // 25
        {"rana@localhost", false},
        {"rana example@example.com", false},
        {"rana@exa mple.com", false},
        {"ranaexample.com", false},
        {"", false},
        {"\u0440ana@example.com", false},       // starts with a letter outside 0-9 a-z
        {"r\u0430n\u0430a@example.com", true},  // letters of other scripts inside are word characters
        {"rana@example.com ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidEmailAddress(c.address), c.valid) << c.address;
}

TEST(EmailPattern, AccountInputRule) {
    EXPECT_TRUE(isValidAccountInput("rana@example.com", "secret", "Rana"));
    EXPECT_FALSE(isValidAccountInput("rana@example.com", "12345", "Rana"));
    EXPECT_TRUE(isValidAccountInput("rana@example.com", "ééééàà", "Rana"));  // six characters, more bytes
    EXPECT_FALSE(isValidAccountInput("rana@example.com", "secret", ""));
    EXPECT_FALSE(isValidAccountInput("Rana@example.com", "secret", "Rana"));
}

}  // namespace
}  // namespace zelvo
