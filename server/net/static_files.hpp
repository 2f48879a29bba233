// The built web game as plain files under one folder, answered on GET and HEAD of any path the
// services do not own. A path names a file inside the folder or nothing: no "..", no escapes, no
// hidden files, no link out of it. Answers revalidate: each carries a tag of the file's size and
// time, and a request that already holds that tag gets 304 with no body. A browser that takes
// gzip gets NAME.gz in place of NAME where the build left one beside it, no older than NAME.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::server {

struct StaticAnswer {
    int status = 404;
    std::string body;
    std::string contentType = "application/json";
    std::string cacheControl = "no-store";
    std::string etag;             // empty: none
    std::string contentEncoding;  // "gzip" when the compressed copy is sent
};

// The content type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view contentTypeFor(std::string_view fileName);

// True when an Accept-Encoding header takes gzip.
bool acceptsGzip(std::string_view acceptEncoding);

// Answers `path` ("/" is index.html) from `root`; `ifNoneMatch` is the request's If-None-Match.
StaticAnswer serveStaticFile(const std::filesystem::path& root, std::string_view path, std::string_view ifNoneMatch,
                             bool gzip = false);

}  // namespace zelvo::server
