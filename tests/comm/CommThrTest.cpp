// The communication thread over simulated loggers on a pseudo-terminal, in-process: port
// requests, current-value polling, device probes and the recorded-data download into real month
// files, with the event-log texts, progress line, status codes and error limits.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "comm/DevDetect.h"
#include "comm/InSeriesAsk.h"
#include "comm/MBOpThr.h"
#include "common/SimLineStart.h"
#include "common/TestWait.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "core/LoggerTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "commthr-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string Dir() const { return path_.string() + "/"; }

private:
    fs::path path_;
};

// A data directory with its configuration, simulated loggers on a fresh line, and the thread.
class CommThrTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.Dir(), false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        // Time-outs stay well above the pty's worst stalls; no repetitions, so faults show.
        bundle_->Params().TimeOut = 300;
        bundle_->Params().NoRepeats = 0;
        bundle_->Params().BaudRate = 115200;
        ui_.SetAutoDownload(true);
    }
    void TearDown() override {
        thread_.reset();
        if (server_) server_->Stop();
    }

    void StartLine(const std::string& json, sim::TSimServer::LastTimeObserver observer = {}) {
        testutil::StartSimServer(json, server_, std::move(observer));
    }
    void StartThread() { thread_ = std::make_unique<TMBOpThr>(*bundle_, ui_); }
    void Open() {
        ASSERT_EQ(thread_->OpenPort(server_->SlavePath()), 0);
        thread_->SetPortSpeed(115200);
        EXPECT_TRUE(thread_->PortActive());
    }
    // Lets the thread finish whatever it was asked, then waits for the port to close.
    void Finish() {
        EXPECT_EQ(thread_->RequestClose(), -1);
        thread_->PortClosed().Wait();
        EXPECT_FALSE(thread_->PortActive());
    }
    TUnitV4& AddDevice(int typeCode, int channels, int address, const std::string& name = {}) {
        TUnitV4& d = bundle_->Units().AddFromTypeWord(MakeTypeWord(typeCode, channels), address);
        if (!name.empty()) d.SetName(name);
        return d;
    }
    sim::SimLoggerState SimState(std::uint8_t address) {
        return server_->State(address).value_or(sim::SimLoggerState{});
    }

    // Rows of table Measure of one device in every month file: (MeasDate, IDCh).
    std::vector<std::pair<double, int>> Rows(std::int32_t idPhDev) {
        std::vector<std::pair<double, int>> rows;
        for (const auto& e : fs::directory_iterator(dir_.Dir())) {
            const std::string name = e.path().filename().string();
            if (name.size() != 11 || name.substr(7) != ".mdb") continue;
            SQLite::Database db(e.path().string(), SQLite::OPEN_READONLY);
            SQLite::Statement q(db, "SELECT MeasDate, IDCh FROM Measure WHERE IDDev = ? ORDER BY MeasDate");
            q.bind(1, idPhDev);
            while (q.executeStep()) rows.emplace_back(q.getColumn(0).getDouble(), q.getColumn(1).getInt());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The download operation stepped by the test itself, with a writer of its own; requested
    // already.
    struct SteppedDownload {
        explicit SteppedDownload(CommThrTest& t)
            : writer(t.dir_.Dir()), download(master, *t.bundle_, loggers, t.ui_) {
            EXPECT_TRUE(master.Open(t.server_->SlavePath()));
            master.SetTimeouts(300);
            master.SetNoRetry(0);
            download.SetWriter(&writer);
            download.Request();
        }
        TMBMasterRTU master;
        Tztr40List loggers;
        TDBwriteMan writer;
        TInSeriesAsk download;
    };

    TempDir dir_;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TRecordingUiLink ui_;
    std::unique_ptr<sim::TSimServer> server_;
    std::unique_ptr<TMBOpThr> thread_;
};

std::vector<alarmRec> LogSince(std::size_t first) {
    return LogEntriesFrom(first);
}

std::vector<std::string> Texts(const std::vector<alarmRec>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text + (e.normal ? "" : " (alarm)"));
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST_F(CommThrTest, PortRequestsWithoutAndWithAPort) {
    StartLine(R"({"loggers": [{"address": 1}]})");
    StartThread();
    // Nothing open: nothing to close, nothing changes.
    EXPECT_EQ(thread_->RequestClose(), 0);
    EXPECT_FALSE(thread_->CloseRequested());
    EXPECT_TRUE(thread_->PortClosed().IsSet());
    EXPECT_EQ(thread_->OpenPort(dir_.Dir() + "no-such-tty"), -1);
    EXPECT_FALSE(thread_->PortActive());

    Open();
    EXPECT_FALSE(thread_->PortClosed().IsSet());
    Finish();
    EXPECT_TRUE(thread_->PortClosed().IsSet());
    EXPECT_FALSE(thread_->Master().Opened());
    // The port may be opened again after a close.
    Open();
    Finish();
    thread_.reset();
    EXPECT_GE(ui_.Count("BusyPulse"), 2u);
}

TEST_F(CommThrTest, CurrentValuesWithRangesFlagsAndDecimals) {
    StartLine(R"({"loggers": [
        {"address": 1, "channels": 4, "decimals": [1, 1, 2, 0],
         "current": [215, -32, 123, 5], "flags": "0x0201"},
        {"address": 2, "channels": 2, "decimals": [0, 1], "current": [-7, 999]}]})");
    TUnitV4& d1 = AddDevice(0x7A, 4, 1);
    TUnitV4& noAddress = AddDevice(0x7A, 2, -1);
    TUnitV4& silent = AddDevice(0x50, 1, 9);  // nobody answers there
    TUnitV4& d2 = AddDevice(0x50, 2, 2);
    const auto in1 = d1.Inputs();
    in1[0]->SetRange(-10, 10);         // flagged: the flag wins over the range
    in1[1]->SetRange(0, 0);            // min = max: no range check for -3.2
    in1[2]->SetRange(0, 1);            // 1.23 above
    in1[3]->SetRange(0, 4);            // 5 above
    d2.Inputs()[0]->SetRange(0, 100);  // -7 below
    d2.Inputs()[1]->SetRange(0, 100);  // 99.9 inside
    d2.Inputs()[1]->SetDeleted(true);  // ...but deleted: never polled

    StartThread();
    Open();
    ui_.SetCurrentMeasurement(true);
    thread_->MeasureTick();
    Finish();
    EXPECT_EQ(thread_->Current().Cycles(), 1u);

    struct Want {
        TInUnitV4* ch;
        double value;
        int status;
        int divisor;
        const char* text;
    };
    const Want wants[] = {
        {in1[0], 21.5, 64, 10, "-LO-"},         {in1[1], -3.2, 128, 10, "-HI-"},
        {in1[2], 1.23, -4, 100, "1.23 [>!]"},   {in1[3], 5, -4, 1, "5 [>!]"},
        {d2.Inputs()[0], -7, -3, 1, "-7 [<!]"},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.text);
        const TChannelReading r = w.ch->State().Reading();
        EXPECT_DOUBLE_EQ(r.Value, w.value);
        EXPECT_EQ(r.Status, w.status);
        EXPECT_GT(r.Time, 0);
        EXPECT_EQ(w.ch->DecimalDivisor(), w.divisor);
        EXPECT_EQ(w.ch->FreshCount(), 1);
        bool alarm = false;
        EXPECT_EQ(CurrentValueText(*w.ch, &alarm), w.text);
        EXPECT_TRUE(alarm);
    }
    // Without a reply: status -1 and no fresh reading counted.
    for (TInUnitV4* ch : silent.Inputs()) {
        EXPECT_EQ(ch->StateStatus(0), -1);
        EXPECT_EQ(ch->FreshCount(), 0);
        EXPECT_EQ(CurrentValueText(*ch), "-");
    }
    // No address, deleted: untouched.
    for (TInUnitV4* ch : noAddress.Inputs()) EXPECT_EQ(ch->FreshCount(), 0);
    EXPECT_EQ(d2.Inputs(true)[1]->FreshCount(), 0);
    // One block and one decimals read per channel; nothing for the device without address.
    EXPECT_EQ(SimState(1).requests, 5u);
    EXPECT_EQ(SimState(2).requests, 2u);
    // Every reading (and every failed device's channel) was announced.
    EXPECT_EQ(ui_.Count("ChannelValue"), 4u + 1u + 1u);

    // Switched off: the next tick resets the counters once and tells the view per channel.
    ui_.Clear();
    ui_.SetCurrentMeasurement(false);
    thread_->MeasureTick();
    EXPECT_EQ(ui_.Count("ChannelValue"), 5u);
    for (const Want& w : wants) EXPECT_EQ(w.ch->FreshCount(), 0);
    EXPECT_EQ(CurrentValueText(*in1[2]), "-");
    thread_->MeasureTick();
    EXPECT_EQ(ui_.Count("ChannelValue"), 5u);
}

