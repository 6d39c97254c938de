/*
 * Checks that records reported committed survive a SIGKILL. The test forks the crash helper with a
 * pipe as its stdout and waits for its "committed N" line. It kills the helper while it is still
 * queuing, then reads the month file back. Record i sits at start plus i seconds and carries
 * reading i % 30000, so each row shows which record it is.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "MeasTestUtil.h"
#include "core/DateTime.h"

using namespace quillo;
using namespace quillo::test;

namespace {

// Reads one line from the descriptor; empty when the other end closed first.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(MeasCrash, CommittedRowsSurviveSigkill) {
    TempDir dir;
    constexpr long kCount = 5000;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string dirArg = dir.path().string();
        const std::string countArg = std::to_string(kCount);
        execl(QUILLO_CRASH_HELPER, QUILLO_CRASH_HELPER, dirArg.c_str(), countArg.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's write end must be closed, or ReadLine would never see end of file if the child
    // dies silently.
    close(fds[1]);
    const std::string line = ReadLine(fds[0]);
    close(fds[0]);
    EXPECT_EQ(line, "committed " + std::to_string(kCount));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Opening read-write lets SQLite recover from the write-ahead log the killed process left.
    SQLite::Database db((dir.path() / "2011-06.mdb").string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    const TDateTime start = EncodeDate(2011, 6, 1);
    SQLite::Statement q(db, "SELECT MeasDate, BinData FROM Measure WHERE MeasDate < ? ORDER BY MeasDate");
    // Half a second past record kCount - 1 keeps every committed record and drops those queued
    // after the line. For 5000, the bound is 4999.5 s.
    q.bind(1, start + (kCount - 0.5) / 86400.0);
    long i = 0;
    while (q.executeStep()) {
        ASSERT_DOUBLE_EQ(q.getColumn(0).getDouble(), start + static_cast<double>(i) / 86400.0) << i;
        const auto* blob = static_cast<const unsigned char*>(q.getColumn(1).getBlob());
        // The four bytes are one reading word, then the decimals word, each low byte first.
        ASSERT_EQ(q.getColumn(1).getBytes(), 4);
        ASSERT_EQ(blob[0] | (blob[1] << 8), i % 30000);
        ++i;
    }
    EXPECT_EQ(i, kCount);
}

}  // namespace
