/*
 * Tests the conversions between seconds of the day and a TDateTime, truncation of a TDateTime to
 * whole minutes, and AppShortName.
 */
#include <gtest/gtest.h>

#include "core/AppInfo.h"
#include "core/TimeHelpers.h"

using namespace quillo;

// Only 0..86399 seconds are accepted. A refused value still writes 00:15:00 over the -1 sentinel,
// so the caller always gets a usable time.
TEST(TimeHelpers, SecondsToTime) {
    struct Case {
        int seconds;
        bool ok;
        TDateTime time;
    } cases[] = {
        {3661, true, EncodeTime(1, 1, 1)},     {0, true, 0.0},
        {86399, true, EncodeTime(23, 59, 59)}, {86400, false, EncodeTime(0, 15, 0)},
        {90000, false, EncodeTime(0, 15, 0)},  {-1, false, EncodeTime(0, 15, 0)},
    };
    for (const auto& c : cases) {
        TDateTime t = -1;
        EXPECT_EQ(SecondsToTime(c.seconds, t), c.ok) << c.seconds;
        EXPECT_EQ(t, c.time) << c.seconds;
    }
}

// The date part is ignored and milliseconds are dropped (59.9 s gives 59). A value too large to
// convert returns false and sets 0.
TEST(TimeHelpers, TimeToSeconds) {
    int s = -1;
    EXPECT_TRUE(TimeToSeconds(EncodeDateTime(2024, 5, 6, 13, 45, 59, 900), s));
    EXPECT_EQ(s, 13 * 3600 + 45 * 60 + 59);
    EXPECT_TRUE(TimeToSeconds(EncodeTime(0, 0, 0), s));
    EXPECT_EQ(s, 0);
    s = -1;
    EXPECT_FALSE(TimeToSeconds(1e20, s));
    EXPECT_EQ(s, 0);
}

// Both the date and the seconds are dropped; 00:00:59.999 truncates to 0.
TEST(TimeHelpers, TruncToMinutes) {
    EXPECT_EQ(TruncToMinutes(EncodeDateTime(2024, 5, 6, 13, 45, 59)), EncodeTime(13, 45, 0));
    EXPECT_EQ(TruncToMinutes(EncodeTime(0, 0, 59, 999)), 0.0);
}

// The name is cut at the first space, the default argument gives "Quillo", and empty text stays
// empty.
TEST(AppInfo, ShortName) {
    EXPECT_EQ(AppShortName("Quillo Soft"), "Quillo");
    EXPECT_EQ(AppShortName(), "Quillo");
    EXPECT_EQ(AppShortName("Single"), "Single");
    EXPECT_EQ(AppShortName(""), "");
}
