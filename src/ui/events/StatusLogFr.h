#pragma once

// The strip along the bottom of the main window: the event log list (hidden at start) above a
// status bar with the "Log" button, the text of the running activity and its progress gauge.
//
// Threads: the view is the core log's sink, so LogEntryAdded and StatusLinesChanged run on
// whichever thread adds an entry or changes a line; they only record, in atomics, that the log
// grew, where its latest alarm is and that a line changed. Everything else runs on the GUI thread:
// a short timer pulls the core's count into the list, opens it for an alarm and brings the line in
// the bar up to date, and the rotation timer shows the status lines in turn. ShowLog may be called from any
// thread; off the GUI thread it is queued to it.

#include <QWidget>
#include <atomic>
#include <cstddef>
#include <optional>

#include "core/Log.h"

class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;

namespace quillo {

class TUiHub;

class TAlarmLogModel;

class TstatusLogFr : public QWidget, private TLogSink {
    Q_OBJECT

public:
    // How often the GUI thread looks for new log entries.
    static constexpr int kPullIntervalMs = 100;
    static constexpr int kRotationIntervalMs = 1000;
    // The list's height at a first start, and the least it can be dragged to.
    static constexpr int kLogHeight = 200;
    static constexpr int kMinLogHeight = 60;

    explicit TstatusLogFr(QWidget* parent = nullptr);
    ~TstatusLogFr() override;

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    void ShowLog(bool visible);
    bool LogVisible() const;
    // The list's height: the user drags the grip above it; kept with the window placement.
    // Set, it is held between kMinLogHeight and what leaves the pages their least height.
    void SetLogHeight(int height);
    int LogHeight() const { return logHeight_; }
    QWidget* Grip() const { return grip_; }
    // A panel of the main window's own in the status bar, between the text and the gauge.
    void AddBarWidget(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LogEntryAdded(std::size_t index, const alarmRec& entry) override;
    void StatusLinesChanged() override;

    void PullEntries();
    void Rotate();
    // A change of the line in the bar (a download's gauge, a line ended) is shown at the next
    // pull, not only when the rotation comes round to it.
    void RefreshStatus();
    void ShowStatus(const std::optional<alarmRec>& line);
    // Shows or hides the list; shown, it scrolls to the given row (the last one when negative).
    void ApplyLogVisible(bool visible, long long scrollRow);
    // Whether the text of the cell is wider than the cell shows it.
    bool TextCut(const QModelIndex& index) const;

    TAlarmLogModel* model_ = nullptr;
    QTreeView* list_ = nullptr;
    QWidget* grip_ = nullptr;
    int logHeight_ = kLogHeight;
    // Where a drag of the grip began: the pointer's global y and the height then.
    int dragStartY_ = 0;
    int dragStartHeight_ = 0;
    QWidget* bar_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* gauge_ = nullptr;
    QTimer* pullTimer_ = nullptr;
    QTimer* rotationTimer_ = nullptr;
    TStatusRotation rotation_;
    // The newest entry was in view when the list last scrolled; GUI thread only.
    bool following_ = true;

    // Written by the adding threads, taken by the GUI thread's pull.
    std::atomic<bool> grown_{false};
    std::atomic<bool> statusChanged_{false};
    // One past the index of the latest alarm entry not yet shown; 0 for none.
    std::atomic<std::size_t> alarmEnd_{0};
};

}  // namespace quillo
