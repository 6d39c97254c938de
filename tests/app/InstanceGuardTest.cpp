#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/InstanceGuard.h"
#include "core/Event.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quillo-guard-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "data" / "Bases");
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }
    std::string Data() const { return (root_ / "data" / "Bases").string(); }
    fs::path root_;
};

}  // namespace

TEST_F(InstanceGuardTest, NameIsTheDigestOfTheCanonicalDirectory) {
    EXPECT_EQ(TInstanceGuard::InstanceName("/"), "QuilloV1_6666cd76f96956469e7be39d750cc7d9");  // MD5 of "/"
    fs::create_directory_symlink(root_ / "data", root_ / "link");
    const std::string name = TInstanceGuard::InstanceName(Data());
    EXPECT_EQ(name.size(), 9u + 32u);
    const std::string spellings[] = {Data() + "/", Data() + "//", (root_ / "data" / "." / "Bases").string(),
                                     (root_ / "link" / "Bases").string(),
                                     (root_ / "data" / "x" / ".." / "Bases").string()};
    for (const auto& s : spellings) EXPECT_EQ(TInstanceGuard::InstanceName(s), name) << s;
    // Letter case is significant on Linux: another directory, another instance.
    EXPECT_NE(TInstanceGuard::InstanceName((root_ / "data" / "bases").string()), name);
    const fs::path cwd = fs::current_path();
    fs::current_path(root_ / "data");
    EXPECT_EQ(TInstanceGuard::InstanceName("Bases"), name);
    fs::current_path(cwd);
}

TEST_F(InstanceGuardTest, SecondHolderIsRefusedUntilRelease) {
    std::string error;
    TInstanceGuard first, second, other;
    ASSERT_EQ(first.Acquire(Data(), error), TInstanceGuard::Result::Acquired) << error;
    EXPECT_EQ(second.Acquire(Data() + "/", error), TInstanceGuard::Result::InUse);
    EXPECT_EQ(other.Acquire(root_.string(), error), TInstanceGuard::Result::Acquired);
    first.Release();
    EXPECT_EQ(second.Acquire(Data(), error), TInstanceGuard::Result::Acquired);
}

TEST_F(InstanceGuardTest, LockOfAKilledProcessIsFreed) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TInstanceGuard g;
        std::string e;
        const char ok = g.Acquire(Data(), e) == TInstanceGuard::Result::Acquired ? '1' : '0';
        [[maybe_unused]] auto n = write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    std::string error;
    TInstanceGuard g;
    EXPECT_EQ(g.Acquire(Data(), error), TInstanceGuard::Result::InUse);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(g.Acquire(Data(), error), TInstanceGuard::Result::Acquired) << error;
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceGuardTest, LaterInstanceAsksTheFirstToComeToTheFront) {
    std::string error;
    TInstanceGuard first;
    ASSERT_EQ(first.Acquire(Data(), error), TInstanceGuard::Result::Acquired);
    EXPECT_FALSE(TInstanceGuard::AskToRaise(Data()));  // nobody listens yet
    Event raised;
    ASSERT_TRUE(first.Listen([&] { raised.Set(); }, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat((root_ / "run" / (first.Name() + ".sock")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // only the user may connect
    EXPECT_TRUE(TInstanceGuard::AskToRaise(Data()));
    EXPECT_TRUE(raised.WaitFor(std::chrono::seconds(10)));
    first.Release();
    EXPECT_FALSE(fs::exists(root_ / "run" / (first.Name() + ".sock")));
    EXPECT_FALSE(TInstanceGuard::AskToRaise(Data()));
}

TEST_F(InstanceGuardTest, PrivateFolderWithoutARuntimeDirectory) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", root_.c_str(), 1);
    std::string error;
    const std::string dir = TInstanceGuard::RuntimeDir(error);
    ASSERT_FALSE(dir.empty()) << error;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder of that name that others may enter is not used.
    chmod(dir.c_str(), 0755);
    EXPECT_TRUE(TInstanceGuard::RuntimeDir(error).empty());
    EXPECT_FALSE(error.empty());
    unsetenv("TMPDIR");
}
