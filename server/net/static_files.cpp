/*
 * Answers a request for a file below one root folder, with caching and optional precompressed
 * copies. serveStaticFile checks the path segment by segment, resolves it on disk, may swap in a
 * ".gz" neighbour, and then builds the ETag that decides between a 304 and the full body.
 * acceptsGzip reads the request header from which a caller can work out the gzip flag. No state is
 * kept between calls, so each request looks at the disk afresh.
 */
#include "server/net/static_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace zelvo::server {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 64ull * 1024 * 1024;

std::string notFound() { return R"({"error":{"code":"NotFound","message":"no such endpoint"}})"; }

// One path segment a player's browser may ask for: letters, digits and "-_.", not starting with
// a dot (no "..", no hidden files).
bool plainSegment(std::string_view s) {
    // The empty check also refuses doubled slashes: "/a//b" yields an empty middle segment.
    if (s.empty() || s.front() == '.') return false;
    for (char c : s) {
        // Nothing is percent-decoded here, so a segment such as "%2e%2e" fails on its '%'.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string_view contentTypeFor(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".data", "application/octet-stream"},
        {".json", "application/json"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
    }};
    // Only the end of the name counts, and case matters: "app.js.map" is JSON, while "A.PNG" gets
    // the fallback type. A name that is nothing but an extension gets the fallback too.
    for (const auto& [ext, type] : kTypes)
        if (fileName.size() > ext.size() && fileName.substr(fileName.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

// The first entry naming gzip or "*" decides; later entries are not read. "br, gzip;q=0.5" gives
// true, "gzip;q=0" gives false.
bool acceptsGzip(std::string_view acceptEncoding) {
    // A comma-separated list of codings, each maybe with ";q=..."; q=0 refuses it.
    std::string lower(acceptEncoding);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view rest = lower;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        std::string cleaned;
        for (char c : item)
            if (c != ' ' && c != '\t') cleaned += c;
        auto semi = cleaned.find(';');
        const std::string coding = cleaned.substr(0, semi);
        if (coding != "gzip" && coding != "*") continue;
        if (semi == std::string::npos) return true;
        const std::string params = cleaned.substr(semi + 1);
        if (params.rfind("q=", 0) != 0) return true;
        const std::string q = params.substr(2);
        // A weight made only of zeros and dots is zero: "0.000" refuses, while "0.5" is accepted
        // for its 5.
        return q.find_first_not_of("0.") != std::string::npos;
    }
    return false;
}

StaticAnswer serveStaticFile(const std::filesystem::path& root, std::string_view path, std::string_view ifNoneMatch,
                             bool gzip) {
    StaticAnswer a;
    // Early returns below hand back this not-found body, so a caller cannot tell a bad path from a
    // missing file.
    a.body = notFound();
    if (path.empty() || path.front() != '/') return a;
    std::filesystem::path rel;
    std::string_view rest = path.substr(1);
    if (rest.empty()) rest = "index.html";
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (!plainSegment(seg)) return a;
        rel /= std::string(seg);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
        if (rest.empty()) return a;  // a folder is never listed
    }
    std::error_code ec;
    // The root is resolved as well, since inside() compares it with resolved paths; a root that is
    // itself a link would otherwise never match.
    const auto base = std::filesystem::weakly_canonical(root, ec);
    if (ec) return a;
    // The file itself, resolved, inside the folder (a link inside may not lead out of it).
    auto inside = [&](const std::filesystem::path& r, std::filesystem::path& out) {
        std::error_code e;
        out = std::filesystem::weakly_canonical(base / r, e);
        if (e) return false;
        // Compares whole path components, not characters: with base /srv/www, the file /srv/www2/a
        // differs at the last base component and is refused.
        auto [b, f] = std::mismatch(base.begin(), base.end(), out.begin(), out.end());
        return b == base.end() && std::filesystem::is_regular_file(out, e) && !e;
    };
    std::filesystem::path file;
    if (!inside(rel, file)) return a;
    auto mtime = std::filesystem::last_write_time(file, ec);
    if (ec) return a;
    if (gzip) {
        std::filesystem::path packed;
        auto relGz = rel;
        // Appends to the file name without a separator, so "app.js" becomes "app.js.gz".
        relGz += ".gz";
        if (inside(relGz, packed)) {
            std::error_code e;
            const auto packedTime = std::filesystem::last_write_time(packed, e);
            // A packed copy older than its source is passed over, so an edited file is not hidden
            // by a stale ".gz".
            if (!e && packedTime >= mtime) {
                file = packed;
                mtime = packedTime;
                a.contentEncoding = "gzip";
            }
        }
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes) return a;
    std::ostringstream tag;
    // Size and modification time are both written in hex, so a size of 255 starts the tag with
    // "ff-". The "-gz" suffix keeps the tags of the packed and plain forms apart.
    tag << '"' << std::hex << size << '-' << mtime.time_since_epoch().count() << (a.contentEncoding.empty() ? "" : "-gz")
        << '"';
    a.etag = tag.str();
    // Taken from the requested name, not from the file chosen, so a packed script is still
    // labelled as JavaScript.
    a.contentType = std::string(contentTypeFor(rel.filename().string()));
    // The page's files keep their names from build to build: the browser may keep them but asks
    // each time whether they changed.
    a.cacheControl = "no-cache";
    // The header is compared as one whole string; a list of tags or a weak "W/" tag does not match
    // and gets the full answer.
    if (!ifNoneMatch.empty() && (ifNoneMatch == a.etag || ifNoneMatch == "*")) {
        a.status = 304;
        a.body.clear();
        return a;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return a;
    // The whole file is held in memory, which is why its size was capped above.
    std::string body(static_cast<std::size_t>(size), '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(size))) return a;
    a.status = 200;
    a.body = std::move(body);
    return a;
}

}  // namespace zelvo::server
