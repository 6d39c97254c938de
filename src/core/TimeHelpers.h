#pragma once

// Time-of-day helpers of the settings and devices pages (download time base and period).

#include "DateTime.h"

namespace quillo {

// Seconds since midnight to a time of day (day zero). A value that is no time of day (negative,
// 24 hours or more) gives false and 00:15:00.
bool SecondsToTime(int seconds, TDateTime& time);
// Seconds since the midnight of the value's own day, milliseconds dropped; false and 0 when the
// value is no valid date-time.
bool TimeToSeconds(TDateTime value, int& seconds);
// The time of day of the value's whole minute (seconds and the date dropped).
TDateTime TruncToMinutes(TDateTime value);

}  // namespace quillo