// A line on which every logger falls silent is logged once, however many cycles stay silent, and
// once more when a logger answers again; a line where only some loggers are silent is not.
TEST_F(CommThrTest, ASilentLineIsLoggedOnceWhenItFallsSilentAndOnceWhenItAnswersAgain) {
    bundle_->Params().TimeOut = 150;
    // Logger 1 answers one poll (a block and two decimals), logger 2 one (a block and a decimal).
    StartLine(R"({"loggers": [{"address": 1, "channels": 2, "faults": {"stopAfter": 3}},
                              {"address": 2, "channels": 1, "faults": {"stopAfter": 2}},
                              {"address": 3, "channels": 1}]})");
    AddDevice(0x7A, 2, 1);
    TUnitV4& second = AddDevice(0x50, 1, 2);
    const std::size_t log0 = LogEntryCount();
    StartThread();
    Open();
    ui_.SetCurrentMeasurement(true);
    std::uint64_t cycles = 0;
    auto cycle = [&] {
        thread_->MeasureTick();
        ASSERT_TRUE(testutil::WaitUntil([&] { return thread_->Current().Cycles() > cycles; }));
        cycles = thread_->Current().Cycles();
    };
    const std::string port = server_->SlavePath();
    const std::string silent =
        "No logger answers on the line " + port + ": the current values are not updated. (alarm)";
    const std::string again = "The loggers on the line " + port + " answer again. (alarm)";

    cycle();
    EXPECT_TRUE(Texts(LogSince(log0)).empty());
    cycle();
    cycle();
    EXPECT_TRUE(thread_->Current().LineDead());
    EXPECT_EQ(Texts(LogSince(log0)), std::vector<std::string>{silent});
    // The second logger is heard again (at another address): one entry, also over later cycles in
    // which the first stays silent.
    second.SetAddress(3);
    cycle();
    cycle();
    EXPECT_FALSE(thread_->Current().LineDead());
    EXPECT_EQ(Texts(LogSince(log0)), (std::vector<std::string>{silent, again}));
    Finish();
}

