/*
 * Draws the ticked channels' recent points from the trend store, with the newest point at the
 * right edge. Each line keeps its raw points and, apart from them, the thinned points of columns
 * already passed, so that only the newest column is thinned again at each draw. Refresh chooses
 * between a full Reload after SetStore, SetLines or SetSpan marked the pane stale, taking the
 * store's new points when its change counter moved, or only drawing again after a resize. The
 * timer calls Refresh while the pane is visible.
 */
#include "TrendPane.h"

#include <qcustomplot.h>
#include <QComboBox>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/TrendPageState.h"
#include "model/TrendStore.h"
#include "reports/ChartMath.h"
#include "ui/common/QtTr.h"
#include "ui/reports/ChartStyle.h"
#include "ui/reports/ChartTickers.h"
#include "ui/reports/DenseLines.h"

namespace quillo {

namespace {

// A gap's value is NaN, so the plotted line breaks there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The columns thinned for before the plot's layout has given the axis its width.
constexpr int kLeastColumns = 100;

}  // namespace

TTrendPane::TTrendPane(QWidget* parent) : QWidget(parent), cover_(std::make_unique<TColumnCover>()) {
    setObjectName(QStringLiteral("TrendPane"));
    spanBox_ = new QComboBox(this);
    spanBox_->setObjectName(QStringLiteral("TrendSpan"));
    // Empty items, one per span in kSpans order; TranslateTexts gives them their texts.
    for (std::size_t i = 0; i < TTrendPageState::kSpans.size(); ++i) spanBox_->addItem(QString());
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("TrendPlot"));
    valueTicker_ = ApplyChartLook(plot_).value;
    plot_->setMinimumHeight(120);
    hint_ = new QCPItemText(plot_);
    hint_->position->setType(QCPItemPosition::ptAxisRectRatio);
    hint_->position->setCoords(0.5, 0.5);
    hint_->setPositionAlignment(Qt::AlignCenter);
    hint_->setColor(palette().color(QPalette::PlaceholderText));

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    top->addWidget(spanBox_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);

    connect(spanBox_, &QComboBox::activated, this, &TTrendPane::spanChosen);
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent* event) {
        // A trend without lines has nothing to report.
        if (event->button() == Qt::LeftButton && !lines_.empty()) emit reportAsked();
    });
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // While hidden nothing is fetched; once shown again, the store's change counter brings in
        // what was missed.
        if (isVisible()) Refresh();
    });
    timer_->start();
    TranslateTexts();
    // The first draw gives both axes a range before any refresh.
    Draw();
}

TTrendPane::~TTrendPane() = default;

void TTrendPane::TranslateTexts() {
    for (std::size_t i = 0; i < TTrendPageState::kSpans.size(); ++i)
        spanBox_->setItemText(static_cast<int>(i), QString::fromStdString(TTrendPageState::SpanText(i)));
    spanBox_->setToolTip(QTr("Period of the trend; a double click on the trend opens its report"));
    hint_->setText(QTr("Tick channels in the list to draw their trend here."));
    plot_->replot();
}

bool TTrendPane::HintShown() const {
    return hint_->visible();
}

void TTrendPane::SetStore(const TTrendStore* store) {
    store_ = store;
    stale_ = true;
}

void TTrendPane::SetLines(const std::vector<TLineChoice>& lines) {
    // The cover lets go of the graphs before clearGraphs deletes them, so it never holds a deleted
    // graph.
    cover_->SetGraphs({});
    plot_->clearGraphs();
    lines_.clear();
    std::vector<TColumnGraph*> graphs;
    for (const TLineChoice& choice : lines) {
        TLine line;
        line.channel = choice.channel;
        line.graph = AddChannelLine(plot_, cover_.get(), choice.color);
        // The cast relies on AddChannelLine making a TColumnGraph.
        graphs.push_back(static_cast<TColumnGraph*>(line.graph));
        lines_.push_back(std::move(line));
    }
    // Red dots over every line, as in the report graph.
    for (TLine& line : lines_) line.dots = AddRedDots(plot_);
    cover_->SetGraphs(std::move(graphs));
    hint_->setVisible(lines_.empty());
    stale_ = true;
}

void TTrendPane::SetSpan(std::int32_t seconds) {
    // The same span again neither moves the combo box nor reloads.
    if (seconds == span_) return;
    span_ = seconds;
    const auto it = std::find(TTrendPageState::kSpans.begin(), TTrendPageState::kSpans.end(), seconds);
    // A span not in kSpans leaves the combo box on its item.
    if (it != TTrendPageState::kSpans.end())
        spanBox_->setCurrentIndex(static_cast<int>(it - TTrendPageState::kSpans.begin()));
    stale_ = true;
}

