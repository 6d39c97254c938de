#include "InstallLogic.h"

#include <string>

#include "comm/MBMasterRTU.h"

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

void MarkInstallationDone(TParams& params) {
    params.WasInstall = true;
    params.Store("WasInstall", "1");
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

int AcceptFoundDevices(TMainDBParamsV4& bundle) {
    TUnitListV4& installed = bundle.Units();
    TUnitListV4& scratch = bundle.ScannedUnits();
    MarkInstallationDone(bundle.Params());
    for (TUnitV4* d : scratch.Devices(false)) {
        if (TUnitV4* known = installed.FindBySerial(d->SerialNumber())) {
            known->SetAddress(d->Address());
        } else if (auto device = scratch.Release(d)) {
            installed.Adopt(std::move(device));
        }
    }
    ResetScanList(bundle);
    return installed.StoreAll();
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
            // Out of addresses: nothing more until the user breaks the scan or goes on.
            idle_.store(true);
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
            idle_.store(true);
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

void TInstallLogic::DoToggleScan() {
    if (state_.load() == State::ReadyToScan) {
        SetState(State::Scanning);
        scanAddress_.store(0);
        rechecks_.clear();
    } else {
        SetState(State::ReadyToScan);
    }
}

void TInstallLogic::Accept() {
    const State s = state_.load();
    if (s != State::ReadyToScan && s != State::Scanning) return;
    if (wizardMode_) {
        const TWizardChoice choice = ui_.WizardChoice();
        TParams& p = bundle_.Params();
        p.Store("PortName", choice.portName);
        p.Store("COMPort", choice.portName.empty() ? "0" : "1");
        p.Store("BaudRate", std::to_string(choice.baudRate));
    }
    SetState(State::ScanAccepted);
}

void TInstallLogic::GoBack() {
    const State s = state_.load();
    // The controller sees the state, closes the port and shows the port page.
    if (s == State::ReadyToScan || s == State::Scanning) SetState(State::BackToPort, false);
}

void TInstallLogic::MarkInstalled() {
    MarkInstallationDone(bundle_.Params());
}

void TInstallLogic::Finish() {
    const bool accepted = state_.load() == State::ScanAccepted;
    if (accepted) AcceptFoundDevices(bundle_);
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
    if (wizardMode_) {
        SetState(State::ScanAccepted);
        MarkInstalled();
        ResetScratch();
        if (owner_) owner_->EndInstallation();
    }
    ui_.ShowWindows(TShowCommand::HideWizard);
}

}  // namespace quillo
