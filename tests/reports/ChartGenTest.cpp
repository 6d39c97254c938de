/*
 * Tests the chart generator and the axis scaling it shares with the zoom code. AxisScale turns a
 * value range into padded bounds, a tick step and a number format. The series palette is checked
 * with a CIEDE2000 colour difference that this file computes from sRGB. The build tests run a
 * TChartGen over a TChartModel and then read back the model's series, points and left axis. In the
 * first build test the calls come in this order: SetXRange, BeginUpdate, Clear, Init, BuildSeries,
 * one AddRow per time step, then Finish.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ReportFixture.h"
#include "reports/ChartGen.h"

using namespace quillo;
using namespace quillo::test;

namespace {

// Passed to Finish to leave one bound automatic; the other bound is a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds one record for AddRow. The placeholder column of a missing channel is given key -1 and
// valid false.
measRecord Entry(std::int32_t key, TDateTime date, double value, std::int32_t status, bool valid = true) {
    measRecord m;
    m.key = key;
    m.date = date;
    m.value = value;
    m.status = status;
    m.valid = valid;
    return m;
}

}  // namespace

// Each range is padded by 3 % of its span at each end. For 12..13 the span is 1, so the bounds are
// 11.97..13.03. For -3..4 the span is 7, giving -3.21..4.21. A flat range such as 20..20 has no
// span and gets ±0.5 instead.
TEST(ChartAxis, ScalingExamples) {
    struct Case {
        double min, max, lower, upper, increment;
        const char* format;
    } cases[] = {
        {12.0, 13.0, 11.97, 13.03, 0.2, "###0.0"},
        {20.0, 20.0, 19.5, 20.5, 0.2, "###0.0"},
        {0.012, 0.018, 0.01182, 0.01818, 0.001, "###0.0000"},
        {0, 500, -15, 515, 100, "###0.###"},
        {-3, 4, -3.21, 4.21, 1, "###0.0"},
    };
    for (const Case& c : cases) {
        // The range is streamed into each expectation so that a failing case names itself.
        const TAxisScale s = AxisScale(c.min, c.max);
        EXPECT_NEAR(s.lower, c.lower, 1e-12) << c.min << ".." << c.max;
        EXPECT_NEAR(s.upper, c.upper, 1e-12) << c.min << ".." << c.max;
        EXPECT_NEAR(s.increment, c.increment, 1e-12) << c.min << ".." << c.max;
        // The decimals follow the step: 0.2 gives one decimal and 0.001 gives four, while a step
        // of 100 gets "###0.###".
        EXPECT_EQ(s.valueFormat, c.format) << c.min << ".." << c.max;
    }
}

namespace {

using Lab = std::array<double, 3>;

// CIE L*a*b* of an sRGB colour (D65).
Lab LabOf(TChartColor c) {
    // sRGB decoding: each channel is scaled to 0..1, then takes the linear toe below 0.04045 and
    // the 2.4 power curve above it.
    auto linear = [](std::uint8_t v) {
        const double u = v / 255.0;
        return u > 0.04045 ? std::pow((u + 0.055) / 1.055, 2.4) : u / 12.92;
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    // Linear RGB to XYZ, with X and Z divided by the D65 white so that white gives 1, 1, 1.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // Above the threshold the cube root applies, below it a linear segment, so white maps to L* =
    // 100 with a* = b* = 0.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// CIEDE2000 colour difference: about 2 is the least an eye sees side by side; 20 and more tells
// two lines apart at a glance.
double ColourDifference(const Lab& first, const Lab& second) {
    constexpr double kPi = 3.14159265358979323846;
    auto rad = [&](double deg) { return deg * kPi / 180; };
    auto deg = [&](double r) { return r * 180 / kPi; };
    const auto [l1, a1, b1] = first;
    const auto [l2, a2, b2] = second;
    // Mean chroma drives G, which stretches a* more for near-neutral colours than for saturated
    // ones.
    const double cMean = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cMean, 7) / (std::pow(cMean, 7) + std::pow(25.0, 7))));
    const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
    const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
    // Adding 360 before fmod folds atan2's -180..180 result into 0..360.
    const double h1 = std::fmod(deg(std::atan2(b1, a1p)) + 360, 360);
    const double h2 = std::fmod(deg(std::atan2(b2, a2p)) + 360, 360);
    double dh = 0;
    // A zero chroma on either side has no defined hue, so the hue difference stays 0.
    if (c1p * c2p != 0) {
        dh = h2 - h1;
        // Wraps to the shorter arc: h1 = 350 and h2 = 10 give dh = -340, which becomes 20.
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dL = l2 - l1, dC = c2p - c1p;
    // Turns the angle difference into a distance scaled by the geometric mean of the two chromas.
    const double dH = 2 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2));
    const double lMean = (l1 + l2) / 2, cpMean = (c1p + c2p) / 2;
    double hMean = h1 + h2;
    // The mean hue is also taken along the shorter arc. For 350 and 10 the hues are 340 apart and
    // sum to 360, which is not below 360, so the mean is (360 - 360) / 2 = 0. With a zero chroma
    // the plain sum is kept.
    if (c1p * c2p != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hMean = (h1 + h2) / 2;
        else
            hMean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(rad(hMean - 30)) + 0.24 * std::cos(rad(2 * hMean)) +
                     0.32 * std::cos(rad(3 * hMean + 6)) - 0.2 * std::cos(rad(4 * hMean - 63));
    // Theta peaks at hue 275, so the rotation term RT matters only for blue hues.
    const double theta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cpMean, 7) / (std::pow(cpMean, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(lMean - 50, 2) / std::sqrt(20 + std::pow(lMean - 50, 2));
    const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
    const double rt = -std::sin(rad(2 * theta)) * rc;
    // The three differences are each divided by their weight, and RT couples the chroma and hue
    // parts.
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dC / sc) * (dH / sh));
}

// Converts both chart colours to L*a*b* before comparing them.
double ColourDifference(TChartColor first, TChartColor second) {
    return ColourDifference(LabOf(first), LabOf(second));
}

}  // namespace

// Several of the twelve series colours were near-identical (navy beside blue, olive beside
// grey): each pair must be told apart at a glance, and from the paper, the red of the values out
// of range and the black break lines.
TEST(ChartAxis, SeriesColoursAreClearlyDistinct) {
    // The formula itself, on pairs of the published CIEDE2000 test data (Sharma, Wu, Dalal).
    EXPECT_NEAR(ColourDifference(Lab{50, 2.6772, -79.7751}, Lab{50, 0, -82.7485}), 2.0425, 1e-4);
    // These reference pairs check the formula itself before it judges the palette.
    EXPECT_NEAR(ColourDifference(Lab{50, 2.5, 0}, Lab{73, 25, -18}), 27.1492, 1e-4);
    EXPECT_NEAR(ColourDifference(Lab{90.8027, -2.0831, 1.441}, Lab{91.1528, -1.6435, 0.0447}), 1.4441, 1e-4);
    // The inner loop starts at i + 1, so each of the 66 pairs is checked once, along with 36
    // comparisons against the three other colours.
    constexpr std::size_t kChannels = 12;  // a group's most
    const std::vector<std::pair<const char*, TChartColor>> others = {
        {"paper", {255, 255, 255}}, {"out of range", kChartRed}, {"break lines", kChartBlack}};
    for (std::size_t i = 0; i < kChannels; ++i) {
        for (std::size_t j = i + 1; j < kChannels; ++j)
            EXPECT_GT(ColourDifference(ChartSeriesColor(i), ChartSeriesColor(j)), 20.0) << i << " and " << j;
        for (const auto& [what, colour] : others)
            EXPECT_GT(ColourDifference(ChartSeriesColor(i), colour), 20.0) << i << " and " << what;
    }
    EXPECT_EQ(ChartSeriesColor(kChannels), ChartSeriesColor(0));  // beyond a group: the colours again
    EXPECT_EQ(ChartSeriesColor(kChannels + 1), ChartSeriesColor(1));
}

using ChartBuild = ReportTest;

// One device, with its first input named. The channel list holds two inputs with a nullptr between
// them, and three rows are followed through series, points and axis.
TEST_F(ChartBuild, SeriesPointsMarkersAndScale) {
    TUnitV4& d = AddDevice(1);
    d.AllInputs()[0]->SetName("Hall");
    TChartModel model;
    TChartGen gen(model);
    gen.SetXRange(EncodeDate(2011, 7, 14), EncodeDate(2011, 7, 15));
    gen.BeginUpdate();
    gen.Clear();
    gen.Init();
    // The model does not repaint while being built; Finish turns repainting back on.
    EXPECT_FALSE(model.autoRepaint);
    EXPECT_EQ(model.bottom.title, " ");
    EXPECT_EQ(model.bottom.dateTimeFormat, "yyyy-MM-dd hh:mm:ss");
    EXPECT_EQ(model.bottom.labelSeparation, 20);
    EXPECT_EQ(model.legendFontHeight, 9);
    EXPECT_EQ(model.bottom.minimum, EncodeDate(2011, 7, 14));
    EXPECT_EQ(model.bottom.maximum, EncodeDate(2011, 7, 15));
    // The step is 1/86400 of a day, so the x axis steps by one second.
    EXPECT_DOUBLE_EQ(model.bottom.increment, 1.0 / 86400);
    EXPECT_FALSE(model.bottom.roundFirstLabel);

    // Each list entry gets a series after the marker series at index 0, so three entries make four
    // series. The nullptr entry becomes a series with key -1 that stays out of the legend.
    gen.BuildSeries({d.AllInputs()[0].get(), nullptr, d.AllInputs()[1].get()});
    ASSERT_EQ(model.series.size(), 4u);
    EXPECT_TRUE(model.series[0].marker);
    EXPECT_FALSE(model.series[0].inLegend);
    EXPECT_EQ(model.series[0].color, kChartBlack);
    EXPECT_EQ(model.series[1].title, "Hall [°C]");
    EXPECT_TRUE(model.series[1].inLegend);
    // The first input of device 1 has key 0x10001, and the second has 0x10002.
    EXPECT_EQ(model.series[1].key, 0x10001);
    EXPECT_EQ(model.series[2].key, -1);
    EXPECT_FALSE(model.series[2].inLegend);
    EXPECT_EQ(model.series[3].color, ChartSeriesColor(2));
    // Keys gives the key expected at each position of a row, which is why every row below lists
    // its three entries in this order.
    EXPECT_EQ(gen.Keys(), (std::vector<std::int32_t>{0x10001, -1, 0x10002}));

    // t1 and t2 are one and two minutes after t0, since TDateTime steps by days.
    const TDateTime t0 = EncodeDateTime(2011, 7, 14, 10, 0, 0), t1 = t0 + 1 / 1440.0, t2 = t0 + 2 / 1440.0;
    gen.AddRow({Entry(0x10001, t0, 12, 0), Entry(-1, t0, 0, 0, false), Entry(0x10002, t0, 13, 0)});
    // A value with a logger flag is a gap; one above its range is drawn red at its value.
    gen.AddRow({Entry(0x10001, t1, 99, 0x40), Entry(-1, t1, 0, 0, false),
                Entry(0x10002, t1, 12.5, kMeasAboveRange)});
    // A break flag breaks every line and draws a marker line.
    gen.AddRow({Entry(0x10001, t2, 12.2, kMeasFlagBAll), Entry(-1, t2, 0, 0, false),
                Entry(0x10002, t2, 12.4, kMeasFlagBAll | kMeasFlagBChannel)});
    // Five values are plotted: 12 and 13 at t0, 12.5 at t1 (out of range but still counted), and
    // 12.2 and 12.4 at t2. The flagged 99 is a gap, so Largest stays 13.
    EXPECT_EQ(gen.PointCount(), 5);
    EXPECT_EQ(gen.Smallest(), 12);
    EXPECT_EQ(gen.Largest(), 13);

    // Three rows give four points here because the break at t2 adds a null point before the real
    // one.
    const auto& s1 = model.series[1].points;
    ASSERT_EQ(s1.size(), 4u);
    EXPECT_FALSE(s1[0].null);
    EXPECT_EQ(s1[0].color, ChartSeriesColor(0));
    EXPECT_TRUE(s1[1].null);
    // A gap keeps its time as a null point instead of being dropped.
    EXPECT_EQ(s1[1].x, t1);
    EXPECT_TRUE(s1[2].null);  // the break before the point
    EXPECT_EQ(s1[2].x, t2);
    EXPECT_FALSE(s1[3].null);
    EXPECT_EQ(s1[3].y, 12.2);
    const auto& s3 = model.series[3].points;
    ASSERT_EQ(s3.size(), 4u);
    EXPECT_EQ(s3[1].color, kChartRed);
    EXPECT_EQ(s3[1].y, 12.5);
    EXPECT_TRUE(s3[2].null);
    // The placeholder series receives no points, even though every row carries an entry for it.
    EXPECT_TRUE(model.series[2].points.empty());
    // The break line is a vertical pair at t2 closed by a null point.
    const auto& marks = model.series[0].points;
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].x, t2);
    EXPECT_EQ(marks[0].y, 2);
    EXPECT_EQ(marks[1].y, 23);
    EXPECT_TRUE(marks[2].null);

    // Finish raises revision by exactly one.
    const auto revision = model.revision;
    gen.Finish();
    EXPECT_TRUE(model.autoRepaint);
    EXPECT_EQ(model.revision, revision + 1);
    // Finish fixes the left axis from Smallest..Largest, giving the same numbers as the 12..13
    // case of ScalingExamples.
    EXPECT_FALSE(model.left.automatic);
    EXPECT_NEAR(model.left.minimum, 11.97, 1e-12);
    EXPECT_NEAR(model.left.maximum, 13.03, 1e-12);
    EXPECT_NEAR(model.left.increment, 0.2, 1e-12);
    EXPECT_EQ(model.left.valueFormat, "###0.0");
    // Stretched past the visible area: (largest - smallest + 1) * 4 beyond each end.
    EXPECT_EQ(marks[0].y, 12 - 8);
    EXPECT_EQ(marks[1].y, 13 + 8);

    // A custom minimum alone keeps the automatic maximum; a custom maximum also moves the markers.
    gen.Finish(10, kNaN);
    // Only the given bound replaces the automatic one.
    EXPECT_EQ(model.left.minimum, 10);
    EXPECT_NEAR(model.left.maximum, 13.03, 1e-12);
    gen.Finish(kNaN, 15);
    EXPECT_NEAR(model.left.minimum, 11.97, 1e-12);
    EXPECT_EQ(model.left.maximum, 15);
    // The stretch is taken from the custom maximum: (15 - 12 + 1) * 4 = 16, so the top sits at 31.
    EXPECT_EQ(marks[1].y, 15 + 16);
    // Bounds the wrong way round are not applied.
    gen.Finish(20, 15);
    // The automatic minimum 11.97 comes back, not the rejected 20.
    EXPECT_NEAR(model.left.minimum, 11.97, 1e-12);
}

// A generator without series leaves the axis automatic. With only gaps plotted, the axis is fixed
// at 0..1 with step 0.2.
TEST_F(ChartBuild, WithoutPlottedPointsTheAxisRunsFromZeroToOne) {
    TUnitV4& d = AddDevice(1);
    TChartModel model;
    TChartGen gen(model);
    gen.Finish();  // no series: the axis is left alone
    EXPECT_TRUE(model.left.automatic);
    gen.Clear();
    gen.Init();
    gen.BuildSeries({d.AllInputs()[0].get()});
    // Status -1 makes the entry a gap whatever its value.
    gen.AddRow({Entry(0x10001, 40000, 5, -1)});  // only a gap
    gen.Finish();
    EXPECT_EQ(gen.PointCount(), 0);
    EXPECT_EQ(model.left.minimum, 0);
    EXPECT_EQ(model.left.maximum, 1);
    EXPECT_NEAR(model.left.increment, 0.2, 1e-12);
    EXPECT_EQ(model.left.valueFormat, "###0.0");
    // Clear removes every series and resets the point count.
    gen.Clear();
    EXPECT_TRUE(model.series.empty());
    EXPECT_EQ(gen.PointCount(), 0);
}
