/*
 * Builds the download page: a bar with buttons to download measurements from a folder of data
 * files or over RS485, an "Auto" box with a start-moment picker, and the device configuration
 * frame below. The file button goes through the folder dialog and folder-search callables. The
 * RS485 button and the timer start downloads on the port control's communication thread. Each
 * timer tick rebuilds the schedule from the bundle's parameters and asks DownloadDue whether to
 * start. Each change to the auto flag or the start moment, and each configuration bound or
 * dropped, hands the current options to the sink.
 */
#include "QuilloDevConfFr.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "DevConfigFr.h"
#include "DevSetFr.h"
#include "app/AutoDownload.h"
#include "app/MeasureLog.h"
#include "model/Bundle.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/Pickers.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"

namespace quillo {

namespace {

// Minimum size, in pixels, of both download buttons.
constexpr int kButtonWidth = 145;
constexpr int kButtonHeight = 20;

// Returns an empty string when the user cancels, which GetMeasFileButtonClick treats as nothing to
// do.
QString DefaultFolderDialog(QWidget* parent) {
    // Read-only: no button for making a folder; the user picks one that holds data files.
    return QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
}

}  // namespace

// The folder dialog and the clock start as the real dialog and the current local time.
TquilloDevConfFr::TquilloDevConfFr(QWidget* parent)
    : QWidget(parent),
      folderDialog_(DefaultFolderDialog),
      clock_([] { return QDateTime::currentDateTime(); }) {
    setObjectName(QStringLiteral("quilloDevConfFr"));

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TopPanel"));
    fileButton_ = new QPushButton(bar);
    fileButton_->setObjectName(QStringLiteral("GetMeasFileButton"));
    modbusButton_ = new QPushButton(bar);
    modbusButton_->setObjectName(QStringLiteral("GetMeasModbusButton"));
    for (QPushButton* button : {fileButton_, modbusButton_})
        button->setMinimumSize(kButtonWidth, kButtonHeight);
    autoDownload_ = new QCheckBox(bar);
    autoDownload_->setObjectName(QStringLiteral("chkAutoDownload"));
    // Checked before the toggled connection exists, so no options are sent yet. The from-date
    // panel starts hidden to match.
    autoDownload_->setChecked(true);
    fromDatePanel_ = new QWidget(bar);
    fromDatePanel_->setObjectName(QStringLiteral("pnlDownlFromDate"));
    fromDateLabel_ = new QLabel(fromDatePanel_);
    fromDateLabel_->setObjectName(QStringLiteral("FromDateLabel"));
    const QDateTime now = QDateTime::currentDateTime();
    startDate_ = new QDateEdit(now.date(), fromDatePanel_);
    startDate_->setObjectName(QStringLiteral("dtpDownlStartDate"));
    startDate_->setCalendarPopup(true);
    startTime_ = new QTimeEdit(now.time(), fromDatePanel_);
    startTime_->setObjectName(QStringLiteral("dtpDownlStartTime"));
    auto* panelLayout = new QHBoxLayout(fromDatePanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(fromDateLabel_);
    panelLayout->addWidget(startDate_);
    panelLayout->addWidget(startTime_);
    fromDatePanel_->setVisible(false);

    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(fileButton_);
    barLayout->addWidget(modbusButton_);
    barLayout->addWidget(autoDownload_);
    barLayout->addWidget(fromDatePanel_);
    barLayout->addStretch(1);

    devConfig_ = new TdevConfigFr(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    layout->addWidget(devConfig_, 1);

    connect(fileButton_, &QPushButton::clicked, this, &TquilloDevConfFr::GetMeasFileButtonClick);
    connect(modbusButton_, &QPushButton::clicked, this, &TquilloDevConfFr::GetMeasModbusButtonClick);
    connect(autoDownload_, &QCheckBox::toggled, this, &TquilloDevConfFr::AutoDownloadClick);
    connect(startDate_, &QDateEdit::dateChanged, this, &TquilloDevConfFr::TellDownloadOptions);
    connect(startTime_, &QTimeEdit::timeChanged, this, &TquilloDevConfFr::TellDownloadOptions);

    // The timer runs from construction; its ticks do nothing until a port control and a configured
    // port are present.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("tmrAutoDownload"));
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, &TquilloDevConfFr::AutoDownloadTick);
    timer_->start();

    TranslateTexts();
    // Starts outside advanced mode: the Auto box is hidden and checked.
    SetAdvancedMode(false);
}

TquilloDevConfFr::~TquilloDevConfFr() = default;

void TquilloDevConfFr::TranslateTexts() {
    fileButton_->setText(QTr("Download data (file)"));
    modbusButton_->setText(QTr("Download data (RS485)"));
    autoDownload_->setText(QTr("Auto"));
    fromDateLabel_->setText(QTr("From date:"));
    ApplyPickerLocale(startDate_, startTime_);
    devConfig_->TranslateTexts();
}

void TquilloDevConfFr::SetConfig(TMainDBParamsV4* bundle) {
    bundle_ = bundle;
    devConfig_->SetConfig(bundle, false);
    // The sink hears the options again each time a configuration is bound or dropped.
    TellDownloadOptions();
}

void TquilloDevConfFr::SetLink(TUiLink* link) {
    devConfig_->SetLink(link);
}

void TquilloDevConfFr::SetPortControl(TMeasureLog* portControl) {
    portControl_ = portControl;
    devConfig_->SetPortControl(portControl);
}

void TquilloDevConfFr::RefreshDevices() {
    devConfig_->RefreshDevices();
}

void TquilloDevConfFr::SetAdvancedMode(bool on) {
    devConfig_->SetAdvancedMode(on);
    autoDownload_->setVisible(on);
    // Outside advanced mode every download takes what the loggers have not sent yet.
    if (!on) autoDownload_->setChecked(true);
}

void TquilloDevConfFr::SetDownloadOptionsSink(std::function<void(bool, TDateTime)> sink) {
    optionsSink_ = std::move(sink);
}

bool TquilloDevConfFr::AutoDownload() const {
    return autoDownload_->isChecked();
}

// Read from the pickers even while Auto is checked; the sink gets both values in every case.
TDateTime TquilloDevConfFr::DownloadStartMoment() const {
    return ToDateTime(startDate_->date(), startTime_->time());
}

void TquilloDevConfFr::AutoDownloadClick() {
    fromDatePanel_->setVisible(!autoDownload_->isChecked());
    TellDownloadOptions();
}

void TquilloDevConfFr::TellDownloadOptions() {
    if (optionsSink_) optionsSink_(AutoDownload(), DownloadStartMoment());
}

// A COMPort value of 0 counts as no port, as does a missing bundle.
bool TquilloDevConfFr::PortConfigured() const {
    return bundle_ && bundle_->Params().COMPort.load() != 0;
}

void TquilloDevConfFr::NoPortError() {
    Questions().Ask({.name = QStringLiteral("NoPortError"),
                     .icon = QMessageBox::Critical,
                     .caption = QTr("Error!!"),
                     .text = QTr("There is no communication port defined!")},
                    this);
}

// Without a dialog, or after a cancel, nothing happens. A chosen folder is passed to folderSearch_
// when one is set.
void TquilloDevConfFr::GetMeasFileButtonClick() {
    const QString folder = folderDialog_ ? folderDialog_(this) : QString();
    if (folder.isEmpty()) return;
    if (folderSearch_) folderSearch_(folder);
}

// A missing port gets an error message. A configured port without a port control does nothing,
// silently.
void TquilloDevConfFr::GetMeasModbusButtonClick() {
    if (!PortConfigured()) {
        NoPortError();
        return;
    }
    if (portControl_) portControl_->CommThread().StartDownload();
}

// At 14:30:15 the clock gives 52215 seconds since midnight. The decision's last start minute is
// kept and handed back on the next tick. Because the schedule is read on every tick, edited
// parameters count from the next tick onwards.
void TquilloDevConfFr::AutoDownloadTick() {
    if (!portControl_ || !PortConfigured()) return;
    const TParams& params = bundle_->Params();
    const TAutoDownloadSchedule schedule{params.AutoDownloadFromRS485.load() != 0,
                                         params.AutoDownloadTime.load(), params.AutoDownloadBaseTime.load()};
    const TAutoDownloadDecision due =
        DownloadDue(clock_().time().msecsSinceStartOfDay() / 1000, schedule, lastStartMinute_);
    lastStartMinute_ = due.lastStartMinute;
    if (due.start) portControl_->CommThread().StartDownload(TMBOpThr::TDownloadAsker::Schedule);
}

// Alarm-definition changes go straight to the inner settings frame. On detaching, the port control
// and configuration are both dropped, so later ticks do nothing and the sink hears the options
// once more.
void TquilloDevConfFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::linkBound, this, &TquilloDevConfFr::SetLink);
    connect(&hub, &TUiHub::bundleBound, this, &TquilloDevConfFr::SetConfig);
    connect(&hub, &TUiHub::portControlBound, this, &TquilloDevConfFr::SetPortControl);
    connect(&hub, &TUiHub::configChanged, this, &TquilloDevConfFr::RefreshDevices);
    connect(&hub, &TUiHub::advancedModeChanged, this, &TquilloDevConfFr::SetAdvancedMode);
    connect(&hub, &TUiHub::alarmDefsChanged, devConfig_->DevSet(), &TDevSetFr::AlarmDefsChanged);
    connect(&hub, &TUiHub::detaching, this, [this] {
        SetPortControl(nullptr);
        SetConfig(nullptr);
    });
    connect(&hub, &TUiHub::retranslate, this, &TquilloDevConfFr::TranslateTexts);
}

}  // namespace quillo
