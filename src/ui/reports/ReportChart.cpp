#include "ReportChart.h"

#include <qcustomplot.h>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QStackedLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/DateTime.h"

namespace quillo {

// Value-axis ticks: never closer than the desired increment, labels in the model's pattern
// ("###0.0": one decimal always shown; "###0.###": up to three, trailing zeros dropped).
class TValueTicker : public QCPAxisTicker {
public:
    void SetIncrement(double increment) { increment_ = increment; }
    void SetPattern(const std::string& pattern) {
        minDecimals_ = maxDecimals_ = 0;
        const auto point = pattern.find('.');
        if (point == std::string::npos) return;
        for (std::size_t i = point + 1; i < pattern.size(); ++i) {
            if (pattern[i] == '0') ++minDecimals_;
            if (pattern[i] == '0' || pattern[i] == '#') ++maxDecimals_;
        }
    }

protected:
    double getTickStep(const QCPRange& range) override {
        const double step = QCPAxisTicker::getTickStep(range);
        return increment_ > 0 && step < increment_ ? increment_ : step;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        // A tick that is zero up to rounding noise must not read "-0.0".
        if (std::fabs(tick) < 1e-12 * std::max(1.0, std::fabs(tick))) tick = 0;
        QString text = QString::number(tick, 'f', std::min(maxDecimals_, 15));
        if (maxDecimals_ > minDecimals_ && text.contains(QLatin1Char('.'))) {
            int keep = static_cast<int>(text.size());
            const int point = static_cast<int>(text.indexOf(QLatin1Char('.')));
            while (keep > point + 1 + minDecimals_ && text[keep - 1] == QLatin1Char('0')) --keep;
            if (keep == point + 1) keep = point;
            text.truncate(keep);
        }
        if (text == QLatin1String("-0")) text = QStringLiteral("0");
        return text;
    }

private:
    double increment_ = 0;
    int minDecimals_ = 0, maxDecimals_ = 3;
};

namespace {

// What a stroke lights of a dense line, in the cheaper shapes: a one-pixel-wide bar for each pixel
// column the line runs down (in every row, the stroke lights the column its x falls in) and the
// segments that span more than one column, to be stroked.
struct TLineBars {
    std::vector<QRect> bars;
    QVector<QLineF> strokes;
};

void ColumnBars(const QVector<QPointF>& lines, TLineBars& out) {
    out.bars.clear();
    out.strokes.clear();
    int column = std::numeric_limits<int>::min(), top = 0, bottom = 0;
    auto flush = [&] {
        if (column != std::numeric_limits<int>::min())
            out.bars.emplace_back(column, top, 1, bottom - top + 1);
        column = std::numeric_limits<int>::min();
    };
    auto extend = [&](int x, int y1, int y2) {
        if (y1 > y2) std::swap(y1, y2);
        if (x != column) {
            flush();
            column = x;
            top = y1;
            bottom = y2;
        } else {
            top = std::min(top, y1);
            bottom = std::max(bottom, y2);
        }
    };
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QPointF a = lines[i], b = lines[i + 1];
        if (std::isnan(a.y()) || std::isnan(b.y()) || std::isnan(a.x()) || std::isnan(b.x())) {
            flush();  // the rows on both sides of a gap in one column are not joined
            continue;
        }
        const int xa = qFloor(a.x()), xb = qFloor(b.x()), ya = qRound(a.y()), yb = qRound(b.y());
        if (xa == xb) {
            extend(xa, ya, yb);
        } else if (std::abs(xb - xa) == 1) {
            // The row where the step crosses into the next column.
            const double cross = std::max(xa, xb);
            const int y = qRound(a.y() + (b.y() - a.y()) * (cross - a.x()) / (b.x() - a.x()));
            extend(xa, ya, y);
            extend(xb, y, yb);
        } else {
            out.strokes.push_back(QLineF(a, b));
        }
    }
    flush();
}

}  // namespace

class TColumnGraph;

