#include "InstallLogic.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/PortSetting.h"
#include "comm/MBMasterRTU.h"
#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {

TInstallLogic::TInstallLogic(TMainDBParamsV4& bundle, TUiLink& ui, bool wizardMode, TMBOpThr* comm,
                             TInstallOwner* owner, std::chrono::milliseconds readyPeriod)
    : WorkerThread("install"),
      bundle_(bundle),
      ui_(ui),
      wizardMode_(wizardMode),
      comm_(comm),
      owner_(owner),
      readyPeriod_(readyPeriod) {
    Start();
}

TInstallLogic::~TInstallLogic() {
    StopAndWait();
}

void TInstallLogic::SetState(State s, bool notify) {
    state_.store(s);
    if (notify) ui_.InstallState();
}

int MarkInstallationDone(TParams& params) {
    return params.Store("WasInstall", "1");
}

TScanPageState ScanPageState(TInstallLogic::State state, int found, bool scanCompleted) {
    TScanPageState page;
    page.scanning = state == TInstallLogic::State::Scanning;
    page.finished = !page.scanning && scanCompleted;
    page.nextEnabled = found > 0;
    // Leaving with the flash drives only would throw the found loggers away.
    page.skipEnabled = found == 0;
    return page;
}

int ExpectedScanSeconds(const TParams& params, int found) {
    const std::int64_t timeOut = std::max(0, params.TimeOut.load());
    const std::int64_t full = timeOut * (std::max(0, params.NoRepeats.load()) + 1);
    const std::int64_t scanTimeOut = params.ScanTimeOut.load();
    const std::int64_t empty = scanTimeOut > 0 ? scanTimeOut : full;
    const std::int64_t quick = std::max<std::int64_t>(0, TInstallLogic::kLastAddress - 1 - found);
    const std::int64_t ms = quick * empty + full + static_cast<std::int64_t>(found) * timeOut;
    return static_cast<int>((ms + 999) / 1000);
}

bool ScanProbeIsFull(int address, int lastAddress) {
    return address >= lastAddress;
}

void TakeScanRechecks(const TDevDetect& probe, std::vector<int>& rechecks) {
    for (std::uint8_t a : probe.Rechecks()) rechecks.push_back(a);
}

void ResetScanList(TMainDBParamsV4& bundle) {
    TUnitListV4& scratch = bundle.ScannedUnits();
    scratch.Clear();
    scratch.SetNextID(bundle.Units().NextID());
}

TUnitV4& AddFoundDevice(TUnitListV4& scratch, const TDevDetect& probe, int address) {
    TUnitV4& device = scratch.AddFromTypeWord(probe.TypeWord(), address);
    int k = 0;
    for (TInUnitV4* ch : device.Inputs(false, true)) {
        if (k >= TDevDetect::kChannelSlots) break;
        const TDevDetect::Channel& c = probe.ChannelAt(k++);
        if (c.nameRead) ch->SetName(c.name + " (" + std::to_string(device.IDPhDev()) + ")");
        if (c.unitRead) ch->SetUnit(c.unit);
    }
    device.SetSerialNumber(static_cast<std::int32_t>(probe.SerialNumber()));
    return device;
}

TUnitV4* RemovedDeviceOf(TMainDBParamsV4& bundle, const TUnitV4& found) {
    return bundle.Units().RemovedDeviceFor(found.SerialNumber(), found.IDType());
}

std::vector<TUnitV4*> RestoreEveryRemovedDevice(TMainDBParamsV4& bundle) {
    std::vector<TUnitV4*> restoring;
    for (TUnitV4* d : bundle.ScannedUnits().Devices(false)) {
        if (TUnitV4* removed = RemovedDeviceOf(bundle, *d)) {
            d->SetRestoreOf(removed->IDPhDev());
            restoring.push_back(d);
        }
    }
    return restoring;
}

