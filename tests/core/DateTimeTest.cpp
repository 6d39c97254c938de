/*
 * Checks the TDateTime serial form, a day count from 1899-12-30 with the time of day as a
 * fraction, against known values. It covers encoding and decoding of dates and times, formatting
 * with patterns, parsing of text and conversion to and from Unix time. Every case that encodes a
 * date also decodes it, so decoding must invert encoding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/DateTime.h"

using namespace quillo;

// 1899-12-30 is day 0 and 12-31 is day 1, so 1900-01-01 is 2. Earlier dates count backwards: 12-29
// is -1, and year 1 is far below zero.
TEST(DateTime, EncodesKnownSerials) {
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {
        {1899, 12, 30, 0.0},    {1900, 1, 1, 2.0},     {2000, 1, 1, 36526.0}, {2000, 1, 2, 36527.0},
        {2024, 2, 29, 45351.0}, {2110, 1, 1, 76703.0}, {1899, 12, 29, -1.0},  {1, 1, 1, -693593.0},
    };
    for (const auto& c : cases) {
        // v starts far outside every expected serial, so a TryEncodeDate that reports success
        // without writing v fails the EXPECT_EQ.
        TDateTime v = -1e9;
        ASSERT_TRUE(TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(v, c.serial) << c.y << "-" << c.m << "-" << c.d;
        const DateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ(p.date.year, c.y);
        EXPECT_EQ(p.date.month, c.m);
        EXPECT_EQ(p.date.day, c.d);
    }
}

// These give the accepted ranges: hours 0–23, minutes 0–59, milliseconds 0–999, months 1–12 and
// years from 1, with Feb 29 only in leap years; NaN and a day count of 1e12 cannot be decoded.
TEST(DateTime, RefusesInvalidFields) {
    TDateTime v = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
    DateTimeParts p{};
    EXPECT_FALSE(TryDecodeDateTime(NAN, p));
    EXPECT_FALSE(TryDecodeDateTime(1e12, p));
}

TEST(DateTime, DecodesTimeOfDayWithMillisecondRounding) {
    const TDateTime v = EncodeDateTime(2024, 5, 6, 13, 45, 59, 250);
    const DateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.time.hour, 13);
    EXPECT_EQ(p.time.minute, 45);
    EXPECT_EQ(p.time.second, 59);
    EXPECT_EQ(p.time.msec, 250);
    // A value a hair below midnight belongs to the next day once rounded to milliseconds.
    const DateTimeParts q = DecodeDateTime(36527.0 - 1e-10);
    EXPECT_EQ(q.date.day, 2);
    EXPECT_EQ(q.time.hour, 0);
}

TEST(DateTime, NegativeValuesKeepTheTimeAsAbsoluteFraction) {
    // -1.25 is 1899-12-29 06:00: the day counts backwards, the time of day does not.
    const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0);
    // Day -1 is 12-29 and 6 hours is 0.25 day; the fraction extends away from zero, giving -1.25
    // and not -0.75.
    EXPECT_DOUBLE_EQ(v, -1.25);
    const DateTimeParts p = DecodeDateTime(-1.25);
    EXPECT_EQ(p.date.day, 29);
    EXPECT_EQ(p.time.hour, 6);
}

// In the cases, mm is a month unless it follows an hour field, MM is always the month, single
// letters drop the leading zero, zzz pads milliseconds to three digits (45 becomes 045) and text
// in single or double quotes is copied as it stands.
TEST(DateTime, Formats) {
    const TDateTime v = EncodeDateTime(2024, 5, 6, 7, 8, 9, 45);
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss", "2024-05-06 07:08:09"},
        {"yyyy.MM.dd hh:mm:ss", "2024.05.06 07:08:09"},  // mm after an hour field is minutes
        {"yyyy-mm", "2024-05"},
        {"yy/m/d h:n:s", "24/5/6 7:8:9"},
        {"hh:nn:ss.zzz", "07:08:09.045"},
        {"dd.mm.yyyy 'at' hh:nn", "06.05.2024 at 07:08"},
        {"\"mm\" mm", "mm 05"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v), c.expected) << c.pattern;
}

// Dates must have zero-padded fields; the time may be absent, may lack seconds and may follow a T.
// Surrounding blanks are allowed; an invalid day, hour 24, unpadded fields, trailing characters
// and empty text are refused.
TEST(DateTime, ParsesTextForms) {
    struct Case {
        const char* text;
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2024-05-06 07:08:09", true, EncodeDateTime(2024, 5, 6, 7, 8, 9)},
        {" 2024-05-06 07:08 ", true, EncodeDateTime(2024, 5, 6, 7, 8, 0)},
        {"2024-05-06", true, EncodeDate(2024, 5, 6)},
        {"2024-05-06T23:59:59", true, EncodeDateTime(2024, 5, 6, 23, 59, 59)},
        {"2024-02-30 00:00:00", false, 0},
        {"2024-05-06 24:00:00", false, 0},
        {"2024-5-6", false, 0},
        {"2024-05-06 07:08:09x", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = TextToDateTime(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        // The value is compared only when parsing succeeded and was meant to, so a wrong has_value
        // result is reported once and never dereferences an empty optional.
        if (v && c.ok) {
            EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        }
    }
    // Round trip through the text form on 2110-01-01, which is serial 76703 in the first test.
    EXPECT_EQ(DateTimeToText(*TextToDateTime("2110-01-01 00:00:00")), "2110-01-01 00:00:00");
}

// The Unix second must survive the trip to TDateTime and back. Now is only checked to lie after
// 2020, because its exact value depends on the clock.
TEST(DateTime, UnixRoundTripInLocalTime) {
    const std::int64_t t = 1715000000;  // 2024-05-06 12:53:20 UTC
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t)), t);
    const TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
}
