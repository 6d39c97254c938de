// The trend store's rings: the span and the cap, wrap-around across blocks, the points after a
// time, gaps and status codes kept, values as the table shows them, a clock set back, dropped
// channels, and a writer and a reader at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTime.h"
#include "model/TrendStore.h"

namespace quillo {
namespace {

const TDateTime kStart = EncodeDateTime(2026, 3, 1, 12, 0, 0, 0);

TDateTime At(double seconds) {
    return kStart + seconds / 86400.0;
}

// The point's time in whole milliseconds from kStart.
long long MsOf(const TtrendPoint& p) {
    return std::llround((p.Time - kStart) * 86400000.0);
}

TEST(TrendStore, SpanAndCapBoundTheRingAcrossBlocks) {
    struct Case {
        const char* what;
        std::int32_t span;
        int stepMs, points;
        std::size_t kept;
    };
    const Case cases[] = {
        // 60 s back from the newest, both ends kept: 61 of a poll per second.
        {"span", 60, 1000, 1000, 61},
        // Ten polls a second would be 101 points in 10 s: the cap (two a second) holds 21.
        {"cap", 10, 100, 1000, 21},
        // Fewer than a block, nothing dropped.
        {"short", 3600, 1000, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTrendStore store(c.span);
        EXPECT_EQ(store.Cap(), static_cast<std::size_t>(c.span) * 2 + 1);
        for (int i = 0; i < c.points; ++i)
            store.Add(7, {static_cast<double>(i), 0, At(i * c.stepMs / 1000.0)});
        EXPECT_EQ(store.PointCount(7), c.kept);
        const auto points = store.PointsAfter(7, 0);
        ASSERT_EQ(points.size(), c.kept);
        for (std::size_t k = 0; k < points.size(); ++k) {
            const int i = c.points - static_cast<int>(c.kept) + static_cast<int>(k);
            EXPECT_EQ(points[k].Value, i);
            EXPECT_EQ(MsOf(points[k]), static_cast<long long>(i) * c.stepMs);
        }
        // Only the blocks the kept points need (at most one partly dropped at each end).
        const std::size_t blocks = (c.kept + TTrendStore::kBlockPoints - 1) / TTrendStore::kBlockPoints + 1;
        EXPECT_LE(store.MemoryBytes(), blocks * (TTrendStore::kBlockPoints * 9 + 64) + 1024);
        EXPECT_EQ(store.Changes(), static_cast<std::uint64_t>(c.points));
    }
}

TEST(TrendStore, PointsAfterATime) {
    TTrendStore store;
    const int n = 300;  // more than two blocks
    for (int i = 0; i < n; ++i) store.Add(3, {i * 0.5, 0, At(i * 10)});
    struct Case {
        const char* what;
        TDateTime after;
        int first;  // index of the first point returned; n for none
    };
    const Case cases[] = {
        {"before the first", At(-1), 0},
        {"zero", 0, 0},
        {"at the first", At(0), 1},
        {"between", At(5), 1},
        {"at a block's last", At(127 * 10), 128},
        {"at a block's first", At(128 * 10), 129},
        {"one before the newest", At((n - 2) * 10), n - 1},
        {"at the newest", At((n - 1) * 10), n},
        {"after the newest", At(n * 10), n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto points = store.PointsAfter(3, c.after);
        ASSERT_EQ(points.size(), static_cast<std::size_t>(n - c.first));
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_EQ(MsOf(points[k]), (c.first + static_cast<long long>(k)) * 10000);
            EXPECT_GT(points[k].Time, c.after);
        }
    }
    // A view asking again with the time of the last point it got gets only what came since.
    const TDateTime last = store.PointsAfter(3, 0).back().Time;
    store.Add(3, {1, 0, At(n * 10)});
    ASSERT_EQ(store.PointsAfter(3, last).size(), 1u);
    EXPECT_TRUE(store.PointsAfter(99, 0).empty());
}

TEST(TrendStore, GapsAndStatusCodesAreKept) {
    TTrendStore store;
    const std::int32_t statuses[] = {0, -1, -4, -3, 0x40, 0x80, 0xC0, 255, -1, 1000, -70000, 0, -1};
    int i = 0;
    for (const std::int32_t s : statuses) store.Add(1, {i * 1.5, s, At(i++)});
    const auto points = store.PointsAfter(1, 0);
    ASSERT_EQ(points.size(), std::size(statuses));
    for (std::size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(points[k].Status, statuses[k]) << k;
        EXPECT_EQ(points[k].Value, k * 1.5);
    }
}

// Every value a logger can give (16 bits over 10^d) shows as the table shows it.
TEST(TrendStore, ValuesShowAtTheirDecimalsAsTheTableShowsThem) {
    TTrendStore store;
    for (int d = 0; d <= 4; ++d) {
        const double divisor = std::pow(10.0, d);
        for (int raw = -32768; raw <= 32767; ++raw) store.Add(d, {raw / divisor, 0, At((raw + 32768) * 0.5)});
    }
    char want[32], got[32];
    for (int d = 0; d <= 4; ++d) {
        const double divisor = std::pow(10.0, d);
        const auto points = store.PointsAfter(d, 0);
        ASSERT_EQ(points.size(), 65536u);
        int bad = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            std::snprintf(want, sizeof want, "%.*f", d, (static_cast<int>(k) - 32768) / divisor);
            std::snprintf(got, sizeof got, "%.*f", d, points[k].Value);
            if (std::string(want) != got && bad++ < 5) ADD_FAILURE() << want << " shown as " << got;
        }
        EXPECT_EQ(bad, 0) << "decimals " << d;
    }
}

TEST(TrendStore, AClockSetBackReplacesThePointsFromItsTime) {
    TTrendStore store;
    for (int i = 0; i < 200; ++i) store.Add(5, {static_cast<double>(i), 0, At(i)});
    store.Add(5, {-1, 0, At(60)});  // the clock went back to the 60th second
    auto points = store.PointsAfter(5, 0);
    ASSERT_EQ(points.size(), 61u);
    EXPECT_EQ(points[59].Value, 59);
    EXPECT_EQ(points.back().Value, -1);
    EXPECT_EQ(MsOf(points.back()), 60000);
    store.Add(5, {-2, 0, At(-10)});  // before everything kept
    points = store.PointsAfter(5, 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].Value, -2);
    store.Add(5, {7, 0, At(1)});
    EXPECT_EQ(store.PointCount(5), 2u);
}

TEST(TrendStore, DroppedChannelsFreeTheirRings) {
    TTrendStore store;
    for (int ch = 1; ch <= 5; ++ch)
        for (int i = 0; i < 300; ++i) store.Add(ch, {1, 0, At(i)});
    const std::size_t five = store.MemoryBytes();
    store.Retain({2, 4, 9});
    EXPECT_EQ(store.Channels(), 2u);
    EXPECT_EQ(store.PointCount(1), 0u);
    EXPECT_EQ(store.PointCount(4), 300u);
    EXPECT_LT(store.MemoryBytes(), five / 2);
    store.Clear();
    EXPECT_EQ(store.Channels(), 0u);
    EXPECT_EQ(store.MemoryBytes(), 0u);
    EXPECT_TRUE(store.PointsAfter(2, 0).empty());
    store.Add(2, {1, 0, At(0)});
    EXPECT_EQ(store.PointCount(2), 1u);
}

// The communication thread writes twelve channels while the GUI thread asks each for what is newer
// than it has, and a third drops and brings back channels: the reader sees every channel's points
// in order, none twice.
TEST(TrendStore, AWriterAndReadersAtOnce) {
    TTrendStore store(600);
    constexpr int kChannels = 12, kPolls = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kPolls; ++i)
            for (int ch = 0; ch < kChannels; ++ch)
                store.Add(ch, {static_cast<double>(i), i % 7 == 0 ? -1 : 0, At(i)});
        done.store(true);
    });
    std::thread dropper([&] {
        while (!done.load()) {
            store.Retain({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // channel 11 removed, polled again
            (void)store.MemoryBytes();
        }
    });
    std::vector<TDateTime> last(kChannels, 0);
    std::vector<double> lastValue(kChannels, -1);
    bool ordered = true;
    auto readAll = [&] {
        for (int ch = 0; ch < kChannels; ++ch) {
            for (const TtrendPoint& p : store.PointsAfter(ch, last[ch])) {
                if (p.Time <= last[ch] || p.Value <= lastValue[ch]) ordered = false;
                last[ch] = p.Time;
                lastValue[ch] = p.Value;
            }
        }
    };
    while (!done.load()) readAll();
    writer.join();
    dropper.join();
    readAll();
    EXPECT_TRUE(ordered);
    // Channel 11 may have been dropped after its last point.
    for (int ch = 0; ch < kChannels - 1; ++ch) EXPECT_EQ(lastValue[ch], kPolls - 1) << ch;
    EXPECT_EQ(store.Changes(), static_cast<std::uint64_t>(kChannels * kPolls));
    EXPECT_EQ(store.PointCount(0), 601u);
}

}  // namespace
}  // namespace quillo
