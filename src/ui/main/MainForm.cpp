/*
 * Builds and runs the main window, which is the target the UI link calls on the GUI thread. The
 * constructor lays out five top-level pages, with devices, groups and settings as tabs inside the
 * configuration page, and connects every page to hub_; most target calls then become hub_ signals
 * that the pages handle. Page switches first ask about unapplied changes and can be turned back.
 * Window commands wait while a splash screen is unpainted or has not yet shown for its minimum
 * time. Questions go through modal message boxes whose parent BoxParent picks, and closing the
 * window is left to a controller callback.
 */
#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "InfoFr.h"
#include "PasswordDlg.h"
#include "SplashScreenForm.h"
#include "Version.h"
#include "app/MeasureLog.h"
#include "app/WindowSize.h"
#include "core/AppInfo.h"
#include "core/Settings.h"
#include "model/Bundle.h"
#include "ui/alarms/AlarmsFr.h"
#include "ui/common/QtTr.h"
#include "ui/common/UserSettings.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/datafiles/DriveWatcher.h"
#include "ui/datafiles/FileMeasureFrm.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/QuilloDevConfFr.h"
#include "ui/events/StatusLogFr.h"
#include "ui/groups/GroupConfigFr.h"
#include "ui/reports/ReportFrame.h"
#include "ui/settings/SettingsFr.h"

namespace quillo {

namespace {

// Draws the window icon in code: a rounded square with a white line through five points.
QIcon MakeWindowIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x6f, 0xb5));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF curve[] = {{6, 22}, {11, 14}, {16, 18}, {21, 9}, {26, 13}};
    p.drawPolyline(curve, 5);
    return QIcon(pixmap);
}

