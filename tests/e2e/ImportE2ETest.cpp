// quillo-cli import over generated drive trees: every record once, a second run adds nothing,
// a write-protected copy imports the same, a run killed at any moment is completed by the next
// without duplicates; what cannot be read or stored is named and fails the run.

#include <SQLiteCpp/SQLiteCpp.h>
#include <grp.h>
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
#include <map>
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

// Permission bits do not stop root (the tests run as root in CI): runs that must meet them go
// as this user instead.
constexpr uid_t kUnprivileged = 65534;

// Starts quillo-cli with its output going to files under logDir; unprivileged: as a user whom
// permission bits stop.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& logDir, bool unprivileged = false) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const std::string out = (logDir / "out").string(), err = (logDir / "err").string();
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0))
        _exit(125);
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

// The rows with each device identifier replaced by the device's serial number: runs that meet
// the loggers in another order give them other identifiers.
std::multiset<Row> BySerial(const Rows& rows, const fs::path& dataDir) {
    SQLite::Database db((dataDir / "main.mdb").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "select IDPhDev, SN from PhDevs");
    std::map<int, int> serial;
    while (q.executeStep()) serial[q.getColumn(0).getInt()] = q.getColumn(1).getInt();
    std::multiset<Row> out;
    for (auto [id, ch, date, data] : rows.all)
        out.emplace(serial.count(id) ? serial[id] : -1, ch, date, data);
    return out;
}

std::set<int> StoredDeviceIds(const fs::path& dataDir) {
    SQLite::Database db((dataDir / "main.mdb").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "select IDPhDev from PhDevs");
    std::set<int> ids;
    while (q.executeStep()) ids.insert(q.getColumn(0).getInt());
    return ids;
}

