#pragma once

// The ready-made periods of the reports page, worked out from the present moment in local
// wall-clock time (the time every record carries). A report's end is inclusive, so a period of
// whole days ends on the last second of its last day.
//
// Days and months are calendar ones: "today" is 23 or 25 hours long on the day the clocks change,
// and "last 7 days" starts at the same clock time a week ago. "Last 24 hours" are 24 real hours,
// so across a change of the clocks its start shows one hour more or less than a day earlier.

#include <array>

#include "core/DateTime.h"

namespace quillo {

enum class TPeriodPreset { Today, Yesterday, Last24Hours, Last7Days, ThisMonth, LastMonth };

inline constexpr std::array<TPeriodPreset, 6> kPeriodPresets{
    TPeriodPreset::Today,     TPeriodPreset::Yesterday, TPeriodPreset::Last24Hours,
    TPeriodPreset::Last7Days, TPeriodPreset::ThisMonth, TPeriodPreset::LastMonth};

struct TReportPeriod {
    TDateTime start = 0;
    TDateTime end = 0;
};

// The period of the preset at now (local wall-clock time; the process's time zone decides the
// length of "last 24 hours").
TReportPeriod PresetPeriod(TPeriodPreset preset, TDateTime now);
// The preset's name as the page shows it (translated).
const char* PresetName(TPeriodPreset preset);

}  // namespace quillo
