#pragma once

// The system's date-time: days since 1899-12-30 as a double, the time of day as the
// fraction, local wall-clock time. Every stored and displayed time uses it; month file
// names, report rows and logger times are all derived from this one representation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;
inline constexpr int kSecsPerDay = 86400;

struct DateParts {
    int year = 0, month = 0, day = 0;
};
struct TimeParts {
    int hour = 0, minute = 0, second = 0, msec = 0;
};
struct DateTimeParts {
    DateParts date;
    TimeParts time;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Encoders fail (return false) on out-of-range fields instead of normalising them.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);
// Convenience forms for literals known to be valid; they return 0 on invalid input.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);

// Decoding rounds to the nearest millisecond. Negative values follow the classic rule:
// the integral part is the day, the fraction (taken absolutely) the time of that day.
// Fails for values that are not finite or lie outside years 1..9999.
bool TryDecodeDateTime(TDateTime value, DateTimeParts& out);
DateTimeParts DecodeDateTime(TDateTime value);

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Current local time, millisecond resolution.
TDateTime Now();
// Seconds since the Unix epoch to local date-time and back (time zone of the process).
TDateTime UnixToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnix(TDateTime value);

// Formats with the classic pattern letters, case-insensitive: yyyy, yy, m, mm (month, or
// minutes after an hour field), d, dd, h, hh, n, nn, s, ss, z, zzz; text in single or
// double quotes is copied; every other character is copied as it stands.
// Examples: "yyyy-mm-dd hh:nn:ss", "yyyy.MM.dd hh:mm:ss", "yyyy-mm".
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// The standard text form "yyyy-mm-dd hh:nn:ss".
std::string DateTimeToText(TDateTime value);
// Reads "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd hh:nn" or "yyyy-mm-dd" (surrounding blanks allowed).
std::optional<TDateTime> TextToDateTime(std::string_view text);

}  // namespace quillo
