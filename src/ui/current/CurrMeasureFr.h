#pragma once

// The "Current measurement" page: the check box that switches the current measurement mode, the
// time of the latest update and the list of polled channels with their latest readings; below the
// list, in a splitter (the pane may be pushed out of sight), the trend of the channels ticked in
// the list, each row showing its line's colour. The rules of the ticks and the period are the
// page state's (TTrendPageState); a double click on the trend asks for the report of the same
// channels over the same period.
//
// Threads: everything runs on the GUI thread except CurrentMeasurementChecked, which the
// controller thread calls at each measuring tick (to decide whether to poll); it answers from an atomic copy
// of the check box kept up to date on every toggle, never touching the widget.

#include <QWidget>
#include <atomic>

#include "app/TrendPageState.h"
#include "core/DateTime.h"

class QCheckBox;
class QLabel;
class QSplitter;
class QTreeView;

namespace quillo {

class TUiHub;

class TCurrMeasModel;
class TMainDBParamsV4;
class TTrendPane;
class TTrendStore;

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

    // The store (not owned) of the polled values the trend draws; null: no trend.
    void SetTrendStore(const TTrendStore* store);
    // Ticks or unticks a channel for the trend, as a click on its check box does; a 13th is
    // refused with a message.
    void ToggleTrend(std::int32_t idLogDev);
    const TTrendPageState& TrendState() const { return trendState_; }
    void SetTrendSpanIndex(std::size_t index);
    TTrendPane* Trend() const { return trend_; }
    // The trend's share of the page's height in thousandths, 0 when it is pushed out of sight;
    // kept with the window placement.
    int TrendShare() const;
    void SetTrendShare(int share);

signals:
    // A double click on the trend: its channels and period, for the reports page.
    void trendReportAsked(const TTrendReport& report);

private:
    void UpdateTimeLabel();
    // Hands the trend the ticked channels with their colours.
    void ApplyTrendLines();

    QCheckBox* doMeasure_ = nullptr;
    QLabel* lastUpdate_ = nullptr;
    QTreeView* list_ = nullptr;
    TCurrMeasModel* model_ = nullptr;
    QSplitter* split_ = nullptr;
    TTrendPane* trend_ = nullptr;
    TTrendPageState trendState_;
    TMainDBParamsV4* bundle_ = nullptr;
    bool detached_ = false;
    QString lastUpdateTime_;  // empty until the first answered poll
    TDateTime lastAnswered_ = 0;
    std::atomic<bool> checked_{false};
};

}  // namespace quillo
