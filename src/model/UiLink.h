#pragma once

// The link from worker threads to the user interface: one method per thing a worker tells the
// views (configuration changed, a value arrived, a window to show, …), the questions and message
// boxes that worker code asks, and the interface states that workers read. The desktop program
// carries each call out on the GUI thread: most block the worker until handled there; a few are
// queued (raise, quit), and the frequent ones (busy pulses, channel values, report progress) are
// only noted and taken up by a GUI timer. quillo-cli and the tests have their own.
//
// Threads: any thread may call any method; implementations must be thread-safe and must not
// block a worker on something the worker itself holds.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/DateTime.h"

namespace quillo {

class TMainDBParamsV4;
class TInUnitV4;
class TMeasureLog;
class TReportThr;

// Who is busy, for the busy indicator (BusyPulse).
enum class TBusySource : int { Download = 0, Report = 2, Communication = 3 };

// Which window to show or hide (ShowWindows).
enum class TShowCommand : int {
    ShowMain = 1,
    ShowWizard = 3,
    HideWizard = 4,
    ShowSplash = 5,
    HideSplash = 6
};

enum class TMessageIcon { Information, Question, Warning, Error };

// What the installation logic and the controller ask of the installation wizard.
enum class TWizardCommand : int {
    StartFirstRun = 0,    // open the wizard on its first-run start page
    StartAddDevices = 1,  // open the wizard on its scan page (devices added later)
    StartPage = 2,        // switch to the start page
    PortPage = 3,         // switch to the port page
    NextEnabled = 4,      // arg: 1 enable "Next >>", 0 disable
    BackEnabled = 5,      // arg: 1 enable "<< Back", 0 disable
    FoundCount = 6,       // arg: the found-devices label
    EndModalOk = 7        // end the wizard's modal run with "OK"
};

// The port and speed chosen on the wizard's port page.
struct TWizardChoice {
    std::string portName;  // device path; empty when none is chosen
    std::int32_t baudRate = 0;
};

// The forwarding to the central archive, for the status bar (TUiLink::ArchiveStatus).
struct TArchiveStatus {
    bool active = false;       // a server is set (else nothing is forwarded and the line is hidden)
    bool reachable = false;    // the last round reached the server (and it took the records)
    bool counted = false;      // waiting is a count the server's marks gave (not before the first contact)
    std::int64_t waiting = 0;  // records waiting to be sent, as of the last contact
    std::string error;         // why the last round failed, else empty
    bool operator==(const TArchiveStatus&) const = default;
};

class TUiLink {
public:
    virtual ~TUiLink() = default;

    // What the views are told.
    // Devices, channels or parameters changed: the pages that list them show them anew.
    virtual void ConfigChanged(TMainDBParamsV4* bundle) = 0;
    // The installation's list of devices changed: the wizard's device list is rebuilt.
    virtual void InstallListChanged(TMainDBParamsV4* bundle) = 0;
    // Groups or their members changed (bundle may be null: the groups are gone).
    virtual void GroupsChanged(TMainDBParamsV4* bundle) = 0;
    // The source is still working: keeps the busy indicator moving.
    virtual void BusyPulse(TBusySource source) = 0;
    virtual void ShowWindows(TShowCommand command) = 0;
    // A step of the report thread (code without 0x10000): progress, a finished table or graph.
    virtual void ReportProgress(int code) = 0;
    // The objects the views work with, handed over once they exist (null: gone): the configuration
    // bundle, the port control, the report thread.
    virtual void BindBundle(TMainDBParamsV4* bundle) = 0;
    virtual void BindPortControl(TMeasureLog* portControl) = 0;
    virtual void BindReportThread(TReportThr* reportThread) = 0;
    // A channel has a new current value (nullptr: all rows are shown anew).
    virtual void ChannelValue(TInUnitV4* channel) = 0;
    // The installation logic changed state: the wizard shows it.
    virtual void InstallState() = 0;
    // Report table (the worker waits): drop the rows and columns, take these columns (titles, widths in
    // pixels), then show rowCount rows.
    virtual void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                                    std::int32_t rowCount) = 0;

