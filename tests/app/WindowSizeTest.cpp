#include "app/WindowSize.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

struct Case {
    const char* screen;
    TWindowSize room;
    TWindowSize expected;
};

TEST(WindowSize, GrowsWithTheScreenAndFitsIt) {
    const TWindowSize design{644, 593};
    const TWindowSize minimum{636, 385};
    const Case cases[] = {
        // A netbook's 1024 x 600 less a panel and the title bar: the bottom is no longer cut off.
        {"1024x600", {1024, 546}, {644, 546}},
        {"1024x768", {1024, 714}, {644, 593}},
        {"1600x1000", {1600, 946}, {793, 730}},
        {"1920x1080", {1920, 1026}, {860, 792}},
        // Not the same small box on a 4K screen without scaling.
        {"3840x2160", {3840, 2106}, {1766, 1626}},
        // Smaller than the minimum: the window keeps its minimum, as it would anyway.
        {"600x300", {600, 300}, {636, 385}},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstWindowSize(design, minimum, c.room), c.expected) << c.screen;
}

}  // namespace
}  // namespace quillo
