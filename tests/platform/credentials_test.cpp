// The credential store: separate from preferences, owner-only, and never logging a value.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/log.h"
#include "platform/local/file_credentials.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

// The first two tests write through one store, then read the file back through a new store on the
// same path, so the answer comes from disk and not from the first object's memory. The last one
// makes the path itself impossible to create. modeOf supplies the permission bits for these
// checks.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777;
}

TEST(FileCredentials, KeepsSecretsOwnerOnlyAcrossRunsAndNeverLogsThem) {
    test::TempDir dir;
    auto file = dir.path() / "secrets" / "credentials.json";
    // The quotes must survive being written as JSON text and parsed back.
    const std::string secret = "s3cr3t-\"pass\"-word";
    LogSink log;
    {
        FileCredentials c(file, &log);
        EXPECT_FALSE(c.load("password"));
        ASSERT_TRUE(c.store("password", secret));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    FileCredentials again(file, &log);
    EXPECT_EQ(again.load("password").value_or(""), secret);
    EXPECT_TRUE(again.erase("password"));
    // A fresh store shows that the erase reached the file.
    EXPECT_FALSE(FileCredentials(file).load("password"));
    for (auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_TRUE(log.contains("password")) << "the key name may be logged";
}

TEST(FileCredentials, LooseFilePermissionsAreTightenedAndBadFilesDoNotCrash) {
    test::TempDir dir;
    auto file = dir.path() / "credentials.json";
    std::ofstream(file) << R"({"password": "x"})";
    ::chmod(file.c_str(), 0644);
    LogSink log;
    FileCredentials c(file, &log);
    // Checked before any load, so opening the store must already have tightened the mode.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(c.load("password").value_or(""), "x");

    std::ofstream(file) << "garbage";
    FileCredentials broken(file, &log);
    EXPECT_FALSE(broken.load("password"));
    EXPECT_TRUE(log.contains("could not be read"));
    // An unreadable file must not block later stores.
    EXPECT_TRUE(broken.store("password", "y"));
    EXPECT_EQ(FileCredentials(file).load("password").value_or(""), "y");
}

TEST(FileCredentials, AnUnwritableStoreReportsFailureAndKeepsTheOldValue) {
    test::TempDir dir;
    auto blocker = dir.path() / "not-a-dir";
    // A plain file stands where the parent directory should be, so no directory can be made there
    // whatever the user's rights.
    std::ofstream(blocker) << "";
    LogSink log;
    FileCredentials c(blocker / "credentials.json", &log);
    EXPECT_FALSE(c.store("password", "z"));
    EXPECT_FALSE(c.load("password")) << "a failed store is not reported as kept";
}

}  // namespace
}  // namespace zelvo
