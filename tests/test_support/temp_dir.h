// A temporary directory removed at the end of a test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelvo::test {

// Makes a uniquely named directory on construction and deletes it with its contents on
// destruction; copying is barred because two owners would delete the same path.
class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path() / "zelvo-test-XXXXXX";
        std::string tmpl = base.string();
        // mkdtemp writes the final name over the X's, so it needs this writable copy.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zelvo::test
