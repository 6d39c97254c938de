// The device installation over simulated loggers on a pseudo-terminal: which addresses a scan
// probes, the numbering and storing of found loggers, a known serial number moving its device,
// and the wizard-mode requests that go to the controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "app/InstallLogic.h"
#include "comm/MBOpThr.h"
#include "common/SimLineStart.h"
#include "common/TestFiles.h"
#include "common/WriteProtect.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using State = TInstallLogic::State;

// Records what the wizard would read on each state notice and lets a test wait for a condition.
class WizardUi : public TRecordingUiLink {
public:
    void InstallState() override {
        TRecordingUiLink::InstallState();
        std::lock_guard lock(wmutex_);
        if (logic_) {
            if (logic_->GetState() == State::Scanning && logic_->ScanAddress() > 0) {
                probed_.push_back(logic_->ScanAddress());
            }
        }
        cv_.notify_all();
    }
    void InstallListChanged(TMainDBParamsV4* bundle) override {
        TRecordingUiLink::InstallListChanged(bundle);
        std::lock_guard lock(wmutex_);
        cv_.notify_all();
    }
    void Watch(const TInstallLogic* logic) {
        std::lock_guard lock(wmutex_);
        logic_ = logic;
    }
    std::vector<int> Probed() {
        std::lock_guard lock(wmutex_);
        return probed_;
    }
    // True when the condition held within a generous safety limit. Some changes come without a
    // notice (the way back to the port page), so the condition is also looked at now and then.
    bool WaitUntil(const std::function<bool()>& cond, std::chrono::seconds safety = 20s) {
        const auto limit = std::chrono::steady_clock::now() + safety;
        std::unique_lock lock(wmutex_);
        while (true) {
            lock.unlock();
            const bool ok = cond();
            lock.lock();
            if (ok) return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            cv_.wait_for(lock, 5ms);
        }
    }

private:
    std::mutex wmutex_;
    std::condition_variable cv_;
    const TInstallLogic* logic_ = nullptr;
    std::vector<int> probed_;
};

class FakeOwner : public TInstallOwner {
public:
    void CloseQuery() override { Add("CloseQuery"); }
    void WizardNext() override { Add("WizardNext"); }
    void WizardBack() override { Add("WizardBack"); }
    void EndInstallation() override { Add("EndInstallation"); }
    void Add(const char* call) {
        std::lock_guard lock(m);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(m);
        return calls;
    }

private:
    std::mutex m;
    std::vector<std::string> calls;
};

class InstallLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        Reopen();
    }
    void TearDown() override {
        logic_.reset();
        comm_.reset();
        if (server_) server_->Stop();
    }
    void Reopen() {
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        // Silent addresses cost the reply time-out; it stays well above the pty's stalls.
        bundle_->Params().TimeOut = 150;
        bundle_->Params().NoRepeats = 0;
    }
    void StartLine(const std::string& json) {
        testutil::StartSimServer(json, server_);
        if (!server_) return;
        std::string error;
        comm_ = std::make_unique<TMBOpThr>(*bundle_, ui_);
        ASSERT_EQ(comm_->OpenPort(server_->SlavePath()), 0);
        comm_->SetPortSpeed(115200);
    }
    TUnitV4& Install(int address, std::int32_t serial) {
        TUnitV4& d = bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), address);
        d.SetSerialNumber(serial);
        EXPECT_EQ(d.Store(), 0);
        return d;
    }
    void MakeLogic(bool wizardMode, TInstallOwner* owner = nullptr) {
        logic_ = std::make_unique<TInstallLogic>(*bundle_, ui_, wizardMode, comm_.get(), owner, 5ms);
        ui_.Watch(logic_.get());
    }
    bool WaitState(State s) {
        return ui_.WaitUntil([&] { return logic_->GetState() == s; });
    }
    // Scans until the given address was probed, then breaks the scan.
    void ScanThrough(int lastAddress) {
        ASSERT_TRUE(WaitState(State::ReadyToScan));
        logic_->ToggleScan();
        ASSERT_TRUE(ui_.WaitUntil([&] {
            auto p = ui_.Probed();
            return !p.empty() && p.back() >= lastAddress && logic_->FoundCount() >= 0 &&
                   logic_->ScanAddress() > lastAddress;
        }));
        logic_->ToggleScan();
        ASSERT_TRUE(WaitState(State::ReadyToScan));
    }
    // A first run over a line with one logger, scanned through its address.
    void FirstRunFindsOneLogger(FakeOwner& owner) {
        StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})");
        MakeLogic(true, &owner);
        logic_->StartScanPage();
        logic_->StartInstall();
        ScanThrough(2);
    }

    testutil::TempDir dir_{"install-"};
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    WizardUi ui_;
    std::unique_ptr<sim::TSimServer> server_;
    std::unique_ptr<TMBOpThr> comm_;
    std::unique_ptr<TInstallLogic> logic_;
};

