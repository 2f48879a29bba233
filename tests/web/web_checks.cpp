// Checks, under node, what the browser build supplies itself: the float conversions of
// cmake/web/shim/charconv, through the game's own decimal texts (room properties and bot delays
// travel as these texts, so a device that writes or reads them differently plays a different game).
// Run: node --no-experimental-fetch build/web/checks/web_checks.js   (exit status 1 on a failure)
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "online/online_manager.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", what.c_str());
    }
}

}  // namespace

int main() {
    using zelvo::decimalText;
    using zelvo::parseDecimal;
    // The shortest fixed text that reads back as the same float, as the native build writes it.
    struct Written {
        float value;
        const char* text;
    };
    const Written written[] = {
        {0.5f, "0.5"},   {1.25f, "1.25"},      {0.1f, "0.1"},     {100.f, "100"}, {-2.5f, "-2.5"},
        {0.f, "0"},      {1e-7f, "0.0000001"}, {1.5e9f, "1500000000"}, {0.3f, "0.3"},  {2.7f, "2.7"},
        {16777217.f, "16777216"},
    };
    for (const auto& w : written) {
        expect(decimalText(w.value) == w.text, "decimalText(" + std::to_string(w.value) + ") = " + decimalText(w.value) +
                                                   ", not " + w.text);
        auto back = parseDecimal(decimalText(w.value));
        expect(back && *back == w.value, std::string("parseDecimal(decimalText(") + w.text + ")) reads it back");
    }
    struct Read {
        const char* text;
        std::optional<float> value;
    };
    const Read read[] = {
        {"0.5", 0.5f}, {"12", 12.f}, {"-3.25", -3.25f}, {".5", 0.5f}, {"7.", 7.f},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1.5x", std::nullopt}, {"1e3", std::nullopt},
        {"+1", std::nullopt}, {" 1", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& r : read) {
        auto got = parseDecimal(r.text);
        expect(got.has_value() == r.value.has_value() && (!got || *got == *r.value),
               std::string("parseDecimal(\"") + r.text + "\") = " + (got ? std::to_string(*got) : "none"));
    }
    // The general form takes exponents; a value past float's range is out of range, not a number.
    float f = 0;
    const char* exp = "2.5e3";
    auto g = std::from_chars(exp, exp + 5, f);
    expect(g.ec == std::errc() && f == 2500.f && *g.ptr == '\0', "from_chars general 2.5e3");
    const char* big = "1e999";
    expect(std::from_chars(big, big + 5, f).ec == std::errc::result_out_of_range, "from_chars 1e999 is out of range");
    double d = 0;
    const char* pi = "3.141592653589793 rest";
    auto p = std::from_chars(pi, pi + 22, d);
    expect(p.ec == std::errc() && d == 3.141592653589793 && std::string(p.ptr) == " rest",
           "from_chars double stops where the number does");
    char small[2];
    expect(std::to_chars(small, small + 2, 123.5f, std::chars_format::fixed).ec == std::errc::value_too_large,
           "to_chars into too small a buffer says so");
    std::printf("%s: %d failed\n", failures ? "FAIL" : "ok", failures);
    return failures ? 1 : 0;
}
