// An adapter that comes and goes under the port control: the port is named by a symbolic link (as
// under /dev/serial/by-id) to a pseudo-terminal that passes the bytes on to the simulator's line.
// Unplugging removes the link and closes the terminal's other side, so that the open descriptor
// fails; plugging back makes a new terminal (another pts number) and points the same link at it.
// The loggers, like real ones behind an unplugged adapter, keep their state all along.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

// The adapter: a pseudo-terminal whose slave the link names, and a thread that copies bytes both
// ways between its master side and the simulator's line. Its destruction is the unplugging.
class TPtyAdapter {
public:
    TPtyAdapter(const std::string& line, const std::string& link) : link_(link) {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        // Kept open here as well, so that the master side does not hang up between two users.
        Raw(slave_);
        line_ = open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
        Raw(line_);
        std::error_code ec;
        std::filesystem::create_symlink(name, link_, ec);
        if (ec) return;
        thread_ = std::thread([this] { Pass(); });
    }
    ~TPtyAdapter() {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
        if (thread_.joinable()) {
            const char c = 0;
            (void)!write(stop_[1], &c, 1);
            thread_.join();
        }
        for (int fd : {master_, slave_, line_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }
    TPtyAdapter(const TPtyAdapter&) = delete;
    TPtyAdapter& operator=(const TPtyAdapter&) = delete;
    bool Plugged() const { return thread_.joinable(); }
    // The next register write passes to the line, and from then on nothing passes either way:
    // the adapter is pulled between a command and its confirmation.
    void CutAfterNextWrite() { cutArmed_.store(true); }
    bool Cut() const { return cut_.load(); }

private:
    static void Raw(int fd) {
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) return;
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    void Pass() {
        pollfd fds[3] = {{master_, POLLIN, 0}, {line_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        char buf[512];
        for (;;) {
            if (poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0 || cut_.load()) continue;
                (void)!write(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
                if (i == 0 && n >= 2 && buf[1] == 0x06 && cutArmed_.load()) cut_.store(true);
            }
        }
    }

    std::string link_;
    int master_ = -1, slave_ = -1, line_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> cutArmed_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

using namespace std::chrono_literals;
using Phase = TMeasureLog::Phase;

constexpr auto kReopen = 20ms;
constexpr const char* kDownloadScenario = R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2,
    "records": [{"start": "2024-03-01 00:00:00", "count": 3000, "interval": 60}]}]})";

std::vector<std::string> Texts(std::size_t first) {
    std::vector<std::string> out;
    for (const auto& e : LogEntriesFrom(first)) out.push_back(e.text + (e.normal ? "" : " (alarm)"));
    return out;
}

class PortReplugTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        bundle_->Params().TimeOut = 150;
        bundle_->Params().NoRepeats = 0;
        bundle_->Params().BaudRate = 115200;
        bundle_->Params().SetPortName(link_);
        bundle_->Params().COMPort = 1;
        ui_.SetAutoDownload(true);
        firstEntry_ = LogEntryCount();
    }
    void TearDown() override {
        if (loop_.joinable()) {
            log_->ConfirmClose();
            loop_.join();
        }
        log_.reset();
        adapter_.reset();
        if (server_) server_->Stop();
    }
    // The simulator's line with one installed logger, the adapter plugged in, the loop running.
    void Start(const std::string& scenario) {
        testutil::StartSimServer(scenario, server_);
        ASSERT_TRUE(server_);
        bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
        PlugIn();
        StartLoop(Phase::Running);
    }
    void StartLoop(Phase until) {
        log_ = std::make_unique<TMeasureLog>(*bundle_, ui_, 5ms, 5ms,
                                             archive::TArchiveForwarder::kDefaultPeriod, kReopen);
        loop_ = std::thread([this] { log_->MeasureLoop(); });
        ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == until; }));
    }
    void StopLoop() {
        log_->ConfirmClose();
        loop_.join();
        log_.reset();
    }
    // Several reopen periods pass in the phase.
    void StaysIn(Phase phase, int periods) {
        const auto until = std::chrono::steady_clock::now() + periods * kReopen;
        ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() >= until; }));
        EXPECT_EQ(log_->GetPhase(), phase);
    }
    void PlugIn() {
        adapter_ = std::make_unique<TPtyAdapter>(server_->SlavePath(), link_);
        ASSERT_TRUE(adapter_->Plugged());
    }
    // Unplugged for periods reopen periods (the attempts in between fail), then plugged back.
    void Replug(int periods) {
        adapter_.reset();
        ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortGone; }));
        EXPECT_FALSE(log_->CommThread().PortActive());
        StaysIn(Phase::PortGone, periods);
        PlugIn();
        ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    }
    std::uint64_t Answered() const { return server_->State(1)->answered; }

    testutil::TempDir dir_{"replug-"};
    const std::string link_ = (dir_.path() / "usb-Adapter_RS485-if00-port0").string();
    const std::string opened_ = "Communication port has been opened. [" + link_ + "]";
    const std::string gone_ = "The communication port " + link_ + " is gone. (alarm)";
    const std::string back_ = "The communication port " + link_ + " is back.";
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TRecordingUiLink ui_;
    std::unique_ptr<sim::TSimServer> server_;
    std::unique_ptr<TPtyAdapter> adapter_;
    std::unique_ptr<TMeasureLog> log_;
    std::thread loop_;
    std::size_t firstEntry_ = 0;
};

