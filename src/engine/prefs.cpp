#include "engine/prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/log.h"

namespace zelvo {

int MemoryPrefs::getInt(const std::string& key, int defaultValue) const {
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    if (auto* v = std::get_if<int>(&it->second)) return *v;
    return defaultValue;
}

std::string MemoryPrefs::getString(const std::string& key, const std::string& defaultValue) const {
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return defaultValue;
}

void MemoryPrefs::setInt(const std::string& key, int value) {
    values_[key] = value;
    changed();
}

void MemoryPrefs::setString(const std::string& key, const std::string& value) {
    values_[key] = value;
    changed();
}

void MemoryPrefs::deleteKey(const std::string& key) {
    if (values_.erase(key)) changed();
}

void MemoryPrefs::deleteAll() {
    values_.clear();
    changed();
}

FilePrefs::FilePrefs(std::filesystem::path file, LogSink* log) : file_(std::move(file)), log_(log) { load(); }

FilePrefs::~FilePrefs() = default;

void FilePrefs::load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Keep the unreadable file for whoever wants to recover it; start from defaults.
        auto aside = file_;
        aside += ".unreadable";
        std::filesystem::rename(file_, aside, ec);
        if (log_) log_->write("Preferences file could not be read; kept as " + aside.string());
        return;
    }
    for (auto& [key, value] : doc.items()) {
        if (value.is_number_integer()) {
            values_[key] = value.get<int>();
        } else if (value.is_string()) {
            values_[key] = value.get<std::string>();
        }
    }
}

void FilePrefs::changed() { writeNow(); }

bool FilePrefs::save() { return writeNow(); }

bool FilePrefs::writeNow() {
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [key, value] : values_) {
        if (auto* i = std::get_if<int>(&value)) {
            doc[key] = *i;
        } else {
            doc[key] = std::get<std::string>(value);
        }
    }
    auto text = doc.dump(1);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto tmp = file_;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        std::size_t done = 0;
        while (ok && done < text.size()) {
            auto n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        ok = ok && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
    }
    ok = ok && replaceFile(tmp, file_);
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        if (log_ && !lastWriteFailed_) log_->write("Preferences could not be written to " + file_.string());
    }
    lastWriteFailed_ = !ok;
    return ok;
}

bool FilePrefs::replaceFile(const std::filesystem::path& written, const std::filesystem::path& target) {
    if (::rename(written.c_str(), target.c_str()) != 0) return false;
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace zelvo
