/*
 * Wrappers over the header's templates and the graph's unit conversion: NearestPointIndex and the
 * vector ThinForDrawing feed plain arrays to the templates, ZoomScale adjusts AxisScale's result
 * for flat ranges, and CursorReadOut looks up a series' points in the chart's seconds through
 * ChartX and turns the sample into text.
 */
#include "reports/ChartMath.h"

#include <cstdio>

namespace quillo {

int NearestPointIndex(const double* keys, int count, double x) {
    return NearestPoint(keys, keys + count, x, [](double k) { return k; });
}

void ThinForDrawing(const std::vector<double>& keys, const std::vector<double>& values, double lower,
                    double upper, int columns, std::vector<double>& outKeys, std::vector<double>& outValues) {
    // Only as many points as the shorter vector holds are thinned, so surplus keys or values are
    // ignored.
    ThinForDrawing(
        std::min(keys.size(), values.size()), [&](std::size_t i) { return keys[i]; },
        [&](std::size_t i) { return values[i]; }, lower, upper, columns, outKeys, outValues);
}

TAxisScale ZoomScale(double minimum, double maximum) {
    TAxisScale s = AxisScale(minimum, maximum);
    // A flat zero range and the helper's own -1..1 both end as -1..1 with one decimal, replacing
    // whatever format AxisScale chose.
    if ((s.lower == 0 && s.upper == 0) || (s.lower == -1 && s.upper == 1)) {
        s.lower = -1;
        s.upper = 1;
        s.valueFormat = "###0.0";
    }
    return s;
}

double ChartX(TDateTime value) {
    return (value - 25569.0) * kSecsPerDay;
}

TDateTime FromChartX(double x) {
    return x / kSecsPerDay + 25569.0;
}

TCursorReadOut CursorReadOut(const TChartSeries& series, double x) {
    TCursorReadOut r;
    r.channel = series.title;
    // Point X values are model date-times while the cursor is in chart seconds, so each key goes
    // through ChartX; the points must be sorted by x.
    r.index = NearestPoint(series.points.begin(), series.points.end(), x,
                           [](const TChartPoint& p) { return ChartX(p.x); });
    if (r.index < 0) {
        r.time = DateTimeToText(FromChartX(x));
        r.value = "---";
        return r;
    }
    const TChartPoint& p = series.points[static_cast<std::size_t>(r.index)];
    r.time = DateTimeToText(p.x);
    // A null point has a y, but it reads as "---" like a missing sample.
    if (p.null) {
        r.value = "---";
    } else {
        char text[32];
        // "%g" gives six significant digits: 12.3456789 reads "12.3457".
        std::snprintf(text, sizeof text, "%g", p.y);
        r.value = text;
    }
    return r;
}

}  // namespace quillo