std::size_t TTrendPane::PointCount(int line) const {
    return line >= 0 && line < static_cast<int>(lines_.size())
               ? lines_[static_cast<std::size_t>(line)].keys.size()
               : 0;
}

std::size_t TTrendPane::GapCount(int line) const {
    if (line < 0 || line >= static_cast<int>(lines_.size())) return 0;
    const auto& values = lines_[static_cast<std::size_t>(line)].values;
    return static_cast<std::size_t>(
        std::count_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }));
}

std::size_t TTrendPane::RedCount(int line) const {
    return line >= 0 && line < static_cast<int>(lines_.size())
               ? lines_[static_cast<std::size_t>(line)].redKeys.size()
               : 0;
}

bool TTrendPane::Refresh() {
    if (stale_) {
        Reload();
        Draw();
        return true;
    }
    // A resized pane is thinned again for its new width, also while no poll comes.
    const bool resized = std::max(plot_->axisRect()->width(), kLeastColumns) != drawnColumns_;
    if (store_ && store_->Changes() != seen_) {
        // seen_ moves even when TakeNew finds nothing, so the same counter is not asked again.
        seen_ = store_->Changes();
        if (TakeNew()) {
            DropOld();
            Draw();
            return true;
        }
    }
    // Without new points or a resize the plot is left as it was.
    if (!resized) return false;
    Draw();
    return true;
}

void TTrendPane::Reload() {
    stale_ = false;
    for (TLine& line : lines_) {
        line.keys.clear();
        line.values.clear();
        line.redKeys.clear();
        line.redValues.clear();
        line.doneKeys.clear();
        line.doneValues.clear();
        line.doneRaw = 0;
        line.doneColumn = kNoColumn;
        // last = 0 makes the next TakeNew ask for every point the store holds for the line.
        line.last = 0;
    }
    newest_ = 0;
    if (!store_) return;
    // The counter is taken before the points, so changes during the reload still show as new at
    // the next Refresh.
    seen_ = store_->Changes();
    TakeNew();
    DropOld();
}

bool TTrendPane::TakeNew() {
    bool any = false;
    for (TLine& line : lines_) {
        // Only points newer than the line's last time are fetched, so none is added twice.
        const std::vector<TtrendPoint> points = store_->PointsAfter(line.channel, line.last);
        for (const TtrendPoint& p : points) {
            const double x = ChartX(p.Time);
            const TTrendMark mark = TrendMark(p.Status);
            line.keys.push_back(x);
            // A gap keeps its key with a NaN value; a red point is also kept for the red dots.
            line.values.push_back(mark == TTrendMark::Gap ? kNaN : p.Value);
            if (mark == TTrendMark::Red) {
                line.redKeys.push_back(x);
                line.redValues.push_back(p.Value);
            }
        }
        if (!points.empty()) {
            // The newest time of all lines sets the right edge of the plot.
            line.last = points.back().Time;
            newest_ = std::max(newest_, line.last);
            any = true;
        }
    }
    return any;
}

void TTrendPane::DropOld() {
    // The left edge, in the same seconds as the span. Example: newest at x = 10000 with a span of
    // 600 gives 9400.
    const double lower = ChartX(newest_) - span_;
    for (TLine& line : lines_) {
        // One point left of the edge stays, so the line enters from outside. Example: with keys
        // 9300, 9390 and 9410 and a left edge of 9400, 9300 goes and 9390 stays.
        while (line.keys.size() > 1 && line.keys[1] < lower) {
            line.keys.pop_front();
            line.values.pop_front();
            // Each dropped raw point was one already thinned, so the count of thinned raw points
            // shifts with the indexes.
            if (line.doneRaw > 0) --line.doneRaw;
        }
        while (line.doneKeys.size() > 1 && line.doneKeys[1] < lower) {
            line.doneKeys.pop_front();
            line.doneValues.pop_front();
        }
        // Red dots need no point outside the edge, so all of them left of it go.
        while (!line.redKeys.empty() && line.redKeys.front() < lower) {
            line.redKeys.pop_front();
            line.redValues.pop_front();
        }
    }
}

