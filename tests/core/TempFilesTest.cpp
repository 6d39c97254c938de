/*
 * Tests temporary file creation. TempPath follows TMPDIR, and NewTempFileName creates in that
 * directory an empty file with mode 0600, a "~SE" prefix and a new name on each call. When the
 * directory refuses a new file, the call throws std::system_error naming the path. TmpDirGuard
 * sets TMPDIR for one test and restores or removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/TempFiles.h"

using namespace quillo;

namespace {
struct TmpDirGuard {
    std::string old;
    bool had = false;
    // had tells an unset TMPDIR from one set to an empty value, so the destructor unsets it rather
    // than leaving it empty.
    explicit TmpDirGuard(const char* value) {
        if (const char* v = std::getenv("TMPDIR")) {
            old = v;
            had = true;
        }
        setenv("TMPDIR", value, 1);
    }
    ~TmpDirGuard() {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};
}  // namespace

TEST(TempFiles, CreatesPrivateUniqueFilesWithPrefix) {
    const auto dir = std::filesystem::temp_directory_path() / "quillo-tempfiles-test";
    std::filesystem::create_directories(dir);
    TmpDirGuard guard(dir.c_str());
    // TempPath returns the directory with a trailing slash.
    EXPECT_EQ(TempPath(), dir.string() + "/");

    const std::string a = NewTempFileName();
    const std::string b = NewTempFileName();
    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
        const std::filesystem::path p(name);
        EXPECT_EQ(p.parent_path(), dir);
        EXPECT_EQ(p.filename().string().rfind("~SE", 0), 0u);
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(TempFiles, ReportsTheSystemErrorWhenRefused) {
    TmpDirGuard guard("/proc");  // a directory in which no file can be created
    try {
        NewTempFileName();
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        // The message must name the directory, and the error code must be nonzero.
        EXPECT_NE(std::string(e.what()).find("/proc/"), std::string::npos);
        EXPECT_NE(e.code().value(), 0);
    }
}
