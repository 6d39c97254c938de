#include "LoggerTime.h"

namespace quillo {

TDateTime LoggerTimeToDateTime(std::uint32_t seconds) {
    const std::uint32_t days = seconds / kSecsPerDay;
    const std::uint32_t rest = seconds % kSecsPerDay;
    // Same value as the date part plus the encoded time of day: the division by the day length
    // is exact-rational and correctly rounded, so no separate hour/minute encoding is needed.
    return (kLoggerTimeFirst + days) + (rest * 1000.0) / kMSecsPerDay;
}

std::uint32_t DateTimeToLoggerTime(TDateTime value) {
    if (!(value >= kLoggerTimeFirst) || value >= kLoggerTimeLimit) return kLoggerTimeInvalid;
    DateTimeParts p{};
    if (!TryDecodeDateTime(value, p)) return kLoggerTimeInvalid;
    TDateTime date = 0;
    TryEncodeDate(p.date.year, p.date.month, p.date.day, date);
    const auto days = static_cast<std::uint32_t>(date - kLoggerTimeFirst);
    return days * static_cast<std::uint32_t>(kSecsPerDay) +
           static_cast<std::uint32_t>(p.time.hour * 3600 + p.time.minute * 60 + p.time.second);
}

}  // namespace quillo
