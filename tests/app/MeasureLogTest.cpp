// The port control's measuring loop over a simulated line: the port events in the event log,
// no port configured, a port that cannot be opened and its reopening, closing with and without a
// running download, and a reopen and a close asked for in the same cycle.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "app/MeasureLog.h"
#include "common/SimLineStart.h"
#include "common/TestFiles.h"
#include "common/TestWait.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {
namespace {

using testutil::WaitUntil;

using namespace std::chrono_literals;
using Phase = TMeasureLog::Phase;

std::vector<std::string> Texts(std::size_t first) {
    std::vector<std::string> out;
    for (const auto& e : LogEntriesFrom(first)) out.push_back(e.text + (e.normal ? "" : " (alarm)"));
    return out;
}

class MeasureLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        bundle_->Params().TimeOut = 150;
        bundle_->Params().NoRepeats = 0;
        bundle_->Params().BaudRate = 115200;
        ui_.SetAutoDownload(true);
        firstEntry_ = LogEntryCount();
    }
    void TearDown() override {
        if (loop_.joinable()) {
            log_->ConfirmClose();
            loop_.join();
        }
        log_.reset();
        if (server_) server_->Stop();
    }
    void StartLine(const std::string& json) {
        testutil::StartSimServer(json, server_);
        if (!server_) return;
    }
    // A port that cannot be opened and will not come by itself (a missing one is waited for).
    std::string NotATty() {
        const std::string path = (dir_.path() / "not-a-tty").string();
        std::ofstream(path).put('x');
        return path;
    }
    void UsePort(const std::string& path) {
        bundle_->Params().SetPortName(path);
        bundle_->Params().COMPort = 1;
    }
    void Run(std::chrono::milliseconds cycle = 5ms) {
        log_ = std::make_unique<TMeasureLog>(*bundle_, ui_, cycle, 5ms);
        loop_ = std::thread([this] { log_->MeasureLoop(); });
    }
    void Close() {
        EXPECT_EQ(log_->ConfirmClose(), 0);
        loop_.join();
        EXPECT_EQ(log_->GetPhase(), Phase::Stopped);
    }
    void ScanWithPollingOn(const std::function<void(TInstallLogic&)>& end);

    testutil::TempDir dir_{"measure-"};
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TRecordingUiLink ui_;
    std::unique_ptr<sim::TSimServer> server_;
    std::unique_ptr<TMeasureLog> log_;
    std::thread loop_;
    std::size_t firstEntry_ = 0;
};

TEST_F(MeasureLogTest, NoPortConfiguredRetriesSilentlyUntilAPortIsSet) {
    StartLine(R"({"loggers": [{"address": 1}]})");
    Run();
    // Every PortOpening step enables the main window: several attempts, and nothing logged.
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("MainWindowBusy") >= 4; }));
    EXPECT_EQ(log_->GetPhase(), Phase::PortOpening);
    EXPECT_EQ(log_->CloseResult(), -2);
    EXPECT_TRUE(Texts(firstEntry_).empty());
    // The start of the phase, among the report thread's own messages.
    std::vector<std::string> start;
    for (const auto& x : ui_.Messages()) {
        if (x.name == "BindPortControl" || x.name == "ConfigChanged" || x.name == "GroupsChanged" ||
            x.name == "ShowWindows")
            start.push_back(x.name + " " + std::to_string(x.arg));
    }
    EXPECT_EQ(start, (std::vector<std::string>{"BindPortControl 0", "ConfigChanged 0", "GroupsChanged 0",
                                               "ShowWindows 6", "ShowWindows 1"}));

    // The settings page stores a port and asks for a reopen: through PortReset to Running.
    UsePort(server_->SlavePath());
    log_->RequestReopen();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    ASSERT_TRUE(WaitUntil([&] { return !Texts(firstEntry_).empty(); }));
    EXPECT_EQ(Texts(firstEntry_),
              std::vector<std::string>{"Communication port has been opened. [" + server_->SlavePath() + "]"});
    EXPECT_GE(ui_.Count("MainWindowBusy"), 5u);
    Close();
    EXPECT_TRUE(ui_.Questions().empty());  // no download: no question
    EXPECT_EQ(log_->CloseResult(), -1);    // the port was open: its close was requested
    EXPECT_EQ(ui_.Count("SaveWindowPlacement"), 1u);
}

