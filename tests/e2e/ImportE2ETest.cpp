// quillo-cli import over generated drive trees: every record once, a second run adds nothing,
// a write-protected copy imports the same, and a run killed at any moment is completed by the
// next without duplicates.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ZtrGen.h"
#include "common/TestFiles.h"

namespace fs = std::filesystem;
using quillo::testutil::ReadFileText;

namespace {

struct CliRun {
    int status = -1;  // exit status, -1 when killed
    std::string out, err;
};

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Starts quillo-cli with its output going to files under logDir.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& logDir) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const std::string out = (logDir / "out").string(), err = (logDir / "err").string();
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILLO_CLI_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILLO_CLI_PATH, argv.data());
    _exit(127);
}

CliRun Finish(pid_t pid, const fs::path& logDir) {
    CliRun r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = ReadFileText(logDir / "out");
    r.err = ReadFileText(logDir / "err");
    return r;
}

using Row = std::tuple<int, int, double, std::string>;  // IDDev, IDCh, MeasDate, BinData

struct Rows {
    std::multiset<Row> all;
    std::size_t Distinct() const { return std::set<Row>(all.begin(), all.end()).size(); }
};

Rows ReadRows(const fs::path& dataDir) {
    Rows rows;
    for (const auto& e : fs::directory_iterator(dataDir)) {
        const auto name = e.path().filename().string();
        if (e.path().extension() != ".mdb" || name == "main.mdb") continue;
        // Read-write, so that SQLite takes in what a killed writer left in its log.
        SQLite::Database db(e.path().string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        SQLite::Statement q(db, "select IDDev, IDCh, MeasDate, BinData from Measure");
        while (q.executeStep()) {
            const auto blob = q.getColumn(3);
            rows.all.emplace(q.getColumn(0).getInt(), q.getColumn(1).getInt(), q.getColumn(2).getDouble(),
                             std::string(static_cast<const char*>(blob.getBlob()), blob.getBytes()));
        }
    }
    return rows;
}

std::int64_t DataFiles(const fs::path& dataDir) {
    SQLite::Database db((dataDir / "main.mdb").string(), SQLite::OPEN_READONLY);
    return db.execAndGet("select count(*) from dataFiles").getInt64();
}

class ImportE2E : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / (std::string("quillo-e2e-import-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Write-protected copies must be made writable again to be removed.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    CliRun Cli(const std::vector<std::string>& args) { return Finish(Spawn(args, root_), root_); }
    fs::path NewDataDir(const std::string& name) {
        const fs::path dir = root_ / name;
        const CliRun r = Cli({"-b", dir.string(), "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir;
    }
    std::vector<fs::path> ExampleDrive(const fs::path& where) {
        return ztrgen::GenerateFromDescription(ReadFileText(DRIVE_EXAMPLE), where);
    }

    fs::path root_;
};

TEST_F(ImportE2E, DriveImportedOnceAndSecondRunAddsNothing) {
    const fs::path drive = root_ / "drive";
    ASSERT_EQ(ExampleDrive(drive).size(), 4u);
    const fs::path data = NewDataDir("data");

    CliRun r = Cli({"-b", data.string(), "import", drive.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines.front(), "Data loading has been started (file).");
    EXPECT_NE(lines[1].find("100 records (of 1 files) have been loaded from device \""), std::string::npos);
    EXPECT_NE(lines[1].find("\" [SN: 0002P001]"), std::string::npos);
    EXPECT_NE(lines[2].find("200 records (of 1 files) have been loaded"), std::string::npos);
    EXPECT_NE(lines[2].find("[SN: 0003P0A0]"), std::string::npos);
    EXPECT_NE(lines[3].find("480 records (of 2 files) have been loaded"), std::string::npos);
    EXPECT_NE(lines[3].find("[SN: 00A1P0B3]"), std::string::npos);
    EXPECT_EQ(lines.back(), "Data loading finished (file).");
    const Rows first = ReadRows(data);
    EXPECT_EQ(first.all.size(), 780u);
    EXPECT_EQ(first.Distinct(), 780u);
    EXPECT_EQ(DataFiles(data), 4);

    // The loggers were installed without a bus address.
    r = Cli({"-b", data.string(), "devices"});
    ASSERT_EQ(r.status, 0);
    int devices = 0;
    for (const auto& l : Lines(r.out))
        if (l.rfind("D\t", 0) == 0) {
            ++devices;
            std::istringstream cols(l);
            std::string kind, id, address;
            std::getline(cols, kind, '\t');
            std::getline(cols, id, '\t');
            std::getline(cols, address, '\t');
            EXPECT_EQ(address, "-") << l;
        }
    EXPECT_EQ(devices, 3);

    r = Cli({"-b", data.string(), "import", drive.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto again = Lines(r.out);
    ASSERT_EQ(again.size(), 5u) << r.out;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(again[i].rfind("No new data found from device: \"", 0), 0u) << again[i];
    EXPECT_NE(again[1].find("\"   [SN: 0002P001]"), std::string::npos);
    EXPECT_EQ(ReadRows(data).all, first.all);
    EXPECT_EQ(DataFiles(data), 4);

    // A folder without data files, and one that is not there.
    fs::create_directories(root_ / "empty");
    r = Cli({"-b", data.string(), "import", (root_ / "empty").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No data found !!\n");
    r = Cli({"-b", data.string(), "import", (root_ / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

TEST_F(ImportE2E, WriteProtectedCopyImportsTheSameRecords) {
    const fs::path drive = root_ / "drive";
    ExampleDrive(drive);
    const fs::path data = NewDataDir("data");
    ASSERT_EQ(Cli({"-b", data.string(), "import", drive.string()}).status, 0);

    const fs::path copy = root_ / "copy";
    fs::copy(drive, copy, fs::copy_options::recursive);
    std::vector<std::pair<fs::path, struct stat>> before;
    for (const auto& e : fs::recursive_directory_iterator(copy)) {
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        before.emplace_back(e.path(), st);
    }
    for (const auto& [path, st] : before)
        fs::permissions(path, fs::is_directory(path)
                                  ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec
                                  : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path data2 = NewDataDir("data2");
    const CliRun r = Cli({"-b", data2.string(), "import", copy.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadRows(data2).all, ReadRows(data).all);
    for (const auto& [path, st] : before) {
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_mtim.tv_sec, st.st_mtim.tv_sec) << path;
        EXPECT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << path;
        EXPECT_EQ(now.st_size, st.st_size) << path;
    }
    for (const auto& file : ExampleDrive(root_ / "fresh")) {
        const fs::path rel = fs::relative(file, root_ / "fresh");
        EXPECT_EQ(ReadFileText(copy / rel), ReadFileText(file)) << rel;
    }
}

// A drive large enough that a run takes a while: loggers with several files each.
std::string CrashDrive() {
    std::string text;
    for (int logger = 0; logger < 6; ++logger) {
        for (int day = 0; day < 3; ++day) {
            const std::uint32_t start = 789913600u + 86400u * day;
            char buf[512];
            std::snprintf(buf, sizeof buf,
                          "file {serial}.ZTR/202501%02d.DAT/08_00_00.DAT\n"
                          "device type=107 channels=4 serial=0x%08X readtime=%u\n"
                          "config number=0 low=0,0,0,0 high=2000,2000,2000,2000 decimals=1,1,2,0\n"
                          "stream first=1 conf=0\n"
                          "records count=2880 time=%u step=30 mask=0x0F values=%d,2,3,4\n",
                          12 + day, 0x00100000u + logger, start + 86400u, start, logger * 100);
            text += buf;
        }
    }
    return text;
}

TEST_F(ImportE2E, RunKilledAtAnyMomentIsCompletedByTheNextWithoutDuplicates) {
    const fs::path drive = root_ / "drive";
    ztrgen::GenerateFromDescription(CrashDrive(), drive);
    constexpr std::size_t kRecords = 6 * 3 * 2880;

    // An undisturbed run gives the rows to expect and the time a run takes.
    const fs::path reference = NewDataDir("reference");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Cli({"-b", reference.string(), "import", drive.string()}).status, 0);
    const auto runTime = std::chrono::steady_clock::now() - t0;
    const Rows expected = ReadRows(reference);
    ASSERT_EQ(expected.all.size(), kRecords);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
    for (int round = 0; round < 4; ++round) {
        const fs::path data = NewDataDir("data" + std::to_string(round));
        std::string killedAfter;
        // One or two runs killed somewhere in the middle, then one left to finish.
        for (int kill = 0; kill <= round % 2; ++kill) {
            const pid_t pid = Spawn({"-b", data.string(), "import", drive.string()}, root_);
            ASSERT_GT(pid, 0);
            const long long us = moment(random);
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            ::kill(pid, SIGKILL);
            Finish(pid, root_);
            killedAfter += std::to_string(us) + " us ";
        }
        SCOPED_TRACE("killed after " + killedAfter);
        const CliRun r = Cli({"-b", data.string(), "import", drive.string()});
        ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.err;
        const Rows rows = ReadRows(data);
        EXPECT_EQ(rows.all, expected.all)
            << "round " << round << ": " << rows.all.size() << " rows, " << rows.Distinct() << " distinct";
        EXPECT_EQ(DataFiles(data), 18);
    }
}

}  // namespace
