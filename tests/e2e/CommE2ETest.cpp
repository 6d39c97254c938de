// quillo-cli scan, poll and download against simulated loggers on a pseudo-terminal: the scan
// installs what answers, the download stores every record of every logger once and marks each
// logger only after its rows are on disk, a second download adds nothing, and a logger that
// stops answering ends with its error line while the others complete.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "Scenario.h"
#include "SimServer.h"
#include "core/DateTime.h"
#include "core/LoggerTime.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo;
using namespace quillo::e2e;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    return f;
}

class CommE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "commthr-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        data_ = root_ / "bases";
    }
    void TearDown() override {
        if (server_) server_->Stop();
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The loggers on the line; each write of a last time records how many of that logger's rows
    // were committed up to that time at that moment.
    void StartLine(const std::string& json) {
        std::vector<sim::SimLoggerConfig> loggerConfigs;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(json, loggerConfigs, error)) << error;
        server_ = std::make_unique<sim::TSimServer>(loggerConfigs);
        ASSERT_TRUE(server_->Open(error)) << error;
        server_->SetLastTimeObserver([this](std::uint8_t address, std::uint32_t t) {
            std::lock_guard lock(mutex_);
            const auto it = idOf_.find(address);
            if (it == idOf_.end()) return;
            std::size_t n = 0;
            for (double d : RowTimes(it->second))
                if (d <= LoggerTimeToDateTime(t) + 1e-9) ++n;
            marks_[address].push_back({t, n});
        });
        server_->Start();
    }

    CliRun Cli(std::vector<std::string> args) {
        // One repetition (the least the settings allow) keeps a silent logger's cost down.
        std::vector<std::string> all = {"-b",        data_.string(), "--port",    server_->SlavePath(),
                                        "--timeout", "150",          "--retries", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return RunCli(all, root_);
    }

    // MeasDate of every row of a device in every month file, sorted.
    std::vector<double> RowTimes(int idDev) const {
        std::vector<double> times;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data_, ec)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() != ".mdb" || name == "main.mdb") continue;
            SQLite::Database db(e.path().string(), SQLite::OPEN_READONLY);
            SQLite::Statement q(db, "SELECT MeasDate FROM Measure WHERE IDDev = ?");
            q.bind(1, idDev);
            while (q.executeStep()) times.push_back(q.getColumn(0).getDouble());
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    // Installed devices by address: IDPhDev, serial text, type id; and their channel lines.
    struct Device {
        int id = 0;
        std::string serial;
        int type = 0;
        std::vector<std::vector<std::string>> channels;
    };
    std::map<int, Device> Devices() {
        const CliRun r = Cli({"devices"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<int, Device> byAddress;
        std::map<int, int> addressOf;
        for (const std::string& line : Lines(r.out)) {
            const auto f = Fields(line);
            if (f.size() == 7 && f[0] == "D" && f[2] != "-") {
                Device d;
                d.id = std::stoi(f[1]);
                d.serial = f[3];
                d.type = std::stoi(f[4]);
                byAddress[std::stoi(f[2])] = d;
                addressOf[d.id] = std::stoi(f[2]);
            } else if (f.size() == 9 && f[0] == "C" && addressOf.count(std::stoi(f[2]))) {
                byAddress[addressOf[std::stoi(f[2])]].channels.push_back(f);
            }
        }
        std::lock_guard lock(mutex_);
        for (const auto& [address, d] : byAddress) idOf_[static_cast<std::uint8_t>(address)] = d.id;
        return byAddress;
    }

    struct Mark {
        std::uint32_t time;
        std::size_t rowsCommitted;
    };
    std::map<int, std::vector<Mark>> Marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }

    fs::path root_, data_;
    std::unique_ptr<sim::TSimServer> server_;
    std::mutex mutex_;  // idOf_, marks_: the observer runs on the simulator's thread
    std::map<std::uint8_t, int> idOf_;
    std::map<int, std::vector<Mark>> marks_;
};