// Unplugged while polling, plugged back at once or after many reopen periods: one alarm when it
// goes, one entry when it is back, nothing for the attempts between (nor for the loggers, which
// were not asked), and new values over the new terminal.
TEST_F(PortReplugTest, AdapterUnpluggedWhilePollingIsOpenedAgainWithOneEntryEachWay) {
    Start(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})");
    ui_.SetCurrentMeasurement(true);
    TInUnitV4& channel = *bundle_->Units().Devices(true).front()->Inputs(false, true).front();
    ASSERT_TRUE(WaitUntil([&] { return channel.State().Reading().Status == 0; }));
    for (const int periods : {0, 10}) {
        SCOPED_TRACE(periods);
        const std::size_t before = LogEntryCount();
        Replug(periods);
        // The failed poll showed on the channel until an answer came over the new terminal.
        const std::uint64_t answered = Answered();
        ASSERT_TRUE(WaitUntil([&] { return Answered() >= answered + 2; }));
        ASSERT_TRUE(WaitUntil([&] { return channel.State().Reading().Status == 0; }));
        EXPECT_EQ(Texts(before), (std::vector<std::string>{gone_, back_}));
    }
    EXPECT_EQ(Texts(firstEntry_), (std::vector<std::string>{opened_, gone_, back_, gone_, back_}));
    EXPECT_FALSE(log_->CommThread().Current().LineDead());
}

// A PC started before its adapter: the opening error once, then the adapter is waited for as one
// that was pulled, and its opening is said when it comes.
TEST_F(PortReplugTest, AnAdapterMissingAtStartIsOpenedWhenItComes) {
    testutil::StartSimServer(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})", server_);
    ASSERT_TRUE(server_);
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
    StartLoop(Phase::PortGone);
    StaysIn(Phase::PortGone, 10);
    PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
    ui_.SetCurrentMeasurement(true);
    const std::uint64_t answered = Answered();
    ASSERT_TRUE(WaitUntil([&] { return Answered() > answered; }));
    EXPECT_EQ(Texts(firstEntry_), (std::vector<std::string>{
                                      "Communication port opening error [" + link_ + "]. (alarm)", opened_}));
}

