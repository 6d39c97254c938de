#pragma once

// The "Current measurement" page: the check box that switches the current measurement mode, the
// time of the latest update and the list of polled channels with their latest readings.
//
// Threads: everything runs on the GUI thread except CurrentMeasurementChecked, which the
// controller thread calls at each measuring tick (to decide whether to poll); it answers from an atomic copy
// of the check box kept up to date on every toggle, never touching the widget.

#include <QWidget>
#include <atomic>

#include "core/DateTime.h"

class QCheckBox;
class QLabel;
class QTreeView;

namespace quillo {

class TUiHub;

class TCurrMeasModel;
class TMainDBParamsV4;

class TcurrMeasureFr : public QWidget {
    Q_OBJECT

public:
    explicit TcurrMeasureFr(QWidget* parent = nullptr);
    ~TcurrMeasureFr() override;

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // Keeps the configuration (not owned) whose installed devices RefreshChannels lists.
    void SetBundle(TMainDBParamsV4* bundle);
    void RefreshChannels();
    // New readings arrived: repaints the value column and shows the time of the last poll a
    // logger answered.
    void MeasurementUpdated();
    // Any thread.
    bool CurrentMeasurementChecked() const { return checked_.load(); }
    // The switch of the mode and the channel list, for whoever works the page as a user does.
    QCheckBox* MeasureBox() const { return doMeasure_; }
    QTreeView* List() const { return list_; }
    // Lets go of the channels before the configuration is freed; the list stays empty afterwards.
    void Detach();

private:
    void UpdateTimeLabel();

    QCheckBox* doMeasure_ = nullptr;
    QLabel* lastUpdate_ = nullptr;
    QTreeView* list_ = nullptr;
    TCurrMeasModel* model_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    bool detached_ = false;
    QString lastUpdateTime_;  // empty until the first answered poll
    TDateTime lastAnswered_ = 0;
    std::atomic<bool> checked_{false};
};

}  // namespace quillo
