#include <gtest/gtest.h>

#include "app/TrendPageState.h"

using namespace quillo;

// Twelve channels at most: the 13th is refused and changes nothing; a channel unticked frees its
// place (and colour) for the next one, while the others keep theirs.
TEST(TrendPageState, TicksTwelveChannelsEachKeepingItsColour) {
    TTrendPageState state;
    for (std::int32_t id = 1; id <= 12; ++id)
        EXPECT_EQ(state.Toggle(id * 10), TTrendPageState::TTick::Ticked);
    EXPECT_EQ(state.Toggle(130), TTrendPageState::TTick::Full);
    EXPECT_FALSE(state.Ticked(130));
    EXPECT_EQ(state.Channels().size(), kMaxTrendChannels);
    EXPECT_EQ(state.FullMessage(), "A trend shows at most 12 channels.");

    const TChartColor third = *state.Colour(30), fifth = *state.Colour(50);
    EXPECT_EQ(third, ChartSeriesColor(2));
    EXPECT_EQ(state.Toggle(30), TTrendPageState::TTick::Unticked);
    EXPECT_FALSE(state.Colour(30));
    EXPECT_EQ(*state.Colour(50), fifth);
    EXPECT_EQ(state.Toggle(130), TTrendPageState::TTick::Ticked);
    EXPECT_EQ(*state.Colour(130), third);
    EXPECT_EQ(state.Channels()[2], 130);

    // Channels that left the list (a logger removed) leave the trend too.
    EXPECT_FALSE(state.Keep(state.Channels()));
    EXPECT_TRUE(state.Keep({10, 130}));
    EXPECT_EQ(state.Channels(), (std::vector<std::int32_t>{10, 130}));
}

TEST(TrendPageState, PeriodChoosesTheWindowAndTheReport) {
    TTrendPageState state;
    const TDateTime newest = EncodeDateTime(2026, 3, 1, 12, 0, 0);
    const struct {
        std::size_t index;
        TDateTime start;
    } cases[] = {
        {0, EncodeDateTime(2026, 3, 1, 11, 50, 0)},
        {1, EncodeDateTime(2026, 3, 1, 11, 0, 0)},
        {2, EncodeDateTime(2026, 3, 1, 4, 0, 0)},
        {3, EncodeDateTime(2026, 2, 28, 12, 0, 0)},
    };
    state.Toggle(7);
    state.Toggle(3);
    for (const auto& c : cases) {
        state.SetSpanIndex(c.index);
        EXPECT_NEAR(state.WindowStart(newest), c.start, 1e-9) << c.index;
        const TTrendReport report = state.Report(newest);
        EXPECT_EQ(report.channels, (std::vector<std::int32_t>{7, 3}));
        EXPECT_NEAR(report.start, c.start, 1e-9);
        EXPECT_EQ(report.end, newest);
    }
    state.SetSpanIndex(9);  // not a choice: the period stays
    EXPECT_EQ(state.SpanIndex(), 3u);
}

TEST(TrendPageState, StatusChoosesPointGapOrRed) {
    const struct {
        std::int32_t status;
        TTrendMark mark;
    } cases[] = {{0, TTrendMark::Point}, {-3, TTrendMark::Red},  {-4, TTrendMark::Red}, {-1, TTrendMark::Gap},
                 {-2, TTrendMark::Gap},  {255, TTrendMark::Gap}, {7, TTrendMark::Gap}};
    for (const auto& c : cases) EXPECT_EQ(TrendMark(c.status), c.mark) << c.status;
}