TEST_F(CommThrTest, CurrentValueTexts) {
    TUnitV4& d = AddDevice(0x7A, 2, 1);
    TInUnitV4& ch = *d.Inputs()[0];
    ch.IncFresh();
    struct Case {
        double value;
        int status, divisor;
        const char* text;
        bool alarm;
    };
    const Case cases[] = {
        {21.456, 0, 100, "21.46", false}, {21.456, 0, 1000, "21.456", false},
        {21.456, 0, 1, "21", false},      {105.3, -4, 10, "105.3 [>!]", true},
        {-5, -3, 10, "-5.0 [<!]", true},  {0, -1, 10, "???", true},
        {0, 255, 10, "???", true},        {3, 7, 10, "3.0 [error=7]", true},
        {0, 192, 10, "-LO/HI-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ch.SetDecimalDivisor(c.divisor);
        ch.State().SetReading({c.value, c.status, 1});
        bool alarm = !c.alarm;
        EXPECT_EQ(CurrentValueText(ch, &alarm), c.text);
        EXPECT_EQ(alarm, c.alarm);
    }
}

TEST_F(CommThrTest, DeviceProbes) {
    StartLine(R"({"loggers": [
        {"address": 1, "type": "0x7A", "serial": "0x00120ABC", "channels": 4,
         "names": ["Hall", "Store room", "Cellar", "Outside12"], "units": ["`C", "%", "bar", "`C"],
         "faults": {"silentRegisters": [87]}},
        {"address": 200, "type": "0x33", "channels": 3}]})");
    StartThread();
    TDevDetect& probe = thread_->Detector();
    // No port yet: the first probe waits, a second one is refused and does not disturb it.
    ASSERT_EQ(probe.Detect(1), 0);
    EXPECT_TRUE(probe.Busy());
    EXPECT_EQ(probe.Detect(2), -1);
    Open();
    probe.Completion().Wait();
    thread_->Wake();
    EXPECT_FALSE(probe.Busy());
    EXPECT_EQ(probe.Address(), 1);
    EXPECT_EQ(probe.Result(), kMBOk);
    EXPECT_EQ(probe.TypeWord(), 0x047A);
    EXPECT_EQ(probe.ChannelCount(), 4);
    EXPECT_EQ(probe.SerialNumber(), 0x00120ABCu);
    const char* names[] = {"Hall", "Store roo", "Cellar", "Outside12"};
    const char* units[] = {"°C", "%", "bar", "°C"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Channel 1's name registers (71 + 16) never answer; its unit does.
        EXPECT_EQ(probe.ChannelAt(i).nameRead, i != 1);
        if (i != 1) {
            EXPECT_EQ(probe.ChannelAt(i).name, names[i]);
        }
        EXPECT_TRUE(probe.ChannelAt(i).unitRead);
        EXPECT_EQ(probe.ChannelAt(i).unit, units[i]);
    }
    for (int i = 4; i < TDevDetect::kChannelSlots; ++i) {
        EXPECT_FALSE(probe.ChannelAt(i).nameRead);
        EXPECT_FALSE(probe.ChannelAt(i).unitRead);
    }

    // A type code outside the accepted ones: answered, bare code, nothing else.
    ASSERT_EQ(probe.Detect(200), 0);
    probe.Completion().Wait();
    EXPECT_EQ(probe.Result(), kMBOk);
    EXPECT_EQ(probe.TypeWord(), 0x33);
    EXPECT_EQ(probe.ChannelCount(), 0);
    EXPECT_EQ(probe.SerialNumber(), 0u);
    EXPECT_FALSE(probe.ChannelAt(0).unitRead);

    // Nobody there.
    ASSERT_EQ(probe.Detect(3), 0);
    probe.Completion().Wait();
    EXPECT_NE(probe.Result(), kMBOk);
    EXPECT_EQ(probe.TypeWord(), 0);
    Finish();
}