// Three loggers: four channels at 3 with 1500 records over a month end, two channels at 6 with
// two configurations, one channel at 250 (above 247).
constexpr const char* kLine = R"({"loggers": [
    {"address": 3, "type": "0x7A", "serial": "0x00120ABC", "channels": 4,
     "names": ["Hall", "Store room", "Cellar", "Outside"], "units": ["`C", "`C", "%", "`C"],
     "decimals": [1, 1, 0, 1], "current": [215, 187, 55, -32], "flags": "0x0004",
     "records": [{"start": "2024-03-31 12:00:00", "count": 1500, "interval": 60,
                  "base": [200, 180, 50, -40], "step": [1, 1, 0, 2], "wrap": 30}]},
    {"address": 6, "type": "0x50", "serial": "0x00130001", "channels": 2,
     "names": ["Boiler", "Return"], "units": ["`C", "`C"], "decimals": [2, 2], "current": [6012, 4530],
     "configs": [{"stamp": 7, "decimals": [1, 1]}, {"stamp": 8, "decimals": [2, 2]}],
     "records": [{"start": "2024-03-01 00:00:00", "count": 100, "interval": 600, "stamp": 7,
                  "mask": "0x0103", "base": [600, 450], "step": [1, -1], "flagsA": "0x0001"},
                 {"start": "2024-03-02 00:00:00", "count": 100, "interval": 600, "stamp": 8,
                  "base": [6000, 4500], "step": [3, 0]}]},
    {"address": 250, "type": "0x64", "serial": "0x00140002", "channels": 1,
     "names": ["Pressure"], "units": ["bar"], "decimals": [3], "current": [1013],
     "records": [{"time": "2024-03-01 12:00:00", "mask": "0x0001", "values": [1013]},
                 {"time": "2024-03-01 12:15:00", "mask": "0x0301", "values": [1020, "0x0001", "0x8000"]}]}]})";

