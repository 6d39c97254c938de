// The report graph widget over hand-made chart models: the followed channel cycling on clicks, the cursor
// read-out (a point, a null point, outside the series and outside the plot) drawn without a full replot, the
// legend's clicks hiding and showing a channel, and the zoom rectangle followed by the value axis rescaled by
// the axis-scaling helper, undone by a right click.

#include <qcustomplot.h>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "core/DateTime.h"
#include "ui/reports/ReportChart.h"

using namespace quillo;

namespace {

const TDateTime kStart = EncodeDateTime(2011, 7, 14, 10, 0, 0);

TDateTime Minute(int m) {
    return kStart + m / 1440.0;
}

// A marker series and three channels over minutes 0..60; channel k has the value k + 1 at every
// minute except channel 0's null point at minute 30, and channel 1 ends at minute 20.
TChartModel ThreeChannels() {
    TChartModel m;
    m.series.resize(4);
    m.series[0].marker = true;
    for (int k = 1; k <= 3; ++k) {
        m.series[static_cast<std::size_t>(k)].title = QStringLiteral("T%1").arg(k).toStdString();
        m.series[static_cast<std::size_t>(k)].color = ChartSeriesColor(static_cast<std::size_t>(k - 1));
        m.series[static_cast<std::size_t>(k)].inLegend = true;
        const int last = k == 2 ? 20 : 60;
        for (int i = 0; i <= last; ++i)
            m.series[static_cast<std::size_t>(k)].points.push_back(
                {Minute(i), double(k), k == 1 && i == 30, {}});
    }
    m.bottom.minimum = Minute(-5);
    m.bottom.maximum = Minute(65);
    m.bottom.automatic = false;
    m.bottom.dateTimeFormat = "yyyy-MM-dd hh:mm:ss";
    m.bottom.multiLineLabels = true;
    m.left.minimum = 0;
    m.left.maximum = 4;
    m.left.automatic = false;
    m.left.valueFormat = "###0.0";
    m.left.increment = 0.5;
    return m;
}

void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    Send(w, QEvent::MouseButtonPress, pos, button, button);
    Send(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void Move(QWidget* w, QPoint pos) {
    Send(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

}  // namespace

class ChartTest : public QObject {
    Q_OBJECT

private:
    // Shows a chart of ThreeChannels in an active window.
    void Show(TReportChart& chart) {
        chart.resize(700, 400);
        chart.ShowModel(ThreeChannels());
        chart.show();
        chart.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&chart));
        chart.Plot()->replot();
    }
    // Shows a chart of a model in a 500 x 300 window, the cursor off.
    static bool ShowSmall(TReportChart& chart, const TChartModel& model) {
        chart.resize(500, 300);
        chart.ShowModel(model);
        chart.show();
        chart.SetCursorEnabled(false);
        return QTest::qWaitForWindowExposed(&chart);
    }
    static QPoint At(TReportChart& chart, TDateTime x, double y) {
        return QPoint(static_cast<int>(std::lround(chart.Plot()->xAxis->coordToPixel(ChartX(x)))),
                      static_cast<int>(std::lround(chart.Plot()->yAxis->coordToPixel(y))));
    }

private slots:
    void clicksCycleThroughTheChannels() {
        TReportChart chart;
        Show(chart);
        QCOMPARE(chart.ChannelSeriesCount(), 3);
        QWidget* plot = chart.Plot();
        const QPoint p = At(chart, Minute(10), 2);
        QStringList values;
        for (int i = 0; i < 4; ++i) {
            Move(plot, p);
            values << chart.ReadOut().section(QLatin1Char('\r'), 2);
            QCOMPARE(chart.FollowedSeries(), i % 3);
            Click(plot, p);
        }
        // The read-out follows the channel: 1, 2, 3 and back to 1.
        QCOMPARE(values, (QStringList{"1", "2", "3", "1"}));
        chart.ResetFollowedSeries();
        QCOMPARE(chart.FollowedSeries(), 0);
    }

    // sample: the minute of the sample the read-out tells of, -1 for the mouse's own time.
    void readOut_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("minute");
        QTest::addColumn<int>("sample");
        QTest::addColumn<QString>("value");
        QTest::newRow("a point") << 0 << 10.0 << 10 << "1";
        QTest::newRow("27 s past a point") << 0 << 10.45 << 10 << "1";
        QTest::newRow("nearest to a null point") << 0 << 30.0 << 30 << "---";
        QTest::newRow("after the series' last point") << 1 << 40.0 << -1 << "---";
        QTest::newRow("before the first point") << 2 << -3.0 << -1 << "---";
    }
    void readOut() {
        QFETCH(int, channel);
        QFETCH(double, minute);
        QFETCH(int, sample);
        QFETCH(QString, value);
        TReportChart chart;
        Show(chart);
        QWidget* plot = chart.Plot();
        for (int i = 0; i < channel; ++i) Click(plot, At(chart, Minute(10), 2));
        QSignalSpy fullReplots(chart.Plot(), &QCustomPlot::afterReplot);
        const QPoint p = At(chart, Minute(0) + minute / 1440.0, 2);
        Move(plot, p);
        const QString text = chart.ReadOut();
        const QRegularExpression shape(
            QStringLiteral("^(.*)\\r(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\r(.*)$"));
        const auto match = shape.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QCOMPARE(match.captured(1), chart.SeriesTitle(channel));
        QCOMPARE(match.captured(3), value);
        // The time is the sample's, else the mouse's within a pixel.
        const QDateTime shown =
            QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        const QDateTime start(QDate(2011, 7, 14), QTime(10, 0));
        if (sample >= 0) {
            QCOMPARE(shown, start.addSecs(sample * 60));
        } else {
            const double secondsPerPixel =
                chart.Plot()->xAxis->range().size() / chart.Plot()->axisRect()->width();
            QVERIFY(std::abs(shown.secsTo(start.addSecs(std::lround(minute * 60)))) <= secondsPerPixel + 1);
        }
        QVERIFY(chart.CursorLayer()->visible());
        // The cursor layer repaints alone: the graphs are not drawn again.
        QCOMPARE(fullReplots.count(), 0);
        if (sample >= 0 && value != QStringLiteral("---")) {
            QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
            QVERIFY(chart.Plot()->toPixmap().save(QUILLO_SCREENSHOT_DIR "/chart-readout.png"));
        }

        // Outside the plotting area there is no read-out, and none with the cursor switched off.
        Move(plot, QPoint(2, 2));
        QCOMPARE(chart.ReadOut(), QString());
        QVERIFY(!chart.CursorLayer()->visible());
        Move(plot, p);
        QVERIFY(!chart.ReadOut().isEmpty());
        chart.SetCursorEnabled(false);
        QCOMPARE(chart.ReadOut(), QString());
        Move(plot, p);
        QCOMPARE(chart.ReadOut(), QString());
    }

