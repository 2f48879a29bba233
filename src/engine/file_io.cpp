/*
 * Reads whole files and replaces them in two steps. writeFileDurably fills and flushes a temporary
 * file; once it has returned true, renameDurably moves that file over the target, so the target
 * name never shows half-written text.
 */
#include "engine/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace zelvo {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

bool writeFileDurably(const std::filesystem::path& tmp, std::string_view text, unsigned mode) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The umask can cut the mode given to open, and an existing file ignores it, so it is set
    // again here.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // A write may take only part of the text, so each pass continues from `done`.
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // A bare file name has an empty parent path, which open would reject.
    const auto dir = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

}  // namespace zelvo