// A network port whose peer goes away (a device server or gateway switched off) and comes back
// on the same address: one alarm when no connection can be made again, one entry when it is back
// (asked before it is said), none for the attempts between; polling goes on over a new connection.
TEST_F(PortReplugTest, ANetworkPeerThatGoesAwayIsWaitedForWithOneEntryEachWay) {
    constexpr const char* kScenario = R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})";
    const auto listen = [&](PortKind kind, int port) {
        std::vector<sim::SimLoggerConfig> configs;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(kScenario, configs, error)) << error;
        server_ = std::make_unique<sim::TSimServer>(configs);
        ASSERT_TRUE(server_->Listen(kind, "127.0.0.1", port, error)) << error;
        server_->Start();
    };
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
    TInUnitV4& channel = *bundle_->Units().Devices(true).front()->Inputs(false, true).front();
    for (const PortKind kind : {PortKind::Tcp, PortKind::ModbusTcp}) {
        SCOPED_TRACE(static_cast<int>(kind));
        listen(kind, 0);
        const std::string name = server_->PortName();
        const int port = std::stoi(name.substr(name.rfind(':') + 1));
        bundle_->Params().SetPortName(name);
        const std::size_t before = LogEntryCount();
        StartLoop(Phase::Running);
        ui_.SetCurrentMeasurement(true);
        ASSERT_TRUE(WaitUntil([&] { return channel.State().Reading().Status == 0; }));
        server_->Stop();
        server_.reset();
        ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::PortGone; }));
        StaysIn(Phase::PortGone, 10);
        listen(kind, port);
        ASSERT_TRUE(WaitUntil([&] { return log_->GetPhase() == Phase::Running; }));
        const std::uint64_t answered = Answered();
        ASSERT_TRUE(WaitUntil([&] { return Answered() > answered; }));
        ASSERT_TRUE(WaitUntil([&] { return channel.State().Reading().Status == 0; }));
        EXPECT_EQ(Texts(before),
                  (std::vector<std::string>{"Communication port has been opened. [" + name + "]",
                                            "The communication port " + name + " is gone. (alarm)",
                                            "The communication port " + name + " is back."}));
        StopLoop();
        server_->Stop();
        server_.reset();
        ui_.SetCurrentMeasurement(false);
    }
}

// Unplugged in the middle of a download, between a page turn and its confirmation: the download
// waits for the adapter and goes on, every record stored once (the page is not turned past), without
// the transmission errors of a logger that stopped answering.
TEST_F(PortReplugTest, DownloadGoesOnAfterTheAdapterIsBack) {
    constexpr int kRecords = 3000;
    // Long enough for the test to pull the adapter before the unconfirmed command times out.
    bundle_->Params().TimeOut = 5000;
    Start(kDownloadScenario);
    TMBOpThr& comm = log_->CommThread();
    ASSERT_TRUE(comm.StartDownload());
    ASSERT_TRUE(WaitUntil([&] { return server_->State(1)->nextPageCommands >= 3; }));
    ASSERT_TRUE(comm.DownloadRunning());
    // Pulled when the logger has turned a page, before its confirmation arrives.
    adapter_->CutAfterNextWrite();
    ASSERT_TRUE(WaitUntil([&] { return adapter_->Cut(); }));
    const std::size_t before = LogEntryCount();
    Replug(3);
    ASSERT_TRUE(WaitUntil([&] { return !comm.DownloadRunning(); }, 120s));
    EXPECT_EQ(comm.Download().StatusCode(), kDownloadFinished);
    const std::string name = bundle_->Units().Devices(true).front()->Name();
    // Every record stored once: those delivered again after the line came back are not new.
    const std::vector<std::string> texts = Texts(before);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], gone_);
    EXPECT_EQ(texts[1], back_);
    const std::string finished = "Download finished successfully - \"" + name +
                                 "\"   [addr: 1]; records stored: " + std::to_string(kRecords);
    EXPECT_TRUE(texts[2] == finished || texts[2].starts_with(finished + ", already stored: ")) << texts[2];
    EXPECT_EQ(texts[3], "Data loading finished (RS485).");
}

// Without a port control (as quillo-cli runs it): the download stops where the line failed, and
// closing the port says why.
TEST_F(PortReplugTest, WithoutAPortControlTheCloseSaysTheLineIsGone) {
    testutil::StartSimServer(kDownloadScenario, server_);
    ASSERT_TRUE(server_);
    bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1).Store();
    PlugIn();
    TMBOpThr comm(*bundle_, ui_);
    ASSERT_EQ(comm.OpenPort(link_), 0);
    const std::size_t before = LogEntryCount();
    ASSERT_TRUE(comm.StartDownload());
    ASSERT_TRUE(WaitUntil([&] { return server_->State(1)->nextPageCommands >= 3; }));
    adapter_.reset();
    ASSERT_TRUE(WaitUntil([&] { return comm.LineGone(); }));
    ASSERT_NE(comm.RequestClose(), 0);
    ASSERT_TRUE(comm.PortClosed().WaitFor(30s));
    EXPECT_EQ(Texts(before), (std::vector<std::string>{"Data loading has been started (RS485).", gone_}));
    EXPECT_NE(comm.Download().StatusCode(), kDownloadFinished);
}

}  // namespace
}  // namespace quillo