// The dense lines of one chart, painted one after the other over the same pixels: a solid band of
// twelve noisy channels paints every pixel several times. Bars are opaque, so a pixel that a later
// line's bar paints over ends up the same whether or not an earlier line (or a red dot drawn in
// between) painted it first; each line paints only the parts of its bars that no later bar covers.
class TColumnCover {
public:
    void SetGraphs(std::vector<TColumnGraph*> graphs) {
        graphs_ = std::move(graphs);
        visible_.assign(graphs_.size(), {});
        lastDrawn_ = std::numeric_limits<int>::max();
    }
    void SetEnabled(bool on) { enabled_ = on; }
    // What the graph paints in this drawing: its bars not covered by later lines' bars, and its
    // strokes; nullptr when it strokes its line. Lines draw in their order, so a graph that is
    // not later than the last one asked begins a new drawing, and the cover is worked out again
    // for its painter and layout.
    const TLineBars* For(const TColumnGraph* graph, QCPPainter* painter);

private:
    void Compute(const TColumnGraph* first, QCPPainter* painter);

    std::vector<TColumnGraph*> graphs_;
    std::vector<TLineBars> visible_;
    std::vector<char> painting_;
    int lastDrawn_ = std::numeric_limits<int>::max();
    bool enabled_ = true;
    // Per pixel column, the rows covered so far (sorted, disjoint, inclusive).
    std::vector<std::vector<std::pair<int, int>>> covered_;
    TLineBars scratch_;
    QVector<QPointF> lines_;
};

// A channel's line. Where the graph is dense (every pixel column holds points), the line is a
// run of near-vertical strokes one column apart; painted as a one-pixel-wide bar per column, the
// same pixels cost a fraction of what stroking them does. Printing (vectorised) and smoothed
// drawing keep the stroked line.
class TColumnGraph : public QCPGraph {
public:
    TColumnGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, TColumnCover* cover)
        : QCPGraph(keyAxis, valueAxis), cover_(cover) {}
    void SetColumns(bool columns) { columns_ = columns; }
    bool PaintsBars(const QCPPainter* painter) const {
        const QPen p = pen();
        return columns_ && !antialiased() && !painter->modes().testFlag(QCPPainter::pmVectorized) &&
               p.style() == Qt::SolidLine && p.widthF() <= 1 && p.color().alpha() == 255 && realVisibility();
    }
    void Lines(QVector<QPointF>* lines) const { getLines(lines, QCPDataRange(0, dataCount())); }
    // The pixels the layer lets the graph paint.
    QRect PaintClip() const { return clipRect().translated(0, -1); }

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        const TLineBars* own = PaintsBars(painter) ? cover_->For(this, painter) : nullptr;
        if (!own) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        const QPen pen = painter->pen();
        painter->setAntialiasing(false);
        painter->setPen(Qt::NoPen);
        painter->setBrush(pen.color());
        painter->drawRects(own->bars.data(), static_cast<int>(own->bars.size()));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(pen);
        if (!own->strokes.isEmpty()) painter->drawLines(own->strokes);
    }

private:
    TColumnCover* cover_;
    bool columns_ = false;
};

const TLineBars* TColumnCover::For(const TColumnGraph* graph, QCPPainter* painter) {
    const auto at = std::find(graphs_.begin(), graphs_.end(), graph);
    if (at == graphs_.end()) return nullptr;
    const int index = static_cast<int>(at - graphs_.begin());
    if (index <= lastDrawn_) Compute(graph, painter);
    lastDrawn_ = index;
    return painting_[static_cast<std::size_t>(index)] ? &visible_[static_cast<std::size_t>(index)] : nullptr;
}

void TColumnCover::Compute(const TColumnGraph* first, QCPPainter* painter) {
    const QRect clip = first->PaintClip();
    painting_.assign(graphs_.size(), 0);
    for (std::size_t i = 0; i < graphs_.size(); ++i)
        painting_[i] = graphs_[i]->layer() == first->layer() && graphs_[i]->PaintClip() == clip &&
                       graphs_[i]->PaintsBars(painter);
    covered_.resize(static_cast<std::size_t>(std::max(clip.width(), 0)));
    for (auto& c : covered_) c.clear();
    // Back to front: what a line leaves visible is what no later line has covered.
    for (std::size_t i = graphs_.size(); i-- > 0;) {
        TLineBars& out = visible_[i];
        out.bars.clear();
        out.strokes.clear();
        if (!painting_[i]) continue;
        graphs_[i]->Lines(&lines_);
        ColumnBars(lines_, scratch_);
        out.strokes = scratch_.strokes;
        for (const QRect& bar : scratch_.bars) {
            const int top = std::max(bar.top(), clip.top()), bottom = std::min(bar.bottom(), clip.bottom());
            if (bar.x() < clip.left() || bar.x() > clip.right() || top > bottom) continue;
            if (!enabled_) {
                out.bars.emplace_back(bar.x(), top, 1, bottom - top + 1);
                continue;
            }
            auto& rows = covered_[static_cast<std::size_t>(bar.x() - clip.left())];
            // The uncovered stretches of [top, bottom], then [top, bottom] joined to the cover.
            int from = top;
            for (const auto& [a, b] : rows) {
                if (b < from) continue;
                if (a > bottom) break;
                if (a > from) out.bars.emplace_back(bar.x(), from, 1, a - from);
                from = b + 1;
                if (from > bottom) break;
            }
            if (from <= bottom) out.bars.emplace_back(bar.x(), from, 1, bottom - from + 1);
            std::pair<int, int> joined{top, bottom};
            auto it = rows.begin();
            while (it != rows.end() && it->second < joined.first - 1) ++it;
            auto end = it;
            while (end != rows.end() && end->first <= joined.second + 1) {
                joined.first = std::min(joined.first, end->first);
                joined.second = std::max(joined.second, end->second);
                ++end;
            }
            it = rows.erase(it, end);
            rows.insert(it, joined);
        }
    }
}

