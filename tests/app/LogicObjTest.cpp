// The logic controller through whole runs over a simulated line: a fresh data directory through
// the wizard into the measuring phase, "FLASH DRIVE only", the installation question, a database
// that cannot be opened, and the single-instance guard with differently spelt directories.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "app/LogicObj.h"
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = TLogicObj::State;

// Four 5 ms periods are passed as TLogicObj::Periods to every controller in these tests, so its
// timed steps follow each other quickly and the waits below stay short.
const TLogicObj::Periods kFast{5ms, 5ms, 5ms, 5ms};

class LogicObjTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own runtime directory under the temporary root. setenv with overwrite
        // 1 replaces any inherited value, and TearDown removes the variable again.
        fs::create_directories(root_.path() / "run");
        setenv("XDG_RUNTIME_DIR", (root_.path() / "run").c_str(), 1);
        dataDir_ = (root_.path() / "data").string();
        // The event log keeps counting across tests. LogEntriesFrom(firstEntry_) therefore yields
        // only the entries this test caused, and an empty result means this test logged nothing.
        firstEntry_ = LogEntryCount();
    }
    void TearDown() override {
        // The controller goes first, so it shuts down while the simulated line it may still have
        // open is running. The line is stopped only afterwards.
        logic_.reset();
        if (server_) server_->Stop();
        unsetenv("XDG_RUNTIME_DIR");
    }
    void StartLine(const std::string& json) {
        // testutil::StartSimServer fills server_ and leaves it null when the simulator cannot be
        // started. StartDownloading checks for that and returns null.
        testutil::StartSimServer(json, server_);
        if (!server_) return;
    }
    std::unique_ptr<TLogicObj> Start(TRecordingUiLink& ui, const std::string& dir,
                                     const std::string& cwd = {}) {
        // The controller is given the command line {"-b", dir} and a working directory. The
        // single-instance test passes relative spellings of the data directory together with the
        // directory they are relative to.
        return std::make_unique<TLogicObj>(TcmdParms({"-b", dir}, cwd), ui, kFast);
    }
    bool WaitState(TLogicObj& l, State s) {
        // WaitUntil returns false when the predicate never holds. Callers wrap it in ASSERT_TRUE,
        // so a controller stuck in another state fails the test instead of hanging it.
        return WaitUntil([&] { return l.GetState() == s; });
    }
    // The stored configuration, read the way a later run reads it.
    std::unique_ptr<TMainDBParamsV4> Stored() {
        auto b = std::make_unique<TMainDBParamsV4>(*types_, dataDir_ + "/", false);
        // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function
        // that returns a value. A failure is recorded and the bundle is still handed back.
        EXPECT_EQ(b->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        EXPECT_EQ(b->LoadAll(), 0);
        return b;
    }

    // An installed directory whose one logger holds a long recording, measured, with a download
    // of that recording running; the port control, or null when any step failed.
    TMeasureLog* StartDownloading(TRecordingUiLink& ui) {
        // A long recording keeps the download busy while the tests close: 20000 records at a 60 s
        // interval, about 13.9 days of data.
        StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 4,
            "records": [{"start": "2024-03-01 00:00:00", "count": 20000, "interval": 60}]}]})");
        if (!server_) return nullptr;
        fs::create_directories(dataDir_);
        {
            // The database is written here before the controller starts, so the controller finds
            // an installed directory. Created, not Opened, is required because the directory was
            // just made. The block ends b's life before the controller opens the same file.
            auto b = std::make_unique<TMainDBParamsV4>(*types_, dataDir_ + "/", false);
            if (b->OpenOrCreate() != TMainDBParamsV4::OpenResult::Created || b->LoadAll() != 0)
                return nullptr;
            TParams& p = b->Params();
            // Each Store returns 0 on success. The stored values are WasInstall 1, the simulator's
            // port, COMPort 1, 115200 baud and one 4-channel 0x7A unit at address 1. Any failure
            // returns null.
            if (p.Store("WasInstall", "1") != 0 || p.Store("PortName", server_->SlavePath()) != 0 ||
                p.Store("COMPort", "1") != 0 || p.Store("BaudRate", "115200") != 0 ||
                b->Units().AddFromTypeWord(MakeTypeWord(0x7A, 4), 1).Store() != 0)
                return nullptr;
        }
        ui.SetAutoDownload(true);
        logic_ = Start(ui, dataDir_);
        // PortControl can be null until the measuring phase exists, so both the pointer and its
        // Running phase are polled.
        if (!WaitUntil([&] {
                TMeasureLog* m = logic_->PortControl();
                return m && m->GetPhase() == TMeasureLog::Phase::Running;
            }))
            return nullptr;
        TMeasureLog* m = logic_->PortControl();
        // StartDownload can refuse. The second wait makes sure a download really runs, because the
        // close-question tests depend on one being in progress.
        if (!m->CommThread().StartDownload()) return nullptr;
        if (!WaitUntil([&] { return m->CommThread().DownloadRunning(); })) return nullptr;
        return m;
    }

    // Members are destroyed in reverse order. logic_ therefore goes before ui_, which it
    // references, and root_ removes the temporary tree last.
    testutil::TempDir root_{"logic-"};
    std::string dataDir_;
    std::unique_ptr<TTypeListV4> types_ = TTypeListV4::BuildTypes();
    TRecordingUiLink ui_;
    std::unique_ptr<sim::TSimServer> server_;
    std::unique_ptr<TLogicObj> logic_;
    std::size_t firstEntry_ = 0;
};

