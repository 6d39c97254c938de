#pragma once

// The graph of a report: draws a TChartModel (src/reports/ChartGen.h) with QCustomPlot. One line
// graph per channel series, broken at null points (NaN); the points the model colours red are
// drawn again as red dots on a scatter graph of their own; the marker series draws the black
// vertical break lines. X values are seconds since 1970 of the model's local date-times, shown by
// a ticker in UTC so that the labels read exactly the stored times.
//
// A legend right of the plot names the channels (as the printed graph does, see TPrintRep; below
// the plot when the window is narrow): a click on an entry hides or shows that channel, a hidden
// one greyed there.
//
// Mouse: dragging a rectangle zooms (then the value axis is rescaled like the report view
// wants it), a right click undoes the zoom, a left click moves the cursor to the next channel
// shown.
// The cursor lines and the read-out live on a buffered layer of their own, so that a mouse move
// repaints only that layer and never the graphs.
//
// Threads: GUI thread only. The chart keeps the model it shows (shared, never copied: a year's
// graph holds millions of points) and reads it while it draws; nothing may change it meanwhile.

#include <QString>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "reports/ChartMath.h"

class QCustomPlot;
class QCPGraph;
class QCPLayer;
class QCPItemStraightLine;
class QCPItemText;
class QCPLayoutGrid;
class QLabel;
class QMouseEvent;
class QStackedLayout;

namespace quillo {

class TColumnCover;
class TDateTicker;
class TValueTicker;

class TReportChart : public QWidget {
    Q_OBJECT

public:
    explicit TReportChart(QWidget* parent = nullptr);
    ~TReportChart() override;

    // Shows the model and replots. The zoom is dropped.
    void ShowModel(std::shared_ptr<const TChartModel> chart);
    // The same with a copy of the model.
    void ShowModel(const TChartModel& chart);
    void Clear();

    double AxisMin() const;
    double AxisMax() const;
    void SetAxisBounds(double minimum, double maximum);

    void SetCursorEnabled(bool on);
    bool CursorEnabled() const { return cursorEnabled_; }
    // The channel series the cursor follows, 0 for the first channel.
    int FollowedSeries() const { return followed_; }
    void ResetFollowedSeries();
    // The read-out at the mouse now: "<channel>\r<yyyy-mm-dd hh:nn:ss>\r<value>" (see
    // CursorReadOut: the time and value of the sample the cursor is on); empty when there is no
    // cursor. Its hint and lines are drawn while the application is active.
    QString ReadOut() const { return readOut_; }

    // Undoes a zoom; the value axis gets back its bounds from before the first zoom.
    void UndoZoom();
    bool Zoomed() const { return zoomed_; }

    // The plot itself, for printing and for tests that drive the mouse.
    QCustomPlot* Plot() const { return plot_; }
    // The layer of the cursor lines and the read-out.
    QCPLayer* CursorLayer() const { return cursorLayer_; }
    // Channel series drawn now (the model's series 1..n).
    int ChannelSeriesCount() const { return static_cast<int>(channels_.size()); }
    // Titles and colours of the channel series, in column order, for the legend.
    QString SeriesTitle(int channel) const;
    bool SeriesInLegend(int channel) const;
    // A hidden channel is neither drawn nor followed by the cursor; a new model shows them all.
    bool SeriesShown(int channel) const;
    void SetSeriesShown(int channel, bool shown);
    // The legend's titles are elided to this many pixels (0: a fifth of the plot as shown); a
    // printed page has room of its own.
    void SetLegendTextWidth(int pixels);
    QCPGraph* ChannelGraph(int channel) const;
    // Points of a channel series (its line, nulls included), whatever is drawn of them now.
    std::size_t SeriesPointCount(int channel) const;
    // The model's X range (the report period).
    std::pair<TDateTime, TDateTime> Period() const { return {periodStart_, periodEnd_}; }
    // The X range on view: the zoomed one, else the period.
    std::pair<TDateTime, TDateTime> ShownPeriod() const;