// Date-axis ticks: as many as the axis' width holds with every label and the separation between
// labels, so that labels never overlap, whatever the window's or the page's width.
class TDateTicker : public QCPAxisTickerDateTime {
public:
    explicit TDateTicker(QCPAxis* axis) : axis_(axis) {}
    void SetSeparation(int pixels) { separation_ = std::max(0, pixels); }
    // The axis' width in pixels for the next drawing; 0: the plot's own.
    void SetAxisWidth(int pixels) { axisWidth_ = pixels; }

protected:
    double getTickStep(const QCPRange& range) override {
        // The layout is settled after the ticks, so the width comes from the plot's viewport and
        // the margins of the last drawing.
        const QMargins margins = axis_->axisRect()->margins();
        const int width = axisWidth_ > 0
                              ? axisWidth_
                              : axis_->parentPlot()->viewport().width() - margins.left() - margins.right();
        const QFontMetrics metrics(axis_->tickLabelFont());
        int widest = 0;
        const QString sample =
            QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58), Qt::UTC).toString(dateTimeFormat());
        for (const QString& line : sample.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const double needed = widest + separation_;
        double step = range.size();
        for (int count = std::max(1, static_cast<int>(width / needed)); count >= 1; --count) {
            mTickCount = count;
            step = QCPAxisTickerDateTime::getTickStep(range);
            if (step / range.size() * width >= needed) break;
        }
        // Ticks closer than the labels' finest unit would repeat a label (a period of an instant).
        return std::max(step, LabelUnit());
    }

private:
    // Seconds of the finest field the labels show.
    double LabelUnit() const {
        const QString f = dateTimeFormat();
        if (f.contains(QLatin1Char('s'))) return 1;
        if (f.contains(QLatin1Char('m'))) return 60;
        if (f.contains(QLatin1Char('h')) || f.contains(QLatin1Char('H'))) return 3600;
        return 86400;
    }

    QCPAxis* axis_;
    int separation_ = 20;
    int axisWidth_ = 0;
};

namespace {

constexpr int kMaxHintWidth = 300;
constexpr int kHintOffset = 10;
constexpr int kClickSlop = 3;  // pixels a click may move without becoming a zoom rectangle

QColor ToQColor(TChartColor c) {
    return QColor(c.r, c.g, c.b);
}

constexpr double kRedDotSize = 4;

QCPScatterStyle RedDisc() {
    return QCPScatterStyle(QCPScatterStyle::ssDisc, Qt::red, Qt::red, kRedDotSize);
}

// The same red dot drawn once into a picture: thousands of them, as a dense graph has, cost far
// less as copies of a picture than as discs each turned into a polygon.
QCPScatterStyle RedDotPicture() {
    static const QPixmap picture = [] {
        QPixmap p(6, 6);
        p.fill(Qt::transparent);
        QCPPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        RedDisc().applyTo(&painter, QPen(Qt::red));
        RedDisc().drawShape(&painter, 3, 3);
        return p;
    }();
    return QCPScatterStyle(picture);
}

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

    plot_->setBackground(Qt::white);
    plot_->axisRect()->setBackground(Qt::white);
    plot_->legend->setVisible(false);
    plot_->xAxis2->setVisible(false);
    plot_->yAxis2->setVisible(false);
    plot_->axisRect()->setMinimumMargins(QMargins(0, 5, 6, 0));

