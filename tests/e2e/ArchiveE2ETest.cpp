// The archive keeps every record exactly once, whatever delivers it and however often: quillo-cli
// download and import killed at random moments and run again, a logger that never takes its
// last downloaded time, the same logger read over RS-485 and from its data files on a drive; and
// a download onto a full disk fails loudly, leaves no empty month file and loses nothing; an
// archive on read-only media is read; a month file that is empty or not a file fails a report.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "SimServer.h"
#include "ZtrGen.h"
#include "common/SimLineStart.h"
#include "core/LoggerTime.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using namespace quillo::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSerial = 0x00C4012F;
constexpr int kRecords = 6000;
constexpr std::uint32_t kFirstTime = 790000000;  // 2025-01-13 06:13:20, a minute apart from there

// One two-channel logger at address 1; its memory holds the same records as its data file.
std::string Scenario(bool refusesItsMark) {
    char json[1024];
    std::snprintf(json, sizeof json,
                  R"({"loggers": [{"address": 1, "type": "0x6B", "serial": %u, "channels": 2,
                      "names": ["Cold room", "Door"], "decimals": [1, 2], %s
                      "records": [{"start": %u, "count": %d, "interval": 60,
                                   "base": [100, 200], "step": [1, 1]}]}]})",
                  kSerial, refusesItsMark ? R"("faults": {"silentRegisters": [54]},)" : "", kFirstTime,
                  kRecords);
    return json;
}

std::string DriveDescription() {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "file {serial}.ZTR/20250113.DAT/06_13_20.DAT\n"
                  "device type=107 channels=2 serial=0x%08X readtime=%u\n"
                  "config number=0 low=0,0,0,0,0,0,0,0 high=0,0,0,0,0,0,0,0 decimals=1,2,0,0,0,0,0,0\n"
                  "stream first=1 conf=0\n"
                  "records count=%d time=%u step=60 mask=0x03 values=100,200\n",
                  kSerial, kFirstTime + kRecords * 60, kRecords, kFirstTime);
    return text;
}

