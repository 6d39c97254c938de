#pragma once

// The desktop program's side of the UI link. Worker threads call it; everything reaches the
// windows on the GUI thread through a TUiLinkTarget (the main window).
//
// Threads: any thread calls the TUiLink methods. "Sent" messages and questions run on the GUI
// thread while the caller waits (directly when the caller is the GUI thread). The wait also ends
// when the link is closed (the message loop is over): a call not yet started is then dropped, so
// a worker never waits on a GUI thread that no longer serves it. "Posted" messages (quit, raise)
// are queued. Updates that need no answer (channel values, busy pulses, report progress) only
// set atomics; a GUI timer turns them into at most one call per tick, so a flood of worker calls
// never floods the event loop; report states are kept in order in a guarded list, the archive
// forwarder's latest state in a guarded field. The interface states read by workers are atomics.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/UiLink.h"

namespace quillo {

// What the link calls on the GUI thread.
class TUiLinkTarget {
public:
    virtual ~TUiLinkTarget() = default;
    virtual void ConfigChanged(TMainDBParamsV4* bundle) = 0;
    virtual void InstallListChanged(TMainDBParamsV4* bundle) = 0;
    virtual void GroupsChanged(TMainDBParamsV4* bundle) = 0;
    virtual void ShowWindows(TShowCommand command) = 0;
    virtual void BindBundle(TMainDBParamsV4* bundle) = 0;
    virtual void BindPortControl(TMeasureLog* portControl) = 0;
    virtual void BindReportThread(TReportThr* reportThread) = 0;
    // New readings arrived since the last tick.
    virtual void MeasurementUpdated() = 0;
    // A report progress code; every state the report thread went through since the last tick,
    // in order.
    virtual void ReportProgress(int code) = 0;
    virtual void InstallState() = 0;
    virtual void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                                    std::int32_t rowCount) = 0;
    virtual bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) = 0;
    virtual void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) = 0;
    virtual void Wizard(TWizardCommand command, int arg) = 0;
    virtual TWizardChoice WizardChoice() = 0;
    virtual void MainWindowBusy(bool busy) = 0;
    virtual void SaveWindowPlacement() = 0;
    virtual void RaiseMainWindow() = 0;
    virtual void DetachCurrentView() = 0;
    virtual void QuitApplication() = 0;
    // The archive forwarder's latest state (several in a row arrive as the last one).
    virtual void ArchiveStatus(const TArchiveStatus& status) { (void)status; }
};

// A target that does nothing (questions answer "No", the wizard's choice is empty): a test's or a
// tool's target overrides only the calls it cares about.
class TUiLinkTargetBase : public TUiLinkTarget {
public:
    void ConfigChanged(TMainDBParamsV4*) override {}
    void InstallListChanged(TMainDBParamsV4*) override {}
    void GroupsChanged(TMainDBParamsV4*) override {}
    void ShowWindows(TShowCommand) override {}
    void BindBundle(TMainDBParamsV4*) override {}
    void BindPortControl(TMeasureLog*) override {}
    void BindReportThread(TReportThr*) override {}
    void MeasurementUpdated() override {}
    void ReportProgress(int) override {}
    void InstallState() override {}
    void ReportTableColumns(const std::vector<std::string>&, const std::vector<int>&, std::int32_t) override {
    }
    bool AskYesNo(const std::string&, const std::string&, TMessageIcon) override { return false; }
    void ShowMessage(const std::string&, const std::string&, TMessageIcon) override {}
    void Wizard(TWizardCommand, int) override {}
    TWizardChoice WizardChoice() override { return {}; }
    void MainWindowBusy(bool) override {}
    void SaveWindowPlacement() override {}
    void RaiseMainWindow() override {}
    void DetachCurrentView() override {}
    void QuitApplication() override {}
};

class TQtUiLink final : public QObject, public TUiLink {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;
    static constexpr std::size_t kMaxProgressCodes = 64;

    // Made on the GUI thread, before any worker may call it.
    explicit TQtUiLink(TUiLinkTarget& target, QObject* parent = nullptr);
    ~TQtUiLink() override;

    // Where workers read the "Run current measurement mode" box; set before workers start. Without
    // one the box counts as unchecked.
    void SetCurrentMeasurementSource(std::function<bool()> source);
    // The download options of the device page ("Auto" and the start moment), kept here for the
    // workers to read.
    void SetAutoDownload(bool on) { autoDownload_.store(on); }
    void SetDownloadStartMoment(TDateTime moment) { startMoment_.store(moment); }
    // The message loop is over: pending and later sent calls are dropped (questions answer No).
    void Close();
    bool Closed() const;
    // Busy pulses counted so far (they need no action; kept for the status of tests and views).
    std::uint64_t BusyPulses() const { return busyPulses_.load(); }

    void ConfigChanged(TMainDBParamsV4* bundle) override;
    void InstallListChanged(TMainDBParamsV4* bundle) override;
    void GroupsChanged(TMainDBParamsV4* bundle) override;
    void BusyPulse(TBusySource source) override;
    void ShowWindows(TShowCommand command) override;
    void ReportProgress(int code) override;
    void BindBundle(TMainDBParamsV4* bundle) override;
    void BindPortControl(TMeasureLog* portControl) override;
    void BindReportThread(TReportThr* reportThread) override;
    void ChannelValue(TInUnitV4* channel) override;
    void InstallState() override;
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override;
    bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    bool CurrentMeasurementChecked() override;
    bool AutoDownloadChecked() override { return autoDownload_.load(); }
    TDateTime DownloadStartMoment() override { return startMoment_.load(); }
    void Wizard(TWizardCommand command, int arg) override;
    TWizardChoice WizardChoice() override;
    void MainWindowBusy(bool busy) override;
    void SaveWindowPlacement() override;
    void RaiseMainWindow() override;
    void DetachCurrentView() override;
    void QuitApplication() override;
    void ArchiveStatus(const TArchiveStatus& status) override;

private:
    // Runs call on the GUI thread and waits for it; false when it was dropped (link closed).
    bool Send(const std::function<void()>& call);
    void Post(std::function<void()> call);
    void Tick();
    bool OnGuiThread() const;

    TUiLinkTarget& target_;
    QTimer timer_;
    std::function<bool()> currentMeasurement_;
    std::atomic<bool> valuesChanged_{false};
    // Report states since the last tick, in order (a state such as "table ready" must not be
    // lost behind the next one); repeats in a row are kept once, and a flood keeps its latest.
    std::mutex progressMutex_;
    std::vector<int> progressCodes_;
    std::atomic<std::uint64_t> busyPulses_{0};
    std::mutex archiveMutex_;  // archive_
    TArchiveStatus archive_;
    std::atomic<bool> archiveChanged_{false};
    std::atomic<bool> autoDownload_{false};
    std::atomic<TDateTime> startMoment_{0};
    mutable std::mutex sendMutex_;  // closed_ and the state of every pending sent call
    std::condition_variable sendDone_;
    bool closed_ = false;
};

}  // namespace quillo
