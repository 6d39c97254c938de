#pragma once

// Logger time: unsigned 32-bit seconds since 2000-01-01 00:00:00, as the loggers keep it in
// their memory pages and data files.

#include <cstdint>

#include "DateTime.h"

namespace quillo {

inline constexpr TDateTime kLoggerTimeFirst = 36526.0;  // 2000-01-01
inline constexpr TDateTime kLoggerTimeLimit = 76703.0;  // 2110-01-01, first date not representable
inline constexpr std::uint32_t kLoggerTimeInvalid = 0xFFFFFFFFu;

TDateTime LoggerTimeToDateTime(std::uint32_t seconds);
// Milliseconds are dropped; a date-time before 2000-01-01 or at/after 2110-01-01 gives 0xFFFFFFFF.
std::uint32_t DateTimeToLoggerTime(TDateTime value);

}  // namespace quillo
