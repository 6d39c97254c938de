#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/InstanceGuard.h"
#include "common/WriteProtect.h"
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
    // A process (named processName when given) that holds the data directory until it is killed;
    // -1 when it could not take it.
    pid_t HoldInChild(const char* processName = nullptr) {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        const pid_t child = fork();
        if (child == 0) {
            if (processName != nullptr) prctl(PR_SET_NAME, processName);
            TInstanceGuard g;
            std::string e;
            const char ok = g.Acquire(Data(), e) == TInstanceGuard::Result::Acquired ? '1' : '0';
            [[maybe_unused]] auto n = write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        char ok = 0;
        const bool held = child > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
        close(ready[1]);
        if (!held && child > 0) EndHolder(child);
        return held ? child : -1;
    }
    static void EndHolder(pid_t child) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    fs::path root_;
};

// What a guard in another process gets for dir: 'A' acquired, 'I' in use, 'E' error, 'S' when prepare (run in
// the child first) says the case cannot be set up here.
char AcquireInChild(const std::string& dir, const std::string& runtimeDir,
                    const std::function<bool()>& prepare = {}) {
    int result[2];
    if (pipe(result) != 0) return '?';
    const pid_t child = fork();
    if (child < 0) return '?';
    if (child == 0) {
        char r = 'S';
        if (!prepare || prepare()) {
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            TInstanceGuard g;
            std::string e;
            switch (g.Acquire(dir, e, false)) {
                case TInstanceGuard::Result::Acquired:
                    r = 'A';
                    break;
                case TInstanceGuard::Result::InUse:
                    r = 'I';
                    break;
                case TInstanceGuard::Result::Error:
                    r = 'E';
                    break;
            }
        }
        [[maybe_unused]] auto n = write(result[1], &r, 1);
        _exit(0);
    }
    char r = '?';
    [[maybe_unused]] auto n = read(result[0], &r, 1);
    waitpid(child, nullptr, 0);
    close(result[0]);
    close(result[1]);
    return r;
}

// In the child's own mount namespace (gone with it), target becomes a bind mount of source.
bool BindMount(const std::string& source, const std::string& target) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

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
    const pid_t child = HoldInChild();
    ASSERT_GT(child, 0);
    std::string error;
    TInstanceGuard g;
    EXPECT_EQ(g.Acquire(Data(), error), TInstanceGuard::Result::InUse);
    EndHolder(child);
    EXPECT_EQ(g.Acquire(Data(), error), TInstanceGuard::Result::Acquired) << error;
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
    setenv("TMPDIR", root_.c_str(), 1);
    std::string error;
    // A relative runtime folder counts as none, even when the current directory holds it.
    fs::create_directories(root_ / "rel");
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    setenv("XDG_RUNTIME_DIR", "rel", 1);
    const std::string fromRelative = TInstanceGuard::RuntimeDir(error);
    fs::current_path(before);
    unsetenv("XDG_RUNTIME_DIR");
    const std::string dir = TInstanceGuard::RuntimeDir(error);
    ASSERT_FALSE(dir.empty()) << error;
    EXPECT_EQ(fromRelative, dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder of that name that others may enter is not used.
    chmod(dir.c_str(), 0755);
    EXPECT_TRUE(TInstanceGuard::RuntimeDir(error).empty());
    EXPECT_FALSE(error.empty());
    unsetenv("TMPDIR");
}

