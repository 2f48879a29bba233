/*
 * Splits a server address into host, port and TLS flag, and appends a percent-encoded node to a
 * service path. The functions are independent and keep no state.
 */
#include "platform/net/net_transport.h"

namespace zelvo::net {

bool parseServerUrl(const std::string& url, Endpoint& out, std::string* error) {
    bool tls = url.rfind("https://", 0) == 0;
    if (!tls && url.rfind("http://", 0) != 0) {
        if (error) *error = "the address must start with http:// or https://";
        return false;
    }
    std::string rest = url.substr(tls ? 8 : 7);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos || rest.empty()) {
        if (error) *error = "the address is http://HOST:PORT, without a path";
        return false;
    }
    std::string host = rest, port = tls ? "443" : "80";
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the port separator:
    // "[::1]:8080" gives host "::1" and port "8080", while "[::1]" keeps the scheme's default
    // port.
    if (rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) {
            if (error) *error = "unclosed [ in the address";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                if (error) *error = "expected :PORT after ]";
                return false;
            }
            port = rest.substr(close + 2);
        }
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    // The five-character cap and the digit test come before std::stoi, which would throw on text
    // or overflow; "70000" passes both and is then refused by the range test.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(port) > 65535 || host.empty()) {
        if (error) *error = "the address needs a host and a port of 0 to 65535";
        return false;
    }
    // `out` is written only here, so a refused address leaves the caller's endpoint as it was.
    out = Endpoint{host, port, tls};
    return true;
}

std::string pathToNode(const std::string& path, const std::string& node) {
    if (node.empty()) return path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = path + "?node=";
    // The bytes are read as unsigned so that those above 127 give valid kHex indexes; ':' is 0x3A,
    // so "a:1" becomes "a%3A1".
    for (unsigned char c : node) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace zelvo::net