TEST_F(InstallLogicTest, ScanSkipsUsedAddressesAndNumbersFindsAfterTheInstalledOnes) {
    Install(1, 1001);
    Install(3, 1003);
    StartLine(R"({"loggers": [{"address": 1, "serial": 1001}, {"address": 3, "serial": 1003},
                              {"address": 2, "type": "0x7A", "channels": 2, "serial": 2002,
                               "names": ["Hall", "Cellar"], "units": ["`C", "%"]},
                              {"address": 5, "type": "0x50", "channels": 1, "serial": 2005}]})");
    MakeLogic(false);
    logic_->StartScanPage();
    ScanThrough(6);
    const std::vector<int> probed = ui_.Probed();
    ASSERT_GE(probed.size(), 4u);
    EXPECT_EQ(std::vector<int>(probed.begin(), probed.begin() + 4), (std::vector<int>{2, 4, 5, 6}));
    for (int a : probed) {
        EXPECT_NE(a, 1);
        EXPECT_NE(a, 3);
    }
    EXPECT_EQ(logic_->FoundCount(), 2);
    EXPECT_EQ(bundle_->ScannedUnits().Count(), 2u);

    logic_->Next();
    ASSERT_TRUE(WaitState(State::ScanAccepted));
    logic_->Close();
    ASSERT_TRUE(ui_.WaitUntil(
        [&] { return ui_.Count("ConfigChanged") == 1 && ui_.Count("InstallListChanged") >= 3; }));
    logic_.reset();
    comm_.reset();

    // What was stored: the two finds after devices 1 and 2, with names and units from the probe.
    Reopen();
    EXPECT_TRUE(bundle_->Params().WasInstall.load());
    auto devices = bundle_->Units().Devices();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[2]->IDPhDev(), 3);
    EXPECT_EQ(devices[2]->Address(), 2);
    EXPECT_EQ(devices[2]->SerialNumber(), 2002);
    EXPECT_EQ(devices[3]->IDPhDev(), 4);
    EXPECT_EQ(devices[3]->Address(), 5);
    auto inputs = devices[2]->Inputs(false, true);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->Name(), "Hall (3)");
    EXPECT_EQ(inputs[1]->Unit(), "%");
    EXPECT_EQ(bundle_->ScannedUnits().Count(), 0u);
}

// The whole range with a short scan time-out: prompt loggers, loggers slower than it (but within the
// time-out) before a prompt one, before empty addresses and before the last address, and the last
// address itself. Each is found once.
TEST_F(InstallLogicTest, FastScanFindsEveryLoggerUpToTheLastAddress) {
    bundle_->Params().TimeOut = 300;
    bundle_->Params().ScanTimeOut = 20;
    StartLine(R"({"loggers": [{"address": 1, "serial": 1}, {"address": 2, "serial": 2, "replyDelayMs": 80},
                              {"address": 3, "serial": 3}, {"address": 100, "serial": 100, "replyDelayMs": 80},
                              {"address": 253, "serial": 253, "replyDelayMs": 80},
                              {"address": 254, "serial": 254}]})");
    MakeLogic(false);
    logic_->StartScanPage();
    ASSERT_TRUE(WaitState(State::ReadyToScan));
    logic_->ToggleScan();
    const std::vector<int> expected{1, 2, 3, 100, 253, 254};
    auto found = [&] {
        std::vector<int> addresses;
        for (const TUnitV4* d : bundle_->ScannedUnits().Devices(false)) addresses.push_back(d->Address());
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    };
    // A whole scan ends by itself, saying it went through: the limit only keeps a broken scan
    // from hanging the test.
    EXPECT_TRUE(ui_.WaitUntil(
        [&] { return logic_->ScanCompleted() && logic_->GetState() == State::ReadyToScan; }, 120s))
        << logic_->ScanAddress() << " " << logic_->FoundCount();
    EXPECT_EQ(logic_->ScanAddress(), 254);
    EXPECT_TRUE(logic_->ScanCompleted());
    EXPECT_EQ(found(), expected);
    EXPECT_EQ(logic_->FoundCount(), 6);
    for (int a : expected) EXPECT_EQ(bundle_->ScannedUnits().FindByAddress(a)->SerialNumber(), a);
}

