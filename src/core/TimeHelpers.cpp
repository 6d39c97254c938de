/*
 * Converts between seconds since midnight and TDateTime times of day with the DateTime encode and
 * decode helpers.
 */
#include "TimeHelpers.h"

namespace quillo {

bool SecondsToTime(int seconds, TDateTime& time) {
    // Example: 3725 seconds gives hour 1, minute 2, second 5.
    if (seconds >= 0 && TryEncodeTime(seconds / 3600, seconds / 60 % 60, seconds % 60, 0, time)) return true;
    time = EncodeTime(0, 15, 0);
    return false;
}

bool TimeToSeconds(TDateTime value, int& seconds) {
    DateTimeParts p{};
    if (!TryDecodeDateTime(value, p)) {
        seconds = 0;
        return false;
    }
    seconds = p.time.hour * 3600 + p.time.minute * 60 + p.time.second;
    return true;
}

TDateTime TruncToMinutes(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    // Encoding only the time parts is what drops the date.
    return EncodeTime(p.time.hour, p.time.minute, 0, 0);
}

}  // namespace quillo
