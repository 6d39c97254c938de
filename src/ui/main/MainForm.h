#pragma once

// The main window: the pages, the status and alarm log strip, the advanced-mode switch, the
// window placement, the drive question, and the receiving end of the UI link. It never closes
// itself: a close goes to the close handler (the controller), which decides.
//
// Threads: GUI thread only; workers reach it through TQtUiLink.

#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/common/UnappliedChanges.h"
#include "ui/common/WizardTarget.h"
#include "ui/link/QtUiLink.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace quillo {

class TalarmsFr;
class TcurrMeasureFr;
class TDriveWatcher;
class TfileMeasureFrm;
class TgroupConfigFr;
class TReportFrame;
class TsettingsFr;
class TquilloDevConfFr;
class TstatusLogFr;
class TquilloInfoFr;
class TSplashScreenForm;
class TPasswordDlg;

class TMainForm : public QWidget, public TUiLinkTarget, public TQuestions {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 644;
    static constexpr int kDesignHeight = 593;
    static constexpr int kSplashMinimumMs = 3000;
    enum Page { CurrentPage = 0, AlarmsPage = 1, ReportsPage = 2, ConfigurationPage = 3, InfoPage = 4 };
    enum ConfigPage { DevicesPage = 0, GroupsPage = 1, SettingsPage = 2 };

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Wiring done by the program entry before the controller starts.
    void SetCloseHandler(std::function<void()> closeQuery) { closeQuery_ = std::move(closeQuery); }
    // The splash: the commands that show the main window or hide the splash wait until it has
    // been up for minimumMs since its first paint; the message loop keeps running meanwhile.
    void SetSplash(TSplashScreenForm* splash, int minimumMs = kSplashMinimumMs);
    void SetPasswordDialog(TPasswordDlg* dialog) { password_ = dialog; }
    // The search for logger data files on a drive or in a folder; by default the data-file dialog's.
    void SetDataSearch(std::function<void(const QString& rootPath)> search) {
        dataSearch_ = std::move(search);
    }
    // The link the pages send their messages through (sent messages from the GUI thread run at
    // once) and where the device page's download options are kept for the workers.
    void SetLink(TQtUiLink* link);
    TQtUiLink* Link() const { return link_; }
    // Once: the wizard subscribes to the notice board as the pages do.
    void SetWizard(TWizardTarget* wizard);
    // Checked, in the order added, before another page is shown.
    void AddUnappliedChanges(TUnappliedChanges* page) { unapplied_.push_back(page); }

    void SetAdvancedMode(bool on);
    bool AdvancedMode() const { return advanced_; }
    // A drive was mounted at rootPath (the drive watcher calls this).
    void DriveInserted(const QString& rootPath);
    // Closes every open question box as "No" (a shut-down that asks nothing): the ones the pages
    // asked as well, since the window is the question service while it lives.
    void CloseQuestions();

    TcurrMeasureFr* CurrentView() const { return current_; }
    TalarmsFr* AlarmsView() const { return alarms_; }
    TquilloDevConfFr* DevicesView() const { return devices_; }
    TgroupConfigFr* GroupsView() const { return groups_; }
    TsettingsFr* SettingsView() const { return settings_; }
    TReportFrame* ReportsView() const { return reports_; }
    TfileMeasureFrm* DataFileDialog() const { return fileMeasure_; }
    TDriveWatcher* DriveWatcher() const { return driveWatcher_; }
    TstatusLogFr* StatusLog() const { return statusLog_; }
    // The status bar's archive line (hidden while no archive server is set).
    QLabel* ArchiveLine() const { return archiveLine_; }
    // The status bar's count of active alarms nobody acknowledged (hidden at none).
    QLabel* AlarmLine() const { return alarmLine_; }
    TMainDBParamsV4* Bundle() const { return bundle_; }
    // The notice board every page subscribes to; a page added to the window subscribes here.
    TUiHub& Hub() { return hub_; }
    // Every page and sub-page with its file-friendly name, for pictures of the program.
    std::vector<std::pair<QString, QWidget*>> Pages() const;
    // Makes the page (or configuration sub-page) the visible one; false when the leaving
    // questions kept the current one.
    bool ShowPage(QWidget* page);

