// Node addresses and the query parameter that names one.
#include "server/net/node_address.hpp"

namespace zelvo::server {

bool validNodeAddress(std::string_view address) {
    if (address.empty() || address.size() > 200) return false;
    for (char ch : address) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == ':' || ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i] == '+' ? ' ' : text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}
}  // namespace

std::optional<std::string> queryParam(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) != key) continue;
        return percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string withoutCredentials(std::string_view url) {
    const auto scheme = url.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first '/', '?' or '#'; the last '@' in it ends the credentials.
    const auto end = url.find_first_of("/?#", from);
    const auto at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < from) return std::string(url);
    return std::string(url.substr(0, from)) + "***" + std::string(url.substr(at));
}

}  // namespace zelvo::server
