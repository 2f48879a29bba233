/*
 * Holds the credentials in a map that is filled from the JSON file once, at construction. Lookups
 * read the map alone, while a change rewrites the whole file through writeAll. The new text goes
 * to a temporary file that is then renamed over the real one, so a failed write leaves the old
 * file in place.
 */
#include "platform/local/file_credentials.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "engine/file_io.h"
#include "engine/log.h"

namespace zelvo {

FileCredentials::FileCredentials(std::filesystem::path file, LogSink* log) : file_(std::move(file)), log_(log) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return;
    if ((st.st_mode & 0077) != 0) {
        // Someone else could have read it; the values are still ours, so tighten and go on.
        ::chmod(file_.c_str(), 0600);
        if (log_) log_->write("Credential file was readable by others; permissions tightened");
    }
    // Parsing runs with exceptions off, so broken JSON comes back as a discarded value and the
    // store starts empty.
    auto doc = nlohmann::json::parse(readWholeFile(file_).value_or(""), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (log_) log_->write("Credential file could not be read; starting without stored credentials");
        return;
    }
    for (auto& [k, v] : doc.items())
        if (v.is_string()) values_[k] = v.get<std::string>();
}

bool FileCredentials::store(const std::string& key, const std::string& secret) {
    // The copy lets a failed write be undone, so memory does not hold a secret the file lacks.
    auto old = values_;
    values_[key] = secret;
    if (writeAll()) {
        if (log_) log_->write("Credential stored for '" + key + "'");
        return true;
    }
    values_ = std::move(old);
    return false;
}

std::optional<std::string> FileCredentials::load(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool FileCredentials::erase(const std::string& key) {
    // A key that is not there already meets the request, so the disk is left alone.
    if (!values_.erase(key)) return true;
    return writeAll();
}

bool FileCredentials::eraseAll() {
    values_.clear();
    return writeAll();
}

bool FileCredentials::writeAll() {
    std::error_code ec;
    auto dir = file_.parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
    }
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : values_) doc[k] = v;
    const std::string text = doc.dump();
    // The temporary name sits beside the real file, which keeps the rename within one folder.
    auto tmp = file_;
    tmp += ".tmp";
    const bool ok = writeFileDurably(tmp, text, 0600) && renameDurably(tmp, file_);
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        if (log_) log_->write("Credentials could not be written to " + file_.string());
    }
    return ok;
}

}  // namespace zelvo