TEST_F(MeasureLogTest, PortThatCannotBeOpenedLogsOneAlarmPerAttempt) {
    const std::string missing = NotATty();
    UsePort(missing);
    Run();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortFailed; }));
    const std::string alarm = "Communication port opening error [" + missing + "]. (alarm)";
    EXPECT_EQ(Texts(firstEntry_), std::vector<std::string>{alarm});
    const std::size_t busyBefore = ui_.Count("MainWindowBusy");
    log_->RequestReopen();
    // PortReset marks the window busy, PortOpening clears it, and the attempt fails again.
    ASSERT_TRUE(WaitUntil([&] { return Texts(firstEntry_).size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortFailed; }));
    EXPECT_EQ(Texts(firstEntry_), (std::vector<std::string>{alarm, alarm}));
    const auto m = ui_.Messages();
    std::vector<std::int64_t> busy;
    for (const auto& x : m)
        if (x.name == "MainWindowBusy") busy.push_back(x.arg);
    ASSERT_EQ(busy.size(), busyBefore + 2);
    EXPECT_EQ(busy[busyBefore], 1);
    EXPECT_EQ(busy[busyBefore + 1], 0);
    Close();
    EXPECT_EQ(Texts(firstEntry_).size(), 2u);
}

TEST_F(MeasureLogTest, ReopenAndCloseInOneCycleShutDown) {
    UsePort(NotATty());
    // A cycle that only a close ends: both requests are seen in the same cycle.
    Run(1h);
    log_->Wake();  // past StartUp
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortFailed; }));
    log_->RequestReopen();
    Close();
    // No second opening attempt was made.
    EXPECT_EQ(Texts(firstEntry_).size(), 1u);
    EXPECT_EQ(log_->CloseResult(), 0);  // the port was not open
}

TEST_F(MeasureLogTest, ClosingDuringADownloadAsksAndNoKeepsRunning) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 4,
        "records": [{"start": "2024-03-01 00:00:00", "count": 20000, "interval": 60}]}]})");
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 4), 1).Store();
    UsePort(server_->SlavePath());
    Run();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    ASSERT_TRUE(log_->CommThread().StartDownload());
    ASSERT_TRUE(WaitUntil([&] { return log_->CommThread().DownloadRunning(); }));
    ui_.QueueAnswers({false});
    EXPECT_EQ(log_->ConfirmClose(), -1);
    ASSERT_EQ(ui_.Questions().size(), 1u);
    EXPECT_EQ(ui_.Questions()[0].caption, "Closing Quillo Soft");
    EXPECT_EQ(ui_.Questions()[0].text,
              "Data reading is being done!\n\rAre you sure you want to close the application?");
    EXPECT_EQ(log_->GetPhase(), Phase::Running);
    EXPECT_EQ(log_->CloseResult(), -2);
    EXPECT_TRUE(log_->CommThread().DownloadRunning());
    // "Yes": the download ends after its current step and the loop closes.
    ui_.QueueAnswers({true});
    Close();
    EXPECT_EQ(ui_.Questions().size(), 2u);
    EXPECT_FALSE(log_->CommThread().DownloadRunning());
}

TEST_F(MeasureLogTest, EarlyCloseBeforeTheFirstOpeningStillShutsDown) {
    log_ = std::make_unique<TMeasureLog>(*bundle_, ui_, 5ms, 5ms);
    EXPECT_EQ(log_->ConfirmClose(), 0);
    EXPECT_EQ(log_->CloseResult(), -1);
    log_->MeasureLoop();
    EXPECT_EQ(log_->GetPhase(), Phase::Stopped);
    EXPECT_EQ(ui_.Count("ShowWindows"), 0u);
}

