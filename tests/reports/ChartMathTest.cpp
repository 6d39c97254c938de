// The graph's arithmetic: the point nearest to the cursor and its read-out, the points worth drawing in a
// number of pixel columns, and the value range a zoom ends up with.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reports/ChartMath.h"

using namespace quillo;

namespace {

// Used both as a cursor position that matches no point and as a null value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The keys are ascending. expected is an index into keys, or -1.
struct TNearestCase {
    const char* name;
    std::vector<double> keys;
    double x;
    int expected;
};

// A tie at 25 goes to the later key, and among equal keys the last one wins. x outside
// first..last, an empty array or NaN gives -1.
TEST(ChartMath, NearestPoint) {
    const std::vector<double> keys{10, 20, 30, 40};
    const TNearestCase cases[] = {
        {"exact", keys, 30, 2},
        {"first", keys, 10, 0},
        {"last", keys, 40, 3},
        {"nearer earlier", keys, 24, 1},
        {"nearer later", keys, 26, 2},
        {"tie takes the later", keys, 25, 2},
        {"before the first", keys, 9, -1},
        {"after the last", keys, 41, -1},
        {"empty", {}, 10, -1},
        {"single", {5}, 5, 0},
        {"equal keys: the last", {10, 20, 20, 30}, 20, 2},
        {"NaN", keys, kNaN, -1},
    };
    // The size is narrowed to int for the function's count parameter.
    for (const TNearestCase& c : cases)
        EXPECT_EQ(NearestPointIndex(c.keys.data(), static_cast<int>(c.keys.size()), c.x), c.expected)
            << c.name;
}

// nullAt is the index whose value becomes NaN, or -1 for none. Keys equal their indices, so
// expected lists indices.
struct TThinCase {
    const char* name;
    int count;
    double lower, upper;
    int columns;
    int nullAt;
    std::vector<double> expected;
};

// With 100 keys over 0..100 and 5 columns, each column holds 20 keys and keeps its smallest and
// largest value. In 40..59 the null at 45 splits the column: 40..44 keeps 40 and 42, 45 stays as a
// gap, and 46..59 keeps 46 and 57. A range with fewer keys than columns keeps them all plus one
// key beyond each end.
TEST(ChartMath, ThinForDrawing) {
    // Values (7 i) mod 20: in each run of 20 keys the smallest is the first, the largest the 18th.
    const TThinCase cases[] = {
        {"few: all, one beyond each end", 10, 2, 7, 10, -1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"dense: smallest and largest per column",
         100,
         0,
         100,
         5,
         -1,
         {0, 17, 20, 37, 40, 57, 60, 77, 80, 97}},
        {"a null point splits its column",
         100,
         0,
         100,
         5,
         45,
         {0, 17, 20, 37, 40, 42, 45, 46, 57, 60, 77, 80, 97}},
        {"zoomed in: the visible part only",
         1000,
         200,
         400,
         5,
         -1,
         {199, 200, 217, 240, 257, 280, 297, 320, 337, 360, 377, 400, 401}},
    };
    for (const TThinCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> keys, values, outKeys, outValues;
        for (int i = 0; i < c.count; ++i) {
            keys.push_back(i);
            // Index nullAt gets NaN; every other index i gets (7 i) mod 20.
            values.push_back(i == c.nullAt ? kNaN : (7 * i) % 20);
        }
        ThinForDrawing(keys, values, c.lower, c.upper, c.columns, outKeys, outValues);
        EXPECT_EQ(outKeys, c.expected);
        ASSERT_EQ(outValues.size(), outKeys.size());
        // Each kept value must come from its own key. NaN needs isnan because it never compares
        // equal.
        for (std::size_t i = 0; i < outKeys.size(); ++i) {
            const auto k = static_cast<std::size_t>(outKeys[i]);
            EXPECT_TRUE(outValues[i] == values[k] || (std::isnan(outValues[i]) && std::isnan(values[k])))
                << "point " << k;
        }
    }
}

// index is -1 when the mouse lies outside the samples, and time and value are the shown texts.
struct TReadOutCase {
    const char* name;
    TDateTime mouse;
    int index;
    const char* time;
    const char* value;
};

TEST(ChartMath, CursorReadOutNamesTheChannelAndTheSample) {
    // Samples every minute from 09:38 to 09:42; the one at 09:41 is null.
    const auto at = [](int minute, int second) { return EncodeDateTime(2024, 3, 1, 9, minute, second); };
    TChartSeries series;
    // The split literal stops the hex escape from swallowing the following C.
    series.title =
        "Hall [\xC2\xB0"
        "C]";
    // Value is 20.5 + (m - 38), so 22.5 at 09:40. The third field marks 09:41 as null.
    for (int m = 38; m <= 42; ++m) series.points.push_back({at(m, 0), 20.5 + m - 38, m == 41, {}});
    // At 09:39:33 the mouse is 33 s past 09:39 and 27 s before 09:40, so the sample at index 2 is
    // read. Outside the samples the mouse's own time is shown with ---.
    const TReadOutCase cases[] = {
        {"on a sample", at(40, 0), 2, "2024-03-01 09:40:00", "22.5"},
        {"the mouse past a sample: the sample's time", at(40, 27), 2, "2024-03-01 09:40:00", "22.5"},
        {"nearer the next sample", at(39, 33), 2, "2024-03-01 09:40:00", "22.5"},
        {"a null sample keeps its time", at(41, 10), 3, "2024-03-01 09:41:00", "---"},
        {"before the first: the mouse's time", at(37, 30), -1, "2024-03-01 09:37:30", "---"},
        {"after the last: the mouse's time", at(43, 5), -1, "2024-03-01 09:43:05", "---"},
    };
    for (const TReadOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ChartX maps a time onto the chart's x coordinate; FromChartX maps it back.
        const TCursorReadOut r = CursorReadOut(series, ChartX(c.mouse));
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.channel, series.title);
        EXPECT_EQ(r.time, c.time);
        EXPECT_EQ(r.value, c.value);
    }
    // An empty series still reports the time under the mouse.
    const TCursorReadOut none = CursorReadOut(TChartSeries{}, ChartX(at(40, 0)));
    EXPECT_EQ(none.index, -1);
    EXPECT_EQ(none.time, "2024-03-01 09:40:00");
    EXPECT_NEAR(FromChartX(ChartX(at(40, 27))), at(40, 27), 1e-9);
}

// ZoomScale gives the same ±0.5 on a flat range as the AxisScale case 20..20.
TEST(ChartMath, ZoomScaleOfAFlatRange) {
    // A rectangle over a single value still gets a span: the helper's half-unit margin.
    const TAxisScale s = ZoomScale(20, 20);
    EXPECT_EQ(s.lower, 19.5);
    EXPECT_EQ(s.upper, 20.5);
    EXPECT_EQ(s.valueFormat, std::string("###0.0"));
}

}  // namespace
