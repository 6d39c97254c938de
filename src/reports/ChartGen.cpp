/*
 * Builds a time chart from measurement rows. BuildSeries puts a black marker series first and one
 * coloured series per channel. AddRow turns each row's entries into points, entry j going to
 * series j+1, and tracks the smallest and largest plotted value. Finish then scales the value axis
 * from those extremes and stretches the break lines. Init sets the date axis format and the
 * extreme sentinels; Clear empties the series with the chart disabled and sets the extremes to 0.
 */
#include "ChartGen.h"

#include <algorithm>
#include <cstdio>

#include "model/Units.h"

namespace quillo {
namespace {

// Twelve colours, one for each channel a group holds, told apart at a glance on screen and on
// paper: each pair differs by more than 20 in CIEDE2000, and each differs as much from the white
// paper, the red of values out of range and the black of break lines.
constexpr TChartColor kSeriesColors[] = {
    {0, 100, 200},  {230, 140, 0},   {0, 140, 60},  {150, 50, 190}, {0, 175, 185}, {130, 75, 25},
    {240, 90, 190}, {100, 100, 100}, {150, 185, 0}, {0, 0, 110},    {120, 0, 50},  {0, 60, 60},
};
constexpr std::size_t kSeriesColorCount = sizeof kSeriesColors / sizeof kSeriesColors[0];

constexpr std::uint32_t kRedBits = 0xB000FFFFu;  // error or range flag: drawn red
constexpr std::uint32_t kGapBits = 0x8000FFFFu;  // no usable value: a gap in the line
constexpr std::uint32_t kBreakBit = 0x08000000u;

// Pads a range by 3% of its width, for example 10..20 gives 0.3; an empty range (minimum equal to
// maximum) still gets 0.5 on each side.
double Margin(double minimum, double maximum) {
    const double m = std::fabs(maximum - minimum) * 0.03;
    return m == 0 ? 0.5 : m;
}

// Increment and value format for a span, by its decade.
void StepFor(double span, double& increment, std::string& format) {
    // g is the span's decade: span 10.6 gives g=1 and unit 10, so step 20, increment 2 and format
    // "###0.###"; span 0.03 gives g=-2, step 0.05, increment 0.005 and "###0.000".
    const double g = std::floor(std::log10(span));
    const double unit = std::pow(10.0, g);
    double step = 1;
    if (5 * unit <= span && span < 10 * unit)
        step = 10 * unit;
    else if (2 * unit <= span && span < 5 * unit)
        step = 5 * unit;
    else if (unit <= span && span < 2 * unit)
        step = 2 * unit;
    else if (0.5 * unit <= span && span < unit)
        step = unit;
    increment = std::fabs(step / 10);
    if (g > 0) {
        format = "###0.###";
    } else {
        char buf[400];
        // For spans under 10, one decimal more than the decade's negative exponent, capped so that
        // the text fits buf.
        const int decimals = static_cast<int>(std::min(-g, 300.0)) + 1;
        std::snprintf(buf, sizeof buf, "###%.*f", decimals, 0.0);
        format = buf;
    }
}

}  // namespace

TChartColor ChartSeriesColor(std::size_t column) {
    // Colours repeat after twelve channels: column 12 gets the same colour as column 0.
    return kSeriesColors[column % kSeriesColorCount];
}

TAxisScale AxisScale(double minimum, double maximum) {
    TAxisScale s;
    const double margin = Margin(minimum, maximum);
    s.lower = minimum - margin;
    s.upper = maximum + margin;
    const double span = s.upper - s.lower;
    // A non-finite or zero span keeps the default increment and only sets a format.
    if (std::isfinite(span) && span > 0)
        StepFor(span, s.increment, s.valueFormat);
    else
        s.valueFormat = "###0.###";
    return s;
}

void TChartGen::Clear() {
    chart_.enabled = false;
    chart_.autoRepaint = false;
    // Disabled while the series are emptied, so nothing is drawn half-cleared.
    chart_.bottom.title.assign(1, ' ');
    chart_.series.clear();
    keys_.clear();
    chart_.enabled = true;
    smallest_ = largest_ = 0;
    count_ = 0;
}

void TChartGen::Init() {
    chart_.bottom.labelSeparation = 20;
    chart_.bottom.dateTimeFormat = "yyyy-MM-dd hh:mm:ss";
    chart_.bottom.multiLineLabels = true;
    chart_.legendFontHeight = 9;
    largest_ = kNoLargest;
    smallest_ = kNoSmallest;
    rowX_ = 0;
}

void TChartGen::BuildSeries(const TarrInUnitV4& channels) {
    TChartSeries marker;
    marker.color = kChartBlack;
    marker.marker = true;
    chart_.series.push_back(std::move(marker));
    for (std::size_t k = 0; k < channels.size(); ++k) {
        TChartSeries s;
        s.color = ChartSeriesColor(k);
        if (const TInUnitV4* c = channels[k]) {
            // A null channel still gets a series, so that later series keep their position, but
            // with no title, no key and no legend entry.
            s.title = c->Name() + " [" + c->Unit() + "]";
            s.inLegend = true;
            s.key = c->IDLogDev();
        }
        keys_.push_back(s.key);
        chart_.series.push_back(std::move(s));
    }
}

void TChartGen::Reserve(std::size_t rows) {
    for (TChartSeries& s : chart_.series)
        if (!s.marker) s.points.reserve(rows);
}

void TChartGen::AddRow(const TmeasRecArray& entries) {
    bool hasX = false;
    bool anyBreak = false;
    // Every point of the row takes the date of the row's first valid entry, even when that entry
    // has key -1 and is itself skipped.
    rowX_ = 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const measRecord& m = entries[j];
        if (!m.valid) continue;
        if (!hasX) {
            rowX_ = m.date;
            hasX = true;
        }
        if (m.key == -1 || j + 1 >= chart_.series.size()) continue;
        TChartSeries& s = chart_.series[j + 1];
        const auto status = static_cast<std::uint32_t>(m.status);
        const bool gap = (status & kGapBits) != 0;
        const TChartColor color = (status & kRedBits) ? kChartRed : s.color;
        if (!gap) {
            smallest_ = std::min(smallest_, m.value);
            largest_ = std::max(largest_, m.value);
        }
        // A break first ends the line, so the value that follows starts a new segment.
        if (status & kBreakBit) s.points.push_back({rowX_, 0, true, s.color});
        if (gap) {
            s.points.push_back({rowX_, 0, true, s.color});
        } else {
            s.points.push_back({rowX_, m.value, false, color});
            ++count_;
        }
        if (status & kBreakBit) anyBreak = true;
    }
    if (anyBreak && !chart_.series.empty()) {
        auto& markers = chart_.series.front().points;
        // A vertical black line at the row's time: bottom point, top point, then a gap point so it
        // does not join the next line. StretchMarkers relies on these groups of three.
        markers.push_back({rowX_, smallest_ - 10, false, kChartBlack});
        markers.push_back({rowX_, largest_ + 10, false, kChartBlack});
        markers.push_back({rowX_, 0, true, kChartBlack});
    }
}