    // Message boxes; AskYesNo returns true for "Yes".
    virtual bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) = 0;
    virtual void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) = 0;

    // Interface states read by workers.
    virtual bool CurrentMeasurementChecked() = 0;  // "Run current measurement mode"
    virtual bool AutoDownloadChecked() = 0;        // the download's "Auto" box
    virtual TDateTime DownloadStartMoment() = 0;   // the download's start moment when "Auto" is off
    // Installation wizard (sent): page switches, buttons, labels; and the port page's choice.
    // Links without a wizard ignore them.
    virtual void Wizard(TWizardCommand command, int arg) {
        (void)command;
        (void)arg;
    }
    virtual TWizardChoice WizardChoice() { return {}; }
    // Main window: busy disables it and shows the hourglass, not busy enables it with the
    // default cursor; and storing its position and size before closing.
    virtual void MainWindowBusy(bool busy) { (void)busy; }
    virtual void SaveWindowPlacement() {}
    // Application: a later instance asked this one to come to the front; the current-measurement
    // view stops painting channel data (shut-down); the message loop ends.
    virtual void RaiseMainWindow() {}
    virtual void DetachCurrentView() {}
    virtual void QuitApplication() {}
    // The archive forwarder's state changed: the status bar's archive line shows it (updates in
    // a row may be shown as the latest alone).
    virtual void ArchiveStatus(const TArchiveStatus& status) { (void)status; }
};

// A link without a user interface: records every message, answers questions with preset
// answers, and holds the interface states as plain settings. Used by quillo-cli and the tests.
class TRecordingUiLink : public TUiLink {
public:
    struct Message {
        std::string name;      // e.g. "ConfigChanged"
        std::int64_t arg = 0;  // command, kind, code or source
        const void* object = nullptr;
    };
    struct Question {
        std::string caption, text;
        TMessageIcon icon;
        bool answer;  // for message boxes: false
    };

    void ConfigChanged(TMainDBParamsV4* bundle) override;
    void InstallListChanged(TMainDBParamsV4* bundle) override;
    void GroupsChanged(TMainDBParamsV4* bundle) override;
    void BusyPulse(TBusySource source) override;
    void ShowWindows(TShowCommand command) override;
    void ReportProgress(int code) override;
    // Recorded under their own names.
    void BindBundle(TMainDBParamsV4* bundle) override;
    void BindPortControl(TMeasureLog* portControl) override;
    void BindReportThread(TReportThr* reportThread) override;
    void ChannelValue(TInUnitV4* channel) override;
    void InstallState() override;
    // Recorded as "ReportTableColumns" with the row count; the columns of the last call are kept.
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override;
    bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    bool CurrentMeasurementChecked() override;
    bool AutoDownloadChecked() override;
    TDateTime DownloadStartMoment() override;
    // Recorded as "Wizard" with arg = command * 1000 + arg.
    void Wizard(TWizardCommand command, int arg) override;
    TWizardChoice WizardChoice() override;
    void SetWizardChoice(TWizardChoice choice);
    // Recorded as "MainWindowBusy" (arg 1 busy, 0 not) and "SaveWindowPlacement".
    void MainWindowBusy(bool busy) override;
    void SaveWindowPlacement() override;
    // Recorded under their own names.
    void RaiseMainWindow() override;
    void DetachCurrentView() override;
    void QuitApplication() override;
    // Recorded as "ArchiveStatus" with the records waiting (-1 when the server is unreachable).
    void ArchiveStatus(const TArchiveStatus& status) override;

    // Answers for the coming AskYesNo calls, in order; when they run out, DefaultAnswer is used.
    void QueueAnswers(std::vector<bool> answers);
    void SetDefaultAnswer(bool answer);
    void SetCurrentMeasurement(bool on);
    void SetAutoDownload(bool on);
    void SetDownloadStartMoment(TDateTime moment);

    std::vector<Message> Messages() const;
    std::vector<Question> Questions() const;
    // How many messages of that name were recorded.
    std::size_t Count(const std::string& name) const;
    std::vector<std::string> TableTitles() const;
    std::vector<int> TableWidths() const;
    void Clear();

private:
    void Record(const char* name, std::int64_t arg, const void* object);

    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<Question> questions_;
    std::vector<bool> answers_;
    bool defaultAnswer_ = false;
    bool currentMeasurement_ = false;
    bool autoDownload_ = false;
    TDateTime startMoment_ = 0;
    TWizardChoice wizardChoice_;
    std::vector<std::string> tableTitles_;
    std::vector<int> tableWidths_;
};

}  // namespace quillo