int AcceptFoundDevices(TMainDBParamsV4& bundle) {
    TUnitListV4& installed = bundle.Units();
    TUnitListV4& scratch = bundle.ScannedUnits();
    std::vector<std::pair<TUnitV4*, std::int32_t>> moved;  // installed device, its new address
    std::vector<std::unique_ptr<TDeviceRestore>> restores;
    std::vector<TUnitV4*> adopted;
    for (TUnitV4* d : scratch.Devices(false)) {
        TUnitV4* removed = d->RestoreOf() != 0 ? installed.FindById(d->RestoreOf()) : nullptr;
        for (const auto& r : restores)
            if (&r->Device() == removed) removed = nullptr;  // found twice: the first find has it
        if (TUnitV4* known = installed.FindBySerial(d->SerialNumber())) {
            moved.emplace_back(known, d->Address());
        } else if (removed && removed->Deleted()) {
            restores.push_back(std::make_unique<TDeviceRestore>(bundle, *removed, d->Address()));
        } else {
            adopted.push_back(d);
        }
    }
    TmainDB& db = bundle.Database();
    // Everything is stored together before memory changes: a failure leaves the installed list,
    // the finds and the installation's mark as they were.
    const int result = installed.AdoptStored(scratch, adopted, [&] {
        TmainDBTransaction transaction(db);
        for (const auto& [known, address] : moved) {
            TUnitRows rows = known->Rows();
            rows.device.Adr = address;
            if (known->StoreRows(rows) != 0) return -1;
        }
        for (const auto& r : restores)
            if (r->Store() != 0) return -1;
        for (TUnitV4* d : adopted)
            if (d->Store() != 0) return -1;
        if (db.SetParamValue("WasInstall", "1") != 0) return -1;
        return transaction.Commit();
    });
    if (result != 0) {
        AddLogEntry(trf("The found devices could not be stored: %s", db.LastError().c_str()), 0);
        return -1;
    }
    for (const auto& [known, address] : moved) known->SetAddress(address);
    for (const auto& r : restores) r->Take();
    bundle.Params().WasInstall = true;
    ResetScanList(bundle);
    return 0;
}

void TInstallLogic::ResetScratch() {
    ResetScanList(bundle_);
}

void TInstallLogic::PrepareButtons() {
    ui_.Wizard(TWizardCommand::NextEnabled, wizardMode_ ? 1 : 0);
}

void TInstallLogic::StartScanPage() {
    PrepareButtons();
    ResetScratch();
    found_.store(0);
    state_.store(wizardMode_ ? State::Idle : State::ReadyToScan);
    ui_.Wizard(TWizardCommand::FoundCount, 0);
    ui_.Wizard(wizardMode_ ? TWizardCommand::StartFirstRun : TWizardCommand::StartAddDevices, 0);
    ui_.InstallState();
    // Added-devices mode starts its ReadyToScan steps at once.
    idle_.store(false);
    Wake();
}

void TInstallLogic::StartInstall() {
    state_.store(State::Starting);
    found_.store(0);
    bundle_.ScannedUnits().SetNextID(bundle_.Units().NextID());
    idle_.store(false);
    Wake();
}

void TInstallLogic::Next() {
    const State s = state_.load();
    if (owner_ && (s == State::Idle || s == State::BackToPort)) {
        owner_->WizardNext();
        return;
    }
    reqNext_.store(true);
    Wake();
}

void TInstallLogic::Back() {
    if (owner_ && state_.load() == State::Idle) {
        owner_->WizardBack();
        return;
    }
    reqBack_.store(true);
    Wake();
}

void TInstallLogic::Close() {
    reqClose_.store(true);
    Wake();
}

void TInstallLogic::Skip() {
    reqSkip_.store(true);
    Wake();
}

void TInstallLogic::ToggleScan() {
    reqToggle_.store(true);
    Wake();
}

