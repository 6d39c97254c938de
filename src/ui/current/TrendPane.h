#pragma once

// The live trend of the current-measurement page: the ticked channels' polled values over the
// chosen period, newest at the right, drawn as the report graph draws (ChartStyle): a line per
// channel in its colour, broken where a poll had no reply, red dots where a value was out of
// range. A timer looks at the trend store and takes up only what is new (PointsAfter the last
// point held), dropping what left the period; nothing is drawn again while the store did not
// change. A double click asks for the report of the same channels over the same period.
//
// Threads: GUI thread only. The store is filled by the communication thread and read here through
// its own guard.

#include <QColor>
#include <QWidget>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/DateTime.h"

class QComboBox;
class QCustomPlot;
class QCPGraph;
class QCPItemText;
class QTimer;

namespace quillo {

class TColumnCover;
class TTrendStore;
class TValueTicker;

class TTrendPane : public QWidget {
    Q_OBJECT

public:
    // A channel drawn, in its colour.
    struct TLineChoice {
        std::int32_t channel = 0;
        QColor color;
    };
    // How often the store is looked at.
    static constexpr int kRefreshMs = 250;

    explicit TTrendPane(QWidget* parent = nullptr);
    ~TTrendPane() override;

    // The store (not owned) the lines come from; null: nothing to draw.
    void SetStore(const TTrendStore* store);
    // The lines drawn, in the order of their colours; their points are read anew.
    void SetLines(const std::vector<TLineChoice>& lines);
    // The period in seconds; the points are read anew.
    void SetSpan(std::int32_t seconds);
    // Takes up what the store got since the last look and draws it; whether anything changed.
    // The timer calls it while the pane is shown.
    bool Refresh();
    void TranslateTexts();

    // The chooser of the period (its items in the order of the page's periods).
    QComboBox* SpanBox() const { return spanBox_; }
    QCustomPlot* Plot() const { return plot_; }
    // The newest moment shown, the right edge (0 before any point).
    TDateTime Newest() const { return newest_; }
    // Points held of line k: all of them, those that are gaps, those drawn red.
    std::size_t PointCount(int line) const;
    std::size_t GapCount(int line) const;
    std::size_t RedCount(int line) const;
    // The hint over an empty trend (no channel ticked) is shown.
    bool HintShown() const;

signals:
    void spanChosen(int index);
    void reportAsked();

private:
    struct TLine {
        std::int32_t channel = 0;
        QCPGraph* graph = nullptr;
        QCPGraph* dots = nullptr;
        // The chart's X of every point held (oldest first), its value or NaN for a gap; the red
        // points again, on their own.
        std::deque<double> keys, values, redKeys, redValues;
        TDateTime last = 0;  // the time of the newest point held
        // What is thinned already: the points worth drawing of every whole pixel column of the
        // grid before doneColumn, made of the first doneRaw points held. A column once passed
        // gets no more points, so a drawing thins only the newest column and those passed since.
        std::deque<double> doneKeys, doneValues;
        std::size_t doneRaw = 0;
        std::int64_t doneColumn = kNoColumn;
    };
    static constexpr std::int64_t kNoColumn = INT64_MIN;

    // Reads every line's points of the period anew.
    void Reload();
    // Appends what the store holds after each line's last point; whether any came.
    bool TakeNew();
    // Drops what is older than the period, keeping one point before it so the line reaches the
    // left edge.
    void DropOld();
    void Draw();
    // Brings the line's thinned columns up to the grid column `column` (not included).
    void ThinPassedColumns(TLine& line, std::int64_t column);

    QComboBox* spanBox_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QCPItemText* hint_ = nullptr;
    TValueTicker* valueTicker_ = nullptr;
    std::unique_ptr<TColumnCover> cover_;
    QTimer* timer_ = nullptr;
    const TTrendStore* store_ = nullptr;
    std::vector<TLine> lines_;
    std::int32_t span_ = 600;
    TDateTime newest_ = 0;
    std::uint64_t seen_ = 0;  // the store's change count drawn
    bool stale_ = true;       // drawn before the store was read with the current choice
    // The pixel columns of the drawings are fixed in time, gridWidth_ seconds each (the period
    // over the axis' width), so that a column passed stays as it was thinned.
    double gridWidth_ = 0;
    int drawnColumns_ = 0;
    std::vector<double> keys_, values_, drawKeys_, drawValues_;  // scratch of the thinning
};

}  // namespace quillo