// Maps the link's icon kinds to message box icons (Error becomes Critical); any value not listed
// gets no icon.
QMessageBox::Icon BoxIcon(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::Information:
            return QMessageBox::Information;
        case TMessageIcon::Question:
            return QMessageBox::Question;
        case TMessageIcon::Warning:
            return QMessageBox::Warning;
        case TMessageIcon::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The window placement in the user's settings, in the order it is read.
constexpr std::array<const char*, 4> kPlacementKeys{"WINPOSX", "WINPOSY", "WINSIZEX", "WINSIZEY"};

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainForm"));
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(636, 385);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("MainPageControl"));
    pages_->setDocumentMode(true);

    current_ = new TcurrMeasureFr(pages_);
    alarms_ = new TalarmsFr(pages_);
    reports_ = new TReportFrame(pages_);

    auto* configuration = new QWidget(pages_);
    configuration->setObjectName(QStringLiteral("ConfigurationPage"));
    auto* configLayout = new QVBoxLayout(configuration);
    configLayout->setContentsMargins(0, 0, 0, 0);
    advancedButton_ = new QPushButton(configuration);
    advancedButton_->setObjectName(QStringLiteral("AdvancedMode"));
    advancedButton_->setFixedWidth(184);
    advancedButton_->setMinimumHeight(18);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(advancedButton_);
    configLayout->addLayout(buttonRow);
    configPages_ = new QTabWidget(configuration);
    configPages_->setObjectName(QStringLiteral("PageControl1"));
    devices_ = new TquilloDevConfFr(configPages_);
    // dataSearch_ is set further down; the check covers a search asked for before that.
    devices_->SetFolderSearch([this](const QString& folder) {
        if (dataSearch_) dataSearch_(folder);
    });
    // The options go into the link for workers to read; before SetLink they are dropped, and
    // SetLink copies the page's current options then.
    devices_->SetDownloadOptionsSink([this](bool autoOn, TDateTime start) {
        if (!link_) return;
        link_->SetAutoDownload(autoOn);
        link_->SetDownloadStartMoment(start);
    });
    groups_ = new TgroupConfigFr(configPages_);
    settings_ = new TsettingsFr(configPages_);
    configPages_->addTab(devices_, QString());
    configPages_->addTab(groups_, QString());
    configPages_->addTab(settings_, QString());
    configLayout->addWidget(configPages_);

    info_ = new TquilloInfoFr(pages_);
    pages_->addTab(current_, QString());
    pages_->addTab(alarms_, QString());
    pages_->addTab(reports_, QString());
    pages_->addTab(configuration, QString());
    pages_->addTab(info_, QString());
    layout->addWidget(pages_, 1);

    statusLog_ = new TstatusLogFr(this);
    layout->addWidget(statusLog_, 0);
    archiveLine_ = new QLabel(this);
    archiveLine_->setObjectName(QStringLiteral("ArchiveStatus"));
    // Hidden until ShowArchiveLine has text for it.
    archiveLine_->hide();
    statusLog_->AddBarWidget(archiveLine_);
    alarmLine_ = new QLabel(this);
    alarmLine_->setObjectName(QStringLiteral("AlarmStatus"));
    alarmLine_->setStyleSheet(QStringLiteral("QLabel { color: red; font-weight: bold; }"));
    // Shown only while unacknowledged alarms exist.
    alarmLine_->hide();
    statusLog_->AddBarWidget(alarmLine_);
    connect(alarms_, &TalarmsFr::unackedCountChanged, this, &TMainForm::ShowAlarmLine);
    // The state is kept so that ShowArchiveLine can redraw it later, for example on retranslation.
    connect(&hub_, &TUiHub::archiveStatus, this, [this](const TArchiveStatus& status) {
        archive_ = status;
        ShowArchiveLine();
    });

    // These index changes come before the currentChanged connections below, so they ask no
    // question about unapplied changes.
    pages_->setCurrentIndex(ConfigurationPage);
    configPages_->setCurrentIndex(DevicesPage);
    // Both tab widgets share PageChanged, which picks the last index to update from the widget
    // passed in.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int i) { PageChanged(pages_, i); });
    connect(configPages_, &QTabWidget::currentChanged, this, [this](int i) { PageChanged(configPages_, i); });
    connect(advancedButton_, &QPushButton::clicked, this, &TMainForm::AdvancedModeClick);

    // Each page connects itself to the notice board.
    current_->Subscribe(hub_);
    alarms_->Subscribe(hub_);
    reports_->Subscribe(hub_);
    // A double click on the trend: the same channels and period on the reports page.
    connect(current_, &TcurrMeasureFr::trendReportAsked, this, [this](const TTrendReport& report) {
        // The graph is drawn only if the switch to the reports page was not refused at a question
        // about unapplied changes.
        if (ShowPage(reports_)) reports_->ShowChannelsGraph(report.channels, report.start, report.end);
    });
    devices_->Subscribe(hub_);
    groups_->Subscribe(hub_);
    settings_->Subscribe(hub_);
    info_->Subscribe(hub_);
    statusLog_->Subscribe(hub_);

    // The settings are asked about before the device settings.
    AddUnappliedChanges(settings_);
    AddUnappliedChanges(devices_->DevConfig()->DevSet());

    fileMeasure_ = new TfileMeasureFrm(this);
    fileMeasure_->Subscribe(hub_);
    // The file measurement window serves both the device page's folder search and newly inserted
    // drives.
    dataSearch_ = [this](const QString& folder) { fileMeasure_->ShowForPath(folder); };
    driveWatcher_ = new TDriveWatcher(this);
    connect(driveWatcher_, &TDriveWatcher::driveAdded, this, &TMainForm::DriveInserted);
    driveWatcher_->Start();

    TranslateTexts();
    setWindowIcon(MakeWindowIcon());
    advancedButton_->setVisible(true);
    // Unless RestorePlacement reads a full placement, showEvent centres the window on its first
    // show.
    RestorePlacement();
    // After the window's size: the log's height is held to what leaves the pages their room.
    bool heightRead = false;
    const int logHeight = UserSettings().value(QStringLiteral("LOGHEIGHT")).toInt(&heightRead);
    // Only a value that reads as an integer is applied; otherwise the log keeps its own height.
    if (heightRead) statusLog_->SetLogHeight(logHeight);
    settings_->RefreshButtons();
    devices_->RefreshDevices();
    // Every start is in normal mode; this also tells the pages and outside listeners.
    SetAdvancedMode(false);
}