    void zoomRescalesTheValueAxisAndRightClickUndoesIt() {
        TReportChart chart;
        Show(chart);
        QSignalSpy rescaled(&chart, &TReportChart::valueAxisRescaled);
        QWidget* plot = chart.Plot();
        const QPoint from = At(chart, Minute(10), 3.4), to = At(chart, Minute(20), 1.3);
        const double top = chart.Plot()->yAxis->pixelToCoord(from.y());
        const double bottom = chart.Plot()->yAxis->pixelToCoord(to.y());
        const double left = chart.Plot()->xAxis->pixelToCoord(from.x());
        Send(plot, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Send(plot, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        Send(plot, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Send(plot, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(rescaled.count(), 1);
        QVERIFY(chart.Zoomed());
        // The plot's rectangle may reach one pixel further than the mouse did; the helper's
        // margin (3 % of the span) is several pixels.
        const TAxisScale s = AxisScale(bottom, top);
        const double pixel = (top - bottom) / (to.y() - from.y());
        QVERIFY2(std::abs(chart.AxisMin() - s.lower) <= 1.5 * pixel,
                 qPrintable(QString::number(chart.AxisMin())));
        QVERIFY2(std::abs(chart.AxisMax() - s.upper) <= 1.5 * pixel,
                 qPrintable(QString::number(chart.AxisMax())));
        QVERIFY(std::abs(s.lower - bottom) > 3 * pixel);
        const double xPixel = chart.Plot()->xAxis->range().size() / (to.x() - from.x());
        QVERIFY(std::abs(chart.Plot()->xAxis->range().lower - left) <= 1.5 * xPixel);
        // The labels follow the helper's format: one decimal for a span between 1 and 10.
        QCOMPARE(s.valueFormat, std::string("###0.0"));
        chart.Plot()->replot();
        for (const QString& label : chart.Plot()->yAxis->tickVectorLabels())
            QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d$")).match(label).hasMatch(),
                     qPrintable(label));
        // A click while zoomed still only moves the cursor to the next channel.
        Click(plot, At(chart, Minute(15), 2));
        QVERIFY(chart.Zoomed());
        QCOMPARE(chart.FollowedSeries(), 1);

        Click(plot, At(chart, Minute(15), 2), Qt::RightButton);
        QVERIFY(!chart.Zoomed());
        QCOMPARE(rescaled.count(), 2);
        QCOMPARE(chart.AxisMin(), 0.0);
        QCOMPARE(chart.AxisMax(), 4.0);
        QCOMPARE(chart.Plot()->xAxis->range().lower, ChartX(Minute(-5)));
    }

    // A click on a legend entry hides its channel (greyed there, not drawn, not followed) and the next
    // shows it again; the legend lies beside the data, not over it.
    void legendClicksHideAndShowAChannel() {
        TReportChart chart;
        chart.resize(644, 400);
        chart.ShowModel(ThreeChannels());
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCustomPlot* plot = chart.Plot();
        plot->replot();
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->itemCount(), 3);
        const QRect area = plot->axisRect()->rect();
        QVERIFY(!plot->legend->outerRect().intersects(area));
        QVERIFY(plot->legend->outerRect().right() < plot->width());
        auto picture = [&] { return plot->toPixmap().toImage().copy(area); };
        const QImage all = picture();
        QCPPlottableLegendItem* entry = plot->legend->itemWithPlottable(chart.ChannelGraph(1));
        QVERIFY(entry);
        const QColor normal = entry->textColor();
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(plot->toPixmap().save(QUILLO_SCREENSHOT_DIR "/chart-legend.png"));

        Click(plot, entry->outerRect().center());
        QVERIFY(!chart.SeriesShown(1));
        QVERIFY(chart.SeriesShown(0) && chart.SeriesShown(2));
        // What is gone is channel 1's line (value 2) and nothing else.
        const QImage without = picture();
        const int line = qRound(plot->yAxis->coordToPixel(2)) - area.top();
        int gone = 0;
        for (int y = 0; y < all.height(); ++y)
            for (int x = 0; x < all.width(); ++x)
                if (all.pixel(x, y) != without.pixel(x, y)) {
                    QVERIFY2(std::abs(y - line) <= 1, qPrintable(QStringLiteral("row %1").arg(y)));
                    ++gone;
                }
        QVERIFY(gone > area.width() / 2);
        QVERIFY(entry->textColor() != normal);
        QCOMPARE(chart.FollowedSeries(), 0);  // a legend click does not move the cursor
        // The cursor skips the hidden channel.
        Click(plot, At(chart, Minute(10), 2));
        QCOMPARE(chart.FollowedSeries(), 2);
        QVERIFY(plot->toPixmap().save(QUILLO_SCREENSHOT_DIR "/chart-legend-hidden.png"));

        Click(plot, entry->outerRect().center());
        QVERIFY(chart.SeriesShown(1));
        QCOMPARE(picture(), all);
        QCOMPARE(entry->textColor(), normal);
        // A new model shows every channel.
        Click(plot, entry->outerRect().center());
        chart.ShowModel(ThreeChannels());
        QVERIFY(chart.SeriesShown(1));
    }

    // Beside a narrow plot the legend would crowd it: it goes below the plot, out of the data's way.
    void narrowChartHasItsLegendBelow() {
        TChartModel m = ThreeChannels();
        for (std::size_t k = 1; k <= 3; ++k)
            m.series[k].title = "Supply water temperature, circuit " + std::to_string(k);
        TReportChart chart;
        chart.resize(390, 420);
        chart.ShowModel(m);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCustomPlot* plot = chart.Plot();
        plot->replot();
        const QRect area = plot->axisRect()->rect(), legend = plot->legend->outerRect();
        QVERIFY(plot->legend->visible());
        QVERIFY2(legend.top() > area.bottom(),
                 qPrintable(QStringLiteral("%1 %2").arg(legend.top()).arg(area.bottom())));
        QVERIFY(legend.bottom() < plot->height());
        QVERIFY(area.width() > plot->width() * 3 / 4);
        QVERIFY(plot->toPixmap().save(QUILLO_SCREENSHOT_DIR "/chart-legend-narrow.png"));
        // Wide again, the legend goes back beside the plot.
        chart.resize(1400, 420);
        plot->replot();
        QVERIFY(plot->legend->outerRect().left() > plot->axisRect()->rect().right());
    }

    void gapsRedPointsAndBreakLines() {
        TChartModel m = ThreeChannels();
        m.series[1].points[5].color = kChartRed;
        m.series[1].points[6].color = kChartRed;
        m.series[0].points = {{Minute(40), -100, false, kChartBlack},
                              {Minute(40), 100, false, kChartBlack},
                              {Minute(40), 0, true, kChartBlack}};
        TReportChart chart;
        chart.resize(700, 400);
        chart.ShowModel(m);
        QCustomPlot* plot = chart.Plot();
        // Marker graph, then per channel its line (and the red dots of the first).
        QCOMPARE(plot->graphCount(), 5);
        QCOMPARE(plot->graph(0)->data()->size(), 3);
        QVERIFY(std::isnan((plot->graph(0)->data()->constBegin() + 2)->value));
        QCOMPARE(plot->graph(0)->pen().color(), QColor(Qt::black));
        QCPGraph* line = chart.ChannelGraph(0);
        QVERIFY(std::isnan((line->data()->constBegin() + 30)->value));
        QVERIFY(line->adaptiveSampling());
        QCOMPARE(plot->graph(2)->data()->size(), 2);
        QCOMPARE(plot->graph(2)->lineStyle(), QCPGraph::lsNone);
        QCOMPARE(plot->graph(2)->scatterStyle().brush().color(), QColor(Qt::red));
        QCOMPARE(line->pen().color(),
                 QColor(ChartSeriesColor(0).r, ChartSeriesColor(0).g, ChartSeriesColor(0).b));
        QVERIFY(!plot->xAxis2->visible() && !plot->yAxis2->visible());
        QCOMPARE(plot->xAxis->range().lower, ChartX(Minute(-5)));
        QCOMPARE(plot->xAxis->range().upper, ChartX(Minute(65)));
        // Labels are the stored local times, date and time on two lines.
        plot->replot();
        const QStringList labels = plot->xAxis->tickVectorLabels();
        QVERIFY(!labels.isEmpty());
        QVERIFY2(QRegularExpression(QStringLiteral("^2011-07-14\\n1\\d:\\d\\d:\\d\\d$"))
                     .match(labels.front())
                     .hasMatch(),
                 qPrintable(labels.front()));
    }

    // A dense line painted as one bar a pixel column covers the pixels the stroked line covers.
    void denseBarsPaintTheStrokedLine() {
        TChartModel m = ThreeChannels();
        m.series.resize(2);
        auto& points = m.series[1].points;
        points.clear();
        // Two days of minutes: a noisy band, a steady stretch broken by a one-minute gap before a
        // higher plateau (the gap and both levels share a pixel column), a jump and a long gap.
        for (int i = 0; i < 2880; ++i) {
            const double y = i < 1000   ? 2 + std::sin(i * 0.7)
                             : i < 1501 ? 1.0 + (i - 1000) * 1e-4  // rising: its last point is kept
                             : i < 1600 ? 3.9
                             : i < 2000 ? 1.0
                                        : 3.5;
            points.push_back({Minute(i), y, i == 1500 || (i >= 2400 && i < 2500), {}});
        }
        m.bottom.maximum = Minute(2900);
        TReportChart chart;
        QVERIFY(ShowSmall(chart, m));
        auto paint = [&](bool bars) {
            chart.SetDenseBars(bars);
            QImage image = chart.Plot()->toPixmap().toImage();
            const QRect area = chart.Plot()->axisRect()->rect();
            QSet<QPair<int, int>> painted;
            const QRgb line =
                ChartSeriesColor(0).r << 16 | ChartSeriesColor(0).g << 8 | ChartSeriesColor(0).b;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if ((image.pixel(x, y) & 0xFFFFFF) == line) painted.insert({x, y});
            return painted;
        };
        const auto stroked = paint(false), bars = paint(true);
        QVERIFY(stroked.size() > 1000);
        // A rounding tie may put a pixel into the next row.
        const auto missing = QSet(stroked).subtract(bars).size(), extra = QSet(bars).subtract(stroked).size();
        QVERIFY2(
            missing + extra <= stroked.size() / 50,
            qPrintable(
                QStringLiteral("%1 missing, %2 extra of %3").arg(missing).arg(extra).arg(stroked.size())));
        // The column of the one-minute gap holds both levels and nothing between them: its bar does
        // not run on across the gap.
        const int gapColumn = qFloor(chart.Plot()->xAxis->coordToPixel(ChartX(Minute(1500))));
        const int low = qRound(chart.Plot()->yAxis->coordToPixel(1.05)),
                  high = qRound(chart.Plot()->yAxis->coordToPixel(3.9));
        int between = 0;
        for (int y = high + 2; y <= low - 2; ++y) between += bars.contains({gapColumn, y});
        QVERIFY(bars.contains({gapColumn, high}) && bars.contains({gapColumn, low}));
        QCOMPARE(between, 0);
    }

    // Dense lines over each other: a line leaves unpainted what later lines paint over, and the
    // picture is the same to the pixel, red dots and break lines included.
    void coveredBarsLeftUnpainted() {
        TChartModel m = ThreeChannels();
        for (std::size_t k = 1; k <= 3; ++k) {
            auto& points = m.series[k].points;
            points.clear();
            for (int i = 0; i < 2880; ++i) {
                // Later channels narrower, so that every line shows somewhere.
                const double y = 2 + std::sin(i * (0.3 + 0.2 * static_cast<double>(k))) * (2.2 - 0.6 * k);
                points.push_back({Minute(i), y, k == 2 && i >= 700 && i < 760, {}});
                if (k == 1 && i % 97 == 0) points.back().color = kChartRed;
            }
        }
        m.series[0].points = {{Minute(1200), -100, false, kChartBlack},
                              {Minute(1200), 100, false, kChartBlack},
                              {Minute(1200), 0, true, kChartBlack}};
        m.bottom.maximum = Minute(2900);
        TReportChart chart;
        QVERIFY(ShowSmall(chart, m));
        auto paint = [&](bool skip) {
            chart.SetCoveredBarsSkipped(skip);
            return chart.Plot()->toPixmap().toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage all = paint(false), skipped = paint(true);
        QCOMPARE(skipped.size(), all.size());
        int differing = 0;
        for (int y = 0; y < all.height(); ++y)
            for (int x = 0; x < all.width(); ++x) differing += all.pixel(x, y) != skipped.pixel(x, y);
        QCOMPARE(differing, 0);
        // The lines do lie over each other: every channel colour is left somewhere.
        for (std::size_t k = 0; k < 3; ++k) {
            const TChartColor c = ChartSeriesColor(k);
            bool seen = false;
            for (int y = 0; y < all.height() && !seen; ++y)
                for (int x = 0; x < all.width() && !seen; ++x) seen = all.pixel(x, y) == qRgb(c.r, c.g, c.b);
            QVERIFY2(seen, qPrintable(QStringLiteral("channel %1 not drawn").arg(k)));
        }
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(all.save(QUILLO_SCREENSHOT_DIR "/chart-covered-bars.png"));
    }

    // Neighbouring date labels stand at least a label's width apart, also in a narrow window.
    void dateLabelsNeverOverlap_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 320;
        QTest::newRow("wide") << 1400;
    }
    void dateLabelsNeverOverlap() {
        QFETCH(int, width);
        TReportChart chart;
        chart.resize(width, 400);
        chart.ShowModel(ThreeChannels());
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCustomPlot* plot = chart.Plot();
        plot->replot();
        const QFontMetrics metrics(plot->xAxis->tickLabelFont());
        const QStringList labels = plot->xAxis->tickVectorLabels();
        const QVector<double> ticks = plot->xAxis->tickVector();
        QVERIFY(ticks.size() >= 2);
        for (qsizetype i = 1; i < ticks.size(); ++i) {
            int widest = 0;
            for (const QString& line : labels[i].split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            const double gap = plot->xAxis->coordToPixel(ticks[i]) - plot->xAxis->coordToPixel(ticks[i - 1]);
            QVERIFY2(gap >= widest,
                     qPrintable(QStringLiteral("%1 px between labels %2 px wide").arg(gap).arg(widest)));
        }
    }
};

QTEST_MAIN(ChartTest)
#include "ChartTest.moc"