TEST_F(LogicObjTest, FreshDirectoryRunsTheWizardAndGoesOnMeasuring) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2, "serial": 501},
                              {"address": 2, "type": "0x50", "channels": 1, "serial": 502}]})");
    // These are the port and baud rate the recording link hands over when the wizard's port page
    // asks for them.
    ui_.SetWizardChoice({server_->SlavePath(), 115200});
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));
    // main.mdb already exists at the wizard's start page, and the bundle has been bound exactly
    // once.
    EXPECT_TRUE(fs::exists(dataDir_ + "/main.mdb"));
    TInstallLogic* install = logic_->InstallLogic();
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(ui_.Count("BindBundle"), 1u);

    install->Next();  // start page -> port page
    ASSERT_TRUE(WaitState(*logic_, State::WizardPort));
    install->Next();  // opens the simulator's port, then the scan page
    ASSERT_TRUE(WaitUntil([&] { return install->GetState() == TInstallLogic::State::ReadyToScan; }));
    EXPECT_EQ(logic_->GetState(), State::Installing);
    // The first toggle starts the bus scan and the second stops it once both simulated loggers
    // (addresses 1 and 2) have been found.
    install->ToggleScan();
    ASSERT_TRUE(WaitUntil([&] { return install->FoundCount() == 2; }));
    install->ToggleScan();
    ASSERT_TRUE(WaitUntil([&] { return install->GetState() == TInstallLogic::State::ReadyToScan; }));
    install->Next();
    ASSERT_TRUE(WaitUntil([&] { return install->GetState() == TInstallLogic::State::ScanAccepted; }));
    // Closing the accepted installation lets the controller go on to measuring without a restart.
    install->Close();

    // Into the measuring phase in the same run, on the port chosen in the wizard.
    ASSERT_TRUE(WaitUntil([&] {
        TMeasureLog* m = logic_->PortControl();
        return m && m->GetPhase() == TMeasureLog::Phase::Running;
    })) << static_cast<int>(logic_->GetState())
        << " " << (logic_->PortControl() ? static_cast<int>(logic_->PortControl()->GetPhase()) : -1) << " "
        << static_cast<int>(install->GetState());
    EXPECT_EQ(logic_->GetState(), State::Measuring);
    // Exactly one entry is expected: the opening of the port chosen in the wizard.
    ASSERT_TRUE(WaitUntil([&] { return LogEntriesFrom(firstEntry_).size() == 1; }));
    EXPECT_EQ(LogEntriesFrom(firstEntry_)[0].text,
              "Communication port has been opened. [" + server_->SlavePath() + "]");
    EXPECT_TRUE(ui_.Questions().empty());

    // Closing the main window: no download runs, so no question.
    logic_->CloseQuery();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    EXPECT_EQ(logic_->GetState(), State::Finished);
    EXPECT_TRUE(ui_.Questions().empty());
    // The controller is destroyed before the configuration is read, so Stored sees what this run
    // left behind.
    logic_.reset();

    auto stored = Stored();
    EXPECT_TRUE(stored->Params().WasInstall.load());
    EXPECT_EQ(stored->Params().PortName(), server_->SlavePath());
    EXPECT_EQ(stored->Params().BaudRate.load(), 115200);
    auto devices = stored->Units().Devices();
    // Both scanned loggers were stored: the first carries serial 501 from the address-1 logger,
    // the second sits at address 2.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->SerialNumber(), 501);
    EXPECT_EQ(devices[1]->Address(), 2);
}