// Hands a tree to the unprivileged user when the tests run as root.
void GiveAway(const fs::path& root) {
    if (geteuid() != 0) return;
    ASSERT_EQ(chown(root.c_str(), kUnprivileged, kUnprivileged), 0);
    for (const auto& e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(e.path().c_str(), kUnprivileged, kUnprivileged), 0) << e.path();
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
    CliRun Cli(const std::vector<std::string>& args, bool unprivileged = false) {
        return Finish(Spawn(args, root_, unprivileged), root_);
    }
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
    EXPECT_EQ(r.out, "No data found!!\n");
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

// A folder or data file that cannot be read is named on standard error and fails the run; the
// rest of the drive is imported, and once it can be read a run completes the archive.
TEST_F(ImportE2E, WhatCannotBeReadIsNamedAndTheRestImported) {
    struct Case {
        const char* name;
        const char* locked;  // relative to the drive
        const char* kind;    // how the log names it
        std::size_t rows;    // imported while it is locked
    } cases[] = {
        {"a logger's folder", "0003P0A0.ZTR", "Folder", 580},
        {"a data file", "00A1P0B3.ZTR/20250113.DAT/08_00_00.DAT", "Data file", 540},
        {"the drive itself", "", "Folder", 0},
    };
    const fs::path reference = NewDataDir("reference");
    ExampleDrive(root_ / "reference-drive");
    ASSERT_EQ(Cli({"-b", reference.string(), "import", (root_ / "reference-drive").string()}).status, 0);
    const auto all = BySerial(ReadRows(reference), reference);
    ASSERT_EQ(all.size(), 780u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(&c - cases);
        const fs::path drive = root_ / ("drive" + name);
        ExampleDrive(drive);
        const fs::path data = NewDataDir("data" + name);
        GiveAway(data);
        const fs::path locked = *c.locked ? drive / c.locked : drive;
        fs::permissions(locked, fs::perms::none);

        CliRun r = Cli({"-b", data.string(), "import", drive.string()}, true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string(c.kind) + " " + locked.string() + " could not be read.\n");
        if (c.rows == 0) {
            EXPECT_EQ(r.out, "No data found!!\n");
        }
        const Rows partial = ReadRows(data);
        EXPECT_EQ(partial.all.size(), c.rows);
        EXPECT_EQ(partial.Distinct(), c.rows);

        fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        r = Cli({"-b", data.string(), "import", drive.string()}, true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(BySerial(ReadRows(data), data), all);
    }
}

// A main.mdb that cannot be written: the loggers met on the drive cannot be stored, so no row is
// filed under their identifiers (which would later be given to other loggers); each is named and
// the run fails. Once it can be written, the import installs them and loads everything.
TEST_F(ImportE2E, LoggersThatCannotBeStoredGetNoRows) {
    const fs::path drive = root_ / "drive";
    ExampleDrive(drive);
    const fs::path data = NewDataDir("data");
    GiveAway(data);
    const fs::path mainDb = data / "main.mdb";
    if (geteuid() == 0) {
        ASSERT_EQ(chown(mainDb.c_str(), 0, 0), 0);
    }
    fs::permissions(mainDb, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    CliRun r = Cli({"-b", data.string(), "import", drive.string()}, true);
    EXPECT_EQ(r.status, 1);
    for (const char* serial : {"0002P001", "0003P0A0", "00A1P0B3"})
        EXPECT_NE(r.err.find("Device [SN: " + std::string(serial) + "] could not be stored"),
                  std::string::npos)
            << serial << "\n"
            << r.err;
    EXPECT_TRUE(ReadRows(data).all.empty());
    EXPECT_TRUE(StoredDeviceIds(data).empty());

    // Writable again, the journal files SQLite made beside it (with its modes) included.
    GiveAway(data);
    for (const auto& e : fs::directory_iterator(data))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    r = Cli({"-b", data.string(), "import", drive.string()}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    const Rows rows = ReadRows(data);
    EXPECT_EQ(rows.all.size(), 780u);
    EXPECT_EQ(rows.Distinct(), 780u);
    std::set<int> filedUnder;
    for (const auto& row : rows.all) filedUnder.insert(std::get<0>(row));
    EXPECT_EQ(filedUnder, StoredDeviceIds(data));
    EXPECT_EQ(DataFiles(data), 4);
}

// A data file cut short imports what it holds with a warning and stays unrecorded, so that its
// complete copy on a later drive adds the rest; a data file shorter than 1024 bytes is imported.
TEST_F(ImportE2E, CutShortAndSmallDataFiles) {
    const fs::path complete = root_ / "complete";
    ExampleDrive(complete);
    const fs::path first = complete / "00A1P0B3.ZTR/20250112.DAT/08_00_00.DAT";
    ztrgen::GenerateFromDescription(
        "file {serial}.ZTR/20250112.DAT/11_00_00.DAT\n"
        "device type=107 channels=1 serial=0x00040004 readtime=790005000\n"
        "config number=0 decimals=1\nstream first=1 conf=0\n"
        "records count=5 time=789990000 step=60 mask=0x01 values=7\n",
        complete);
    ASSERT_LT(fs::file_size(complete / "0004P004.ZTR/20250112.DAT/11_00_00.DAT"), 1024u);
    const fs::path cut = root_ / "cut";
    fs::copy(complete, cut, fs::copy_options::recursive);
    const fs::path cutFile = cut / fs::relative(first, complete);
    ASSERT_GT(fs::file_size(cutFile), 3000u);
    fs::resize_file(cutFile, 3000);
    const fs::path data = NewDataDir("data");

    CliRun r = Cli({"-b", data.string(), "import", cut.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Data file " + cutFile.string() +
                         " is cut short: the records it holds have been loaded; a complete copy of it will "
                         "load the rest.\n");
    EXPECT_NE(r.out.find("5 records (of 1 files) have been loaded"), std::string::npos) << r.out;
    const Rows part = ReadRows(data);
    EXPECT_GT(part.all.size(), 545u);
    EXPECT_LT(part.all.size(), 785u);
    EXPECT_EQ(DataFiles(data), 4);

    r = Cli({"-b", data.string(), "import", complete.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Rows rows = ReadRows(data);
    EXPECT_EQ(rows.all.size(), 785u);
    EXPECT_EQ(rows.Distinct(), 785u);
    EXPECT_EQ(DataFiles(data), 5);
}

}  // namespace
