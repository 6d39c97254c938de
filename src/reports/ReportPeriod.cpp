#include "ReportPeriod.h"

#include "core/Tr.h"

namespace quillo {

namespace {

// The last second of a day; a report's end is inclusive.
TDateTime LastSecondOf(TDateTime day) {
    return DateOf(day) + EncodeTime(23, 59, 59);
}

TDateTime FirstOfMonth(int year, int month) {
    return EncodeDate(year, month, 1);
}

TReportPeriod WholeMonth(int year, int month) {
    return {FirstOfMonth(year, month), LastSecondOf(EncodeDate(year, month, DaysInMonth(year, month)))};
}

}  // namespace

TReportPeriod PresetPeriod(TPeriodPreset preset, TDateTime now) {
    const TDateTime today = DateOf(now);
    const DateParts date = DecodeDateTime(now).date;
    switch (preset) {
        case TPeriodPreset::Today:
            return {today, LastSecondOf(today)};
        case TPeriodPreset::Yesterday:
            return {today - 1, LastSecondOf(today - 1)};
        case TPeriodPreset::Last24Hours: {
            // Through real time: wall-clock arithmetic would be an hour off across a change of the
            // clocks. The conversion counts whole seconds; the milliseconds are carried over.
            const int msec = DecodeDateTime(now).time.msec;
            return {UnixToDateTime(DateTimeToUnix(now) - kSecsPerDay) + msec / kMSecsPerDay, now};
        }
        case TPeriodPreset::Last7Days:
            return {now - 7, now};
        case TPeriodPreset::ThisMonth:
            return WholeMonth(date.year, date.month);
        case TPeriodPreset::LastMonth:
            return date.month == 1 ? WholeMonth(date.year - 1, 12) : WholeMonth(date.year, date.month - 1);
    }
    return {now, now};
}

const char* PresetName(TPeriodPreset preset) {
    switch (preset) {
        case TPeriodPreset::Today:
            return N_("Today");
        case TPeriodPreset::Yesterday:
            return N_("Yesterday");
        case TPeriodPreset::Last24Hours:
            return N_("Last 24 hours");
        case TPeriodPreset::Last7Days:
            return N_("Last 7 days");
        case TPeriodPreset::ThisMonth:
            return N_("This month");
        case TPeriodPreset::LastMonth:
            return N_("Last month");
    }
    return "";
}

}  // namespace quillo
