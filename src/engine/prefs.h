// Local preferences: a flat store of keys, each holding an int or a string, kept across runs.
//
// `Prefs` is what the game calls; `MemoryPrefs` keeps values for one run (tests, simulation);
// `FilePrefs` keeps them in a JSON file. A missing key reads as the reader's default, and a key
// that holds the other type reads as missing. Secrets never go here (see the credential store).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace zelvo {

class LogSink;

class Prefs {
public:
    virtual ~Prefs() = default;
    virtual int getInt(const std::string& key, int defaultValue = 0) const = 0;
    std::string getString(const std::string& key) const { return getString(key, ""); }
    virtual std::string getString(const std::string& key, const std::string& defaultValue) const = 0;
    virtual void setInt(const std::string& key, int value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual bool hasKey(const std::string& key) const = 0;
    virtual void deleteKey(const std::string& key) = 0;
    virtual void deleteAll() = 0;
    // Asks for everything to reach storage now. Returns false when it could not be written.
    virtual bool save() = 0;
};

// Values of one run; nothing reaches storage.
class MemoryPrefs : public Prefs {
public:
    using Value = std::variant<int, std::string>;
    int getInt(const std::string& key, int defaultValue = 0) const override;
    using Prefs::getString;
    std::string getString(const std::string& key, const std::string& defaultValue) const override;
    void setInt(const std::string& key, int value) override;
    void setString(const std::string& key, const std::string& value) override;
    bool hasKey(const std::string& key) const override { return values_.count(key) != 0; }
    void deleteKey(const std::string& key) override;
    void deleteAll() override;
    bool save() override { return true; }
    const std::map<std::string, Value>& values() const { return values_; }

protected:
    // Called after every change; the file store writes there.
    virtual void changed() {}
    std::map<std::string, Value> values_;
};

// Values kept in one JSON file. Every change is written at once: the new contents go to a
// temporary file beside it, are flushed to disk, and replace the old file by rename, so a crash
// at any moment leaves either the old file or the new one, never half of either. A file that
// cannot be read is moved aside (never deleted) and the store starts empty.
class FilePrefs : public MemoryPrefs {
public:
    explicit FilePrefs(std::filesystem::path file, LogSink* log = nullptr);
    ~FilePrefs() override;
    bool save() override;
    const std::filesystem::path& file() const { return file_; }
    bool lastWriteFailed() const { return lastWriteFailed_; }

protected:
    void changed() override;
    // Puts the written temporary file in place of the store's file. Tests replace it to act out a
    // crash between writing and renaming.
    virtual bool replaceFile(const std::filesystem::path& written, const std::filesystem::path& target);

private:
    void load();
    bool writeNow();
    std::filesystem::path file_;
    LogSink* log_;
    bool lastWriteFailed_ = false;
};

}  // namespace zelvo
