// The pattern is the game's own, written for a regex dialect whose conditionals may test a bare
// lookahead, "(?(")": PCRE2 spells that "(?(?=")", which is the only change. Unicode classes (UCP)
// keep "\w" matching letters of every script, as the original dialect does.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "online/email_pattern.h"

#include <pcre2.h>

#include <memory>

namespace zelvo {

namespace {

constexpr const char* kPattern =
    R"re(^(?(?=")(".+?(?<!\\)"@)|(([0-9a-z]((\.(?!\.))|[-!#\$%&'\*\+/=\?\^`\{\}\|~\w])*)(?<=[0-9a-z])@)))re"
    R"re((?(?=\[)(\[(\d{1,3}\.){3}\d{1,3}\])|(([0-9a-z][-\w]*[0-9a-z]*\.)+[a-z0-9][\-a-z0-9]{0,22}[a-z0-9]))$)re";

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// Compiled once per process: the pattern is a constant, and a compiled PCRE2 pattern is safe to
// share between threads for matching (each match has its own match data).
const pcre2_code* compiled() {
    static const std::unique_ptr<pcre2_code, CodeFree> code([] {
        int err = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
    }());
    return code.get();
}

std::size_t codePoints(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

bool isValidEmailAddress(const std::string& address) {
    const pcre2_code* code = compiled();
    if (!code) return false;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(address.data()), address.size(), 0, 0, md.get(),
                         nullptr);
    return rc >= 0;
}

bool isValidAccountInput(const std::string& email, const std::string& password, const std::string& nickname) {
    return isValidEmailAddress(email) && codePoints(password) >= 6 && !nickname.empty();
}

}  // namespace zelvo