    // TUiLinkTarget
    void ConfigChanged(TMainDBParamsV4* bundle) override;
    void InstallListChanged(TMainDBParamsV4* bundle) override;
    void GroupsChanged(TMainDBParamsV4* bundle) override;
    void ShowWindows(TShowCommand command) override;
    void BindBundle(TMainDBParamsV4* bundle) override;
    void BindPortControl(TMeasureLog* portControl) override;
    void BindReportThread(TReportThr* reportThread) override;
    void MeasurementUpdated() override;
    void ReportProgress(int code) override;
    void InstallState() override;
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override;
    bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) override;
    void Wizard(TWizardCommand command, int arg) override;
    TWizardChoice WizardChoice() override;
    void MainWindowBusy(bool busy) override;
    void SaveWindowPlacement() override;
    void RaiseMainWindow() override;
    void DetachCurrentView() override;
    void QuitApplication() override;
    void ArchiveStatus(const TArchiveStatus& status) override;

    // TQuestions: a modal box is kept until answered, for CloseQuestions. A box that does not wait
    // holds up no shut-down; the page that opened it takes it back as it detaches.
    QMessageBox::StandardButton Ask(const TQuestion& question, QWidget* parent) override;
    QPointer<QObject> Open(const TQuestion& question, QWidget* parent,
                           std::function<void(QMessageBox::StandardButton)> answered) override;

signals:
    void advancedModeChanged(bool on);
    // New readings were handed to the current-value view.
    void measurementUpdated();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void TranslateTexts();
    void RestorePlacement();
    // A first start: the window grown with the screen and fitting it.
    void SizeToScreen();
    void AdvancedModeClick();
    bool LeavingPage();
    void PageChanged(QTabWidget* tabs, int index);
    void ApplyShowCommand(TShowCommand command);
    void ShowArchiveLine();
    void ShowAlarmLine();
    void RunDeferredCommands();
    // The window a box that no window of its own asked for (the workers' questions and messages,
    // the new-drive question) stacks over: the modal window open (the installation wizard,
    // another box), else this window when it is shown. With neither, the box has no parent, and
    // the stay-on-top splash goes first so that it cannot hide the box.
    QWidget* BoxParent();

    // Before the pages: they disconnect from it when they go, so it must outlive them.
    TUiHub hub_;
    QTabWidget* pages_ = nullptr;
    QTabWidget* configPages_ = nullptr;
    QPushButton* advancedButton_ = nullptr;
    TcurrMeasureFr* current_ = nullptr;
    TalarmsFr* alarms_ = nullptr;
    TReportFrame* reports_ = nullptr;
    TquilloDevConfFr* devices_ = nullptr;
    TgroupConfigFr* groups_ = nullptr;
    TsettingsFr* settings_ = nullptr;
    TquilloInfoFr* info_ = nullptr;
    TstatusLogFr* statusLog_ = nullptr;
    QLabel* archiveLine_ = nullptr;
    QLabel* alarmLine_ = nullptr;
    TArchiveStatus archive_;
    // Told about every stored change of the configuration (its archive forwarder sends it).
    TMeasureLog* portControl_ = nullptr;
    TfileMeasureFrm* fileMeasure_ = nullptr;
    TDriveWatcher* driveWatcher_ = nullptr;
    TSplashScreenForm* splash_ = nullptr;
    TPasswordDlg* password_ = nullptr;
    int splashMinimumMs_ = kSplashMinimumMs;
    std::deque<TShowCommand> deferred_;
    std::function<void()> closeQuery_;
    std::function<void(const QString&)> dataSearch_;
    std::vector<TUnappliedChanges*> unapplied_;
    std::vector<QPointer<QMessageBox>> openQuestions_;
    TQuestionsInstall questionsInstall_{*this};  // every question of the program comes here
    TMainDBParamsV4* bundle_ = nullptr;
    TQtUiLink* link_ = nullptr;
    TWizardTarget* wizard_ = nullptr;
    bool advanced_ = false;
    bool centreOnShow_ = true;
    int lastPage_ = ConfigurationPage;
    int lastConfigPage_ = DevicesPage;
    bool switchingBack_ = false;
    bool busy_ = false;
};

}  // namespace quillo