constexpr const char* kThreeLoggers = R"({"loggers": [
    {"address": 1, "type": "0x7A", "channels": 4, "decimals": [1, 1, 0, 1],
     "records": [{"start": "2024-03-01 00:00:00", "count": 300, "interval": 60,
                  "base": [200, 180, 50, -40], "step": [1, 1, 0, 2], "wrap": 30}]},
    {"address": 17, "type": "0x50", "channels": 2,
     "configs": [{"stamp": 7, "decimals": [1, 1]}, {"stamp": 8, "decimals": [2, 2]}],
     "records": [{"start": "2024-03-31 23:00:00", "count": 20, "interval": 600, "stamp": 7,
                  "mask": "0x0103", "base": [600, 450], "step": [1, -1], "flagsA": "0x0001"},
                 {"start": "2024-04-02 00:00:00", "count": 20, "interval": 600, "stamp": 8,
                  "base": [6000, 4500], "step": [3, 0]}]},
    {"address": 250, "type": "0x64", "channels": 1}]})";

TEST_F(CommThrTest, DownloadStoresEveryRecordOnceAndMarksLoggersAfterTheCommit) {
    TUnitV4& a = AddDevice(0x7A, 4, 1, "Hall");
    AddDevice(0x7A, 2, -1, "Flash only");
    TUnitV4& b = AddDevice(0x50, 2, 17, "Boiler");
    TUnitV4& c = AddDevice(0x64, 1, 250, "Empty");

    // At the moment a logger is told its last time, the rows up to that time must be on disk.
    std::mutex m;
    std::map<int, std::size_t> rowsAtMark;
    std::map<std::uint8_t, std::int32_t> idOf = {{1, a.IDPhDev()}, {17, b.IDPhDev()}, {250, c.IDPhDev()}};
    StartLine(kThreeLoggers, [&](std::uint8_t address, std::uint32_t t) {
        const auto rows = Rows(idOf.at(address));
        std::lock_guard lock(m);
        rowsAtMark[address] =
            static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& r) {
                return r.first <= LoggerTimeToDateTime(t) + 1e-9;
            }));
    });

    const std::size_t log0 = LogEntryCount();
    StartThread();
    Open();
    EXPECT_TRUE(thread_->StartDownload());
    Finish();
    EXPECT_FALSE(thread_->DownloadRunning());
    EXPECT_EQ(thread_->Download().StatusCode(), kDownloadFinished);
    thread_.reset();  // the writer has stored everything queued

    EXPECT_EQ(Texts(LogSince(log0)),
              (std::vector<std::string>{
                  "Data loading has been started (RS485).",
                  "Download finished successfully - \"Hall\"   [addr: 1]; records stored: 300",
                  "Download finished successfully - \"Boiler\"   [addr: 17]; records stored: 40",
                  "Download finished successfully - \"Empty\"   [addr: 250]; records stored: 0",
                  "Data loading finished (RS485).",
              }));
    const auto ra = Rows(a.IDPhDev());
    ASSERT_EQ(ra.size(), 300u);
    for (std::size_t i = 0; i < ra.size(); ++i)
        ASSERT_NEAR(ra[i].first, EncodeDateTime(2024, 3, 1, 0, 0, 0) + i * 60.0 / 86400, 1e-7) << i;
    const auto rb = Rows(b.IDPhDev());
    ASSERT_EQ(rb.size(), 40u);
    EXPECT_EQ(rb.front().second, 0x0103);
    EXPECT_EQ(rb.back().second, 0x0003);
    EXPECT_TRUE(Rows(c.IDPhDev()).empty());
    // The last record's time went to each logger with records, once, after its rows were stored.
    EXPECT_EQ(SimState(1).lastDownloaded, DateTimeToLoggerTime(EncodeDateTime(2024, 3, 1, 4, 59, 0)));
    EXPECT_EQ(SimState(17).lastDownloaded, DateTimeToLoggerTime(EncodeDateTime(2024, 4, 2, 3, 10, 0)));
    EXPECT_EQ(SimState(1).lastTimeWrites, 1u);
    EXPECT_EQ(SimState(17).lastTimeWrites, 1u);
    EXPECT_EQ(SimState(250).lastTimeWrites, 0u);  // nothing ever decoded from it
    {
        std::lock_guard lock(m);
        EXPECT_EQ(rowsAtMark[1], 300u);
        EXPECT_EQ(rowsAtMark[17], 40u);
    }
    // The channels carry the last record's readings.
    EXPECT_DOUBLE_EQ(a.Inputs()[0]->StateValue(0), (200 + 299 % 30) / 10.0);
    EXPECT_DOUBLE_EQ(b.Inputs()[0]->StateValue(0), (6000 + 3 * 19) / 100.0);
    EXPECT_GE(ui_.Count("BusyPulse"), 2u);

    // A second download finds nothing new.
    const std::size_t log1 = LogEntryCount();
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    thread_.reset();
    EXPECT_EQ(Rows(a.IDPhDev()).size(), 300u);
    EXPECT_EQ(Rows(b.IDPhDev()).size(), 40u);
    const auto again = Texts(LogSince(log1));
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[1], "Download finished successfully - \"Hall\"   [addr: 1]; records stored: 0");
}