TMainForm::~TMainForm() {
    // Otherwise a wait cursor set by MainWindowBusy would outlive the window.
    if (busy_) QApplication::restoreOverrideCursor();
}

void TMainForm::TranslateTexts() {
    pages_->setTabText(CurrentPage, QTr("Current measurement"));
    pages_->setTabText(AlarmsPage, QTr("Alarms"));
    pages_->setTabText(ReportsPage, QTr("Reports"));
    pages_->setTabText(ConfigurationPage, QTr("Configuration"));
    pages_->setTabText(InfoPage, QTr("Info"));
    configPages_->setTabText(DevicesPage, QTr("Devices"));
    configPages_->setTabText(GroupsPage, QTr("Groups"));
    configPages_->setTabText(SettingsPage, QTr("Settings"));
    advancedButton_->setText(advanced_ ? QTr("Hide advanced options") : QTr("Show advanced options"));
    // The pages rebuild their texts on this signal; the two status lines follow because their
    // texts are translated too.
    emit hub_.retranslate();
    ShowArchiveLine();
    ShowAlarmLine();
    setWindowTitle(QTrf("%s %s", kAppTitle, ShortVersion().toUtf8().constData()));
}

void TMainForm::RestorePlacement() {
    // Read in this order; a missing or bad value ends the reading, and the window stays centred
    // with whatever size was read before it.
    QSettings s = UserSettings();
    // True only when the key exists and its value converts to an integer; value is written either
    // way.
    auto read = [&s](const char* key, int& value) {
        bool ok = false;
        value = s.value(QLatin1String(key)).toInt(&ok);
        return s.contains(QLatin1String(key)) && ok;
    };
    // The device tree's share of the devices page, in thousandths.
    if (int share = 0; read("DEVTREESHARE", share)) devices_->DevConfig()->SetTreeShare(share);
    // The trend's share of the current-measurement page, in thousandths (0: pushed out of sight).
    if (int share = 0; read("TRENDSHARE", share)) current_->SetTrendShare(share);
    // A first start has none of the four window keys; the window then gets a size for the screen
    // and is centred on show.
    const bool firstStart = std::none_of(kPlacementKeys.begin(), kPlacementKeys.end(),
                                         [&s](const char* key) { return s.contains(QLatin1String(key)); });
    if (firstStart) {
        SizeToScreen();
        return;
    }
    int left = 0, top = 0, width = 0, height = 0;
    // Example: WINPOSX, WINPOSY and WINSIZEX are valid but WINSIZEY is bad; the width is applied
    // with the current height and the window stays centred.
    if (!read("WINPOSX", left) || !read("WINPOSY", top) || !read("WINSIZEX", width)) return;
    resize(width, this->height());
    if (!read("WINSIZEY", height)) return;
    resize(width, height);
    // Keep the window reachable on a smaller screen; negative positions are left as they are.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->geometry();
        // Example: on a screen 1920 wide a saved left of 1900 becomes 1870, leaving 50 pixels in
        // view.
        if (left > r.width() - 50) left = r.width() - 50;
        if (top > r.height() - 50) top = r.height() - 50;
    }
    move(left, top);
    // A full placement was read, so showEvent must not move the window.
    centreOnShow_ = false;
}

void TMainForm::SizeToScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The window manager's frame is not known before the first show: leave room for a title bar
    // of two text lines and a border.
    const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // The title room is the larger of the style's title bar height and two text lines.
    const int title = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * fontMetrics().height());
    const QRect free = screen->availableGeometry();
    // FirstWindowSize gets the design size, the minimum size and the free screen room less the
    // frame and title.
    const TWindowSize size = FirstWindowSize({kDesignWidth, kDesignHeight}, {minimumWidth(), minimumHeight()},
                                             {free.width() - border, free.height() - title - border});
    resize(size.width, size.height);
}