TEST_F(LogicObjTest, FlashDriveOnlyGoesOnMeasuringWithoutAPort) {
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));
    // Skip is the "FLASH DRIVE only" choice. Installation counts as done but no port is
    // configured.
    logic_->InstallLogic()->Skip();
    ASSERT_TRUE(WaitUntil([&] {
        TMeasureLog* m = logic_->PortControl();
        // With no port set, the port control stays in PortOpening and retries. Three
        // MainWindowBusy messages show that several attempts have passed.
        return m && m->GetPhase() == TMeasureLog::Phase::PortOpening && ui_.Count("MainWindowBusy") >= 3;
    }));
    EXPECT_EQ(logic_->GetState(), State::Measuring);
    EXPECT_TRUE(LogEntriesFrom(firstEntry_).empty());  // COMPort 0: nothing logged
    logic_->CloseQuery();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    logic_.reset();
    auto stored = Stored();
    EXPECT_TRUE(stored->Params().WasInstall.load());
    // No loggers are installed by this choice.
    EXPECT_EQ(stored->Units().Count(), 0u);
}

TEST_F(LogicObjTest, ClosingTheWizardAsksAndNoKeepsIt) {
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));
    // "No" to the abort question keeps the wizard on its start page.
    ui_.QueueAnswers({false});
    logic_->CloseQuery();
    ASSERT_EQ(ui_.Questions().size(), 1u);
    EXPECT_EQ(ui_.Questions()[0].caption, "Info");
    EXPECT_EQ(
        ui_.Questions()[0].text,
        "Instalation process is required for proper operation of the software! Are you sure you want to "
        "abort instal wizard?");
    EXPECT_EQ(logic_->GetState(), State::WizardStart);
    ui_.QueueAnswers({true});
    logic_->CloseQuery();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    EXPECT_EQ(logic_->GetState(), State::Finished);
    logic_.reset();
    // An aborted wizard leaves WasInstall stored as false.
    EXPECT_FALSE(Stored()->Params().WasInstall.load());
}

TEST_F(LogicObjTest, PortPageStaysOnAnOpeningErrorAndBackFromTheScanReturnsToIt) {
    StartLine(R"({"loggers": [{"address": 1}]})");
    // A path that does not exist under the temporary root, so opening it must fail.
    ui_.SetWizardChoice({(root_.path() / "no-such-tty").string(), 9600});
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));
    TInstallLogic* install = logic_->InstallLogic();
    install->Next();
    ASSERT_TRUE(WaitState(*logic_, State::WizardPort));
    install->Back();  // the controller's: back to the start page
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));
    install->Next();
    ASSERT_TRUE(WaitState(*logic_, State::WizardPort));
    // The failed open keeps the wizard on its port page. It shows one message whose caption and
    // text are the same.
    install->Next();
    EXPECT_EQ(logic_->GetState(), State::WizardPort);
    auto q = ui_.Questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].caption, "Communication port opening error.");
    EXPECT_EQ(q[0].text, "Communication port opening error.");

    // The corrected choice is taken on the next Next, with no restart of the wizard.
    ui_.SetWizardChoice({server_->SlavePath(), 115200});
    install->Next();
    ASSERT_TRUE(WaitUntil([&] { return install->GetState() == TInstallLogic::State::ReadyToScan; }));
    install->Back();  // from the scan page: the controller closes the port, shows the port page
    ASSERT_TRUE(WaitState(*logic_, State::WizardPort));
    EXPECT_EQ(install->GetState(), TInstallLogic::State::BackToPort);
    install->Next();  // the port opens again
    ASSERT_TRUE(WaitUntil([&] { return install->GetState() == TInstallLogic::State::ReadyToScan; }));
    EXPECT_EQ(logic_->GetState(), State::Installing);
    // The successful openings added no question, so the count is still the one from the failed
    // opening.
    EXPECT_EQ(ui_.Questions().size(), 1u);

    // "Yes" to the installation question ends the program. That question is the second one
    // recorded.
    ui_.QueueAnswers({true});
    install->Close();  // before accepting: the installation question
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    EXPECT_EQ(ui_.Questions().size(), 2u);
}