TEST_F(CommThrTest, DownloadFromAChosenTime) {
    StartLine(kThreeLoggers);
    TUnitV4& a = AddDevice(0x7A, 4, 1, "Hall");
    ui_.SetAutoDownload(false);
    ui_.SetDownloadStartMoment(EncodeDateTime(2024, 3, 1, 4, 0, 0));
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    thread_.reset();
    const auto rows = Rows(a.IDPhDev());
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_NEAR(rows.front().first, EncodeDateTime(2024, 3, 1, 4, 0, 0), 1e-7);
}

TEST_F(CommThrTest, ErrorLimitsAbortADeviceAndTheNextIsTaken) {
    bundle_->Params().TimeOut = 100;
    StartLine(R"({"loggers": [
        {"address": 1, "channels": 1, "faults": {"silentRegisters": [4352]},
         "records": [{"start": 86400, "count": 5}]},
        {"address": 2, "channels": 1, "faults": {"stopAfter": 30},
         "records": [{"start": 86400, "count": 200}]},
        {"address": 3, "channels": 1, "records": [{"start": 86400, "count": 3}]}]})");
    AddDevice(0x7A, 1, 1, "NoStart");
    TUnitV4& dying = AddDevice(0x7A, 1, 2, "Dying");
    TUnitV4& good = AddDevice(0x7A, 1, 3, "Good");
    const std::size_t log0 = LogEntryCount();
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    EXPECT_EQ(thread_->Download().StatusCode(), kDownloadFinishedAborted);
    thread_.reset();
    EXPECT_EQ(Texts(LogSince(log0)),
              (std::vector<std::string>{
                  "Data loading has been started (RS485).",
                  "Finished - transmission errors occurs - \"NoStart\"   [addr: 1] (alarm)",
                  "Finished - transmission errors occurs - \"Dying\"   [addr: 2] (alarm)",
                  "Download finished successfully - \"Good\"   [addr: 3]; records stored: 3",
                  "Data loading finished (RS485).",
              }));
    // Two start commands, both unanswered, ended the first logger.
    EXPECT_EQ(SimState(1).startCommands, 0u);
    EXPECT_EQ(SimState(1).lastTimeWrites, 0u);
    // The dying logger delivered some records, each stored once, and was never marked.
    const auto rows = Rows(dying.IDPhDev());
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 200u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].first, rows[i].first);
    EXPECT_EQ(SimState(2).lastTimeWrites, 0u);
    EXPECT_EQ(Rows(good.IDPhDev()).size(), 3u);
    EXPECT_EQ(SimState(3).lastTimeWrites, 1u);
}