void TInstallLogic::Execute() {
    while (!Terminated()) {
        Step();
        if (Terminated()) break;
        if (reqNext_.exchange(false)) {
            idle_.store(false);
            Accept();
        }
        if (reqBack_.exchange(false)) {
            idle_.store(false);
            GoBack();
        }
        if (reqClose_.exchange(false)) {
            idle_.store(false);
            Finish();
        }
        if (reqSkip_.exchange(false)) {
            idle_.store(false);
            DoSkip();
        }
        if (reqToggle_.exchange(false)) {
            idle_.store(false);
            DoToggleScan();
        }
        // The line is the scan's alone while it runs: polling between its probes would wait out
        // every absent logger's time-outs.
        if (TMBOpThr* comm = comm_.load())
            comm->SetScanRunning(state_.load() == State::Scanning &&
                                 (scanAddress_.load() < kLastAddress || !rechecks_.empty()));
        if (idle_.load()) WaitForWake();
    }
    if (TMBOpThr* comm = comm_.load()) comm->SetScanRunning(false);
}

void TInstallLogic::Step() {
    switch (state_.load()) {
        case State::Starting:
            PrepareButtons();
            state_.store(State::Preparing);
            ResetScratch();
            found_.store(0);
            ui_.InstallState();
            idle_.store(false);
            break;
        case State::Preparing:
            state_.store(State::ReadyToScan);
            ResetScratch();
            found_.store(0);
            ui_.InstallState();
            idle_.store(false);
            break;
        case State::ReadyToScan:
            // A button press wakes the wait early; its flag is served right after.
            WaitForWake(readyPeriod_);
            idle_.store(false);
            break;
        case State::Scanning:
            ScanStep();
            break;
        default:
            idle_.store(true);
            break;
    }
}

void TInstallLogic::ScanStep() {
    TMBOpThr* comm = comm_.load();
    if (!comm) {
        idle_.store(true);
        return;
    }
    TUnitListV4& installed = bundle_.Units();
    TUnitListV4& scratch = bundle_.ScannedUnits();
    auto taken = [&](int a) {
        return installed.FindByAddress(a) != nullptr || scratch.FindByAddress(a) != nullptr;
    };
    int address = 0;
    bool full = true;
    const bool recheck = !rechecks_.empty();
    if (recheck) {
        // A late answer was seen: the addresses it may have come from go first, fully probed.
        address = rechecks_.back();
        rechecks_.pop_back();
        if (taken(address)) return;
    } else {
        address = scanAddress_.load();
        if (address >= kLastAddress) {
            EndScan();
            return;
        }
        do {
            ++address;
        } while (address < kLastAddress && taken(address));
        scanAddress_.store(address);
        ui_.InstallState();
        // The last address is never probed when a device already has it: an answer from that device
        // would list it a second time.
        if (taken(address)) {
            EndScan();
            return;
        }
        full = ScanProbeIsFull(address, kLastAddress);
    }

    TDevDetect& probe = comm->Detector();
    if (probe.Detect(static_cast<std::uint8_t>(address), full) != 0) {
        // Another probe is still outstanding (none of ours): try this address again.
        if (recheck)
            rechecks_.push_back(address);
        else
            scanAddress_.store(address - 1);
        WaitForWake(readyPeriod_);
        idle_.store(false);
        return;
    }
    // The probe completes once the communication thread has done it; a stop ends the wait.
    while (!probe.Completion().WaitFor(readyPeriod_)) {
        if (Terminated()) return;
    }
    comm->Wake();
    idle_.store(false);
    TakeScanRechecks(probe, rechecks_);
    if (probe.Result() != kMBOk) return;

    AddFoundDevice(scratch, probe, address);
    found_.fetch_add(1);
    ui_.Wizard(TWizardCommand::FoundCount, found_.load());
    ui_.InstallListChanged(&bundle_);
}

void TInstallLogic::EndScan() {
    // Every address has been asked: the scan ends as a break would, and says it went through.
    scanCompleted_.store(true);
    SetState(State::ReadyToScan);
    idle_.store(false);
}