TEST_F(LogicObjTest, InstalledDirectoryMeasuresAndAClosingDuringADownloadAsks) {
    TMeasureLog* m = StartDownloading(ui_);
    ASSERT_NE(m, nullptr);
    // An installed directory skips the wizard entirely.
    EXPECT_EQ(ui_.Count("Wizard"), 0u);
    // "No" to the close question keeps both the controller and the running download going.
    ui_.QueueAnswers({false});
    logic_->CloseQuery();
    ASSERT_EQ(ui_.Questions().size(), 1u);
    EXPECT_EQ(ui_.Questions()[0].caption, "Closing Quillo Soft");
    EXPECT_EQ(logic_->GetState(), State::Measuring);
    EXPECT_EQ(m->GetPhase(), TMeasureLog::Phase::Running);
    ui_.QueueAnswers({true});
    logic_->CloseQuery();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    EXPECT_EQ(logic_->GetState(), State::Finished);
    EXPECT_EQ(ui_.Questions().size(), 2u);
}

// A link whose questions run a piece of work while they are open, as a dialog's own event loop
// runs the program's other work meanwhile.
class AskingLink : public TRecordingUiLink {
public:
    // Runs before the recorded answer is taken, so the work happens while the question is still
    // open.
    std::function<void()> whileAsked;
    bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) override {
        if (whileAsked) whileAsked();
        return TRecordingUiLink::AskYesNo(caption, text, icon);
    }
};

TEST_F(LogicObjTest, TheCloseQuestionIsAskedWithoutTheControllersLock) {
    AskingLink ui;
    TMeasureLog* m = StartDownloading(ui);
    ASSERT_NE(m, nullptr);
    // While the question is open another thread reaches the controller's objects, and a close
    // without questions (a session ending) is taken; the shut-down waits for the answer.
    bool reached = false;
    std::thread other;  // joined once the question is answered, so a held lock shows as a failure
    ui.whileAsked = [&] {
        // Another thread calls PortControl. If the controller held its lock through the question,
        // that call would block, the 10 s wait would time out, and reached would stay false.
        std::promise<TMeasureLog*> got;
        auto future = got.get_future();
        other = std::thread([&, got = std::move(got)]() mutable { got.set_value(logic_->PortControl()); });
        reached = future.wait_for(10s) == std::future_status::ready && future.get() == m;
        // The close without questions is taken from yet another thread while the question is open.
        // Waiting here makes the AskYesNo call go on only once that close has returned.
        if (reached) std::async(std::launch::async, [&] { logic_->CloseWithoutQuestions(); }).wait();
    };
    // Although the answer is "No", the program still finishes, because the close without questions
    // was already taken. Only the one question is recorded.
    ui.QueueAnswers({false});
    logic_->CloseQuery();
    other.join();
    EXPECT_TRUE(reached);
    ASSERT_TRUE(WaitUntil([&] { return ui.Count("QuitApplication") == 1; }));
    EXPECT_EQ(logic_->GetState(), State::Finished);
    EXPECT_EQ(ui.Questions().size(), 1u);
}

