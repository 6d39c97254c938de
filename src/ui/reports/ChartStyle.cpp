/*
 * Gives every date graph the same look and fills a channel's line and red-dot graphs.
 * ApplyChartLook prepares a plot once and returns the tickers it installed, and AddChannelLine and
 * AddRedDots create a channel's two graphs. On each redraw, HandLinePoints fills the line and
 * returns whether it is dense, and HandRedDots takes that flag so the dots switch to the picture
 * style in the same cases.
 */
#include "ChartStyle.h"

#include "ChartTickers.h"
#include "DenseLines.h"
#include "ui/common/DateTimeText.h"

namespace quillo {

namespace {

constexpr double kRedDotSize = 4;

void SetPoints(QCPGraph* graph, const std::vector<double>& keys, const std::vector<double>& values) {
    // values must hold at least as many entries as keys, and passing true tells QCustomPlot that
    // the keys are already ascending, so they must be.
    QVector<QCPGraphData> points(static_cast<qsizetype>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i)
        points[static_cast<qsizetype>(i)] = QCPGraphData(keys[i], values[i]);
    graph->data()->set(points, true);
}

}  // namespace

QColor ChartQColor(TChartColor c) {
    return QColor(c.r, c.g, c.b);
}

QCPScatterStyle RedDisc() {
    return QCPScatterStyle(QCPScatterStyle::ssDisc, Qt::red, Qt::red, kRedDotSize);
}

QCPScatterStyle RedDotPicture() {
    // Drawn once on first use and shared by every later call, as a 6×6 pixmap with the 4-pixel
    // disc centred at (3, 3).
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

TChartTickers ApplyChartLook(QCustomPlot* plot) {
    plot->setBackground(Qt::white);
    plot->axisRect()->setBackground(Qt::white);
    plot->xAxis2->setVisible(false);
    plot->yAxis2->setVisible(false);
    plot->axisRect()->setMinimumMargins(QMargins(0, 5, 6, 0));
    TChartTickers tickers;
    auto dateTicker = QSharedPointer<TDateTicker>::create(plot->xAxis);
    // These raw pointers stay valid only as long as the axes keep these tickers.
    tickers.date = dateTicker.data();
    dateTicker->setDateTimeSpec(Qt::UTC);
    dateTicker->setDateTimeFormat(TwoLineFormat(StandardDateTimeFormat()));
    plot->xAxis->setTicker(dateTicker);
    auto valueTicker = QSharedPointer<TValueTicker>::create();
    tickers.value = valueTicker.data();
    plot->yAxis->setTicker(valueTicker);
    return tickers;
}

QCPGraph* AddChannelLine(QCustomPlot* plot, TColumnCover* cover, QColor color) {
    auto* g = new TColumnGraph(plot->xAxis, plot->yAxis, cover);
    g->setPen(QPen(color));
    g->setLineStyle(QCPGraph::lsLine);
    g->setSelectable(QCP::stNone);
    g->removeFromLegend();
    g->setAdaptiveSampling(true);
    return g;
}

QCPGraph* AddRedDots(QCustomPlot* plot) {
    QCPGraph* dots = plot->addGraph(plot->xAxis, plot->yAxis);
    dots->setLineStyle(QCPGraph::lsNone);
    dots->setScatterStyle(RedDisc());
    dots->setSelectable(QCP::stNone);
    dots->removeFromLegend();
    return dots;
}

bool HandLinePoints(QCPGraph* line, const std::vector<double>& keys, const std::vector<double>& values,
                    int columns, bool bars) {
    // Where every column holds several points, smoothing the edges shows nothing but costs most of
    // the drawing time.
    const bool dense = keys.size() > static_cast<std::size_t>(columns);
    line->setAntialiased(!dense);
    // Only a TColumnGraph can switch to bars; a graph of any other type gets only the antialiasing
    // change.
    if (auto* g = dynamic_cast<TColumnGraph*>(line)) g->SetColumns(dense && bars);
    SetPoints(line, keys, values);
    return dense;
}

void HandRedDots(QCPGraph* dots, const std::vector<double>& keys, const std::vector<double>& values,
                 bool dense) {
    dots->setScatterStyle(dense ? RedDotPicture() : RedDisc());
    SetPoints(dots, keys, values);
}

}  // namespace quillo