TEST_F(CommThrTest, NoDeviceWithAnAddress) {
    StartLine(R"({"loggers": [{"address": 1}]})");
    AddDevice(0x7A, 2, -1);
    TUnitV4& deleted = AddDevice(0x7A, 2, 1);
    deleted.MarkDeleted();
    const std::size_t log0 = LogEntryCount();
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    EXPECT_EQ(thread_->Download().StatusCode(), kDownloadNone);
    EXPECT_EQ(Texts(LogSince(log0)),
              std::vector<std::string>{"There are no device installed via RS485 interface. (alarm)"});
    const auto q = ui_.Questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, "There are no device installed via RS485 interface.");
    EXPECT_EQ(q[0].caption, "Information");
    EXPECT_EQ(SimState(1).requests, 0u);
}

// The download stepped by hand: the progress line follows the step counter, every 32 steps.
TEST_F(CommThrTest, ProgressLineEvery32Steps) {
    StartLine(R"({"loggers": [{"address": 5, "channels": 1,
        "records": [{"start": 86400, "count": 100, "interval": 60}]}]})");
    AddDevice(0x7A, 1, 5, "Steps");
    SteppedDownload run(*this);
    TInSeriesAsk& download = run.download;

    auto progressLine = [] {
        for (const alarmRec& line : StatusLines())
            if (line.text.rfind("Downloading ", 0) == 0 || line.text.rfind("Data loading", 0) == 0 ||
                line.text.rfind("Download finished", 0) == 0)
                return line;
        return alarmRec{};
    };
    std::vector<int> changedAt;
    std::vector<int> percents;
    std::string last;
    int steps = 0;
    for (; steps < 1000; ++steps) {
        const int r = download.Step();
        if (r == -1) break;
        const alarmRec line = progressLine();
        if (line.text != last) {
            last = line.text;
            changedAt.push_back(steps);
            percents.push_back(line.progress);
        }
    }
    // Step 0 starts the logger, steps 1..100 read records, 101 ends it, 102 ends the run.
    EXPECT_EQ(steps, 102);
    ASSERT_EQ(changedAt, (std::vector<int>{0, 32, 64, 96, 101}));
    EXPECT_EQ(percents[0], -1);
    // Remaining counts the records of pages not loaded yet, so the gauge grows page by page.
    EXPECT_GT(percents[1], 0);
    EXPECT_LT(percents[1], percents[3]);
    EXPECT_LE(percents[3], 100);
    EXPECT_EQ(percents[4], -1);
    EXPECT_EQ(download.StatusCode(), kDownloadFinished);
    EXPECT_TRUE(progressLine().text.empty());  // the line is gone with the run
    run.writer.StopAndWait();
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// The gauge of a download: the records read of the records to read; a counter capped at 16 bits
// (a logger with more records than it can count) still lets the gauge move.
TEST(DownloadPercent, RecordsReadOfRecordsToRead) {
    struct Case {
        std::int64_t read, total, remaining;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0, -1},              // nothing to read is not a gauge
        {0, 0, -1, -1},             // counter unknown from the start
        {0, 10500, 10500, 0},       // just started
        {31, 10500, 10476, 0},      // the first pages
        {5250, 10500, 5243, 50},    // the current page's rest is neither read nor counted
        {10491, 10500, 0, 99},      // on the last page
        {10500, 10500, 0, 100},     // all read
        {2100, 10500, -1, 20},      // a counter read that failed keeps the start's count
        {12, 10, -1, 100},          // more than counted at the start never goes past the end
        {100, 65535, 65535, 0},     // a capped counter ...
        {50000, 65535, 65535, 43},  // ... moves as records come, where the counter alone stays at 0
        {150000, 65535, 50000, 75},
        {199990, 65535, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadPercent(c.read, c.total, c.remaining), c.percent)
            << c.read << " of " << c.total << ", remaining " << c.remaining;
}