TEST_F(LogicObjTest, ACloseWithoutQuestionsShutsDownInEveryPhase) {
    struct Case {
        const char* name;
        std::function<bool()> reach;  // brings the controller into the phase
    };
    // The link is recreated for each case, and the lambdas capture ui by reference, so they always
    // reach the current one.
    std::unique_ptr<AskingLink> ui;
    const std::vector<Case> cases = {
        {"wizard",
         [&] {
             logic_ = Start(*ui, dataDir_);
             return WaitState(*logic_, State::WizardStart);
         }},
        {"download", [&] { return StartDownloading(*ui) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = std::make_unique<AskingLink>();
        ui->SetDefaultAnswer(false);  // a question would keep the program running
        ASSERT_TRUE(c.reach());
        logic_->CloseWithoutQuestions();
        ASSERT_TRUE(WaitUntil([&] { return ui->Count("QuitApplication") == 1; }));
        EXPECT_EQ(logic_->GetState(), State::Finished);
        EXPECT_TRUE(ui->Questions().empty());
        // The current view is detached exactly once during the shut-down.
        EXPECT_EQ(ui->Count("DetachCurrentView"), 1u);
        logic_.reset();
        // Each case cleans up so the next one starts with no simulator and no data directory. The
        // wizard case never starts a line, hence the check on server_.
        if (server_) server_->Stop();
        server_.reset();
        fs::remove_all(dataDir_);
    }
}

// The box names what main.mdb failed on; a file that is not ours is left as it is, and a pipe in
// its place is refused before an open could wait on it for ever.
TEST_F(LogicObjTest, DatabaseThatCannotBeOpenedEndsWithTheMessageAndItsReason) {
    const std::string caption = "Main database writing error. Application will be closed.";
    const std::string db = dataDir_ + "/main.mdb";
    fs::create_directories(dataDir_);
    // A file with foreign contents stands where main.mdb is expected.
    std::ofstream(db) << "Standard Jet DB, not ours";
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitUntil([&] { return ui_.Count("QuitApplication") == 1; }));
    auto q = ui_.Questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].caption, caption);
    // The message text is the caption, a newline, and the reason the open failed, naming the file.
    EXPECT_EQ(q[0].text, caption + "\nnot an SQLite database: " + db);
    EXPECT_EQ(testutil::ReadFileText(db), "Standard Jet DB, not ours");
    // A failed database ends the run with exit status 1.
    EXPECT_EQ(logic_->ExitStatus(), 1);
    logic_.reset();

    fs::remove(db);
    // Opening a FIFO for reading blocks until a writer appears. The controller must refuse it as
    // not a regular file rather than wait.
    ASSERT_EQ(mkfifo(db.c_str(), 0600), 0);
    // A fresh link, so the question and QuitApplication counts start from zero.
    TRecordingUiLink fifoUi;
    logic_ = Start(fifoUi, dataDir_);
    ASSERT_TRUE(WaitUntil([&] { return fifoUi.Count("QuitApplication") == 1; }));
    q = fifoUi.Questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, caption + "\nNot a regular file: " + db);
    logic_.reset();
}

TEST_F(LogicObjTest, SecondInstanceOnTheSameDirectoryRaisesTheFirstAndEnds) {
    fs::create_directories(dataDir_);
    // A symbolic link to the data directory gives one more spelling of it.
    fs::create_directory_symlink(dataDir_, root_.path() / "link");
    logic_ = Start(ui_, dataDir_);
    ASSERT_TRUE(WaitState(*logic_, State::WizardStart));

    struct Spelling {
        std::string dir, cwd;
    };
    // Five spellings of one directory: a trailing slash, "/./", "data" relative to the root,
    // "../data/" relative to the root's "run" directory, and the symbolic link.
    const std::vector<Spelling> same = {{dataDir_ + "/", ""},
                                        {dataDir_ + "/./", ""},
                                        {"data", root_.path().string()},
                                        {"../data/", (root_.path() / "run").string()},
                                        {(root_.path() / "link").string(), ""}};
    std::size_t raised = 0;
    for (const auto& s : same) {
        SCOPED_TRACE(s.dir);
        TRecordingUiLink second;
        auto other = Start(second, s.dir, s.cwd);
        // Each second instance finishes on its own, marked as a second instance, and quits without
        // ever binding a bundle.
        ASSERT_TRUE(WaitUntil([&] { return other->Finished(); }));
        EXPECT_TRUE(other->SecondInstance());
        EXPECT_EQ(second.Count("QuitApplication"), 1u);
        EXPECT_EQ(second.Count("BindBundle"), 0u);
        ++raised;
        // Each second instance raises the first one's main window once, so the first link's count
        // grows by one per spelling.
        ASSERT_TRUE(WaitUntil([&] { return ui_.Count("RaiseMainWindow") == raised; }));
    }
    // Another directory is another instance.
    TRecordingUiLink third;
    // A directory that does not exist yet is a separate instance. It reaches its own wizard while
    // the first one keeps running.
    auto other = Start(third, (root_.path() / "other").string());
    ASSERT_TRUE(WaitState(*other, State::WizardStart));
    EXPECT_FALSE(other->SecondInstance());
}

}  // namespace
}  // namespace quillo