    auto dateTicker = QSharedPointer<TDateTicker>::create(plot_->xAxis);
    dateTicker_ = dateTicker.data();
    dateTicker->setDateTimeSpec(Qt::UTC);
    dateTicker->setDateTimeFormat(QStringLiteral("yyyy-MM-dd\nhh:mm:ss"));
    plot_->xAxis->setTicker(dateTicker);
    auto valueTicker = QSharedPointer<TValueTicker>::create();
    valueTicker_ = valueTicker.data();
    plot_->yAxis->setTicker(valueTicker);

    plot_->setSelectionRectMode(QCP::srmZoom);
    plot_->axisRect()->setRangeZoomAxes(plot_->xAxis, plot_->yAxis);
    // Connected after the plot's own handler, so the rectangle has been applied by then.
    connect(plot_->selectionRect(), &QCPSelectionRect::accepted, this, [this] {
        zoomed_ = true;
        ApplyZoomScale();
    });

    plot_->addLayer(QStringLiteral("cursor"), plot_->layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    cursorLayer_ = plot_->layer(QStringLiteral("cursor"));
    cursorLayer_->setMode(QCPLayer::lmBuffered);
    vLine_ = new QCPItemStraightLine(plot_);
    hLine_ = new QCPItemStraightLine(plot_);
    hint_ = new QCPItemText(plot_);
    for (QCPAbstractItem* item :
         {static_cast<QCPAbstractItem*>(vLine_), static_cast<QCPAbstractItem*>(hLine_),
          static_cast<QCPAbstractItem*>(hint_)}) {
        item->setLayer(cursorLayer_);
        item->setClipToAxisRect(false);
        item->setSelectable(false);
    }
    for (QCPItemStraightLine* line : {vLine_, hLine_}) {
        line->point1->setType(QCPItemPosition::ptAbsolute);
        line->point2->setType(QCPItemPosition::ptAbsolute);
    }
    hint_->position->setType(QCPItemPosition::ptAbsolute);
    hint_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    hint_->setTextAlignment(Qt::AlignLeft);
    hint_->setBrush(QColor(255, 255, 225));
    hint_->setPen(QPen(Qt::black));
    hint_->setPadding(QMargins(3, 2, 3, 2));
    cursorLayer_->setVisible(false);

    plot_->setMouseTracking(true);
    connect(plot_, &QCustomPlot::mousePress, this, &TReportChart::OnMousePress);
    connect(plot_, &QCustomPlot::mouseMove, this, &TReportChart::OnMouseMove);
    connect(plot_, &QCustomPlot::mouseRelease, this, &TReportChart::OnMouseRelease);
    // Redrawing the graphs invalidates what the cursor showed; the next move draws it again.
    connect(plot_, &QCustomPlot::beforeReplot, this, [this] {
        cursorLayer_->setVisible(false);
        readOut_.clear();
        UpdateDrawnPoints();
    });
    Clear();
}

TReportChart::~TReportChart() = default;

void TReportChart::Clear() {
    RemoveCursor();
    cover_->SetGraphs({});
    plot_->clearGraphs();
    channels_.clear();
    model_.reset();
    markers_ = nullptr;
    zoomed_ = false;
    followed_ = 0;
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
    model_ = model ? std::move(model) : std::make_shared<const TChartModel>();
    const TChartModel& chart = *model_;

    double xMin = std::numeric_limits<double>::infinity();
    double xMax = -std::numeric_limits<double>::infinity();
    for (const TChartSeries& s : chart.series) {
        QCPGraph* g = s.marker ? plot_->addGraph(plot_->xAxis, plot_->yAxis)
                               : new TColumnGraph(plot_->xAxis, plot_->yAxis, cover_.get());
        g->setPen(QPen(ToQColor(s.color)));
        g->setLineStyle(QCPGraph::lsLine);
        g->setSelectable(QCP::stNone);
        g->removeFromLegend();
        if (!s.points.empty()) {
            xMin = std::min(xMin, ChartX(s.points.front().x));
            xMax = std::max(xMax, ChartX(s.points.back().x));
        }
        if (s.marker) {
            // Three points per break share one X: thinning them would lose the vertical line.
            QVector<QCPGraphData> points;
            points.reserve(static_cast<qsizetype>(s.points.size()));
            for (const TChartPoint& p : s.points)
                points.push_back(
                    QCPGraphData(ChartX(p.x), p.null ? std::numeric_limits<double>::quiet_NaN() : p.y));
            g->setAdaptiveSampling(false);
            g->data()->set(points, true);
            markers_ = g;
            continue;
        }
        g->setAdaptiveSampling(true);
        TChannelGraphs c;
        c.line = g;
        c.title = QString::fromStdString(s.title);
        c.inLegend = s.inLegend;
        c.color = ToQColor(s.color);
        g->setName(c.title);
        c.points = &s.points;
        // A line needs two points in a row: a series without any (one instant, or only lone
        // values between gaps) shows its values as dots.
        bool segment = false;
        for (std::size_t i = 1; i < s.points.size() && !segment; ++i)
            segment = !s.points[i - 1].null && !s.points[i].null;
        if (!segment) g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
        for (std::size_t i = 0; i < s.points.size(); ++i)
            if (!s.points[i].null && s.points[i].color == kChartRed)
                c.redPoints.push_back(static_cast<std::uint32_t>(i));
        if (!c.redPoints.empty()) {
            c.redDots = plot_->addGraph(plot_->xAxis, plot_->yAxis);
            c.redDots->setLineStyle(QCPGraph::lsNone);
            c.redDots->setScatterStyle(RedDisc());
            c.redDots->setSelectable(QCP::stNone);
            c.redDots->removeFromLegend();
        }
        channels_.push_back(std::move(c));
    }
    std::vector<TColumnGraph*> lines;
    for (const TChannelGraphs& c : channels_) lines.push_back(static_cast<TColumnGraph*>(c.line));
    cover_->SetGraphs(std::move(lines));
    if (followed_ >= ChannelSeriesCount()) followed_ = 0;

    periodStart_ = chart.bottom.minimum;
    periodEnd_ = chart.bottom.maximum;
    auto ticker = plot_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    QString format = QString::fromStdString(chart.bottom.dateTimeFormat);
    if (format.isEmpty()) format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    if (chart.bottom.multiLineLabels) format.replace(QLatin1Char(' '), QLatin1Char('\n'));
    if (ticker) ticker->setDateTimeFormat(format);
    dateTicker_->SetSeparation(chart.bottom.labelSeparation);
    const double xLower = ChartX(chart.bottom.minimum), xUpper = ChartX(chart.bottom.maximum);
    if (!chart.bottom.automatic && xUpper > xLower)
        plot_->xAxis->setRange(xLower, xUpper);
    else if (xMax > xMin)
        plot_->xAxis->setRange(xMin, xMax);
    else if (std::isfinite(xMin))
        plot_->xAxis->setRange(xMin - 1, xMin + 1);

    drawnColumns_ = -1;
    SetValueFormat(chart.left.valueFormat, chart.left.increment);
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
    if (!(maximum >= minimum)) return;
    plot_->yAxis->setRange(minimum, maximum);
    plot_->replot();
}

void TReportChart::SetCursorEnabled(bool on) {
    cursorEnabled_ = on;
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

void TReportChart::ShowBusyText(const QString& text) {
    busyLabel_->setText(text);
    stack_->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(plot_) : busyLabel_);
}

void TReportChart::UpdateDrawnPoints() {
    // The plot's width stands for the axis' own, which is only known once the layout ran.
    const int columns = std::max(plot_->width(), 100);
    const QCPRange range = plot_->xAxis->range();
    if (columns == drawnColumns_ && range.lower == drawnLower_ && range.upper == drawnUpper_) return;
    drawnColumns_ = columns;
    drawnLower_ = range.lower;
    drawnUpper_ = range.upper;
    std::vector<double> keys, values;
    QVector<QCPGraphData> points;
    auto hand = [&](QCPGraph* graph) {
        points.resize(static_cast<qsizetype>(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i)
            points[static_cast<qsizetype>(i)] = QCPGraphData(keys[i], values[i]);
        graph->data()->set(points, true);
    };
    for (TChannelGraphs& c : channels_) {
        const std::vector<TChartPoint>& p = *c.points;
        ThinForDrawing(
            p.size(), [&](std::size_t i) { return ChartX(p[i].x); },
            [&](std::size_t i) { return p[i].null ? std::numeric_limits<double>::quiet_NaN() : p[i].y; },
            range.lower, range.upper, columns, keys, values);
        // Where every column holds several points, smoothing the edges shows nothing but costs
        // most of the drawing time.
        const bool dense = keys.size() > static_cast<std::size_t>(columns);
        c.line->setAntialiased(!dense);
        if (auto* g = dynamic_cast<TColumnGraph*>(c.line)) g->SetColumns(dense && denseBars_);
        hand(c.line);
        if (c.redDots) {
            ThinForDrawing(
                c.redPoints.size(), [&](std::size_t i) { return ChartX(p[c.redPoints[i]].x); },
                [&](std::size_t i) { return p[c.redPoints[i]].y; }, range.lower, range.upper, columns, keys,
                values);
            c.redDots->setScatterStyle(dense ? RedDotPicture() : RedDisc());
            hand(c.redDots);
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
    valueTicker_->SetPattern(pattern.empty() ? std::string("###0.###") : pattern);
    if (increment != 0) valueTicker_->SetIncrement(increment);
}

void TReportChart::ApplyZoomScale() {
    // The rectangle has already been applied to both axes; the value axis gets round bounds.
    const TAxisScale s = ZoomScale(plot_->yAxis->range().lower, plot_->yAxis->range().upper);
    SetValueFormat(s.valueFormat, s.increment);
    plot_->yAxis->setRange(s.lower, s.upper);
    plot_->replot(QCustomPlot::rpQueuedReplot);
    emit valueAxisRescaled();
}

void TReportChart::UndoZoom() {
    if (!zoomed_) return;
    zoomed_ = false;
    plot_->xAxis->setRange(unzoomedXLower_, unzoomedXUpper_);
    plot_->yAxis->setRange(unzoomedYLower_, unzoomedYUpper_);
    const TAxisScale s = ZoomScale(unzoomedYLower_, unzoomedYUpper_);
    SetValueFormat(s.valueFormat, s.increment);
    plot_->replot();
    emit valueAxisRescaled();
}

void TReportChart::OnMousePress(QMouseEvent* event) {
    buttonDown_ = true;
    pressPos_ = event->pos();
    dragged_ = false;
    RemoveCursor();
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
    const bool click = (event->pos() - pressPos_).manhattanLength() <= kClickSlop;
    if (event->button() == Qt::RightButton) {
        if (click) UndoZoom();
        return;
    }
    if (event->button() != Qt::LeftButton || !click) return;
    if (ChannelSeriesCount() > 0) followed_ = (followed_ + 1) % ChannelSeriesCount();
    RemoveCursor();
}

void TReportChart::OnMouseMove(QMouseEvent* event) {
    if (!cursorEnabled_ || buttonDown_ || event->buttons() != Qt::NoButton ||
        followed_ >= ChannelSeriesCount())
        return;
    const QRect area = plot_->axisRect()->rect();
    const QPoint pos = event->pos();
    if (!area.contains(pos)) {
        RemoveCursor();
        return;
    }
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (active) plot_->setCursor(Qt::CrossCursor);

    const double x = plot_->xAxis->pixelToCoord(pos.x());
    const TChannelGraphs& c = channels_[static_cast<std::size_t>(followed_)];
    const int index =
        NearestPoint(c.points->begin(), c.points->end(), x, [](const TChartPoint& p) { return ChartX(p.x); });
    double value = std::numeric_limits<double>::quiet_NaN();
    if (index >= 0 && !(*c.points)[static_cast<std::size_t>(index)].null)
        value = (*c.points)[static_cast<std::size_t>(index)].y;

    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(x * 1000.0)), Qt::UTC);
    const QString date = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString valueText = std::isnan(value) ? QStringLiteral("---") : QString::asprintf("%g", value);
    const QString shown = date + QLatin1Char('\n') + valueText;
    const QFontMetrics metrics(hint_->font());
    const int hintWidth = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, shown).width() +
                          hint_->padding().left() + hint_->padding().right();
    if (hintWidth > kMaxHintWidth) {
        RemoveCursor();
        return;
    }
    readOut_ = date + QLatin1Char('\r') + valueText;

    QPen pen(c.color);
    pen.setWidth(1);
    vLine_->setPen(pen);
    hLine_->setPen(pen);
    vLine_->point1->setCoords(pos.x(), area.top());
    vLine_->point2->setCoords(pos.x(), area.bottom());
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
    cursorLayer_->setVisible(true);
    cursorLayer_->replot();
}

void TReportChart::RemoveCursor() {
    readOut_.clear();
    if (!plot_) return;
    plot_->unsetCursor();
    if (cursorLayer_ && cursorLayer_->visible()) {
        cursorLayer_->setVisible(false);
        cursorLayer_->replot();
    }
}

}  // namespace quillo