// A download of thousands of records over the simulated line: the gauge passes through the values
// between its start and its end, and the logger's line says how many records were stored.
TEST_F(CommThrTest, ProgressMovesThroughALargeDownloadAndTheResultCountsTheRecords) {
    StartLine(R"({"loggers": [{"address": 9, "channels": 4,
        "records": [{"start": "2024-03-01 00:00:00", "count": 6000, "interval": 60}]}]})");
    TUnitV4& big = AddDevice(0x7A, 4, 9, "Big");
    const std::size_t log0 = LogEntryCount();
    SteppedDownload run(*this);
    std::vector<int> percents;  // of the progress line, each time it changed
    std::string last;
    int steps = 0;
    for (; steps < 20000 && run.download.Step() != -1; ++steps) {
        for (const alarmRec& line : StatusLines()) {
            if (!line.active || line.text == last) continue;
            last = line.text;
            if (line.text.rfind("Downloading \"Big\"", 0) == 0) percents.push_back(line.progress);
        }
    }
    run.writer.StopAndWait();
    ASSERT_LT(steps, 20000);
    ASSERT_GT(percents.size(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.front(), 0);
    EXPECT_GE(percents.back(), 99);
    std::set<int> between;
    for (int p : percents)
        if (p > 0 && p < 100) between.insert(p);
    EXPECT_GE(between.size(), 90u);
    EXPECT_EQ(Texts(LogSince(log0)),
              (std::vector<std::string>{
                  "Data loading has been started (RS485).",
                  "Download finished successfully - \"Big\"   [addr: 9]; records stored: 6000",
                  "Data loading finished (RS485).",
              }));
    EXPECT_EQ(Rows(big.IDPhDev()).size(), 6000u);
}

// Records the writer could not store leave the logger's mark where it was, so that the next
// download delivers them again.
TEST_F(CommThrTest, UnstoredRecordsLeaveTheLoggerUnmarked) {
    StartLine(R"({"loggers": [{"address": 4, "channels": 1,
        "records": [{"start": "2024-03-05 00:00:00", "count": 20}]}]})");
    TUnitV4& d = AddDevice(0x7A, 1, 4, "Blocked");
    fs::create_directories(dir_.Dir() + "2024-03.mdb");  // the month file cannot be made
    const std::size_t log0 = LogEntryCount();
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    // Not a success: the logger ends with an error line of its own and the run counts it.
    EXPECT_EQ(thread_->Download().StatusCode(), kDownloadFinishedAborted);
    thread_.reset();
    EXPECT_EQ(SimState(4).lastTimeWrites, 0u);
    const auto log = LogSince(log0);
    ASSERT_EQ(log.size(), 4u) << testing::PrintToString(Texts(log));
    EXPECT_EQ(log[0].text, "Data loading has been started (RS485).");
    EXPECT_EQ(log[1].normal, 0);  // the writer's alarm naming the month file
    EXPECT_NE(log[1].text.find("2024-03.mdb"), std::string::npos) << log[1].text;
    EXPECT_EQ(Texts({log[2], log[3]}),
              (std::vector<std::string>{
                  "Download failed - the records could not be stored - \"Blocked\"   [addr: 4] (alarm)",
                  "Data loading finished (RS485)."}));

    // Once the file can be made, the same records arrive and the logger is marked.
    fs::remove(dir_.Dir() + "2024-03.mdb");
    StartThread();
    Open();
    thread_->StartDownload();
    Finish();
    thread_.reset();
    EXPECT_EQ(Rows(d.IDPhDev()).size(), 20u);
    EXPECT_EQ(SimState(4).lastTimeWrites, 1u);
}