    // Shows a text in place of the chart (while it is printed), or the chart again when empty.
    void ShowBusyText(const QString& text);
    // The date axis is this many pixels wide in the next drawing (0: as the plot is shown); a
    // printed page is wider than the window and holds more date labels.
    void SetDateAxisWidth(int pixels);
    // Dense lines (several points in every pixel column) are painted as one bar a column, the
    // same pixels as the stroked line at a fraction of the cost (on by default); off strokes them.
    void SetDenseBars(bool on);
    // A dense line leaves unpainted what later dense lines paint over (on by default); the
    // picture is the same either way, only the time to paint it differs.
    void SetCoveredBarsSkipped(bool on);

signals:
    // After a zoom or an undone zoom changed the value axis.
    void valueAxisRescaled();

private:
    struct TChannelGraphs {
        QCPGraph* line = nullptr;
        QCPGraph* redDots = nullptr;  // the points drawn red, as dots
        QString title;
        bool inLegend = false;
        bool shown = true;
        QColor color;
        // The series in the model, every point of it; the graphs hold only what is drawn of them
        // (ThinForDrawing).
        const TChartSeries* series = nullptr;
        const std::vector<TChartPoint>* points = nullptr;
        std::vector<std::uint32_t> redPoints;  // indexes of the points drawn red
    };

    void SetValueFormat(const std::string& pattern, double increment);
    // Hands the graphs what is worth drawing of the visible range, when the range or the width
    // changed since the last time.
    void UpdateDrawnPoints();
    void ApplyZoomScale();
    void OnMousePress(QMouseEvent* event);
    void OnMouseMove(QMouseEvent* event);
    void OnMouseRelease(QMouseEvent* event);
    void RemoveCursor();
    // The legend beside the plot when a channel is in it; below it, in columns, when beside it
    // would take more than a quarter of the width; no room for it without entries.
    void UpdateLegend();
    // Elides the legend's titles to width; the widest entry's width.
    int NameLegendEntries(int width);
    // The channel whose legend entry is at pos, -1 for none.
    int LegendEntryAt(QPoint pos) const;
    // The first channel shown from `from` on (wrapping), -1 when none is.
    int NextShown(int from) const;

    QStackedLayout* stack_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QLabel* busyLabel_ = nullptr;
    TValueTicker* valueTicker_ = nullptr;  // owned by the axis through a shared pointer
    bool denseBars_ = true;
    std::unique_ptr<TColumnCover> cover_;
    TDateTicker* dateTicker_ = nullptr;  // owned by the axis through a shared pointer
    QCPLayer* cursorLayer_ = nullptr;
    QCPItemStraightLine* vLine_ = nullptr;
    QCPItemStraightLine* hLine_ = nullptr;
    QCPItemText* hint_ = nullptr;
    QCPGraph* markers_ = nullptr;
    QCPLayoutGrid* legendSide_ = nullptr;  // the legend over an empty filler; ours while out of the layout
    int legendTextWidth_ = 0;
    int namedWidth_ = -1;  // the width the legend's titles were elided to, -1: not yet
    enum class TLegendPlace { None, Beside, Below };
    TLegendPlace legendPlace_ = TLegendPlace::Beside;
    std::shared_ptr<const TChartModel> model_;
    std::vector<TChannelGraphs> channels_;
    double drawnLower_ = 0, drawnUpper_ = 0;
    int drawnColumns_ = -1;  // -1: the graphs hold nothing yet

    bool cursorEnabled_ = true;
    bool buttonDown_ = false;
    int followed_ = 0;
    QString readOut_;
    QPoint pressPos_;
    bool dragged_ = false;

    TDateTime periodStart_ = 0, periodEnd_ = 0;
    bool zoomed_ = false;
    double unzoomedXLower_ = 0, unzoomedXUpper_ = 0;
    double unzoomedYLower_ = 0, unzoomedYUpper_ = 0;
};

}  // namespace quillo
