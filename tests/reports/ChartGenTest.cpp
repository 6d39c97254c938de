#include <gtest/gtest.h>

#include <cmath>

#include "ReportFixture.h"
#include "reports/ChartGen.h"

using namespace quillo;
using namespace quillo::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
        const TAxisScale s = AxisScale(c.min, c.max);
        EXPECT_NEAR(s.lower, c.lower, 1e-12) << c.min << ".." << c.max;
        EXPECT_NEAR(s.upper, c.upper, 1e-12) << c.min << ".." << c.max;
        EXPECT_NEAR(s.increment, c.increment, 1e-12) << c.min << ".." << c.max;
        EXPECT_EQ(s.valueFormat, c.format) << c.min << ".." << c.max;
    }
}

TEST(ChartAxis, SeriesColours) {
    EXPECT_EQ(ChartSeriesColor(0), (TChartColor{0, 128, 0}));
    EXPECT_EQ(ChartSeriesColor(1), (TChartColor{254, 168, 2}));
    EXPECT_EQ(ChartSeriesColor(12), (TChartColor{192, 192, 192}));
    EXPECT_EQ(ChartSeriesColor(13), ChartSeriesColor(0));  // beyond the table: the colours again
    EXPECT_EQ(ChartSeriesColor(27), ChartSeriesColor(1));
}

using ChartBuild = ReportTest;

TEST_F(ChartBuild, SeriesPointsMarkersAndScale) {
    TUnitV4& d = AddDevice(1);
    d.AllInputs()[0]->SetName("Hall");
    TChartModel model;
    TChartGen gen(model);
    gen.SetXRange(EncodeDate(2011, 7, 14), EncodeDate(2011, 7, 15));
    gen.BeginUpdate();
    gen.Clear();
    gen.Init();
    EXPECT_FALSE(model.autoRepaint);
    EXPECT_EQ(model.bottom.title, " ");
    EXPECT_EQ(model.bottom.dateTimeFormat, "yyyy-MM-dd hh:mm:ss");
    EXPECT_EQ(model.bottom.labelSeparation, 20);
    EXPECT_EQ(model.legendFontHeight, 9);
    EXPECT_EQ(model.bottom.minimum, EncodeDate(2011, 7, 14));
    EXPECT_EQ(model.bottom.maximum, EncodeDate(2011, 7, 15));
    EXPECT_DOUBLE_EQ(model.bottom.increment, 1.0 / 86400);
    EXPECT_FALSE(model.bottom.roundFirstLabel);

    gen.BuildSeries({d.AllInputs()[0].get(), nullptr, d.AllInputs()[1].get()});
    ASSERT_EQ(model.series.size(), 4u);
    EXPECT_TRUE(model.series[0].marker);
    EXPECT_FALSE(model.series[0].inLegend);
    EXPECT_EQ(model.series[0].color, kChartBlack);
    EXPECT_EQ(model.series[1].title, "Hall [°C]");
    EXPECT_TRUE(model.series[1].inLegend);
    EXPECT_EQ(model.series[1].key, 0x10001);
    EXPECT_EQ(model.series[2].key, -1);
    EXPECT_FALSE(model.series[2].inLegend);
    EXPECT_EQ(model.series[3].color, ChartSeriesColor(2));
    EXPECT_EQ(gen.Keys(), (std::vector<std::int32_t>{0x10001, -1, 0x10002}));

    const TDateTime t0 = EncodeDateTime(2011, 7, 14, 10, 0, 0), t1 = t0 + 1 / 1440.0, t2 = t0 + 2 / 1440.0;
    gen.AddRow({Entry(0x10001, t0, 12, 0), Entry(-1, t0, 0, 0, false), Entry(0x10002, t0, 13, 0)});
    // A value with a logger flag is a gap; one above its range is drawn red at its value.
    gen.AddRow({Entry(0x10001, t1, 99, 0x40), Entry(-1, t1, 0, 0, false),
                Entry(0x10002, t1, 12.5, kMeasAboveRange)});
    // A break flag breaks every line and draws a marker line.
    gen.AddRow({Entry(0x10001, t2, 12.2, kMeasFlagBAll), Entry(-1, t2, 0, 0, false),
                Entry(0x10002, t2, 12.4, kMeasFlagBAll | kMeasFlagBChannel)});
    EXPECT_EQ(gen.PointCount(), 5);
    EXPECT_EQ(gen.Smallest(), 12);
    EXPECT_EQ(gen.Largest(), 13);

    const auto& s1 = model.series[1].points;
    ASSERT_EQ(s1.size(), 4u);
    EXPECT_FALSE(s1[0].null);
    EXPECT_EQ(s1[0].color, (TChartColor{0, 128, 0}));
    EXPECT_TRUE(s1[1].null);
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
    EXPECT_TRUE(model.series[2].points.empty());
    const auto& marks = model.series[0].points;
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].x, t2);
    EXPECT_EQ(marks[0].y, 2);
    EXPECT_EQ(marks[1].y, 23);
    EXPECT_TRUE(marks[2].null);

    const auto revision = model.revision;
    gen.Finish();
    EXPECT_TRUE(model.autoRepaint);
    EXPECT_EQ(model.revision, revision + 1);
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
    EXPECT_EQ(model.left.minimum, 10);
    EXPECT_NEAR(model.left.maximum, 13.03, 1e-12);
    gen.Finish(kNaN, 15);
    EXPECT_NEAR(model.left.minimum, 11.97, 1e-12);
    EXPECT_EQ(model.left.maximum, 15);
    EXPECT_EQ(marks[1].y, 15 + 16);
    // Bounds the wrong way round are not applied.
    gen.Finish(20, 15);
    EXPECT_NEAR(model.left.minimum, 11.97, 1e-12);
}

TEST_F(ChartBuild, WithoutPlottedPointsTheAxisRunsFromZeroToOne) {
    TUnitV4& d = AddDevice(1);
    TChartModel model;
    TChartGen gen(model);
    gen.Finish();  // no series: the axis is left alone
    EXPECT_TRUE(model.left.automatic);
    gen.Clear();
    gen.Init();
    gen.BuildSeries({d.AllInputs()[0].get()});
    gen.AddRow({Entry(0x10001, 40000, 5, -1)});  // only a gap
    gen.Finish();
    EXPECT_EQ(gen.PointCount(), 0);
    EXPECT_EQ(model.left.minimum, 0);
    EXPECT_EQ(model.left.maximum, 1);
    EXPECT_NEAR(model.left.increment, 0.2, 1e-12);
    EXPECT_EQ(model.left.valueFormat, "###0.0");
    gen.Clear();
    EXPECT_TRUE(model.series.empty());
    EXPECT_EQ(gen.PointCount(), 0);
}