void TTrendPane::ThinPassedColumns(TLine& line, std::int64_t column) {
    // The first time, thinning starts at the column of the oldest raw point, or at the given
    // column when there is none.
    if (line.doneColumn == kNoColumn)
        line.doneColumn = line.keys.empty()
                              ? column
                              : static_cast<std::int64_t>(std::floor(line.keys.front() / gridWidth_));
    if (column <= line.doneColumn) return;
    const double end = static_cast<double>(column) * gridWidth_;
    std::size_t stop = line.doneRaw;
    while (stop < line.keys.size() && line.keys[stop] < end) ++stop;
    const std::size_t from = line.doneRaw;
    // Example: a width of 6 with doneColumn 1000 and column 1003 thins over 6000 to 6018 into 3
    // columns.
    ThinForDrawing(
        stop - from, [&](std::size_t i) { return line.keys[from + i]; },
        [&](std::size_t i) { return line.values[from + i]; },
        static_cast<double>(line.doneColumn) * gridWidth_, end,
        static_cast<int>(std::min<std::int64_t>(column - line.doneColumn, INT_MAX)), keys_, values_);
    line.doneKeys.insert(line.doneKeys.end(), keys_.begin(), keys_.end());
    line.doneValues.insert(line.doneValues.end(), values_.begin(), values_.end());
    line.doneRaw = stop;
    line.doneColumn = column;
}

void TTrendPane::Draw() {
    // Before any point the period ends now.
    const double upper = newest_ > 0 ? ChartX(newest_) : ChartX(Now());
    const double lower = upper - span_;
    plot_->xAxis->setRange(lower, upper);
    // One column per pixel of the axis, at least kLeastColumns.
    const int columns = std::max(plot_->axisRect()->width(), kLeastColumns);
    drawnColumns_ = columns;
    // Example: a span of 600 over 500 columns gives 1.2 per column. A new width moves every column
    // boundary, so the thinned cache is emptied.
    if (const double width = static_cast<double>(span_) / columns; width != gridWidth_) {
        gridWidth_ = width;
        for (TLine& line : lines_) {
            line.doneKeys.clear();
            line.doneValues.clear();
            line.doneRaw = 0;
            line.doneColumn = kNoColumn;
        }
    }
    // Columns are counted from x = 0, so their boundaries stay put as time passes and passed
    // columns stay valid.
    const auto newestColumn = static_cast<std::int64_t>(std::floor(upper / gridWidth_));
    double smallest = std::numeric_limits<double>::infinity(), largest = -smallest;
    for (TLine& line : lines_) {
        ThinPassedColumns(line, newestColumn);
        // The columns passed as they were thinned, the newest one thinned now.
        drawKeys_.assign(line.doneKeys.begin(), line.doneKeys.end());
        drawValues_.assign(line.doneValues.begin(), line.doneValues.end());
        const std::size_t from = line.doneRaw;
        // Everything after the cache is thinned as the one newest column, up to the right edge.
        ThinForDrawing(
            line.keys.size() - from, [&](std::size_t i) { return line.keys[from + i]; },
            [&](std::size_t i) { return line.values[from + i]; },
            static_cast<double>(newestColumn) * gridWidth_, upper, 1, keys_, values_);
        drawKeys_.insert(drawKeys_.end(), keys_.begin(), keys_.end());
        drawValues_.insert(drawValues_.end(), values_.begin(), values_.end());
        // The thinned points keep every column's smallest and largest value.
        for (std::size_t i = 0; i < drawKeys_.size(); ++i)
            if (!std::isnan(drawValues_[i]) && drawKeys_[i] >= lower) {
                smallest = std::min(smallest, drawValues_[i]);
                largest = std::max(largest, drawValues_[i]);
            }
        // Its result tells HandRedDots how to draw the dots for this line.
        const bool dense = HandLinePoints(line.graph, drawKeys_, drawValues_, columns, true);
        const auto& rk = line.redKeys;
        const auto& rv = line.redValues;
        // The red dots are thinned over the visible period, one column per pixel.
        ThinForDrawing(
            rk.size(), [&](std::size_t i) { return rk[i]; }, [&](std::size_t i) { return rv[i]; }, lower,
            upper, columns, keys_, values_);
        HandRedDots(line.dots, keys_, values_, dense);
    }
    // Only when no line has a visible value other than a gap, the axis falls back to 0 to 1.
    if (smallest <= largest) {
        const TAxisScale scale = AxisScale(smallest, largest);
        valueTicker_->SetPattern(scale.valueFormat);
        // An increment of 0 leaves the ticker's increment as it was.
        if (scale.increment != 0) valueTicker_->SetIncrement(scale.increment);
        plot_->yAxis->setRange(scale.lower, scale.upper);
    } else {
        plot_->yAxis->setRange(0, 1);
    }
    plot_->replot();
}

}  // namespace quillo