void TMainForm::showEvent(QShowEvent* event) {
    // Cleared before the move, so only the first show centres the window.
    if (centreOnShow_) {
        centreOnShow_ = false;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}

void TMainForm::SaveWindowPlacement() {
    // Restored first, so the saved position and size are the normal ones rather than those of a
    // minimized or maximized window.
    if (isMinimized() || isMaximized()) showNormal();
    QSettings s = UserSettings();
    s.setValue(QStringLiteral("WINPOSX"), x());
    s.setValue(QStringLiteral("WINPOSY"), y());
    s.setValue(QStringLiteral("WINSIZEX"), width());
    s.setValue(QStringLiteral("WINSIZEY"), height());
    s.setValue(QStringLiteral("DEVTREESHARE"), devices_->DevConfig()->TreeShare());
    s.setValue(QStringLiteral("TRENDSHARE"), current_->TrendShare());
    s.setValue(QStringLiteral("LOGHEIGHT"), statusLog_->LogHeight());
    // Written to storage now, not left to the settings object.
    s.sync();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The controller ends the program through its own states.
    event->ignore();
    // Without a callback, a close request does nothing.
    if (closeQuery_) closeQuery_();
}

void TMainForm::SetAdvancedMode(bool on) {
    advanced_ = on;
    advancedButton_->setText(on ? QTr("Hide advanced options") : QTr("Show advanced options"));
    // Pages hear of the change through the hub, outside listeners through the window's own signal.
    emit hub_.advancedModeChanged(on);
    emit advancedModeChanged(on);
}

QWidget* TMainForm::BoxParent() {
    // An open modal dialog parents the new box, so the box stacks above it.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (isVisible()) return this;
    // There is no modal widget and no visible main window, so the splash is hidden and the box
    // gets no parent.
    if (splash_ && splash_->isVisible()) {
        // A splash still waiting for its minimum time must not come back over the box either.
        std::erase(deferred_, TShowCommand::ShowSplash);
        splash_->hide();
    }
    return nullptr;
}

QMessageBox::StandardButton TMainForm::Ask(const TQuestion& question, QWidget* parent) {
    // The box registers itself while it is open, so CloseQuestions can answer it.
    const auto answer =
        ExecQuestion(question, parent, [this](QMessageBox& box) { openQuestions_.emplace_back(&box); });
    // The box is gone now, and with it its entry.
    std::erase_if(openQuestions_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    return answer;
}

QPointer<QObject> TMainForm::Open(const TQuestion& question, QWidget* parent,
                                  std::function<void(QMessageBox::StandardButton)> answered) {
    // Does not wait: answered gets the button later, and the returned QPointer turns null once the
    // box is destroyed.
    return PlainQuestions().Open(question, parent, std::move(answered));
}

void TMainForm::CloseQuestions() {
    for (const auto& box : openQuestions_) {
        // Each box still open ends as if No had been chosen; boxes already destroyed are skipped
        // by the null check.
        if (box) box->done(QMessageBox::No);
    }
}

void TMainForm::AdvancedModeClick() {
    // Leaving advanced mode needs no password.
    if (advanced_) {
        SetAdvancedMode(false);
        return;
    }
    // The password dialog is made once and reused.
    if (!password_) password_ = new TPasswordDlg(this);
    bool on = false;
    switch (password_->Ask()) {
        case TPasswordDlg::Outcome::Correct: {
            const TQuestion warning{
                .name = QStringLiteral("AdvancedWarning"),
                .icon = QMessageBox::Warning,
                .caption = QTr("WARNING"),
                .text = QTr("WARNING !") + QStringLiteral("\n\r") +
                        QTr("Change of settings can cause in improper operation of the system. Are you "
                            "sure to continue?"),
                .buttons = QMessageBox::Yes | QMessageBox::No,
                .defaultButton = QMessageBox::No};
            // Even with the right password, only Yes to the warning turns the mode on; No is the
            // default button.
            on = Questions().Ask(warning, this) == QMessageBox::Yes;
            break;
        }
        case TPasswordDlg::Outcome::Wrong: {
            Questions().Ask({.name = QStringLiteral("AuthorizationError"),
                             .icon = QMessageBox::Critical,
                             .caption = QTr("Authorization error"),
                             .text = QTr("Incorect password")},
                            this);
            break;
        }
        case TPasswordDlg::Outcome::Cancelled:
            break;
    }
    // A wrong or cancelled password leaves on false, so the mode is set off again.
    SetAdvancedMode(on);
}

bool TMainForm::LeavingPage() {
    // Pages are asked in the order they were added; Yes applies, No reverts, and any other answer
    // returns false at once, leaving later pages unasked.
    for (TUnappliedChanges* page : unapplied_) {
        if (!page->HasUnappliedChanges()) continue;
        const TQuestion save{.name = QStringLiteral("SaveChangesQuestion"),
                             .icon = QMessageBox::Question,
                             .caption = QString(),
                             .text = page->SaveQuestion(),
                             .buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel};
        switch (Questions().Ask(save, this)) {
            case QMessageBox::Yes:
                page->ApplyChanges();
                break;
            case QMessageBox::No:
                page->RevertChanges();
                break;
            default:
                return false;
        }
    }
    return true;
}

void TMainForm::PageChanged(QTabWidget* tabs, int index) {
    // The switch back below raises currentChanged again; this flag keeps it from asking a second
    // time.
    if (switchingBack_) return;
    // Each tab widget has its own last index.
    int& last = tabs == pages_ ? lastPage_ : lastConfigPage_;
    if (!LeavingPage()) {
        switchingBack_ = true;
        // Example: on Configuration with unsaved settings, the user picks Alarms and cancels; the
        // tab returns to Configuration and lastPage_ keeps its value.
        tabs->setCurrentIndex(last);
        switchingBack_ = false;
        return;
    }
    last = index;
}

std::vector<std::pair<QString, QWidget*>> TMainForm::Pages() const {
    return {{QStringLiteral("current-measurement"), current_},
            {QStringLiteral("alarms"), alarms_},
            {QStringLiteral("reports"), reports_},
            {QStringLiteral("configuration-devices"), devices_},
            {QStringLiteral("configuration-groups"), groups_},
            {QStringLiteral("configuration-settings"), settings_},
            {QStringLiteral("info"), info_}};
}

bool TMainForm::ShowPage(QWidget* page) {
    // A configuration sub-page is reached through the configuration tab first, then through its
    // own tab.
    const int sub = configPages_->indexOf(page);
    const int main = sub >= 0 ? static_cast<int>(ConfigurationPage) : pages_->indexOf(page);
    if (main < 0) return false;
    pages_->setCurrentIndex(main);
    // PageChanged turns the index back when a save question is cancelled, so the index is read
    // again to find out.
    if (pages_->currentIndex() != main) return false;
    if (sub >= 0) {
        configPages_->setCurrentIndex(sub);
        if (configPages_->currentIndex() != sub) return false;
    }
    return true;
}

void TMainForm::DriveInserted(const QString& rootPath) {
    if (!bundle_) return;
    const TParams& p = bundle_->Params();
    // Zero turns drive handling off; with autoDownload set, the search starts without asking.
    if (p.autoDriveDownload.load() == 0) return;
    bool search = p.autoDownload.load() != 0;
    if (!search) {
        // A title bar cuts a long path short: the text names the drive too.
        const QString detected = QTr("New drive has been detected: ") + rootPath;
        const TQuestion drive{.name = QStringLiteral("DriveQuestion"),
                              .icon = QMessageBox::Question,
                              .caption = detected,
                              .text = detected + QLatin1Char('\n') +
                                      QTr("Do you want to search for data available on the drive?"),
                              .buttons = QMessageBox::Yes | QMessageBox::No};
        // BoxParent may hide the splash and return no parent.
        search = Questions().Ask(drive, BoxParent()) == QMessageBox::Yes;
    }
    if (search && dataSearch_) dataSearch_(rootPath);
}

// minimumMs is counted from the splash's first paint.
void TMainForm::SetSplash(TSplashScreenForm* splash, int minimumMs) {
    splash_ = splash;
    splashMinimumMs_ = minimumMs;
    // The first paint runs the deferred commands, which then wait out any remaining minimum time.
    if (splash_) connect(splash_, &TSplashScreenForm::firstPainted, this, &TMainForm::RunDeferredCommands);
}

void TMainForm::ShowWindows(TShowCommand command) {
    // Commands are held while the splash is unpainted or has been painted for less than its
    // minimum time.
    const bool gated = splash_ && (!splash_->Painted() || splash_->SinceFirstPaint() < splashMinimumMs_);
    // Once a command is waiting, later ones queue behind it, so their order is kept.
    if (gated || !deferred_.empty()) {
        deferred_.push_back(command);
        RunDeferredCommands();
        return;
    }
    ApplyShowCommand(command);
}

void TMainForm::RunDeferredCommands() {
    // Nothing runs before the first paint; firstPainted calls this again.
    if (deferred_.empty() || !splash_ || !splash_->Painted()) return;
    // Example: with a minimum of 2000 ms and 1500 ms since the first paint, remaining is 500 and
    // the retry comes after 501 ms.
    const qint64 remaining = splashMinimumMs_ - splash_->SinceFirstPaint();
    if (remaining > 0) {
        QTimer::singleShot(static_cast<int>(remaining) + 1, this, &TMainForm::RunDeferredCommands);
        return;
    }
    while (!deferred_.empty()) {
        // Commands run in the order they were deferred.
        const TShowCommand c = deferred_.front();
        deferred_.pop_front();
        ApplyShowCommand(c);
    }
}

void TMainForm::ApplyShowCommand(TShowCommand command) {
    switch (command) {
        case TShowCommand::ShowMain:
            show();
            raise();
            activateWindow();
            break;
        case TShowCommand::ShowSplash:
            if (splash_) splash_->show();
            break;
        case TShowCommand::HideSplash:
            if (splash_) splash_->hide();
            break;
        case TShowCommand::ShowWizard:
        case TShowCommand::HideWizard:
            // Both wizard commands go to the wizard, with true for show.
            if (wizard_) wizard_->ShowWizard(command == TShowCommand::ShowWizard);
            break;
        default:
            break;
    }
}

void TMainForm::SetLink(TQtUiLink* link) {
    // Pages learn of the link through the hub, a null link included.
    link_ = link;
    emit hub_.linkBound(link);
    if (link_) {
        // The device page's current options are copied so workers can read them before the page
        // changes them.
        link_->SetAutoDownload(devices_->AutoDownload());
        link_->SetDownloadStartMoment(devices_->DownloadStartMoment());
    }
}

void TMainForm::SetWizard(TWizardTarget* wizard) {
    wizard_ = wizard;
    // The wizard connects itself to the hub, as the pages do.
    if (wizard_) wizard_->Subscribe(hub_);
}

void TMainForm::BindBundle(TMainDBParamsV4* bundle) {
    // Kept for DriveInserted, which reads the download switches from it.
    bundle_ = bundle;
    emit hub_.bundleBound(bundle);
}

void TMainForm::ConfigChanged(TMainDBParamsV4* bundle) {
    // A bound port control is told first, then the pages through the hub.
    if (portControl_) portControl_->ConfigurationChanged();
    emit hub_.configChanged(bundle);
}

void TMainForm::GroupsChanged(TMainDBParamsV4* bundle) {
    if (portControl_) portControl_->ConfigurationChanged();
    emit hub_.groupsChanged(bundle);
}

void TMainForm::ArchiveStatus(const TArchiveStatus& status) {
    emit hub_.archiveStatus(status);
}

void TMainForm::ShowArchiveLine() {
    if (!archiveLine_) return;
    const std::string text = ArchiveStatusText(archive_);
    archiveLine_->setText(QString::fromStdString(text));
    // The server's reason, never its connection string.
    archiveLine_->setToolTip(QString::fromStdString(archive_.error));
    // Hidden whenever the status gives no text, for example after DetachCurrentView clears it.
    archiveLine_->setVisible(!text.empty());
}

void TMainForm::ShowAlarmLine() {
    if (!alarmLine_) return;
    const int n = alarms_->UnackedCount();
    const QByteArray count = QByteArray::number(n);
    // n picks the singular or plural form and, as text, fills the %s.
    alarmLine_->setText(n > 0 ? QTrnf("%s active alarm not acknowledged", "%s active alarms not acknowledged",
                                      static_cast<unsigned long>(n), count.constData())
                              : QString());
    alarmLine_->setVisible(n > 0);
}

void TMainForm::MeasurementUpdated() {
    emit hub_.measurementUpdated();
    // Both the hub's pages and the window's outside listeners are told.
    emit measurementUpdated();
}

// The controller frees the port control and the configuration right after this: no page may
// keep rows or timers over them while the message loop still runs.
void TMainForm::DetachCurrentView() {
    // The pointers are cleared before the pages are told, so nothing in the window reaches the
    // objects after they are freed.
    bundle_ = nullptr;
    portControl_ = nullptr;
    archive_ = {};
    ShowArchiveLine();
    emit hub_.detaching();
}

void TMainForm::InstallListChanged(TMainDBParamsV4* bundle) {
    emit hub_.installListChanged(bundle);
}

void TMainForm::BindPortControl(TMeasureLog* portControl) {
    // Kept so configuration and group changes can notify it.
    portControl_ = portControl;
    emit hub_.portControlBound(portControl);
}

void TMainForm::InstallState() {
    if (wizard_) wizard_->InstallState();
}

void TMainForm::Wizard(TWizardCommand command, int arg) {
    if (wizard_) wizard_->Command(command, arg);
}

TWizardChoice TMainForm::WizardChoice() {
    // Without a wizard the choice is empty.
    return wizard_ ? wizard_->Choice() : TWizardChoice{};
}

void TMainForm::BindReportThread(TReportThr* reportThread) {
    emit hub_.reportThreadBound(reportThread);
}

void TMainForm::ReportProgress(int code) {
    emit hub_.reportProgress(code);
}

void TMainForm::ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                                   std::int32_t rowCount) {
    emit hub_.reportTableColumns(titles, widths, rowCount);
}

bool TMainForm::AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) {
    const TQuestion question{.name = QStringLiteral("Question"),
                             .icon = BoxIcon(icon),
                             .caption = QString::fromStdString(caption),
                             .text = QString::fromStdString(text),
                             .buttons = QMessageBox::Yes | QMessageBox::No};
    // Any answer other than Yes gives false.
    return Questions().Ask(question, BoxParent()) == QMessageBox::Yes;
}

void TMainForm::ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) {
    Questions().Ask({.name = QStringLiteral("Message"),
                     .icon = BoxIcon(icon),
                     .caption = QString::fromStdString(caption),
                     .text = QString::fromStdString(text)},
                    BoxParent());
}

void TMainForm::MainWindowBusy(bool busy) {
    // Repeating the same state changes nothing, so the override cursor is set and restored once
    // each.
    if (busy == busy_) return;
    busy_ = busy;
    // Disabling the window blocks input while it is busy.
    setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainForm::RaiseMainWindow() {
    // A minimized window is restored first; raise alone would leave it minimized.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void TMainForm::QuitApplication() {
    // Not quit(): that first asks every window to close, and this one always refuses.
    QCoreApplication::exit(0);
}

}  // namespace quillo
