#include "MeasureLog.h"

#include <algorithm>
#include <string>

#include "core/Tr.h"
#include "reports/ReportThr.h"

namespace quillo {

namespace {
constexpr const char* kAppTitle = "Quillo Soft";
}

std::string ArchiveStatusText(const TArchiveStatus& status) {
    if (!status.active) return {};
    const auto n = static_cast<unsigned long>(std::max<std::int64_t>(status.waiting, 0));
    const std::string count = std::to_string(n);
    if (!status.reachable) {
        // Before any contact nothing tells how many the server lacks.
        if (!status.counted || n == 0) return tr("Archive server unreachable: new records wait here");
        return trnf("Archive server unreachable: %s record waiting",
                    "Archive server unreachable: %s records waiting", n, count.c_str());
    }
    if (n == 0) return tr("Archive: all records sent");
    return trnf("Archive: %s record waiting", "Archive: %s records waiting", n, count.c_str());
}

TMeasureLog::TMeasureLog(TMainDBParamsV4& bundle, TUiLink& ui, std::chrono::milliseconds cyclePeriod,
                         std::chrono::milliseconds resetPeriod, std::chrono::milliseconds archivePeriod,
                         std::chrono::milliseconds reopenPeriod)
    : bundle_(bundle),
      ui_(ui),
      cyclePeriod_(cyclePeriod),
      resetPeriod_(resetPeriod),
      reopenPeriod_(reopenPeriod),
      alarms_(std::make_unique<TAlarmWatch>(bundle)),
      comm_(std::make_unique<TMBOpThr>(bundle, ui)) {
    comm_->SetAlarmFeed(alarms_.get());
    install_ = std::make_unique<TInstallLogic>(bundle, ui, false, comm_.get(), nullptr);
    forwarder_ = std::make_unique<archive::TArchiveForwarder>(
        bundle, static_cast<archive::ForwarderListener&>(*this), archivePeriod);
    source_ = std::make_unique<TReportSource>(bundle, ui);
    ui_.BindPortControl(this);
}

TMeasureLog::~TMeasureLog() {
    // First, so that a statement waiting on the server ends while the rest closes.
    forwarder_->Stop();
    // A site's report thread and configuration go before the local report thread.
    source_.reset();
    if (report_) report_->StopAndWait();
    // The installation may be waiting for a probe of the communication thread: it ends first,
    // so that it never waits on a thread that is gone.
    comm_->Stop();
    install_->StopAndWait();
    comm_->WaitFor();
    forwarder_->WaitFor();
    install_.reset();
    comm_.reset();
    report_.reset();
}

void TMeasureLog::StartDeviceInstall() {
    install_->StartScanPage();
}

int TMeasureLog::BeginClose() {
    // Armed once the first port opening was attempted; before that (an early close) the close is
    // taken as well, and the loop carries it out through ShuttingDown at its next cycle.
    std::int32_t previous = closeResult_.load();
    while (previous == -2 || previous == 0) {
        if (closeResult_.compare_exchange_weak(previous, -1)) {
            closeRequested_.store(true);
            ui_.SaveWindowPlacement();
            wake_.Set();
            return previous;
        }
    }
    return previous;
}

int TMeasureLog::ConfirmClose() {
    if (comm_->PortActive() && comm_->DownloadRunning()) {
        if (!ui_.AskYesNo(
                trf("Closing %s", kAppTitle),
                tr("Data reading is being done!\n\rAre you sure you want to close the application?"),
                TMessageIcon::Question)) {
            return -1;
        }
    }
    comm_->SetAppClosing();
    BeginClose();
    return 0;
}

void TMeasureLog::CloseWithoutQuestions() {
    comm_->SetAppClosing();
    BeginClose();
}

void TMeasureLog::MeasureLoop() {
    status_ = NewStatus();
    SetStatus(status_, "", -1, 0);
    while (phase_.load() != Phase::Stopped) {
        if (reopenRequested_.exchange(false) && phase_.load() != Phase::ShuttingDown)
            phase_.store(Phase::PortReset);
        // A close wins over a reopen asked for in the same cycle.
        if (closeRequested_.exchange(false)) {
            closeResult_.store(-1);
            phase_.store(Phase::ShuttingDown);
        }
        Step();
        if (phase_.load() == Phase::Stopped) break;
        if (phase_.load() != Phase::ShuttingDown) NoteCommits();
        wake_.WaitFor(cyclePeriod_);
    }
    FreeStatus(status_);
}

void TMeasureLog::NoteCommits() {
    // Downloads and imports both go through the communication thread's writer.
    const std::uint64_t seq = comm_->Writer().FinishedSeq();
    if (seq == seenSeq_) return;
    seenSeq_ = seq;
    forwarder_->Wake();
}

void TMeasureLog::Step() {
    switch (phase_.load()) {
        case Phase::StartUp:
            report_ = std::make_unique<TReportThr>(bundle_, ui_);
            source_->SetLocalThread(report_.get());
            ui_.ConfigChanged(&bundle_);
            ui_.GroupsChanged(&bundle_);
            ui_.ShowWindows(TShowCommand::HideSplash);
            ui_.ShowWindows(TShowCommand::ShowMain);
            phase_.store(Phase::PortOpening);
            break;
        case Phase::PortOpening:
            OpenPortStep();
            break;
        case Phase::PortReset:
            ResetPortStep();
            break;
        case Phase::Running:
            if (comm_->LineGone())
                PortGoneStep();
            else
                comm_->MeasureTick();
            break;
        case Phase::PortGone:
            ReopenGoneStep();
            break;
        case Phase::ShuttingDown:
            ShutDownStep();
            break;
        case Phase::PortFailed:
        case Phase::Stopped:
            break;
    }
}

void TMeasureLog::OpenPortStep() {
    ui_.MainWindowBusy(false);
    // Arms the closing, unless a close has already begun.
    std::int32_t notBegun = 0;
    closeResult_.compare_exchange_strong(notBegun, -2);
    TParams& p = bundle_.Params();
    // COMPort 0: no port configured; tried again every cycle, without log entries.
    if (p.COMPort.load() == 0) return;
    const std::string port = p.PortName();
    if (comm_->OpenPort(port) == 0) {
        comm_->SetPortSpeed(p.BaudRate.load());
        phase_.store(Phase::Running);
        AddLogEntry(trf("Communication port has been opened. [%s]", port.c_str()), 1);
    } else {
        AddLogEntry(trf("Communication port opening error [%s].", port.c_str()), 0);
        phase_.store(Phase::PortFailed);
    }
}

void TMeasureLog::ResetPortStep() {
    ui_.MainWindowBusy(true);
    // A port that does not close within about 20 s is reopened anyway.
    ClosePortAndWait();
    phase_.store(Phase::PortOpening);
}

void TMeasureLog::ClosePortAndWait() {
    comm_->RequestClose();
    for (int i = 0; i < kResetWaits && comm_->PortActive(); ++i) comm_->PortClosed().WaitFor(resetPeriod_);
}

void TMeasureLog::PortGoneStep() {
    // The communication thread holds its operations on a failed line, so the close is quick; it
    // logs the failure as it closes.
    ClosePortAndWait();
    nextReopen_ = std::chrono::steady_clock::now() + reopenPeriod_;
    phase_.store(Phase::PortGone);
}

void TMeasureLog::ReopenGoneStep() {
    if (std::chrono::steady_clock::now() < nextReopen_) return;
    nextReopen_ = std::chrono::steady_clock::now() + reopenPeriod_;
    // A port not yet closed (its thread was busy past the close wait) would count as open.
    if (comm_->Master().Opened()) {
        comm_->RequestClose();
        return;
    }
    // The same path: a name under /dev/serial/by-id finds the adapter on whatever tty it came back as.
    const std::string port = comm_->Master().PortName();
    if (comm_->OpenPort(port) != 0) return;
    comm_->SetPortSpeed(bundle_.Params().BaudRate.load());
    phase_.store(Phase::Running);
    AddLogEntry(trf("The communication port %s is back.", port.c_str()), 1);
}

void TMeasureLog::ShutDownStep() {
    ui_.MainWindowBusy(true);
    SetStatus(status_, tr("Closing application. Please wait."), -1, 1);
    forwarder_->Stop();
    source_->Close();
    if (report_) report_->StopAndWait();
    comm_->Stop();
    closeResult_.store(comm_->RequestClose());
    comm_->Wake();
    comm_->WaitFor();
    forwarder_->WaitFor();
    phase_.store(Phase::Stopped);
}

}  // namespace quillo