class ArchiveE2E : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillo-archive-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        drive_ = root_ / "drive";
        ztrgen::GenerateFromDescription(DriveDescription(), drive_);
    }
    void TearDown() override {
        StopLine();
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void StartLine(bool refusesItsMark) {
        StopLine();
        testutil::StartSimServer(Scenario(refusesItsMark), server_);
    }
    void StopLine() {
        if (server_) server_->Stop();
        server_.reset();
    }

    std::vector<std::string> Args(const fs::path& data, const std::string& command) const {
        std::vector<std::string> args = {"-b", data.string()};
        if (command == "download")
            args.insert(args.end(), {"--port", server_->SlavePath(), "--timeout", "300", "--retries", "2"});
        args.push_back(command);
        if (command == "import") args.push_back(drive_.string());
        return args;
    }
    CliRun Run(const fs::path& data, const std::string& command) {
        return RunCli(Args(data, command), root_);
    }
    // Starts the command and kills it after the given time.
    void RunKilled(const fs::path& data, const std::string& command, std::chrono::microseconds after) {
        const pid_t pid = SpawnCli(Args(data, command), root_);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(after);
        kill(pid, SIGKILL);
        FinishCli(pid, root_);
    }
    // A data directory with the logger installed: by a bus scan, or (drive only) by its first
    // imported file.
    fs::path NewDataDir(const std::string& name, bool bus) {
        const fs::path data = root_ / name;
        CliRun r = RunCli({"-b", data.string(), "init"}, root_);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (bus) {
            r = RunCli(
                {"-b", data.string(), "--port", server_->SlavePath(), "scan", "--first", "1", "--last", "1"},
                root_);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        return data;
    }

    // Every record of the logger, each once, under one device.
    void ExpectEveryRecordOnce(const fs::path& data) {
        const Rows rows = ReadRows(data);
        EXPECT_EQ(rows.all.size(), static_cast<std::size_t>(kRecords)) << rows.Distinct() << " distinct";
        EXPECT_EQ(rows.Distinct(), rows.all.size());
        std::vector<double> times;
        std::set<int> devices;
        for (const Row& r : rows.all) {
            times.push_back(std::get<2>(r));
            devices.insert(std::get<0>(r));
        }
        EXPECT_EQ(devices.size(), 1u);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        ASSERT_EQ(times.size(), static_cast<std::size_t>(kRecords));
        EXPECT_EQ(times.front(), LoggerTimeToDateTime(kFirstTime));
        EXPECT_EQ(times.back(), LoggerTimeToDateTime(kFirstTime + (kRecords - 1) * 60));
        SQLite::Database main((data / "main.mdb").string(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(main.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }

    fs::path root_, drive_, disk_;
    bool mounted_ = false;
    std::unique_ptr<sim::TSimServer> server_;
};

struct Case {
    const char* name;
    bool bus;             // the logger's memory over RS-485
    bool drive;           // its data file on a drive
    bool refusesItsMark;  // the logger never takes its last downloaded time
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class KilledAndRunAgain : public ArchiveE2E, public ::testing::WithParamInterface<Case> {};

TEST_P(KilledAndRunAgain, EveryRecordIsStoredExactlyOnce) {
    const Case& c = GetParam();
    std::vector<std::string> commands;
    if (c.bus) commands.push_back("download");
    if (c.drive) commands.push_back("import");

    // An undisturbed run of each command gives the time to kill within.
    if (c.bus) StartLine(c.refusesItsMark);
    const fs::path reference = NewDataDir("reference", c.bus);
    std::map<std::string, long long> runUs;
    for (const std::string& command : commands) {
        const auto t0 = Clock::now();
        const CliRun r = Run(reference, command);
        runUs[command] = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        EXPECT_EQ(r.status, 0) << command << ": " << r.out << r.err;
    }
    ExpectEveryRecordOnce(reference);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 3; ++round) {
        if (c.bus) StartLine(c.refusesItsMark);  // a logger with its whole memory unread
        const fs::path data = NewDataDir("data" + std::to_string(round), c.bus);
        std::string story;
        // Two or three runs killed somewhere in the middle, the commands taking turns.
        for (int k = 0; k < 2 + round % 2; ++k) {
            const std::string& command = commands[(k + round) % commands.size()];
            const long long us = std::uniform_int_distribution<long long>(0, runUs[command])(random);
            RunKilled(data, command, std::chrono::microseconds(us));
            story += command + " killed after " + std::to_string(us) + " us; ";
        }
        // Then every command to its end, and once more: a repeat finds nothing new to store.
        for (int repeat = 0; repeat < 2; ++repeat)
            for (const std::string& command : commands) {
                const CliRun r = Run(data, command);
                EXPECT_EQ(r.status, 0) << story << command << ": " << r.out << r.err;
            }
        SCOPED_TRACE(story);
        ExpectEveryRecordOnce(data);
        if (c.bus) {
            const auto state = server_->State(1);
            ASSERT_TRUE(state.has_value());
            if (c.refusesItsMark)
                EXPECT_EQ(state->lastDownloaded, 0u);
            else
                EXPECT_EQ(state->lastDownloaded, kFirstTime + (kRecords - 1) * 60);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, KilledAndRunAgain,
                         ::testing::Values(Case{"Download", true, false, false},
                                           Case{"DownloadFromALoggerThatRefusesItsMark", true, false, true},
                                           Case{"Import", false, true, false},
                                           Case{"DownloadAndImportOfOneLogger", true, true, false}),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// A logger that never takes its mark is downloaded whole every time; the log says why, and the
// archive still holds each record once.
TEST_F(ArchiveE2E, LoggerThatRefusesItsMarkIsNamedInTheLog) {
    StartLine(true);
    const fs::path data = NewDataDir("data", true);
    for (int run = 0; run < 2; ++run) {
        const CliRun r = Run(data, "download");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE((r.out + r.err)
                      .find("did not take its last downloaded time: its next download repeats these "
                            "records."),
                  std::string::npos)
            << r.out << r.err;
    }
    ExpectEveryRecordOnce(data);
}

// A full disk: the download fails for the logger whose records could not be stored (exit 1), no
// month file is left without rows, and the logger keeps its mark, so that the download after
// the disk was cleared stores everything once.
TEST_F(ArchiveE2E, DownloadOntoAFullDiskFailsAndTheNextStoresEverything) {
    disk_ = root_ / "disk";
    fs::create_directories(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
    mounted_ = true;
    StartLine(false);
    const fs::path data = NewDataDir("disk/bases", true);

    // Fill the disk, then leave room for the configuration's shared-memory index but not for a
    // month file and its journal.
    const fs::path filler = disk_ / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size())) {
        }
    }
    fs::resize_file(filler, fs::file_size(filler) - 40 * 1024);

    const CliRun full = Run(data, "download");
    EXPECT_EQ(full.status, 1) << full.out << full.err;
    EXPECT_NE((full.out + full.err).find("Download failed - the records could not be stored - \""),
              std::string::npos)
        << full.out << full.err;
    EXPECT_EQ((full.out + full.err).find("Download finished successfully"), std::string::npos);
    for (const auto& e : fs::directory_iterator(data))
        EXPECT_TRUE(e.path().filename() == "main.mdb" ||
                    e.path().filename().string().rfind("main.mdb-", 0) == 0)
            << e.path() << " left behind";
    ASSERT_TRUE(server_->State(1).has_value());
    EXPECT_EQ(server_->State(1)->lastDownloaded, 0u);

    fs::remove(filler);
    const CliRun later = Run(data, "download");
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    ExpectEveryRecordOnce(data);
}

// An archive on read-only media (here a read-only bind mount, which holds for root as well)
// could not even be read: every command failed with "unable to open database file". Reading
// commands work now; a store still fails and says where.
TEST_F(ArchiveE2E, ArchiveOnReadOnlyMediaIsRead) {
    const fs::path data = NewDataDir("bases", false);
    ASSERT_EQ(Run(data, "import").status, 0);
    disk_ = root_ / "media";
    fs::create_directories(disk_);
    if (mount(data.c_str(), disk_.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a read-only mount cannot be made here (needs root)";
    mounted_ = true;
    ASSERT_EQ(mount(nullptr, disk_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-b", disk_.string()});
        return RunCli(args, root_);
    };

    CliRun r = cli({"devices"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("00C4P12F"), std::string::npos) << r.out;
    r = cli({"get", "TimeOut"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "500\n");
    r = cli(
        {"report", "--channel", "65537", "--from", "2025-01-01", "--to", "2025-02-01", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), static_cast<std::size_t>(kRecords + 1)) << r.err;
    r = cli({"set", "TimeOut", "900"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((disk_ / "main.mdb").string()), std::string::npos) << r.err;
}

// A month file of 0 bytes, or a directory or a pipe where a month file belongs, made a report
// that lacked the month and exited 0. It is named and fails the run; a month without a file is
// no error.
TEST_F(ArchiveE2E, MonthFileThatIsNoDatabaseFailsTheReport) {
    const fs::path data = NewDataDir("bases", false);
    ASSERT_EQ(Run(data, "import").status, 0);
    const fs::path month = data / "2025-01.mdb";
    ASSERT_TRUE(fs::is_regular_file(month));
    const auto report = [&](const char* from, const char* to) {
        return RunCli({"-b", data.string(), "report", "--channel", "65537", "--from", from, "--to", to,
                       "--format", "csv"},
                      root_);
    };
    EXPECT_EQ(report("2025-03-01", "2025-04-01").status, 0);  // no file: no records that month
    struct Damage {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"of 0 bytes", [&] { std::ofstream(month).close(); }},
        {"a directory", [&] { fs::create_directory(month); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(month.c_str(), 0644), 0); }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(month);
        c.make();
        const CliRun r = report("2025-01-01", "2025-02-01");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(month.string()), std::string::npos) << r.err;
    }
}

}  // namespace
