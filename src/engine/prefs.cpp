/*
 * Holds preferences in a map and, for the file-backed store, mirrors that map to JSON. Each setter
 * alters the map and then calls changed(), which does nothing in MemoryPrefs and rewrites the
 * whole file in FilePrefs. Loading fills the map directly, so opening a store does not trigger a
 * write.
 */
#include "engine/prefs.h"

#include <nlohmann/json.hpp>

#include "engine/file_io.h"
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
    // erase() returns 0 for an absent key, so deleting one causes no write.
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
    // With exceptions turned off, bad JSON yields a discarded value. A failed read becomes empty
    // text, which is not valid JSON either, so both cases take the branch below.
    auto doc = nlohmann::json::parse(readWholeFile(file_).value_or(""), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Keep the unreadable file for whoever wants to recover it; start from defaults.
        auto aside = file_;
        aside += ".unreadable";
        std::filesystem::rename(file_, aside, ec);
        if (log_) log_->write("Preferences file could not be read; kept as " + aside.string());
        return;
    }
    for (auto& [key, value] : doc.items()) {
        // Other kinds of value, such as 1.5 or true, are not loaded, so the next write leaves them
        // out of the file.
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
    // The target is replaced only after the temporary file was written in full; a failed write
    // leaves the old file as it was.
    bool ok = writeFileDurably(tmp, text, 0600);
    ok = ok && replaceFile(tmp, file_);
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        // Only the first of a run of failures is logged, since every setter would repeat it. A
        // successful write arms the message again.
        if (log_ && !lastWriteFailed_) log_->write("Preferences could not be written to " + file_.string());
    }
    lastWriteFailed_ = !ok;
    return ok;
}

bool FilePrefs::replaceFile(const std::filesystem::path& written, const std::filesystem::path& target) {
    return renameDurably(written, target);
}

}  // namespace zelvo