TEST_F(InstallLogicTest, KnownSerialNumberMovesTheInstalledDevice) {
    Install(7, 4242);
    StartLine(R"({"loggers": [{"address": 2, "type": "0x7A", "channels": 2, "serial": 4242}]})");
    MakeLogic(false);
    logic_->StartScanPage();
    ScanThrough(3);
    EXPECT_EQ(logic_->FoundCount(), 1);
    logic_->Next();
    ASSERT_TRUE(WaitState(State::ScanAccepted));
    logic_->Close();
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Count("ConfigChanged") == 1; }));
    logic_.reset();
    comm_.reset();
    Reopen();
    auto devices = bundle_->Units().Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->IDPhDev(), 1);
    EXPECT_EQ(devices[0]->Address(), 2);
}

TEST_F(InstallLogicTest, ClosingBeforeAcceptingInstallsNothing) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})");
    MakeLogic(false);
    logic_->StartScanPage();
    ScanThrough(2);
    EXPECT_EQ(logic_->FoundCount(), 1);
    logic_->Close();
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Count("ShowWindows") == 1; }));
    EXPECT_EQ(ui_.Count("ConfigChanged"), 0u);
    ASSERT_TRUE(ui_.WaitUntil([&] { return bundle_->ScannedUnits().Count() == 0; }));
    EXPECT_EQ(bundle_->Units().Count(), 0u);
    EXPECT_FALSE(bundle_->Params().WasInstall.load());
}

TEST_F(InstallLogicTest, WizardModeRequestsGoToTheController) {
    StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2}]})");
    FakeOwner owner;
    MakeLogic(true, &owner);
    logic_->StartScanPage();
    EXPECT_EQ(logic_->GetState(), State::Idle);
    logic_->Next();
    logic_->Back();
    EXPECT_EQ(owner.Calls(), (std::vector<std::string>{"WizardNext", "WizardBack"}));

    // The port is open: the scan page, a scan, and "<< Back" during it.
    ui_.SetWizardChoice({"/dev/ttyX", 9600});
    logic_->StartInstall();
    ASSERT_TRUE(WaitState(State::ReadyToScan));
    logic_->ToggleScan();
    ASSERT_TRUE(ui_.WaitUntil([&] { return logic_->FoundCount() == 1; }));
    logic_->Back();
    ASSERT_TRUE(ui_.WaitUntil([&] { return logic_->GetState() == State::BackToPort; }));
    logic_->Next();  // on the port page: the controller's
    EXPECT_EQ(owner.Calls().back(), "WizardNext");

    // Again from the port page: accept, then close; the choice becomes the parameters.
    logic_->StartInstall();
    ASSERT_TRUE(WaitState(State::ReadyToScan));
    EXPECT_EQ(logic_->FoundCount(), 0);
    logic_->Next();
    ASSERT_TRUE(WaitState(State::ScanAccepted));
    EXPECT_EQ(bundle_->Params().PortName(), "/dev/ttyX");
    EXPECT_EQ(bundle_->Params().COMPort.load(), 1);
    EXPECT_EQ(bundle_->Params().BaudRate.load(), 9600);
    logic_->Close();
    ASSERT_TRUE(WaitState(State::InstallationDone));
    ASSERT_TRUE(ui_.WaitUntil([&] { return owner.Calls().back() == "CloseQuery"; }));
    EXPECT_TRUE(bundle_->Params().WasInstall.load());
}

// "Close" on the first run, and the user keeps the program: the finds are gone, so is their count,
// and a new scan counts from zero.
TEST_F(InstallLogicTest, AClosedFirstRunScanForgetsItsCount) {
    FakeOwner owner;
    FirstRunFindsOneLogger(owner);
    ASSERT_EQ(logic_->FoundCount(), 1);
    logic_->Close();
    ASSERT_TRUE(
        ui_.WaitUntil([&] { return !owner.Calls().empty() && owner.Calls().back() == "CloseQuery"; }));
    ASSERT_TRUE(ui_.WaitUntil([&] { return bundle_->ScannedUnits().Count() == 0; }));
    ASSERT_TRUE(ui_.WaitUntil([&] { return logic_->FoundCount() == 0; }));
    ASSERT_TRUE(WaitState(State::ReadyToScan));
    const std::size_t probed = ui_.Probed().size();
    logic_->ToggleScan();
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Probed().size() >= probed + 2; }));
    logic_->ToggleScan();
    ASSERT_TRUE(WaitState(State::ReadyToScan));
    EXPECT_EQ(logic_->FoundCount(), 1);
    EXPECT_EQ(bundle_->ScannedUnits().Count(), 1u);
}