// A download asked for while the port could not be opened is refused at once, with the reason in
// the event log and a message to the user who asked, and is not carried out once a good port is opened.
TEST_F(MeasureLogTest, DownloadWithAPortThatCannotBeOpenedSaysWhyAndQueuesNothing) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2,
        "records": [{"start": "2024-03-01 00:00:00", "count": 20, "interval": 60}]}]})");
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
    const std::string missing = NotATty();
    UsePort(missing);
    Run();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortFailed; }));
    EXPECT_FALSE(log_->CommThread().StartDownload());
    const std::string why = "The download cannot start: the communication port " + missing +
                            " could not be opened (Inappropriate ioctl for device).";
    EXPECT_EQ(Texts(firstEntry_),
              (std::vector<std::string>{"Communication port opening error [" + missing + "]. (alarm)",
                                        why + " (alarm)"}));
    const auto q = ui_.Questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].caption, "Error!!");
    EXPECT_EQ(q[0].text, why);
    EXPECT_EQ(q[0].icon, TMessageIcon::Error);
    // The schedule of an unattended PC logs its refusal and asks no one.
    EXPECT_FALSE(log_->CommThread().StartDownload(TMBOpThr::TDownloadAsker::Schedule));
    EXPECT_EQ(Texts(firstEntry_).size(), 3u);
    EXPECT_EQ(Texts(firstEntry_).back(), why + " (alarm)");
    EXPECT_EQ(ui_.Questions().size(), 1u);

    // A good port: the polling runs, and a download step would have come before its first cycle.
    UsePort(server_->SlavePath());
    log_->RequestReopen();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    ui_.SetCurrentMeasurement(true);
    ASSERT_TRUE(WaitUntil([&] { return log_->CommThread().Current().Cycles() >= 1; }));
    EXPECT_FALSE(log_->CommThread().DownloadRunning());
    EXPECT_EQ(log_->CommThread().Download().StatusCode(), kDownloadNone);
    EXPECT_EQ(Texts(firstEntry_).size(), 4u);  // and the port's opening
    Close();
}

// A bus scan has the line to itself: with an installed logger absent and the current measurement
// on, no current values are asked for and an automatic download waits while it runs; both go on
// once the scan has ended (end: what ends it).
void MeasureLogTest::ScanWithPollingOn(const std::function<void(TInstallLogic&)>& end) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2,
        "records": [{"start": "2024-03-01 00:00:00", "count": 20, "interval": 60}]}]})");
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 9).Store();  // nobody answers there
    bundle_->Params().ScanTimeOut = 20;
    UsePort(server_->SlavePath());
    Run();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    TMBOpThr& comm = log_->CommThread();
    ui_.SetCurrentMeasurement(true);
    ASSERT_TRUE(WaitUntil([&] { return comm.Current().Cycles() >= 1; }));

    TInstallLogic& install = log_->InstallLogic();
    log_->StartDeviceInstall();
    ASSERT_TRUE(WaitUntil([&] { return install.GetState() == TInstallLogic::State::ReadyToScan; }));
    install.ToggleScan();
    // Past the first probe a poll that was under way has ended; from here on the line is the
    // scan's (logger 1 is installed, so only polls and downloads reach it).
    ASSERT_TRUE(WaitUntil([&] { return install.ScanAddress() >= 4; }));
    const std::uint64_t requests = server_->State(1)->requests;
    const std::uint64_t cycles = comm.Current().Cycles();
    EXPECT_TRUE(comm.StartDownload());
    ASSERT_TRUE(WaitUntil([&] { return install.ScanAddress() >= 40; }));
    EXPECT_EQ(server_->State(1)->requests, requests);
    EXPECT_EQ(comm.Current().Cycles(), cycles);
    EXPECT_EQ(comm.Download().StatusCode(), kDownloadNone);

    end(install);
    // Logger 9 is absent: that part of the download is given up.
    ASSERT_TRUE(WaitUntil([&] { return comm.Download().StatusCode() == kDownloadFinishedAborted; }));
    ASSERT_TRUE(WaitUntil([&] { return comm.Current().Cycles() > cycles; }));
    EXPECT_GT(server_->State(1)->requests, requests);
    EXPECT_NE(install.GetState(), TInstallLogic::State::Scanning);
    EXPECT_FALSE(comm.ScanRunning());
    Close();
}

TEST_F(MeasureLogTest, AScanBrokenOffHeldPollingAndDownloadsWhileItRan) {
    ScanWithPollingOn([](TInstallLogic& l) { l.ToggleScan(); });
}

TEST_F(MeasureLogTest, AScanWhoseInstallationIsClosedHeldPollingAndDownloadsWhileItRan) {
    ScanWithPollingOn([](TInstallLogic& l) { l.Close(); });
}

}  // namespace
}  // namespace quillo
