#pragma once
// The port control of the measuring phase: opens the serial port and reopens it when the
// settings change, drives the current-value polling, writes the port events into the event log,
// and closes its threads in order when the application closes. It owns the communication thread
// of this phase, the installation logic for adding devices, the report thread and the archive
// forwarder, which it wakes after each commit to the month files (the writer's finished records
// move on: a download or an import) and after each configuration change.
//
// Threads: made, looped (MeasureLoop) and freed on the controller thread. RequestReopen,
// BeginClose, ConfirmClose and StartDeviceInstall run on the GUI thread; they talk to the loop
// only through the atomic request flags and the atomic close result. ConfigurationChanged may be
// called from any thread (the forwarder is made with the port control and lives as long). The
// phase is atomic so that views and tests may read it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/AlarmWatch.h"
#include "app/InstallLogic.h"
#include "app/ReportSource.h"
#include "archive/ArchiveForwarder.h"
#include "comm/MBOpThr.h"
#include "core/Event.h"
#include "core/Log.h"
#include "model/Bundle.h"
#include "model/UiLink.h"

namespace quillo {

class TReportThr;

// The status bar's archive line for the state; empty when no server is set (the line is hidden).
std::string ArchiveStatusText(const TArchiveStatus& status);

class TMeasureLog : private archive::ForwarderListener {
public:
    enum class Phase : std::uint8_t {
        StartUp,
        PortOpening,
        PortFailed,
        PortReset,
        Running,
        ShuttingDown,
        Stopped,
        // The open port's line failed: closed, and opened again by its path every reopen period.
        PortGone
    };
    static constexpr std::chrono::milliseconds kCyclePeriod{500};
    static constexpr std::chrono::milliseconds kResetPeriod{200};
    static constexpr int kResetWaits = 101;
    // Between two attempts to open a port whose line failed (an adapter plugged back is found
    // again within this).
    static constexpr std::chrono::milliseconds kReopenPeriod{3000};

    // cyclePeriod: the wait of each loop cycle; resetPeriod: each wait for the port to close;
    // archivePeriod: the forwarder's round when nothing wakes it; reopenPeriod: between the
    // attempts to open a port whose line failed.
    TMeasureLog(TMainDBParamsV4& bundle, TUiLink& ui, std::chrono::milliseconds cyclePeriod = kCyclePeriod,
                std::chrono::milliseconds resetPeriod = kResetPeriod,
                std::chrono::milliseconds archivePeriod = archive::TArchiveForwarder::kDefaultPeriod,
                std::chrono::milliseconds reopenPeriod = kReopenPeriod);
    ~TMeasureLog() override;
    TMeasureLog(const TMeasureLog&) = delete;
    TMeasureLog& operator=(const TMeasureLog&) = delete;

    // Returns once the closing is complete (phase Stopped).
    void MeasureLoop();
    void StartDeviceInstall();
    void RequestReopen() { reopenRequested_.store(true); }
    // Starts the closing once; returns the previous close result.
    int BeginClose();
    // -1 when the user declined closing during a download; 0 when the closing began.
    int ConfirmClose();
    // Ends a running download and begins the closing without asking.
    void CloseWithoutQuestions();

    Phase GetPhase() const { return phase_.load(); }
    int CloseResult() const { return closeResult_.load(); }
    TMBOpThr& CommThread() { return *comm_; }
    TInstallLogic& InstallLogic() { return *install_; }
    // Where the reports page reads from (this PC or a site of the central archive).
    TReportSource& ReportSource() { return *source_; }
    // Ends MeasureLoop's current wait at once (a stop from the owner in tests).
    void Wake() { wake_.Set(); }
    // Devices, channels, groups or settings were stored: the forwarder sends them (and takes up
    // a changed or cleared archive server).
    void ConfigurationChanged() { forwarder_->Wake(); }
    const archive::TArchiveForwarder& Forwarder() const { return *forwarder_; }
    // The alarm engine of the current values and the stored records; it outlives the
    // communication thread.
    TAlarmWatch& AlarmWatch() { return *alarms_; }

private:
    void ForwarderStateChanged(const TArchiveStatus& state) override { ui_.ArchiveStatus(state); }
    // Wakes the forwarder when the writer finished records since the last look.
    void NoteCommits();
    void Step();
    void OpenPortStep();
    void ResetPortStep();
    // Closes the port and waits (each wait resetPeriod, kResetWaits at most) until it is closed.
    void ClosePortAndWait();
    // Running, the line failed: closes the port (logged once, by the communication thread).
    void PortGoneStep();
    // An attempt to open the gone port again, once per reopen period; logged only when it opens.
    void ReopenGoneStep();
    void ShutDownStep();

    std::atomic<Phase> phase_{Phase::StartUp};
    TMainDBParamsV4& bundle_;
    TUiLink& ui_;
    const std::chrono::milliseconds cyclePeriod_;
    const std::chrono::milliseconds resetPeriod_;
    const std::chrono::milliseconds reopenPeriod_;
    std::chrono::steady_clock::time_point nextReopen_{};  // PortGone: the next attempt (loop only)
    std::unique_ptr<TAlarmWatch> alarms_;
    std::unique_ptr<TMBOpThr> comm_;
    TStatusLine* status_ = nullptr;
    std::atomic<bool> reopenRequested_{false};
    std::atomic<bool> closeRequested_{false};
    // 0 when made; -2 once a port opening was attempted; -1 once a close began; at the end the
    // result of the last RequestClose.
    std::atomic<std::int32_t> closeResult_{0};
    Event wake_{Event::Mode::AutoReset, false};
    std::unique_ptr<TInstallLogic> install_;
    std::unique_ptr<TReportThr> report_;
    std::unique_ptr<archive::TArchiveForwarder> forwarder_;
    std::uint64_t seenSeq_ = 0;  // the writer's finished records at the last look (loop only)
    std::unique_ptr<TReportSource> source_;
};

}  // namespace quillo
