#pragma once

// The "Devices" page: the download bar (from a folder of data files, over RS-485, the "Auto" box
// and the start moment used when it is unchecked) over the device tree and its settings, and the
// timer of the automatic periodic download over RS-485.
//
// Threads: GUI thread only. The communication thread reads the download options from the UI link,
// where the main window keeps them through the options sink; it never touches these widgets.

#include <QDateTime>
#include <QWidget>
#include <functional>

#include "core/DateTime.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;
class QTimer;

namespace quillo {

class TUiHub;

class TMainDBParamsV4;
class TUiLink;
class TMeasureLog;
class TdevConfigFr;

class TquilloDevConfFr : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTimerMs = 1000;

    explicit TquilloDevConfFr(QWidget* parent = nullptr);
    ~TquilloDevConfFr() override;

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    void SetConfig(TMainDBParamsV4* bundle);
    void SetLink(TUiLink* link);
    void SetPortControl(TMeasureLog* portControl);
    void SetAdvancedMode(bool on);
    void RefreshDevices();
    TdevConfigFr* DevConfig() const { return devConfig_; }

    // "Download data (file)": the folder chosen goes here.
    void SetFolderSearch(std::function<void(const QString& folder)> search) {
        folderSearch_ = std::move(search);
    }
    // The folder question; by default the desktop's directory chooser. An empty answer is a cancel.
    void SetFolderDialog(std::function<QString(QWidget* parent)> dialog) {
        folderDialog_ = std::move(dialog);
    }
    // Told on every change of "Auto" and the two pickers and once at SetConfig.
    void SetDownloadOptionsSink(std::function<void(bool autoOn, TDateTime start)> sink);
    // The automatic download's clock (local date-time) and one tick of it.
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    void AutoDownloadTick();

    bool AutoDownload() const;
    // The date of the start-date picker with the time of the start-time picker.
    TDateTime DownloadStartMoment() const;

    void GetMeasFileButtonClick();
    void GetMeasModbusButtonClick();

private:
    void AutoDownloadClick();
    void TellDownloadOptions();
    // A download request to the communication thread; false when no port is configured.
    bool PortConfigured() const;
    void NoPortError();

    QPushButton* fileButton_ = nullptr;
    QPushButton* modbusButton_ = nullptr;
    QCheckBox* autoDownload_ = nullptr;
    QWidget* fromDatePanel_ = nullptr;
    QLabel* fromDateLabel_ = nullptr;
    QDateEdit* startDate_ = nullptr;
    QTimeEdit* startTime_ = nullptr;
    QTimer* timer_ = nullptr;
    TdevConfigFr* devConfig_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    TMeasureLog* portControl_ = nullptr;
    std::function<void(const QString&)> folderSearch_;
    std::function<QString(QWidget*)> folderDialog_;
    std::function<void(bool, TDateTime)> optionsSink_;
    std::function<QDateTime()> clock_;
    // Seconds since midnight of the minute of the last automatic start.
    int lastStartMinute_ = 0;
};

}  // namespace quillo