TEST_F(CommE2ETest, ScanPollAndDownloadEveryRecordOnce) {
    StartLine(kLine);
    ASSERT_EQ(Cli({"init"}).status, 0);

    CliRun r = Cli({"scan", "--first", "1", "--last", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("System found:       2       devices."), std::string::npos) << r.out;
    r = Cli({"scan", "--first", "245", "--last", "254"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("System found:       1       devices."), std::string::npos) << r.out;
    // A third scan over the first range finds nothing new: those addresses are in use.
    r = Cli({"scan", "--first", "1", "--last", "8"});
    EXPECT_NE(r.out.find("System found:       0       devices."), std::string::npos) << r.out;

    auto devices = Devices();
    ASSERT_EQ(devices.size(), 3u);
    struct Want {
        int address;
        const char* serial;
        int channels;
        std::vector<std::string> names, units;
    };
    const Want wants[] = {
        {3, "0012PABC", 4, {"Hall", "Store roo", "Cellar", "Outside"}, {"°C", "°C", "%", "°C"}},
        {6, "0013P001", 2, {"Boiler", "Return"}, {"°C", "°C"}},
        {250, "0014P002", 1, {"Pressure"}, {"bar"}},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.address);
        const Device& d = devices[w.address];
        EXPECT_EQ(d.serial, w.serial);
        ASSERT_EQ(d.channels.size(), static_cast<std::size_t>(w.channels));
        for (int k = 0; k < w.channels; ++k) {
            EXPECT_EQ(d.channels[k][3], w.names[k] + " (" + std::to_string(d.id) + ")");
            EXPECT_EQ(d.channels[k][4], w.units[k]);
        }
    }
    // Type by code and channel count: 0x7A/4, 0x50/2, 0x64/1 are three different catalogue types.
    EXPECT_NE(devices[3].type, 0);
    EXPECT_NE(devices[6].type, 0);
    EXPECT_NE(devices[250].type, 0);
    EXPECT_NE(devices[3].type, devices[6].type);

    r = Cli({"poll"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::pair<std::string, std::string>> polled;
    for (const auto& line : Lines(r.out)) {
        const auto f = Fields(line);
        ASSERT_EQ(f.size(), 3u) << line;
        polled[f[0]] = {f[1], f[2]};
    }
    ASSERT_EQ(polled.size(), 7u);
    const auto& hall = devices[3].channels;
    EXPECT_EQ(polled[hall[0][1]], std::make_pair(std::string("21.5"), std::string("0")));
    EXPECT_EQ(polled[hall[2][1]], std::make_pair(std::string("-LO-"), std::string("64")));
    EXPECT_EQ(polled[devices[6].channels[0][1]], std::make_pair(std::string("60.12"), std::string("0")));
    EXPECT_EQ(polled[devices[250].channels[0][1]], std::make_pair(std::string("1.013"), std::string("0")));

    r = Cli({"download"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string n3 = "Data Logger", sep = "\"   [addr: ";
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines.front(), "Data loading has been started (RS485).");
    EXPECT_EQ(lines.back(), "Data loading finished (RS485).");
    const std::map<int, std::size_t> records = {{3, 1500}, {6, 200}, {250, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[1 + i].rfind("Download finished successfully - \"", 0), 0u) << lines[1 + i];
        const int address = wants[i].address;
        EXPECT_NE(lines[1 + i].find(sep + std::to_string(address) +
                                    "]; records stored: " + std::to_string(records.at(address))),
                  std::string::npos)
            << lines[1 + i];
    }

    const auto marks = Marks();
    for (const auto& [address, count] : records) {
        SCOPED_TRACE(address);
        const auto times = RowTimes(devices[address].id);
        ASSERT_EQ(times.size(), count);
        EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());  // no repeated row
        // Marked once, with the last record's time, when all rows were committed.
        ASSERT_EQ(marks.count(address), 1u);
        ASSERT_EQ(marks.at(address).size(), 1u);
        EXPECT_EQ(marks.at(address)[0].rowsCommitted, count);
        EXPECT_NEAR(LoggerTimeToDateTime(marks.at(address)[0].time), times.back(), 1e-7);
        EXPECT_EQ(server_->State(static_cast<std::uint8_t>(address))->lastDownloaded,
                  marks.at(address)[0].time);
    }
    // The month end split the first logger's rows over two files.
    EXPECT_TRUE(fs::exists(data_ / "2024-03.mdb"));
    EXPECT_TRUE(fs::exists(data_ / "2024-04.mdb"));

    r = Cli({"download"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [address, count] : records) EXPECT_EQ(RowTimes(devices[address].id).size(), count);

    // From a chosen time each logger sends what it holds from then on, whatever it sent before:
    // April's 780 records of the first logger come again, and the archive keeps one copy.
    r = Cli({"download", "--from", "2024-04-01 00:00:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RowTimes(devices[3].id).size(), 1500u);
    EXPECT_EQ(RowTimes(devices[6].id).size(), 200u);
    EXPECT_EQ(RowTimes(devices[250].id).size(), 2u);
    EXPECT_EQ(Cli({"download", "--from", "yesterday"}).status, 2);
}

// A logger removed (as the desktop program stores a removal: device and channels marked, the
// group rows kept) and found again by a scan: quillo-cli cannot ask, so the device comes back as
// it was, which loses nothing, and the scan says so. Its records are its own again, its group
// membership is back, and no second device was made.
TEST_F(CommE2ETest, ScanBringsARemovedLoggerBackAsItWas) {
    StartLine(R"({"loggers": [{"address": 2, "type": "0x7A", "serial": 4242, "channels": 2,
                               "names": ["Hall", "Cellar"], "records": [{"start": 86400, "count": 20}]}]})");
    ASSERT_EQ(Cli({"init"}).status, 0);
    ASSERT_EQ(Cli({"scan", "--first", "1", "--last", "3"}).status, 0);
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    const int id = devices[2].id;
    const std::string channel = devices[2].channels.at(0)[1];
    ASSERT_EQ(Cli({"group-add", "Heating", channel}).status, 0);
    ASSERT_EQ(Cli({"download"}).status, 0);
    ASSERT_EQ(RowTimes(id).size(), 20u);
    {
        SQLite::Database db((data_ / "main.mdb").string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE PhDevs SET DelFlag=1, DateDel=45000 WHERE IDPhDev=" + std::to_string(id));
        // Named on the desktop before the removal.
        db.exec("UPDATE LogDevs SET Name='Boiler room' WHERE IDLogDev=" + channel);
        db.exec("UPDATE LogDevs SET DelFlag=1 WHERE IDPhDev=" + std::to_string(id));
    }
    // Every device line: (identifier, deleted flag).
    auto deviceLines = [&] {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const std::string& line : Lines(Cli({"devices"}).out))
            if (line.rfind("D\t", 0) == 0) lines.emplace_back(Fields(line).at(1), Fields(line).at(6));
        return lines;
    };
    using Lines2 = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(deviceLines(), (Lines2{{std::to_string(id), "1"}}));
    auto memberLines = [&] {
        std::vector<std::string> members;
        for (const std::string& line : Lines(Cli({"groups"}).out))
            if (line.rfind("M\t", 0) == 0) members.push_back(Fields(line).at(3));
        return members;
    };
    EXPECT_TRUE(memberLines().empty());

    const CliRun r = Cli({"scan", "--first", "1", "--last", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Address 2: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("brought back"), std::string::npos) << r.out;
    EXPECT_EQ(deviceLines(), (Lines2{{std::to_string(id), "0"}}));
    devices = Devices();
    ASSERT_EQ(devices[2].channels.size(), 2u);
    EXPECT_EQ(devices[2].channels[0][1], channel);
    EXPECT_EQ(devices[2].channels[0][3], "Boiler room");
    EXPECT_EQ(devices[2].channels[0][7], "0");  // not deleted
    EXPECT_EQ(memberLines(), std::vector<std::string>{channel});
    EXPECT_EQ(RowTimes(id).size(), 20u);
}

TEST_F(CommE2ETest, ALoggerThatStopsAnsweringEndsWithErrorsAndTheOthersComplete) {
    // The scan takes 2 + 2 requests of the one-channel logger at 2; the download then gets 30
    // more answers from it (a few pages) and silence.
    StartLine(R"({"loggers": [
        {"address": 1, "channels": 1, "names": ["First"], "records": [{"start": 86400, "count": 50}]},
        {"address": 2, "channels": 1, "names": ["Dying"], "faults": {"stopAfter": 34},
         "records": [{"start": 86400, "count": 400}]},
        {"address": 3, "channels": 1, "names": ["Last"], "records": [{"start": 86400, "count": 70}]}]})");
    ASSERT_EQ(Cli({"init"}).status, 0);
    ASSERT_EQ(Cli({"scan", "--first", "1", "--last", "3"}).status, 0);
    auto devices = Devices();
    ASSERT_EQ(devices.size(), 3u);

    const CliRun r = Cli({"download"});
    EXPECT_EQ(r.status, 1);
    const auto errors = Lines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].rfind("Finished - transmission errors occurred - \"", 0), 0u);
    EXPECT_NE(errors[0].find("\"   [addr: 2]"), std::string::npos);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_NE(lines[1].find("[addr: 1]"), std::string::npos);
    EXPECT_NE(lines[2].find("[addr: 3]"), std::string::npos);
    EXPECT_EQ(RowTimes(devices[1].id).size(), 50u);
    EXPECT_EQ(RowTimes(devices[3].id).size(), 70u);
    const auto dying = RowTimes(devices[2].id);
    EXPECT_GT(dying.size(), 0u);
    EXPECT_LT(dying.size(), 400u);
    EXPECT_EQ(std::adjacent_find(dying.begin(), dying.end()), dying.end());
    EXPECT_EQ(server_->State(2)->lastTimeWrites, 0u);
    EXPECT_EQ(server_->State(3)->lastTimeWrites, 1u);
}

