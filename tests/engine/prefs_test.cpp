// Local preferences in memory and on file: defaults, types, survival across runs, crash safety.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/log.h"
#include "engine/prefs.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

TEST(Prefs, DefaultsTypesAndDeletion) {
    MemoryPrefs p;
    EXPECT_EQ(p.getInt("missing", 7), 7);
    EXPECT_EQ(p.getString("missing"), "");
    EXPECT_EQ(p.getString("missing", "x"), "x");
    p.setInt("n", 3);
    p.setString("s", "text");
    EXPECT_EQ(p.getInt("n"), 3);
    EXPECT_EQ(p.getString("n", "d"), "d") << "an int key read as string reads as missing";
    EXPECT_EQ(p.getInt("s", 9), 9);
    EXPECT_TRUE(p.hasKey("s"));
    p.deleteKey("s");
    EXPECT_FALSE(p.hasKey("s"));
    p.deleteAll();
    EXPECT_FALSE(p.hasKey("n"));
}

TEST(FilePrefs, ValuesSurviveANewReaderOfTheSameFile) {
    test::TempDir dir;
    auto file = dir.path() / "cfg" / "prefs.json";
    {
        FilePrefs p(file);
        p.setInt("Coins", 250);
        p.setString("LoggedType", "Guest");
        p.setString("unicode", "مرحبا \"quoted\"\n");
    }
    FilePrefs again(file);
    EXPECT_EQ(again.getInt("Coins"), 250);
    EXPECT_EQ(again.getString("LoggedType"), "Guest");
    EXPECT_EQ(again.getString("unicode"), "مرحبا \"quoted\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "preferences are readable by their owner only";
}

// Acts out a crash after the new contents were written but before they replaced the file.
class CrashingPrefs : public FilePrefs {
public:
    using FilePrefs::FilePrefs;
    bool crash = false;

protected:
    bool replaceFile(const std::filesystem::path& written, const std::filesystem::path& target) override {
        if (crash) return false;  // the rename never happens; the temporary is left behind
        return FilePrefs::replaceFile(written, target);
    }
};

TEST(FilePrefs, AWriteInterruptedBeforeTheRenameLeavesTheOldFileIntact) {
    test::TempDir dir;
    auto file = dir.path() / "prefs.json";
    LogSink log;
    {
        CrashingPrefs p(file, &log);
        p.setInt("Coins", 100);
        p.crash = true;
        p.setInt("Coins", 999);
        EXPECT_TRUE(p.lastWriteFailed());
        EXPECT_TRUE(log.contains("could not be written"));
        // A half-written temporary from an earlier crash must not be read back either.
        std::ofstream(file.string() + ".tmp") << "{\"Coins\": 12";
    }
    FilePrefs after(file);
    EXPECT_EQ(after.getInt("Coins"), 100);
}

TEST(FilePrefs, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    test::TempDir dir;
    auto file = dir.path() / "prefs.json";
    std::ofstream(file) << "{not json";
    LogSink log;
    FilePrefs p(file, &log);
    EXPECT_FALSE(p.hasKey("Coins"));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".unreadable"));
    EXPECT_TRUE(log.contains("could not be read"));
    p.setInt("Coins", 5);
    EXPECT_EQ(FilePrefs(file).getInt("Coins"), 5);
}

TEST(FilePrefs, DeleteAllIsWrittenToo) {
    test::TempDir dir;
    auto file = dir.path() / "prefs.json";
    {
        FilePrefs p(file);
        p.setInt("a", 1);
        p.deleteAll();
    }
    EXPECT_FALSE(FilePrefs(file).hasKey("a"));
}

}  // namespace
}  // namespace zelvo