// A logger that does not take its last downloaded time delivers the same records again next
// time: the download still finishes, the log says so, and the archive keeps one copy.
TEST_F(CommThrTest, LastTimeNotTakenIsAnAlarmAndTheRepeatStoresNothingTwice) {
    StartLine(R"({"loggers": [{"address": 7, "channels": 2, "faults": {"silentRegisters": [54]},
        "records": [{"start": "2024-03-05 00:00:00", "count": 30}]},
        {"address": 8, "channels": 1, "records": [{"start": "2024-03-05 00:00:00", "count": 3}]}]})");
    TUnitV4& d = AddDevice(0x7A, 2, 7, "Deaf");
    AddDevice(0x7A, 1, 8, "Other");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::size_t log0 = LogEntryCount();
        StartThread();
        Open();
        thread_->StartDownload();
        Finish();
        EXPECT_EQ(thread_->Download().StatusCode(), kDownloadFinished);
        thread_.reset();
        const auto log = LogSince(log0);
        EXPECT_EQ(Texts(log),
                  (std::vector<std::string>{
                      "Data loading has been started (RS485).",
                      "The device \"Deaf\"   [addr: 7] did not take its last downloaded time: its next "
                      "download repeats these records. (alarm)",
                      run == 0 ? "Download finished successfully - \"Deaf\"   [addr: 7]; records stored: 30"
                               : "Download finished successfully - \"Deaf\"   [addr: 7]; records stored: 0, "
                                 "already stored: 30",
                      run == 0 ? "Download finished successfully - \"Other\"   [addr: 8]; records stored: 3"
                               : "Download finished successfully - \"Other\"   [addr: 8]; records stored: 0",
                      "Data loading finished (RS485).",
                  }));
        EXPECT_EQ(Rows(d.IDPhDev()).size(), 30u);
    }
    EXPECT_EQ(SimState(7).lastTimeWrites, 0u);
    EXPECT_EQ(SimState(8).lastTimeWrites, 1u);
}

// Closing the application ends the run after the current step; the current device is marked
// with the last record it delivered, once that record is committed.
TEST_F(CommThrTest, ApplicationClosingEndsTheRunAfterTheCurrentStep) {
    StartLine(R"({"loggers": [{"address": 5, "channels": 1,
        "records": [{"start": 86400, "count": 50, "interval": 60}]},
        {"address": 6, "channels": 1, "records": [{"start": 86400, "count": 5}]}]})");
    TUnitV4& d = AddDevice(0x7A, 1, 5, "Closing");
    AddDevice(0x7A, 1, 6, "Never");
    SteppedDownload run(*this);
    TInSeriesAsk& download = run.download;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(download.Step(), 1);  // the start and 7 records
    EXPECT_TRUE(download.Running());
    download.SetAppClosing(true);
    download.Step();  // the 8th record, then the end
    EXPECT_FALSE(download.Running());
    EXPECT_EQ(download.Step(), -1);
    EXPECT_EQ(SimState(5).lastDownloaded, 86400u + 7 * 60);
    EXPECT_EQ(SimState(6).requests, 0u);
    run.writer.StopAndWait();
    EXPECT_EQ(Rows(d.IDPhDev()).size(), 8u);
}

// The close that comes in the step where a device ends with records it could not store leaves
// that logger unmarked too.
TEST_F(CommThrTest, ClosingRightAfterAFailedStoreLeavesTheLoggerUnmarked) {
    StartLine(R"({"loggers": [{"address": 5, "channels": 1,
        "records": [{"start": "2024-03-05 00:00:00", "count": 3}]}]})");
    AddDevice(0x7A, 1, 5, "Closing");
    fs::create_directories(dir_.Dir() + "2024-03.mdb");  // the month file cannot be made
    SteppedDownload run(*this);
    TInSeriesAsk& download = run.download;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(download.Step(), 1);  // the start and 3 records
    download.SetAppClosing(true);
    download.Step();  // the end of the memory, then the close
    EXPECT_FALSE(download.Running());
    EXPECT_EQ(download.StatusCode(), kDownloadFinishedAborted);
    EXPECT_EQ(SimState(5).lastTimeWrites, 0u);
}

}  // namespace
}  // namespace quillo
