#pragma once

// quillo-cli as a child process for the end-to-end tests: started with its output going to files,
// waited for (or killed first), and the rows it left in a data directory read back.

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/TestFiles.h"

extern char** environ;

namespace quillo::e2e {

namespace fs = std::filesystem;

struct CliRun {
    int status = -1;  // exit status, -1 when killed
    std::string out, err;
};

// Starts quillo-cli with args; its standard output and error go to "out" and "err" in logDir.
inline pid_t SpawnCli(const std::vector<std::string>& args, const fs::path& logDir) {
    std::vector<std::string> all = {QUILLO_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (logDir / "out").string(), err = (logDir / "err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUILLO_CLI_PATH, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline CliRun FinishCli(pid_t pid, const fs::path& logDir) {
    CliRun r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = testutil::ReadFileText(logDir / "out");
    r.err = testutil::ReadFileText(logDir / "err");
    return r;
}

inline CliRun RunCli(const std::vector<std::string>& args, const fs::path& logDir) {
    return FinishCli(SpawnCli(args, logDir), logDir);
}

inline std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

using Row = std::tuple<int, int, double, std::string>;  // IDDev, IDCh, MeasDate, BinData

struct Rows {
    std::multiset<Row> all;
    std::size_t Distinct() const { return std::set<Row>(all.begin(), all.end()).size(); }
};

// Every row of every month file of dataDir; each file must pass SQLite's integrity check and
// hold rows (an empty month file would pass for a month without measurements).
inline Rows ReadRows(const fs::path& dataDir) {
    Rows rows;
    for (const auto& e : fs::directory_iterator(dataDir)) {
        const auto name = e.path().filename().string();
        if (e.path().extension() != ".mdb" || name == "main.mdb") continue;
        // Read-write, so that SQLite takes in what a killed writer left in its log.
        SQLite::Database db(e.path().string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << name;
        SQLite::Statement q(db, "select IDDev, IDCh, MeasDate, BinData from Measure");
        std::size_t inFile = 0;
        while (q.executeStep()) {
            const auto blob = q.getColumn(3);
            rows.all.emplace(q.getColumn(0).getInt(), q.getColumn(1).getInt(), q.getColumn(2).getDouble(),
                             std::string(static_cast<const char*>(blob.getBlob()), blob.getBytes()));
            ++inFile;
        }
        EXPECT_GT(inFile, 0u) << name << " holds no rows";
    }
    return rows;
}

}  // namespace quillo::e2e
