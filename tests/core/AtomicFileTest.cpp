// Files written whole or not at all: what a target holds after a write that completed, one that
// failed and one that was dropped, for regular files, links and devices.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/TestFiles.h"
#include "core/AtomicFile.h"

using namespace quillo;
using quillo::testutil::FileNames;
using quillo::testutil::ReadFileText;
namespace fs = std::filesystem;

namespace {

int Write(TAtomicFile& file, const std::string& text, std::string& error) {
    return file.Write(text.data(), text.size(), error);
}

}  // namespace

// Until the commit the target holds what it held (or does not exist), and a dropped or failed
// write leaves nothing beside it; a commit replaces it whole, keeping the replaced file's mode.
TEST(AtomicFile, TargetChangesOnlyWhole) {
    testutil::TempDir dir;
    const fs::path kept = dir.path() / "kept.csv", fresh = dir.path() / "fresh.csv";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    std::string error;
    {
        TAtomicFile file;
        ASSERT_EQ(file.Open(kept.string(), error), 0) << error;
        ASSERT_EQ(file.Open(kept.string(), error), 0) << error;  // a second open drops the first
        EXPECT_FALSE(file.Direct());
        ASSERT_EQ(Write(file, "half", error), 0);
        EXPECT_EQ(ReadFileText(kept), "old");
        TAtomicFile other;
        ASSERT_EQ(other.Open(fresh.string(), error), 0) << error;
        ASSERT_EQ(Write(other, "dropped", error), 0);
        other.Abandon();
        EXPECT_FALSE(fs::exists(fresh));
    }  // dropped with its object
    EXPECT_EQ(ReadFileText(kept), "old");
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"kept.csv"});

    TAtomicFile file;
    ASSERT_EQ(file.Open(kept.string(), error), 0) << error;
    ASSERT_EQ(Write(file, "new report", error), 0);
    ASSERT_EQ(file.Commit(error), 0) << error;
    EXPECT_EQ(ReadFileText(kept), "new report");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"kept.csv"});
}

// A link keeps naming the file it named, which gets the new content; a device is written
// directly and a write that fails there is an error naming it; a directory is refused.
TEST(AtomicFile, LinksDevicesAndDirectories) {
    testutil::TempDir dir;
    const fs::path real = dir.path() / "real.pdf", link = dir.path() / "link.pdf";
    std::ofstream(real) << "old";
    fs::create_symlink(real, link);
    std::string error;
    TAtomicFile file;
    ASSERT_EQ(file.Open(link.string(), error), 0) << error;
    EXPECT_EQ(file.Target(), fs::canonical(real).string());
    ASSERT_EQ(Write(file, "new", error), 0);
    ASSERT_EQ(file.Commit(error), 0) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileText(real), "new");

    TAtomicFile full;
    ASSERT_EQ(full.Open("/dev/full", error), 0) << error;
    EXPECT_TRUE(full.Direct());
    EXPECT_NE(Write(full, std::string(100000, 'x'), error), 0);
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;

    TAtomicFile null;
    ASSERT_EQ(null.Open("/dev/null", error), 0) << error;
    ASSERT_EQ(Write(null, "x", error), 0);
    EXPECT_EQ(null.Commit(error), 0) << error;

    TAtomicFile directory;
    error.clear();
    EXPECT_NE(directory.Open(dir.path().string(), error), 0);
    EXPECT_NE(error.find(dir.path().string()), std::string::npos) << error;
}