void TInstallLogic::DoToggleScan() {
    if (state_.load() == State::ReadyToScan) {
        scanCompleted_.store(false);
        scanAddress_.store(0);
        rechecks_.clear();
        SetState(State::Scanning);
    } else {
        SetState(State::ReadyToScan);
    }
}

void TInstallLogic::StoreFailed(const std::string& text) {
    // The event-log line is the accepting function's; the user is told here, off any core lock.
    ui_.ShowMessage(tr("Error"), text + "\n\n" + bundle_.Database().LastError(), TMessageIcon::Error);
}

void TInstallLogic::Accept() {
    const State s = state_.load();
    if (s != State::ReadyToScan && s != State::Scanning) return;
    if (s == State::Scanning) SetState(State::ReadyToScan, false);
    if (wizardMode_) {
        const TWizardChoice choice = ui_.WizardChoice();
        TParams& p = bundle_.Params();
        // The chosen port is in memory already (the port page put it there): both are stored.
        StoreInOrder(PortSetting(choice.portName).changes,
                     [&](const TParamChange& change) { return p.Store(change.key, change.value) == 0; });
        p.Store("BaudRate", std::to_string(choice.baudRate));
    }
    // The end page says the installation succeeded: only once the devices are stored.
    if (AcceptFoundDevices(bundle_) != 0) {
        SetState(State::ReadyToScan);
        ui_.InstallListChanged(&bundle_);
        StoreFailed(tr(
            "The found devices could not be stored. They are kept: try again with \"Next >>\", or leave with "
            "\"Close\"."));
        return;
    }
    SetState(State::ScanAccepted);
}

void TInstallLogic::GoBack() {
    const State s = state_.load();
    // The controller sees the state, closes the port and shows the port page.
    if (s != State::ReadyToScan && s != State::Scanning) return;
    SetState(State::BackToPort, false);
    // The port page drops the finds (the next scan page starts from none): they no longer hold
    // "FLASH DRIVE only" back.
    if (found_.exchange(0) != 0) ui_.Wizard(TWizardCommand::FoundCount, 0);
}

void TInstallLogic::Finish() {
    // The finds were stored when they were accepted.
    const bool accepted = state_.load() == State::ScanAccepted;
    if (wizardMode_) {
        if (accepted) {
            SetState(State::InstallationDone);
            ui_.ShowWindows(TShowCommand::HideWizard);
        }
        if (owner_) owner_->CloseQuery();
    } else {
        if (accepted) {
            ui_.Wizard(TWizardCommand::EndModalOk, 0);
            ui_.ConfigChanged(&bundle_);
        }
        ui_.ShowWindows(TShowCommand::HideWizard);
        // A closed page scans no more.
        State scanning = State::Scanning;
        state_.compare_exchange_strong(scanning, State::ReadyToScan);
    }
    ResetScratch();
    // A first run the user goes on with after "Close" starts from an empty list: its count with it.
    if (found_.exchange(0) != 0) {
        ui_.Wizard(TWizardCommand::FoundCount, 0);
        ui_.InstallState();
    }
    ui_.InstallListChanged(&bundle_);
}

void TInstallLogic::DoSkip() {
    // Found loggers are never thrown away by going on with the flash drives only.
    if (found_.load() > 0) return;
    if (wizardMode_) {
        if (MarkInstallationDone(bundle_.Params()) != 0) {
            AddLogEntry(trf("The end of the installation could not be stored: %s",
                            bundle_.Database().LastError().c_str()),
                        0);
            StoreFailed(tr("The end of the installation could not be stored."));
            return;
        }
        SetState(State::ScanAccepted);
        ResetScratch();
        if (owner_) owner_->EndInstallation();
    }
    ui_.ShowWindows(TShowCommand::HideWizard);
}

}  // namespace quillo
