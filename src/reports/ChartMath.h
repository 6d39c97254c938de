#pragma once

// The arithmetic of the report graph, without any widget: which points of a series are worth
// drawing in a number of pixel columns, the point nearest to the cursor and what the cursor reads
// there, where a zoomed value
// range ends up and the graph's X unit. The templates stay in this header so that the graph's
// drawing code can inline its accessors into them.
//
// Threads: plain functions over the caller's data.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ranges>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "reports/ChartGen.h"

namespace quillo {

// Index of the point nearest to x in keys sorted ascending: -1 when there are none or x lies
// outside the first and last key; an exact match (the last of equal keys) when there is one,
// else the nearer neighbour, the later one when both are equally near.
template <class It, class KeyOf>
int NearestPoint(It first, It last, double x, KeyOf key) {
    if (first == last || std::isnan(x) || x < key(*first) || x > key(*(last - 1))) return -1;
    const It hi = std::lower_bound(first, last, x, [&](const auto& p, double k) { return key(p) < k; });
    if (key(*hi) == x)
        return static_cast<int>(
                   std::upper_bound(hi, last, x, [&](double k, const auto& p) { return k < key(p); }) -
                   first) -
               1;
    const It lo = hi - 1;  // x lies above the first key, so hi is past it
    return static_cast<int>((x - key(*lo) < key(*hi) - x ? lo : hi) - first);
}
int NearestPointIndex(const double* keys, int count, double x);

// The points of a series (keys sorted) worth drawing over [lower, upper] in `columns` pixel
// columns: all of them when there are at most two a column; otherwise, per column, its smallest
// and its largest value in their own order. A null point (NaN) is always kept, so a gap stays a
// gap; one point beyond each end keeps the line running to the edges. The series has n points,
// point i at keyAt(i) with valueAt(i).
template <class KeyAt, class ValueAt>
void ThinForDrawing(std::size_t n, KeyAt keyAt, ValueAt valueAt, double lower, double upper, int columns,
                    std::vector<double>& outKeys, std::vector<double>& outValues) {
    outKeys.clear();
    outValues.clear();
    const auto indexes = std::views::iota(std::size_t{0}, n);
    std::size_t first =
        *std::ranges::partition_point(indexes, [&](std::size_t i) { return keyAt(i) < lower; });
    std::size_t last =
        *std::ranges::partition_point(indexes, [&](std::size_t i) { return !(upper < keyAt(i)); });
    if (first > 0) --first;
    if (last < n) ++last;
    auto take = [&](std::size_t i) {
        outKeys.push_back(keyAt(i));
        outValues.push_back(valueAt(i));
    };
    if (columns < 1 || !(upper > lower) || last - first <= 2 * static_cast<std::size_t>(columns)) {
        for (std::size_t i = first; i < last; ++i) take(i);
        return;
    }
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const double width = (upper - lower) / columns;
    long column = std::numeric_limits<long>::min();
    std::size_t lo = kNone, hi = kNone;
    double loValue = 0, hiValue = 0;
    auto flush = [&] {
        if (lo == kNone) return;
        take(std::min(lo, hi));
        if (lo != hi) take(std::max(lo, hi));
        lo = hi = kNone;
    };
    for (std::size_t i = first; i < last; ++i) {
        const double k = keyAt(i);
        const long c = k < lower ? -1 : k >= upper ? columns : static_cast<long>((k - lower) / width);
        if (c != column) {
            flush();
            column = c;
        }
        const double v = valueAt(i);
        if (std::isnan(v)) {
            flush();
            take(i);
            continue;
        }
        if (lo == kNone) {
            lo = hi = i;
            loValue = hiValue = v;
            continue;
        }
        if (v < loValue) {
            lo = i;
            loValue = v;
        }
        if (v > hiValue) {
            hi = i;
            hiValue = v;
        }
    }
    flush();
}
void ThinForDrawing(const std::vector<double>& keys, const std::vector<double>& values, double lower,
                    double upper, int columns, std::vector<double>& outKeys, std::vector<double>& outValues);

// Where a zoomed value range ends up, with its value format: the axis-scaling helper's bounds,
// except that 0..0 and -1..1 become -1..1 with one decimal.
TAxisScale ZoomScale(double minimum, double maximum);

// Seconds since 1970 of a model date-time (read as UTC), the chart's X unit, and back.
double ChartX(TDateTime value);
TDateTime FromChartX(double x);

// What the cursor reads on a channel series at X x (the chart's unit): the sample it is on (the
// nearest, see NearestPoint) with the three lines the read-out shows: the channel's title, the
// sample's time and its value ("---" for a null sample). Off the series (before its first point,
// after its last, none at all) there is no sample: the time is x's own and the value "---".
struct TCursorReadOut {
    int index = -1;  // the sample's, -1 for none
    std::string channel, time, value;
};
TCursorReadOut CursorReadOut(const TChartSeries& series, double x);

}  // namespace quillo