TEST_F(InstallLogicTest, FlashDriveOnlyMarksTheInstallationWithoutScanning) {
    FakeOwner owner;
    MakeLogic(true, &owner);
    logic_->StartScanPage();
    logic_->Skip();
    ASSERT_TRUE(ui_.WaitUntil([&] { return !owner.Calls().empty(); }));
    EXPECT_EQ(owner.Calls(), std::vector<std::string>{"EndInstallation"});
    EXPECT_EQ(logic_->GetState(), State::ScanAccepted);
    EXPECT_TRUE(bundle_->Params().WasInstall.load());
    ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Count("ShowWindows") == 1; }));
    logic_.reset();
    Reopen();
    EXPECT_TRUE(bundle_->Params().WasInstall.load());
    EXPECT_EQ(bundle_->Units().Count(), 0u);
}

// "FLASH DRIVE only" after a scan found loggers would end the installation without them: it is
// refused (and the page offers it only while nothing was found).
TEST_F(InstallLogicTest, FlashDriveOnlyNeverDiscardsFoundLoggers) {
    FakeOwner owner;
    FirstRunFindsOneLogger(owner);
    ASSERT_EQ(logic_->FoundCount(), 1);
    logic_->Skip();
    logic_->ToggleScan();  // served after the skip: proves the skip was looked at
    ASSERT_TRUE(WaitState(State::Scanning));
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_FALSE(bundle_->Params().WasInstall.load());
    EXPECT_EQ(bundle_->ScannedUnits().Count(), 1u);

    // Back on the port page the finds are given up: now it ends the installation.
    logic_->Back();
    ASSERT_TRUE(WaitState(State::BackToPort));
    logic_->Skip();
    ASSERT_TRUE(ui_.WaitUntil([&] { return !owner.Calls().empty(); }));
    EXPECT_EQ(owner.Calls(), std::vector<std::string>{"EndInstallation"});
    EXPECT_TRUE(bundle_->Params().WasInstall.load());
}

TEST(ScanPage, OffersWhatTheStateAllows) {
    struct Case {
        State state;
        int found;
        bool completed;
        bool scanning, finished, next, skip;
    } const cases[] = {
        {State::ReadyToScan, 0, false, false, false, false, true},
        {State::Scanning, 0, false, true, false, false, true},
        {State::Scanning, 2, false, true, false, true, false},
        {State::ReadyToScan, 2, true, false, true, true, false},
        {State::ReadyToScan, 0, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        const TScanPageState page = ScanPageState(c.state, c.found, c.completed);
        EXPECT_EQ(page.scanning, c.scanning) << c.found;
        EXPECT_EQ(page.finished, c.finished) << c.found;
        EXPECT_EQ(page.nextEnabled, c.next) << c.found;
        EXPECT_EQ(page.skipEnabled, c.skip) << c.found;
    }
}

// 253 quick misses, the last address with the whole time-out and its repetitions, and one
// time-out for each logger found; rounded up to whole seconds.
TEST(ScanPage, ExpectedScanSeconds) {
    struct Case {
        int scanTimeOut, timeOut, repeats, found, seconds;
    } const cases[] = {
        {100, 500, 2, 0, 27},     // 25.3 + 1.5
        {100, 500, 2, 3, 28},     // 25.0 + 1.5 + 1.5
        {150, 200, 1, 0, 39},     // 37.95 + 0.4
        {0, 500, 2, 0, 381},      // no scan time-out: every probe full
        {-1, 500, 0, 0, 127},     // a negative scan time-out counts as none
        {100, -500, -2, 0, 26},   // negative time-out and repetitions count as 0
        {100, 500, 2, 300, 152},  // more finds than addresses: no quick misses left
    };
    for (const Case& c : cases) {
        TParams p(nullptr, false);
        p.ScanTimeOut = c.scanTimeOut;
        p.TimeOut = c.timeOut;
        p.NoRepeats = c.repeats;
        EXPECT_EQ(ExpectedScanSeconds(p, c.found), c.seconds)
            << c.scanTimeOut << " " << c.timeOut << " " << c.repeats << " " << c.found;
    }
}

// Finds that cannot be stored are not accepted: no "finished with success" page, no WasInstall
// (the wizard must come back at the next start), the finds kept for another try, and the user
// told why.
TEST_F(InstallLogicTest, AcceptingFindsThatCannotBeStoredKeepsTheWizardAndItsFinds) {
    {
        testutil::WriteProtected protect({dir_.path() / "main.mdb"});
        Reopen();
        StartLine(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2, "serial": 77}]})");
        FakeOwner owner;
        MakeLogic(true, &owner);
        logic_->StartScanPage();
        ui_.SetWizardChoice({server_->SlavePath(), 115200});
        logic_->StartInstall();
        ScanThrough(2);
        ASSERT_EQ(logic_->FoundCount(), 1);
        logic_->Next();
        ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Questions().size() == 1; }));
        EXPECT_EQ(logic_->GetState(), State::ReadyToScan);
        EXPECT_EQ(logic_->FoundCount(), 1);
        EXPECT_EQ(bundle_->ScannedUnits().Count(), 1u);
        EXPECT_EQ(bundle_->Units().Count(), 0u);
        EXPECT_FALSE(bundle_->Params().WasInstall.load());
        EXPECT_TRUE(owner.Calls().empty());
        logic_.reset();
        comm_.reset();
        bundle_.reset();
    }
    Reopen();
    EXPECT_FALSE(bundle_->Params().WasInstall.load());
    EXPECT_EQ(bundle_->Units().Count(), 0u);
}