void TChartGen::SetXRange(TDateTime start, TDateTime end) {
    chart_.bottom.minimum = start;
    chart_.bottom.maximum = end;
    chart_.bottom.automatic = false;
    chart_.bottom.increment = 1.0 / kSecsPerDay;
    chart_.bottom.roundFirstLabel = false;
}

void TChartGen::ScaleY(double customMin, double customMax) {
    if (chart_.series.empty()) return;
    double lower = 0, upper = 1;
    // With no plotted values the axis falls back to 0..1.
    if (count_ > 0) {
        const double margin = Margin(smallest_, largest_);
        lower = smallest_ - margin;
        upper = largest_ + margin;
    }
    const double span = std::fabs(upper - lower);
    if (span == 0 || !std::isfinite(span)) return;
    double increment = 0;
    std::string format;
    StepFor(span, increment, format);
    // A NaN bound means automatic; a given maximum also replaces largest_, so the break lines
    // reach it.
    const double minimum = std::isnan(customMin) ? lower : customMin;
    const double maximum = std::isnan(customMax) ? upper : customMax;
    if (!std::isnan(customMax)) largest_ = customMax;
    chart_.left.valueFormat = format;
    chart_.left.automatic = false;
    // Bounds that would be reversed are left as they were.
    if (maximum >= minimum) {
        chart_.left.minimum = minimum;
        chart_.left.maximum = maximum;
    }
    if (increment != 0) chart_.left.increment = increment;
}

void TChartGen::StretchMarkers() {
    if (chart_.series.empty()) return;
    // The lines must run past whatever part of the value axis is visible.
    const double reach = (largest_ - smallest_ + 1) * 4;
    auto& markers = chart_.series.front().points;
    for (std::size_t i = 0; i + 1 < markers.size(); i += 3) {
        markers[i].y = smallest_ - reach;
        markers[i + 1].y = largest_ + reach;
    }
}

void TChartGen::Finish(double customMin, double customMax) {
    // StretchMarkers must follow ScaleY, since ScaleY may replace largest_ with the custom
    // maximum.
    ScaleY(customMin, customMax);
    StretchMarkers();
    chart_.autoRepaint = true;
    // The revision number changes with each finished chart.
    ++chart_.revision;
}

}  // namespace quillo
