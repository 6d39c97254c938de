#pragma once
// The device installation: finds loggers on the RS-485 bus through the communication thread's
// probes and turns them into installed devices, behind the installation wizard. Wizard mode is
// the first-time installation run with the controller; added-devices mode belongs to the port
// control and adds devices to the installed ones.
//
// Threads: the steps run on this worker thread. The wizard's buttons (Next, Back, Close, Skip,
// ToggleScan) run on the GUI thread and only set atomic request flags and wake the thread,
// except Next/Back in Idle, which call the owner directly. StartScanPage, StartInstall and
// SetCommThread run on the controller (or the port control's GUI call) while the thread waits
// idle. State, scan address, found count and the thread pointer are atomics; the device lists
// guard themselves; the scratch list is used only by this thread once a scan page is open.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "comm/DevDetect.h"
#include "comm/MBOpThr.h"
#include "core/WorkerThread.h"
#include "model/Bundle.h"
#include "model/UiLink.h"

namespace quillo {

// What the installation asks of the controller in wizard mode.
class TInstallOwner {
public:
    virtual ~TInstallOwner() = default;
    virtual void CloseQuery() = 0;
    virtual void WizardNext() = 0;
    virtual void WizardBack() = 0;
    virtual void EndInstallation() = 0;
};

// The steps of a scan that quillo-cli's scan shares with the installation logic.
// Empties the scanner's list and numbers its next find as the installed list will.
void ResetScanList(TMainDBParamsV4& bundle);
// Adds the logger a completed probe found at address to the scanner's list, with the channel names
// and units it reported and its serial number.
TUnitV4& AddFoundDevice(TUnitListV4& scratch, const TDevDetect& probe, int address);
// The removed device a find could bring back (same serial number and type), nullptr when none.
TUnitV4* RemovedDeviceOf(TMainDBParamsV4& bundle, const TUnitV4& found);
// Marks every find that can bring a removed device back to do so (what a run that cannot ask
// does: bringing the device back loses nothing); returns those finds.
std::vector<TUnitV4*> RestoreEveryRemovedDevice(TMainDBParamsV4& bundle);
// Accepts the finds: a logger already installed (same serial number) only takes its new address,
// a find marked to bring a removed device back brings it back (SetRestoreOf), the others are
// adopted into the installed list. All of it and the installation's mark (WasInstall) are stored
// together before memory changes: 0; or -1 when storing failed (the event log and the database's
// LastError say why), and then nothing has changed, the finds included.
int AcceptFoundDevices(TMainDBParamsV4& bundle);
// The first-time installation counts as done (parameter WasInstall, table then memory); 0 or -1.
int MarkInstallationDone(TParams& params);
// Seconds a scan of every address takes at most with these settings, once found loggers are
// known: an empty address costs the scan time-out (or, without one, the whole time-out with its
// repetitions), the last address is always probed with the normal time-out, and a logger found is
// read on with the normal time-out.
int ExpectedScanSeconds(const TParams& params, int found);

// Whether the scan probes address with the normal time-out from its first request on: the last
// address of the range, since no later probe could notice a late answer from it or its neighbours.
bool ScanProbeIsFull(int address, int lastAddress);
// Takes the addresses a completed probe wants probed again (fully) into the scan's own list.
void TakeScanRechecks(const TDevDetect& probe, std::vector<int>& rechecks);

class TInstallLogic final : public WorkerThread {
public:
    enum class State : std::uint8_t {
        Idle,
        Starting,
        Preparing,
        ReadyToScan,
        Scanning,
        BackToPort,
        ScanAccepted,
        InstallationDone
    };
    static constexpr std::chrono::milliseconds kReadyPeriod{100};
    static constexpr int kLastAddress = 254;

    // owner: the controller in wizard mode, null in added-devices mode. comm may be null until
    // SetCommThread. readyPeriod: the wait of each ReadyToScan step.
    TInstallLogic(TMainDBParamsV4& bundle, TUiLink& ui, bool wizardMode, TMBOpThr* comm, TInstallOwner* owner,
                  std::chrono::milliseconds readyPeriod = kReadyPeriod);
    ~TInstallLogic() override;

    void SetCommThread(TMBOpThr* comm) { comm_.store(comm); }
    void StartScanPage();
    void StartInstall();

    // Wizard buttons.
    void Next();
    void Back();
    void Close();
    void Skip();
    void ToggleScan();

    State GetState() const { return state_.load(); }
    int ScanAddress() const { return scanAddress_.load(); }
    // The last scan went through every address (rather than being broken off).
    bool ScanCompleted() const { return scanCompleted_.load(); }
    int FoundCount() const { return found_.load(); }
    bool WizardMode() const { return wizardMode_; }

protected:
    void Execute() override;

private:
    void SetState(State s, bool notify = true);
    void ResetScratch();
    void PrepareButtons();
    void Step();
    void ScanStep();
    void Accept();
    void GoBack();
    void Finish();
    void DoSkip();
    void DoToggleScan();
    void EndScan();
    // Tells the user (and the event log) that what is named could not be stored, with the reason.
    void StoreFailed(const std::string& text);

    TMainDBParamsV4& bundle_;
    TUiLink& ui_;
    const bool wizardMode_;
    std::atomic<TMBOpThr*> comm_;
    TInstallOwner* const owner_;
    const std::chrono::milliseconds readyPeriod_;
    std::atomic<bool> idle_{false};
    std::atomic<std::int32_t> found_{0};
    std::atomic<State> state_{State::Idle};
    std::atomic<int> scanAddress_{0};
    std::atomic<bool> scanCompleted_{false};
    std::atomic<bool> reqNext_{false}, reqBack_{false}, reqClose_{false}, reqSkip_{false}, reqToggle_{false};
    // This thread only: addresses to probe again with the normal time-out before the scan goes on.
    std::vector<int> rechecks_;
};

// What the scan page offers: the rules its buttons and texts follow.
struct TScanPageState {
    bool scanning = false;     // the scan runs: "Break scanning"; otherwise "Scan network"
    bool finished = false;     // the last scan went through every address
    bool nextEnabled = false;  // there is something to accept
    bool skipEnabled = true;   // "FLASH DRIVE only" would discard no find
};
TScanPageState ScanPageState(TInstallLogic::State state, int found, bool scanCompleted);

}  // namespace quillo