// A logger removed and found again: brought back (when chosen) as the device it was, with its
// identifiers (so its records are its own again), names, ranges and group memberships; otherwise
// installed as new, as before.
class RemovedLoggerTest : public InstallLogicTest {
protected:
    // Installs the logger, puts its first channel in a group and removes it; then a scan finds
    // it at address 2 and the finds are accepted, the removed device chosen to come back or not.
    void RemoveAndFindAgain(bool restore) {
        TUnitV4& d = Install(7, 4242);
        TInUnitV4& first = *d.Inputs(false, true)[0];
        first.SetName("Boiler room");
        first.SetRange(-5, 95);
        ASSERT_EQ(d.Store(), 0);
        id_ = d.IDPhDev();
        channelId_ = first.IDLogDev();
        TGroup& g = bundle_->Groups().CreateGroup("Heating");
        g.AddMember(first);
        ASSERT_EQ(g.Store(), 0);
        ASSERT_TRUE(RemoveDevice(*bundle_, d).Ok());
        EXPECT_EQ(g.Count(), 0u);
        Reopen();
        ASSERT_EQ(bundle_->Units().Devices(false).size(), 0u);
        ASSERT_EQ(bundle_->Groups().FindByName("Heating")->Count(), 0u);

        StartLine(R"({"loggers": [{"address": 2, "type": "0x7A", "channels": 2, "serial": 4242}]})");
        MakeLogic(false);
        logic_->StartScanPage();
        ScanThrough(3);
        ASSERT_EQ(logic_->FoundCount(), 1);
        TUnitV4* found = bundle_->ScannedUnits().Devices()[0];
        ASSERT_EQ(RemovedDeviceOf(*bundle_, *found), bundle_->Units().FindById(id_));
        if (restore) {
            ASSERT_EQ(RestoreEveryRemovedDevice(*bundle_).size(), 1u);
        }
        logic_->Next();
        ASSERT_TRUE(WaitState(State::ScanAccepted));
        logic_->Close();
        ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Count("ConfigChanged") == 1; }));
        logic_.reset();
        comm_.reset();
        Reopen();
    }
    std::int32_t id_ = 0, channelId_ = 0;
};

TEST_F(RemovedLoggerTest, ComesBackAsTheDeviceItWas) {
    RemoveAndFindAgain(true);
    const auto devices = bundle_->Units().Devices(true);
    ASSERT_EQ(devices.size(), 1u);
    const TUnitV4& d = *devices[0];
    EXPECT_EQ(d.IDPhDev(), id_);
    EXPECT_FALSE(d.Deleted());
    EXPECT_EQ(d.Address(), 2);
    const auto inputs = d.Inputs(false, true);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->IDLogDev(), channelId_);
    EXPECT_EQ(inputs[0]->Name(), "Boiler room");
    EXPECT_EQ(inputs[0]->MaxValue(), 95);
    const TGroup* g = bundle_->Groups().FindByName("Heating");
    ASSERT_EQ(g->Count(), 1u);
    EXPECT_TRUE(g->HasMember(channelId_));
}

TEST_F(RemovedLoggerTest, DeclinedItIsInstalledAsNew) {
    RemoveAndFindAgain(false);
    const auto devices = bundle_->Units().Devices(true);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(bundle_->Units().FindById(id_)->Deleted());
    EXPECT_EQ(bundle_->Units().Devices(false)[0]->Address(), 2);
    EXPECT_NE(bundle_->Units().Devices(false)[0]->IDPhDev(), id_);
    EXPECT_EQ(bundle_->Groups().FindByName("Heating")->Count(), 0u);
}

}  // namespace
}  // namespace quillo