// A cron job has no session runtime folder, a login shell has one: both reach the same directory
// and must not work on it together, whatever path they take to it.
TEST_F(InstanceGuardTest, TheDirectoryItselfIsLockedForEveryProcess) {
    fs::create_directory_symlink(root_ / "data", root_ / "link");
    fs::create_directories(root_ / "cron");
    std::string error;
    TInstanceGuard held;
    ASSERT_EQ(held.Acquire(Data(), error), TInstanceGuard::Result::Acquired) << error;
    struct Case {
        const char* what;
        std::string dir, runtime;
    } cases[] = {
        {"same path, other runtime folder", Data(), (root_ / "cron").string()},
        {"same path, no runtime folder", Data(), ""},
        {"symbolic link, other runtime folder", (root_ / "link" / "Bases").string(),
         (root_ / "cron").string()},
        {"other spelling, other runtime folder", (root_ / "data" / "." / "Bases").string() + "//",
         (root_ / "cron").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(AcquireInChild(c.dir, c.runtime), 'I') << c.what;
    // Another directory is free.
    fs::create_directories(root_ / "data" / "bases");
    EXPECT_EQ(AcquireInChild((root_ / "data" / "bases").string(), (root_ / "cron").string()), 'A');
    held.Release();
    EXPECT_EQ(AcquireInChild((root_ / "link" / "Bases").string(), (root_ / "cron").string()), 'A');
}

TEST_F(InstanceGuardTest, ABindMountOfTheDirectoryIsTheSameInstance) {
    fs::create_directories(root_ / "mnt");
    std::string error;
    TInstanceGuard held;
    ASSERT_EQ(held.Acquire(Data(), error), TInstanceGuard::Result::Acquired) << error;
    const std::string bind = (root_ / "mnt").string();
    const char r = AcquireInChild(bind, (root_ / "cron").string(), [&] { return BindMount(Data(), bind); });
    if (r == 'S') GTEST_SKIP() << "no permission to bind-mount here";
    EXPECT_EQ(r, 'I');
    held.Release();
    EXPECT_EQ(AcquireInChild(bind, (root_ / "cron").string(), [&] { return BindMount(Data(), bind); }), 'A');
}

// The lock needs nothing written: it works in a write-protected directory and leaves it as it
// was. A directory that is not there is created only when asked.
TEST_F(InstanceGuardTest, WriteProtectedDirectoryAndMissingDirectory) {
    {
        testutil::WriteProtected protect({root_ / "data" / "Bases"});
        std::string error;
        TInstanceGuard g;
        EXPECT_EQ(g.Acquire(Data(), error, false), TInstanceGuard::Result::Acquired) << error;
        EXPECT_EQ(AcquireInChild(Data(), (root_ / "run").string()), 'I');
    }
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "Bases"));

    const fs::path fresh = root_ / "data" / "new" / "Bases";
    std::string error;
    TInstanceGuard g;
    EXPECT_EQ(g.Acquire(fresh.string(), error, false), TInstanceGuard::Result::Error);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(g.Acquire(fresh.string(), error), TInstanceGuard::Result::Acquired) << error;
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(AcquireInChild(fresh.string(), (root_ / "run").string()), 'I');
    // A file where the directory should be is an error, not a directory in use.
    std::ofstream(root_ / "plain") << "x";
    EXPECT_EQ(g.Acquire((root_ / "plain").string(), error), TInstanceGuard::Result::Error);
    EXPECT_FALSE(error.empty());
}

// A refused process is told who holds the directory (another process, named with its program and
// process id), and every reason for an error names the directory; a free directory has no holder.
TEST_F(InstanceGuardTest, RefusalNamesTheHolderAndErrorsTheirCause) {
    EXPECT_EQ(TInstanceGuard::FindHolder(Data()).pid, 0);
    const pid_t child = HoldInChild("quillo-cli");
    ASSERT_GT(child, 0);
    const TInstanceGuard::Holder holder = TInstanceGuard::FindHolder(Data() + "/./");
    EXPECT_EQ(holder.pid, child);
    EXPECT_EQ(holder.program, "quillo-cli");
    std::string error;
    TInstanceGuard g;
    EXPECT_EQ(g.Acquire(Data(), error), TInstanceGuard::Result::InUse);
    EXPECT_EQ(error, "The data directory " + Data() + " is in use by quillo-cli (process " +
                         std::to_string(child) + ").");
    EndHolder(child);

    std::ofstream(root_ / "plain") << "x";
    struct Case {
        fs::path dir;
        bool create;
        const char* start;
    } cases[] = {
        {root_ / "plain" / "Bases", true, "Cannot create the data directory "},
        {root_ / "plain", false, "Cannot open the data directory "},
        {root_ / "missing", false, "Cannot open the data directory "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.string());
        EXPECT_EQ(g.Acquire(c.dir.string(), error, c.create), TInstanceGuard::Result::Error);
        EXPECT_EQ(error.rfind(c.start + c.dir.string() + ": ", 0), 0u) << error;
    }
}
