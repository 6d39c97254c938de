/*
 * Draws a report's TChartModel in a QCustomPlot, with a label that can replace the plot while a
 * busy text is shown. ShowModel rebuilds the graphs: one line per channel series, a red-dot graph
 * for channels that have red points, and one unthinned graph for the marker series. The channel
 * entries point into the shared model_, which is held until the next ShowModel or Clear. Before
 * every replot, UpdateLegend places and names the legend, and UpdateDrawnPoints gives each graph
 * only what is worth drawing of the visible X range at the current width. The mouse handlers share
 * press state to tell clicks from zoom drags, toggle channels from the legend, move the followed
 * channel, and draw the cursor on its own buffered layer.
 */
#include "ReportChart.h"

#include <qcustomplot.h>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QStackedLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ChartStyle.h"
#include "ChartTickers.h"
#include "DenseLines.h"
#include "ui/common/DateTimeText.h"

namespace quillo {

namespace {

// The widest the hint may be, padding included; a read-out that needs more removes the cursor
// instead of being drawn.
constexpr int kMaxHintWidth = 300;
// The hint's top-right corner sits this many pixels left of the mouse.
constexpr int kHintOffset = 10;
constexpr int kClickSlop = 3;  // pixels a click may move without becoming a zoom rectangle
// The narrowest width, in pixels, that legend titles are ever elided to, however narrow the plot
// is.
constexpr int kLeastLegendText = 40;
constexpr int kLegendIconRoom = 60;  // an entry's icon and paddings beside its text

}  // namespace

TReportChart::TReportChart(QWidget* parent) : QWidget(parent), cover_(std::make_unique<TColumnCover>()) {
    setObjectName(QStringLiteral("ShowDataChart"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    plot_ = new QCustomPlot(this);
    busyLabel_ = new QLabel(this);
    busyLabel_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(plot_);
    stack_->addWidget(busyLabel_);

    // The tickers are kept as raw pointers; the axes own them.
    const TChartTickers tickers = ApplyChartLook(plot_);
    dateTicker_ = tickers.date;
    valueTicker_ = tickers.value;
    // The legend right of the plot, at its top; an empty element below takes the rest.
    legendSide_ = new QCPLayoutGrid;
    // The legend starts beside the plot, which matches the initial value of legendPlace_;
    // UpdateLegend moves it only when the wanted place differs from that field.
    plot_->plotLayout()->addElement(0, 1, legendSide_);
    legendSide_->addElement(0, 0, plot_->legend);
    legendSide_->addElement(1, 0, new QCPLayoutElement(plot_));
    // A near-zero stretch keeps the legend's row at its minimum height, so the filler below takes
    // the rest.
    legendSide_->setRowStretchFactor(0, 0.001);
    legendSide_->setAutoMargins(QCP::msNone);

    // A left drag draws a rectangle that zooms both axes once it is released.
    plot_->setSelectionRectMode(QCP::srmZoom);
    plot_->axisRect()->setRangeZoomAxes(plot_->xAxis, plot_->yAxis);
    // Connected after the plot's own handler, so the rectangle has been applied by then.
    connect(plot_->selectionRect(), &QCPSelectionRect::accepted, this, [this] {
        zoomed_ = true;
        ApplyZoomScale();
    });

    // The cursor layer lies above the overlay and is buffered, so cursorLayer_->replot() repaints
    // only the lines and the hint over a cached picture of the graphs.
    plot_->addLayer(QStringLiteral("cursor"), plot_->layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    cursorLayer_ = plot_->layer(QStringLiteral("cursor"));
    cursorLayer_->setMode(QCPLayer::lmBuffered);
    vLine_ = new QCPItemStraightLine(plot_);
    hLine_ = new QCPItemStraightLine(plot_);
    hint_ = new QCPItemText(plot_);
    // Not clipped, so the hint can reach past the axis rect; not selectable, so clicks never
    // select them.
    for (QCPAbstractItem* item :
         {static_cast<QCPAbstractItem*>(vLine_), static_cast<QCPAbstractItem*>(hLine_),
          static_cast<QCPAbstractItem*>(hint_)}) {
        item->setLayer(cursorLayer_);
        item->setClipToAxisRect(false);
        item->setSelectable(false);
    }
    // Absolute positions are pixel coordinates, set from the mouse position in OnMouseMove.
    for (QCPItemStraightLine* line : {vLine_, hLine_}) {
        line->point1->setType(QCPItemPosition::ptAbsolute);
        line->point2->setType(QCPItemPosition::ptAbsolute);
    }
    hint_->position->setType(QCPItemPosition::ptAbsolute);
    // The position names the hint's top-right corner, so the box hangs to the left of and below
    // the mouse.
    hint_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    hint_->setTextAlignment(Qt::AlignLeft);
    hint_->setBrush(QColor(255, 255, 225));
    hint_->setPen(QPen(Qt::black));
    hint_->setPadding(QMargins(3, 2, 3, 2));
    cursorLayer_->setVisible(false);

    // Without tracking, moves would only arrive while a button is held, and the cursor would never
    // show.
    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mousePress, this, &TReportChart::OnMousePress);
    connect(plot_, &QCustomPlot::mouseMove, this, &TReportChart::OnMouseMove);
    connect(plot_, &QCustomPlot::mouseRelease, this, &TReportChart::OnMouseRelease);
    // Redrawing the graphs invalidates what the cursor showed; the next move draws it again.
    connect(plot_, &QCustomPlot::beforeReplot, this, [this] {
        cursorLayer_->setVisible(false);
        readOut_.clear();
        UpdateLegend();
        UpdateDrawnPoints();
    });
    Clear();
}

// With TLegendPlace::None, UpdateLegend has taken legendSide_ out of the plot layout, so nothing
// else would free it.
TReportChart::~TReportChart() {
    // Out of the layout the plot would not delete it with its legend.
    if (!legendSide_->layout()) delete legendSide_;
}

void TReportChart::Clear() {
    // The cover is emptied before clearGraphs deletes the graphs it was handed, and model_ is
    // reset only after channels_, whose entries point into it, has been cleared.
    RemoveCursor();
    cover_->SetGraphs({});
    plot_->clearGraphs();
    channels_.clear();
    model_.reset();
    markers_ = nullptr;
    zoomed_ = false;
    followed_ = 0;
    UpdateLegend();
    // Empty axes still get a valid, non-empty range.
    plot_->xAxis->setRange(0, 1);
    plot_->yAxis->setRange(0, 1);
    plot_->replot();
}

void TReportChart::ShowModel(const TChartModel& chart) {
    ShowModel(std::make_shared<const TChartModel>(chart));
}

void TReportChart::ShowModel(std::shared_ptr<const TChartModel> model) {
    RemoveCursor();
    cover_->SetGraphs({});
    plot_->clearGraphs();
    channels_.clear();
    markers_ = nullptr;
    zoomed_ = false;
    // A null model is replaced by an empty one, so model_ is never null after this.
    model_ = model ? std::move(model) : std::make_shared<const TChartModel>();
    const TChartModel& chart = *model_;

    // The data extent starts inverted at ±infinity; only series with points update it, taking
    // front and back as the first and last X. With no points at all it stays infinite, and the X
    // range below is left unchanged.
    double xMin = std::numeric_limits<double>::infinity();
    double xMax = -std::numeric_limits<double>::infinity();
    for (const TChartSeries& s : chart.series) {
        if (!s.points.empty()) {
            xMin = std::min(xMin, ChartX(s.points.front().x));
            xMax = std::max(xMax, ChartX(s.points.back().x));
        }
        // The marker series gets a graph that is not selectable and not in the legend, and it is
        // not added to channels_, so channel indexes count only the other series; markers_ keeps
        // the last such graph.
        if (s.marker) {
            QCPGraph* g = plot_->addGraph(plot_->xAxis, plot_->yAxis);
            g->setPen(QPen(ChartQColor(s.color)));
            g->setLineStyle(QCPGraph::lsLine);
            g->setSelectable(QCP::stNone);
            g->removeFromLegend();
            markers_ = g;
            // Three points per break share one X: thinning them would lose the vertical line.
            QVector<QCPGraphData> points;
            points.reserve(static_cast<qsizetype>(s.points.size()));
            for (const TChartPoint& p : s.points)
                points.push_back(
                    QCPGraphData(ChartX(p.x), p.null ? std::numeric_limits<double>::quiet_NaN() : p.y));
            // Adaptive sampling is off and the data is set as already sorted, so every point is
            // drawn.
            g->setAdaptiveSampling(false);
            g->data()->set(points, true);
            continue;
        }
        // AddChannelLine also receives the cover; the lines reach the cover through SetGraphs
        // below, in column order.
        QCPGraph* g = AddChannelLine(plot_, cover_.get(), ChartQColor(s.color));
        TChannelGraphs c;
        c.line = g;
        c.title = QString::fromStdString(s.title);
        c.inLegend = s.inLegend;
        c.color = ChartQColor(s.color);
        g->setName(c.title);
        if (c.inLegend) g->addToLegend();
        // These pointers refer to the series inside *model_; they stay valid because model_ keeps
        // the model alive until the next ShowModel or Clear.
        c.series = &s;
        c.points = &s.points;
        // A line needs two points in a row: a series without any (one instant, or only lone
        // values between gaps) shows its values as dots.
        bool segment = false;
        // Example: points null, 5, null, 7 have no two non-null neighbours, so segment stays false
        // and the values are drawn as discs of size 5.
        for (std::size_t i = 1; i < s.points.size() && !segment; ++i)
            segment = !s.points[i - 1].null && !s.points[i].null;
        if (!segment) g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        // Only non-null red points are recorded, by index into the series, so UpdateDrawnPoints
        // can thin them like the line.
        for (std::size_t i = 0; i < s.points.size(); ++i)
            if (!s.points[i].null && s.points[i].color == kChartRed)
                c.redPoints.push_back(static_cast<std::uint32_t>(i));
        if (!c.redPoints.empty()) c.redDots = AddRedDots(plot_);
        channels_.push_back(std::move(c));
    }
    std::vector<TColumnGraph*> lines;
    for (const TChannelGraphs& c : channels_) lines.push_back(static_cast<TColumnGraph*>(c.line));
    cover_->SetGraphs(std::move(lines));
    // The followed channel carries over to a new model while its index still exists; all channels
    // start shown again.
    if (followed_ >= ChannelSeriesCount()) followed_ = 0;
    // Forces NameLegendEntries to elide the new titles even when the width has not changed.
    namedWidth_ = -1;
    UpdateLegend();

    periodStart_ = chart.bottom.minimum;
    periodEnd_ = chart.bottom.maximum;
    auto ticker = plot_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    QString format = QString::fromStdString(chart.bottom.dateTimeFormat);
    // An empty format falls back to the standard one; multi-line labels reformat whichever format
    // applies.
    if (format.isEmpty()) format = StandardDateTimeFormat();
    if (chart.bottom.multiLineLabels) format = TwoLineFormat(format);
    if (ticker) ticker->setDateTimeFormat(format);
    dateTicker_->SetSeparation(chart.bottom.labelSeparation);
    // A fixed, non-empty axis range wins; otherwise the data's extent is used. A single instant
    // gets one second either side, so all points at X 100 give 99..101.
    const double xLower = ChartX(chart.bottom.minimum), xUpper = ChartX(chart.bottom.maximum);
    if (!chart.bottom.automatic && xUpper > xLower)
        plot_->xAxis->setRange(xLower, xUpper);
    else if (xMax > xMin)
        plot_->xAxis->setRange(xMin, xMax);
    else if (std::isfinite(xMin))
        plot_->xAxis->setRange(xMin - 1, xMin + 1);

    // -1 never equals a real column count, so the next replot hands the new graphs their points.
    drawnColumns_ = -1;
    SetValueFormat(chart.left.valueFormat, chart.left.increment);
    // Equal bounds are widened by half a unit each side: 3..3 becomes 2.5..3.5.
    if (chart.left.maximum > chart.left.minimum)
        plot_->yAxis->setRange(chart.left.minimum, chart.left.maximum);
    else
        plot_->yAxis->setRange(chart.left.minimum - 0.5, chart.left.maximum + 0.5);
    plot_->replot();
}

double TReportChart::AxisMin() const {
    return plot_->yAxis->range().lower;
}

double TReportChart::AxisMax() const {
    return plot_->yAxis->range().upper;
}

void TReportChart::SetAxisBounds(double minimum, double maximum) {
    // Written as a negation so that NaN bounds are also rejected.
    if (!(maximum >= minimum)) return;
    plot_->yAxis->setRange(minimum, maximum);
    plot_->replot();
}

void TReportChart::SetCursorEnabled(bool on) {
    cursorEnabled_ = on;
    // While disabled, OnMouseMove returns at once, so only the cursor shown now has to be removed.
    if (!on) RemoveCursor();
}

void TReportChart::ResetFollowedSeries() {
    followed_ = 0;
    RemoveCursor();
}

QString TReportChart::SeriesTitle(int channel) const {
    return channel >= 0 && channel < ChannelSeriesCount() ? channels_[static_cast<std::size_t>(channel)].title
                                                          : QString();
}

QCPGraph* TReportChart::ChannelGraph(int channel) const {
    return channel >= 0 && channel < ChannelSeriesCount() ? channels_[static_cast<std::size_t>(channel)].line
                                                          : nullptr;
}

bool TReportChart::SeriesInLegend(int channel) const {
    return channel >= 0 && channel < ChannelSeriesCount() &&
           channels_[static_cast<std::size_t>(channel)].inLegend;
}

bool TReportChart::SeriesShown(int channel) const {
    return channel >= 0 && channel < ChannelSeriesCount() &&
           channels_[static_cast<std::size_t>(channel)].shown;
}

void TReportChart::SetSeriesShown(int channel, bool shown) {
    if (channel < 0 || channel >= ChannelSeriesCount()) return;
    TChannelGraphs& c = channels_[static_cast<std::size_t>(channel)];
    c.shown = shown;
    c.line->setVisible(shown);
    if (c.redDots) c.redDots->setVisible(shown);
    // A hidden channel's entry turns grey, and a shown one takes the legend's own text colour
    // again.
    if (QCPPlottableLegendItem* entry = plot_->legend->itemWithPlottable(c.line))
        entry->setTextColor(shown ? plot_->legend->textColor() : QColor::fromRgba(kHiddenLegendGrey));
    // Hiding the followed channel moves the cursor to the next shown one, wrapping around; with
    // three channels and channel 2 hidden, NextShown(2) skips 2 and returns 0. When none is shown,
    // it falls back to 0.
    if (!shown && followed_ == channel) followed_ = std::max(NextShown(channel), 0);
    RemoveCursor();
    plot_->replot();
}

int TReportChart::NextShown(int from) const {
    const int n = ChannelSeriesCount();
    // With no channels the loop does not run, so there is no modulo by zero and the result is -1.
    for (int i = 0; i < n; ++i)
        if (channels_[static_cast<std::size_t>((from + i) % n)].shown) return (from + i) % n;
    return -1;
}

void TReportChart::SetLegendTextWidth(int pixels) {
    legendTextWidth_ = pixels;
    UpdateLegend();
}

int TReportChart::NameLegendEntries(int width) {
    // Titles are re-elided only when the width changes, and only for channels in the legend; the
    // widest entry is measured on every call.
    if (width != namedWidth_) {
        namedWidth_ = width;
        const QFontMetrics metrics(plot_->legend->font());
        for (const TChannelGraphs& c : channels_)
            if (c.inLegend) c.line->setName(metrics.elidedText(c.title, Qt::ElideRight, width));
    }
    int widest = 0;
    for (int i = 0; i < plot_->legend->itemCount(); ++i)  // cells of a wrapped legend may be empty
        if (const QCPAbstractLegendItem* entry = plot_->legend->item(i))
            widest = std::max(widest, entry->minimumOuterSizeHint().width());
    return widest;
}

// A fixed text width keeps the legend beside the plot with no wrap. Otherwise titles are tried at
// a fifth of the width. Example: at width 800 the titles are elided to 160 pixels; if the widest
// entry plus the margins exceeds 200, the legend goes below with titles elided to 340, and a
// widest entry of 300 with spacing 8 and margins 10 gives wrap = 790 / 308 = 2 columns.
void TReportChart::UpdateLegend() {
    QCPLegend* legend = plot_->legend;
    const bool entries =
        std::any_of(channels_.begin(), channels_.end(), [](const TChannelGraphs& c) { return c.inLegend; });
    legend->setVisible(entries);
    const int width = plot_->width();
    const int margins = legend->margins().left() + legend->margins().right();
    TLegendPlace place = entries ? TLegendPlace::Beside : TLegendPlace::None;
    int wrap = 0;
    if (legendTextWidth_ > 0) {
        NameLegendEntries(legendTextWidth_);
    } else if (entries && NameLegendEntries(std::max(width / 5, kLeastLegendText)) + margins > width / 4) {
        // Beside a narrow plot the legend would crowd it: it goes below, in as many columns as fit
        // (two at least when the titles are elided to half the width).
        const int widest = NameLegendEntries(std::max(width / 2 - kLegendIconRoom, kLeastLegendText));
        place = TLegendPlace::Below;
        wrap = std::max(1, (width - margins) / std::max(widest + legend->columnSpacing(), 1));
    }
    const auto order =
        place == TLegendPlace::Below ? QCPLayoutGrid::foColumnsFirst : QCPLayoutGrid::foRowsFirst;
    // Wrap and fill order are set only on change, since setting the fill order re-arranges every
    // item.
    if (legend->wrap() != wrap || legend->fillOrder() != order) {
        legend->setWrap(wrap);
        legend->setFillOrder(order, true);
    }
    // The layout is rebuilt only when the place changes; with None, legendSide_ stays out of the
    // layout, and the destructor deletes it.
    if (place == legendPlace_) return;
    legendPlace_ = place;
    QCPLayoutGrid* layout = plot_->plotLayout();
    if (legendSide_->layout()) {
        // simplify drops the row or column the legend leaves empty, so the plot takes its room.
        layout->take(legendSide_);
        layout->simplify();
    }
    if (place == TLegendPlace::Beside) {
        layout->addElement(0, 1, legendSide_);
        // A near-zero stretch keeps the legend's column or row at its minimum size.
        layout->setColumnStretchFactor(1, 0.001);
        legendSide_->setMargins(QMargins(0, 5, 2, 0));
    } else if (place == TLegendPlace::Below) {
        layout->addElement(1, 0, legendSide_);
        layout->setRowStretchFactor(1, 0.001);
        legendSide_->setMargins(QMargins(2, 0, 2, 2));
    }
}

int TReportChart::LegendEntryAt(QPoint pos) const {
    // A hidden legend has no entries to click, so the result is always -1.
    if (!plot_->legend->visible()) return -1;
    for (int k = 0; k < ChannelSeriesCount(); ++k) {
        const QCPPlottableLegendItem* entry =
            plot_->legend->itemWithPlottable(channels_[static_cast<std::size_t>(k)].line);
        if (entry && entry->outerRect().contains(pos)) return k;
    }
    return -1;
}

std::pair<TDateTime, TDateTime> TReportChart::ShownPeriod() const {
    if (!zoomed_) return Period();
    return {FromChartX(plot_->xAxis->range().lower), FromChartX(plot_->xAxis->range().upper)};
}

void TReportChart::ShowBusyText(const QString& text) {
    busyLabel_->setText(text);
    stack_->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(plot_) : busyLabel_);
}

void TReportChart::UpdateDrawnPoints() {
    // The plot's width less the legend's stands for the axis' own, which is only known once the
    // layout ran.
    const int legend =
        legendPlace_ == TLegendPlace::Beside ? plot_->legend->minimumOuterSizeHint().width() : 0;
    // At least 100 columns are kept. Example: a plot 900 pixels wide with a 150-pixel legend
    // beside it gives 750.
    const int columns = std::max(plot_->width() - legend, 100);
    const QCPRange range = plot_->xAxis->range();
    // Thinning is skipped when neither the width nor the range changed since the graphs last got
    // their points.
    if (columns == drawnColumns_ && range.lower == drawnLower_ && range.upper == drawnUpper_) return;
    drawnColumns_ = columns;
    drawnLower_ = range.lower;
    drawnUpper_ = range.upper;
    std::vector<double> keys, values;
    for (TChannelGraphs& c : channels_) {
        const std::vector<TChartPoint>& p = *c.points;
        // Null points become NaN, so the line breaks there; keys and values are reused as buffers
        // for each channel.
        ThinForDrawing(
            p.size(), [&](std::size_t i) { return ChartX(p[i].x); },
            [&](std::size_t i) { return p[i].null ? std::numeric_limits<double>::quiet_NaN() : p[i].y; },
            range.lower, range.upper, columns, keys, values);
        // The red dots follow the line's choice of dense drawing.
        const bool dense = HandLinePoints(c.line, keys, values, columns, denseBars_);
        if (c.redDots) {
            ThinForDrawing(
                c.redPoints.size(), [&](std::size_t i) { return ChartX(p[c.redPoints[i]].x); },
                [&](std::size_t i) { return p[c.redPoints[i]].y; }, range.lower, range.upper, columns, keys,
                values);
            HandRedDots(c.redDots, keys, values, dense);
        }
    }
}

void TReportChart::SetDenseBars(bool on) {
    denseBars_ = on;
    drawnColumns_ = -1;  // the graphs are handed their points again at the next drawing
    plot_->replot();
}

void TReportChart::SetCoveredBarsSkipped(bool on) {
    cover_->SetEnabled(on);
    plot_->replot();
}

void TReportChart::SetDateAxisWidth(int pixels) {
    dateTicker_->SetAxisWidth(pixels);
}

std::size_t TReportChart::SeriesPointCount(int channel) const {
    return channel >= 0 && channel < ChannelSeriesCount()
               ? channels_[static_cast<std::size_t>(channel)].points->size()
               : 0;
}

void TReportChart::SetValueFormat(const std::string& pattern, double increment) {
    // An empty pattern gets a default one; an increment of 0 leaves the ticker's increment as it
    // was.
    valueTicker_->SetPattern(pattern.empty() ? std::string("###0.###") : pattern);
    if (increment != 0) valueTicker_->SetIncrement(increment);
}

void TReportChart::ApplyZoomScale() {
    // The rectangle has already been applied to both axes; the value axis gets round bounds.
    const TAxisScale s = ZoomScale(plot_->yAxis->range().lower, plot_->yAxis->range().upper);
    SetValueFormat(s.valueFormat, s.increment);
    plot_->yAxis->setRange(s.lower, s.upper);
    // The replot is queued for the event loop rather than done inside the rectangle's signal.
    plot_->replot(QCustomPlot::rpQueuedReplot);
    emit valueAxisRescaled();
}

void TReportChart::UndoZoom() {
    if (!zoomed_) return;
    zoomed_ = false;
    // This restores the ranges saved at the press before the first zoom. The value format then
    // comes from ZoomScale on those bounds, not from the model's own format.
    plot_->xAxis->setRange(unzoomedXLower_, unzoomedXUpper_);
    plot_->yAxis->setRange(unzoomedYLower_, unzoomedYUpper_);
    const TAxisScale s = ZoomScale(unzoomedYLower_, unzoomedYUpper_);
    SetValueFormat(s.valueFormat, s.increment);
    plot_->replot();
    emit valueAxisRescaled();
}

void TReportChart::OnMousePress(QMouseEvent* event) {
    // While the button is down, moves draw no cursor, so a zoom drag shows only its rectangle.
    buttonDown_ = true;
    pressPos_ = event->pos();
    dragged_ = false;
    RemoveCursor();
    // The view is saved only while not zoomed, so nested zooms still undo back to the original
    // view.
    if (!zoomed_) {
        // Remember the view a zoom would leave; a click that turns out not to zoom forgets it.
        unzoomedXLower_ = plot_->xAxis->range().lower;
        unzoomedXUpper_ = plot_->xAxis->range().upper;
        unzoomedYLower_ = plot_->yAxis->range().lower;
        unzoomedYUpper_ = plot_->yAxis->range().upper;
    }
}

void TReportChart::OnMouseRelease(QMouseEvent* event) {
    buttonDown_ = false;
    // A release at most 3 pixels (Manhattan distance) from the press is a click: a press at
    // (10,10) and a release at (12,11) give 3.
    const bool click = (event->pos() - pressPos_).manhattanLength() <= kClickSlop;
    if (event->button() == Qt::RightButton) {
        // A right drag does nothing.
        if (click) UndoZoom();
        return;
    }
    // A left drag has already been handled as a zoom by the plot.
    if (event->button() != Qt::LeftButton || !click) return;
    // A click on a legend entry toggles that channel and does not move the followed channel.
    if (const int entry = LegendEntryAt(event->pos()); entry >= 0) {
        SetSeriesShown(entry, !SeriesShown(entry));
        return;
    }
    // The cursor advances to the next shown channel after the current one, wrapping: with three
    // channels and 2 followed, the search starts at 0.
    if (ChannelSeriesCount() > 0) followed_ = std::max(NextShown((followed_ + 1) % ChannelSeriesCount()), 0);
    RemoveCursor();
}

void TReportChart::OnMouseMove(QMouseEvent* event) {
    // followed_ >= count also covers a chart with no channels.
    if (!cursorEnabled_ || buttonDown_ || event->buttons() != Qt::NoButton ||
        followed_ >= ChannelSeriesCount())
        return;
    if (!SeriesShown(followed_)) {
        RemoveCursor();
        return;
    }
    const QRect area = plot_->axisRect()->rect();
    const QPoint pos = event->pos();
    if (!area.contains(pos)) {
        RemoveCursor();
        return;
    }
    // When the application is inactive, the read-out is still updated, but the lines, the hint and
    // the cross cursor are not shown.
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (active) plot_->setCursor(Qt::CrossCursor);

    const double x = plot_->xAxis->pixelToCoord(pos.x());
    const TChannelGraphs& c = channels_[static_cast<std::size_t>(followed_)];
    const TCursorReadOut r = CursorReadOut(*c.series, x);
    double value = std::numeric_limits<double>::quiet_NaN();
    // A null sample or no sample leaves the value NaN, and then no horizontal line is drawn.
    if (r.index >= 0 && !(*c.points)[static_cast<std::size_t>(r.index)].null)
        value = (*c.points)[static_cast<std::size_t>(r.index)].y;
    // The vertical line stands on the sample the read-out tells of.
    const double lineX =
        r.index >= 0 ? plot_->xAxis->coordToPixel(ChartX((*c.points)[static_cast<std::size_t>(r.index)].x))
                     : pos.x();

    const QFontMetrics metrics(hint_->font());
    // A long channel title is elided in the hint, never the reason it goes.
    const int room = kMaxHintWidth - hint_->padding().left() - hint_->padding().right();
    const QString channel = QString::fromStdString(r.channel);
    const QString time = QString::fromStdString(r.time), valueText = QString::fromStdString(r.value);
    const QString shown =
        QStringList{metrics.elidedText(channel, Qt::ElideRight, room), time, valueText}.join(
            QLatin1Char('\n'));
    // Only the channel title is elided, so a time or value wider than the room makes the hint too
    // wide, and the cursor is removed instead.
    const int hintWidth = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, shown).width() +
                          hint_->padding().left() + hint_->padding().right();
    if (hintWidth > kMaxHintWidth) {
        RemoveCursor();
        return;
    }
    // The read-out keeps the full, unelided channel title.
    readOut_ = QStringList{channel, time, valueText}.join(QLatin1Char('\r'));

    QPen pen(c.color);
    pen.setWidth(1);
    vLine_->setPen(pen);
    hLine_->setPen(pen);
    // The vertical line spans the axis rect at the pixel of the sample being read out, not at the
    // mouse.
    vLine_->point1->setCoords(lineX, area.top());
    vLine_->point2->setCoords(lineX, area.bottom());
    hLine_->setVisible(!std::isnan(value));
    if (!std::isnan(value)) {
        const double y = plot_->yAxis->coordToPixel(value);
        hLine_->point1->setCoords(area.left(), y);
        hLine_->point2->setCoords(area.right(), y);
    }
    hint_->setText(shown);
    hint_->position->setCoords(pos.x() - kHintOffset, pos.y());
    vLine_->setVisible(active);
    hLine_->setVisible(active && !std::isnan(value));
    hint_->setVisible(active);
    // Only the buffered cursor layer is repainted; the graphs are not drawn again.
    cursorLayer_->setVisible(true);
    cursorLayer_->replot();
}

void TReportChart::RemoveCursor() {
    readOut_.clear();
    if (!plot_) return;
    plot_->unsetCursor();
    // The layer is repainted only when something was on it, so repeated calls cost nothing.
    if (cursorLayer_ && cursorLayer_->visible()) {
        cursorLayer_->setVisible(false);
        cursorLayer_->replot();
    }
}

}  // namespace quillo
