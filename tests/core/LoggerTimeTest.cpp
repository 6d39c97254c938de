/*
 * Tests the conversion between logger time, an unsigned count of seconds from 2000-01-01 00:00,
 * and TDateTime. It covers both directions, the range that DateTimeToLoggerTime accepts and its
 * kLoggerTimeInvalid result.
 */
#include <gtest/gtest.h>

#include "core/LoggerTime.h"

using namespace quillo;

// 86399 is the last second of the first day, and 3661 is 1 h + 1 min + 1 s.
TEST(LoggerTime, ToDateTime) {
    struct Case {
        std::uint32_t seconds;
        TDateTime expected;
    } cases[] = {
        {0, EncodeDate(2000, 1, 1)},
        {86400, EncodeDate(2000, 1, 2)},
        {86399, EncodeDateTime(2000, 1, 1, 23, 59, 59)},
        {3661, EncodeDateTime(2000, 1, 1, 1, 1, 1)},
        {0xFFFFFFFEu, EncodeDateTime(2136, 2, 7, 6, 28, 14)},
    };
    for (const auto& c : cases) EXPECT_EQ(LoggerTimeToDateTime(c.seconds), c.expected) << c.seconds;
    EXPECT_EQ(DateTimeToText(LoggerTimeToDateTime(86400)), "2000-01-02 00:00:00");
}

// The valid range ends at 2109-12-31 23:59:59, which is 3471292799. Anything before 2000, from
// 2110 on (76703.5 is 2110-01-01 12:00) or negative is invalid. Milliseconds are cut off, not
// rounded, so 999 ms still gives 3661.
TEST(LoggerTime, FromDateTime) {
    struct Case {
        TDateTime value;
        std::uint32_t expected;
    } cases[] = {
        {EncodeDate(2000, 1, 1), 0},
        {EncodeDate(2000, 1, 2), 86400},
        {EncodeDateTime(2000, 1, 1, 1, 1, 1, 999), 3661},  // milliseconds dropped
        {EncodeDate(1999, 12, 31), kLoggerTimeInvalid},
        {EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), kLoggerTimeInvalid},
        {EncodeDateTime(2109, 12, 31, 23, 59, 59), 3471292799u},
        {EncodeDate(2110, 1, 1), kLoggerTimeInvalid},
        {76703.5, kLoggerTimeInvalid},
        {-5.0, kLoggerTimeInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeToLoggerTime(c.value), c.expected) << c.value;
    // A start time of 1999-12-31 is sent as the two words 0xFFFF, 0xFFFF.
    const std::uint32_t t = DateTimeToLoggerTime(EncodeDate(1999, 12, 31));
    EXPECT_EQ(t >> 16, 0xFFFFu);
    EXPECT_EQ(t & 0xFFFFu, 0xFFFFu);
}

// base is the start of day 8765. Every second of that day must come back unchanged, so a
// floating-point error that shifts any second fails.
TEST(LoggerTime, RoundTripsEverySecondOfADay) {
    const std::uint32_t base = 8765u * 86400u;
    for (std::uint32_t s = base; s < base + 86400u; ++s)
        ASSERT_EQ(DateTimeToLoggerTime(LoggerTimeToDateTime(s)), s) << s;
}
