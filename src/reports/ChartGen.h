#pragma once

// The chart of a graph report, without any widget: TChartGen fills a TChartModel (series in
// column order with colours, titles, keys and legend flags; points with date-time X, a value or
// a null that breaks the line, and a colour of their own; the marker series of vertical break
// lines; axis bounds, increments and value formats). The report view hands the model to its
// chart widget. AxisScale is shared with the view's zoom handling.
//
// Value formats use the pattern notation "###0.0": '#' an optional digit, '0' a digit always
// shown, '.' the decimal point; the number of '0' after the point is the number of decimals.
//
// Threads: plain objects. The report thread fills a model while no one else looks at it; the
// report thread guards the model it has published (see TReportThr).

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "reports/ReportFile.h"

namespace quillo {

struct TChartColor {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TChartColor&) const = default;
};

inline constexpr TChartColor kChartBlack{0, 0, 0};
inline constexpr TChartColor kChartRed{255, 0, 0};

// Colour of the channel series of report column k (0-based), the same on screen and in print.
// The table has 12 colours, one for each channel a group can hold; a further column takes the
// colour of column k mod 12.
TChartColor ChartSeriesColor(std::size_t column);

struct TChartPoint {
    TDateTime x = 0;
    double y = 0;
    bool null = false;  // a null point: no value here, the line breaks
    TChartColor color;
};

struct TChartSeries {
    std::string title;
    TChartColor color;
    bool inLegend = false;
    bool marker = false;  // the series of vertical break lines
    std::int32_t key = -1;
    std::vector<TChartPoint> points;
};

struct TChartAxis {
    double minimum = 0, maximum = 0;
    bool automatic = true;
    double increment = 0;     // desired increment, 0 for the widget's own choice
    std::string valueFormat;  // left axis
    std::string dateTimeFormat;
    int labelSeparation = 0;
    bool multiLineLabels = false;
    bool roundFirstLabel = true;
    std::string title;
};

struct TChartModel {
    std::vector<TChartSeries> series;  // series 0: markers; series k+1: report column k
    TChartAxis bottom;
    TChartAxis left;
    int legendFontHeight = 0;
    bool enabled = true;
    bool autoRepaint = true;
    // Raised by every Finish: the widget drops its zoom and draws the model again.
    std::uint64_t revision = 0;
};

struct TAxisScale {
    double lower = 0, upper = 0, increment = 0;
    std::string valueFormat;
};

// Margins, step and label format for a value range (also used by the zoom of the report view).
TAxisScale AxisScale(double minimum, double maximum);

class TChartGen {
public:
    static constexpr double kNoSmallest = 2147483647.0;
    static constexpr double kNoLargest = -2147483648.0;

    explicit TChartGen(TChartModel& chart) : chart_(chart) {}

    void Clear();
    void Init();
    void BuildSeries(const TarrInUnitV4& channels);
    void BeginUpdate() { chart_.autoRepaint = false; }
    // Room for one point a row in every channel's series: a year of rows would otherwise be
    // copied over and over as the series grow.
    void Reserve(std::size_t rows);
    void AddRow(const TmeasRecArray& entries);
    void SetXRange(TDateTime start, TDateTime end);
    // NaN for a bound that is not set.
    void Finish(double customMin = std::numeric_limits<double>::quiet_NaN(),
                double customMax = std::numeric_limits<double>::quiet_NaN());

    TChartModel& Chart() { return chart_; }
    double Smallest() const { return smallest_; }
    double Largest() const { return largest_; }
    std::int32_t PointCount() const { return count_; }
    const std::vector<std::int32_t>& Keys() const { return keys_; }

private:
    void ScaleY(double customMin, double customMax);
    void StretchMarkers();

    TChartModel& chart_;
    TDateTime rowX_ = 0;
    double smallest_ = 0;
    double largest_ = 0;
    std::int32_t count_ = 0;  // plotted points (gaps are not counted)
    std::vector<std::int32_t> keys_;
};

}  // namespace quillo