// The scan asks each address briefly; a logger that answers later than that but within the
// time-out is still found, and so are the loggers after it, the last address included.
TEST_F(CommE2ETest, ScanFindsALoggerSlowerThanTheScanTimeOut) {
    StartLine(R"({"loggers": [
        {"address": 1, "channels": 1}, {"address": 2, "channels": 1, "replyDelayMs": 70},
        {"address": 3, "channels": 1}, {"address": 6, "channels": 1, "replyDelayMs": 70}]})");
    ASSERT_EQ(Cli({"init"}).status, 0);
    ASSERT_EQ(Cli({"set", "ScanTimeOut", "25"}).status, 0);
    const CliRun r = Cli({"scan", "--first", "1", "--last", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto devices = Devices();
    std::vector<int> addresses;
    for (const auto& [address, d] : devices) addresses.push_back(address);
    EXPECT_EQ(addresses, (std::vector<int>{1, 2, 3, 6})) << r.out;
}

// download --forward (what the unattended download runs): the forward follows the download under
// the same hold of the directory, also when the download failed, and only for a directory that
// joined an archive as a site. The server named cannot be reached, so a forward that is tried
// shows as its failure.
TEST_F(CommE2ETest, DownloadForwardTriesTheArchiveOnlyForASiteAndAfterAFailedDownloadToo) {
    const struct {
        const char* name;
        bool loggerDies;
        const char* site;  // nullptr: not joined; "": joined as a reader
        int status;
        bool forwardTried;
    } cases[] = {
        {"not joined", false, nullptr, 0, false},
        {"reader", false, "", 0, false},
        {"site", false, "Plant", 1, true},
        {"site, download failed", true, "Plant", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (server_) server_->Stop();
        std::error_code ec;
        fs::remove_all(data_, ec);
        StartLine(std::string(R"({"loggers": [
            {"address": 1, "channels": 1, "records": [{"start": 86400, "count": 40}]},
            {"address": 2, "channels": 1, )") +
                  (c.loggerDies ? R"("faults": {"stopAfter": 10}, )" : "") +
                  R"("records": [{"start": 86400, "count": 40}]}]})");
        ASSERT_EQ(Cli({"init"}).status, 0);
        ASSERT_EQ(Cli({"scan", "--first", "1", "--last", "2"}).status, 0);
        if (c.site) {
            SQLite::Database db((data_ / "main.mdb").string(), SQLite::OPEN_READWRITE);
            const std::vector<std::pair<std::string, std::string>> params = {
                {"ArchiveServer", "host=" + (root_ / "no-server").string() + " connect_timeout=2"},
                {"ArchiveSite", c.site},
                {"ArchiveSiteId", *c.site ? "6f1c2a9e-3b7d-4e58-9a01-2c4d6e8f0a1b" : ""}};
            for (const auto& [name, value] : params) {
                SQLite::Statement q(db, "INSERT INTO Params (Name, val) VALUES (?, ?)");
                q.bind(1, name);
                q.bind(2, value);
                q.exec();
            }
        }
        const auto devices = Devices();
        ASSERT_EQ(devices.size(), 2u);
        const CliRun r = Cli({"download", "--forward"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find("Cannot reach the archive server") != std::string::npos, c.forwardTried)
            << r.err;
        EXPECT_EQ(RowTimes(devices.at(1).id).size(), 40u);
        EXPECT_EQ(RowTimes(devices.at(2).id).size() == 40u, !c.loggerDies);
    }
}

}  // namespace
