#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/DateTime.h"
#include "reports/ReportExport.h"
#include "reports/ReportPeriod.h"

using namespace quillo;

namespace {

// Central European time (the clocks go forward on 2026-03-29 at 02:00 and back on 2026-10-25 at
// 03:00), as a rule of its own so that no time zone database is needed.
class CentralEuropeanTime {
public:
    CentralEuropeanTime() {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    ~CentralEuropeanTime() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CentralEuropeanTime(const CentralEuropeanTime&) = delete;
    CentralEuropeanTime& operator=(const CentralEuropeanTime&) = delete;

private:
    std::optional<std::string> old_;
};

TDateTime At(const char* text) {
    return *TextToDateTime(text);
}

}  // namespace

// Each preset at moments next to a month's or a year's turn and on the days the clocks change.
TEST(ReportPeriod, PresetsAcrossMonthsAndClockChanges) {
    const CentralEuropeanTime zone;
    using P = TPeriodPreset;
    struct Case {
        P preset;
        const char* now;
        const char* start;
        const char* end;
    } cases[] = {
        {P::Today, "2026-03-01 00:10:00", "2026-03-01 00:00:00", "2026-03-01 23:59:59"},
        {P::Yesterday, "2026-03-01 00:10:00", "2026-02-28 00:00:00", "2026-02-28 23:59:59"},
        {P::Yesterday, "2024-03-01 08:00:00", "2024-02-29 00:00:00", "2024-02-29 23:59:59"},
        {P::Yesterday, "2026-01-01 08:00:00", "2025-12-31 00:00:00", "2025-12-31 23:59:59"},
        {P::Last24Hours, "2026-03-01 06:30:15", "2026-02-28 06:30:15", "2026-03-01 06:30:15"},
        {P::Last7Days, "2026-03-03 12:00:00", "2026-02-24 12:00:00", "2026-03-03 12:00:00"},
        {P::ThisMonth, "2026-02-14 12:00:00", "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
        {P::ThisMonth, "2024-02-29 23:59:59", "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
        {P::LastMonth, "2026-03-31 12:00:00", "2026-02-01 00:00:00", "2026-02-28 23:59:59"},
        {P::LastMonth, "2026-01-15 12:00:00", "2025-12-01 00:00:00", "2025-12-31 23:59:59"},
        // The clocks go forward: 24 real hours before noon are 11:00 the day before.
        {P::Last24Hours, "2026-03-29 12:00:00", "2026-03-28 11:00:00", "2026-03-29 12:00:00"},
        {P::Last24Hours, "2026-03-30 01:30:00", "2026-03-29 00:30:00", "2026-03-30 01:30:00"},
        // ... and back: 13:00 the day before.
        {P::Last24Hours, "2026-10-25 12:00:00", "2026-10-24 13:00:00", "2026-10-25 12:00:00"},
        // Days and weeks stay calendar ones over a change of the clocks.
        {P::Today, "2026-03-29 12:00:00", "2026-03-29 00:00:00", "2026-03-29 23:59:59"},
        {P::Yesterday, "2026-10-26 09:00:00", "2026-10-25 00:00:00", "2026-10-25 23:59:59"},
        {P::Last7Days, "2026-04-02 08:15:00", "2026-03-26 08:15:00", "2026-04-02 08:15:00"},
    };
    for (const Case& c : cases) {
        const TReportPeriod period = PresetPeriod(c.preset, At(c.now));
        const std::string what = std::string(PresetName(c.preset)) + " at " + c.now;
        EXPECT_EQ(DateTimeToText(period.start), c.start) << what;
        EXPECT_EQ(DateTimeToText(period.end), c.end) << what;
    }
}

// The name wins over the filter when its extension is one of the export's types.
TEST(ReportExport, TypeFollowsTheFileName) {
    using T = TExportType;
    struct Case {
        const char* path;
        T filter;
        T expected;
    } cases[] = {
        {"/tmp/report.txt", T::Csv, T::Txt},     {"/tmp/report.TXT", T::Csv, T::Txt},
        {"/tmp/report.csv", T::Txt, T::Csv},     {"/tmp/report.Csv", T::Txt, T::Csv},
        {"/tmp/report.dat", T::Txt, T::Txt},     {"/tmp/report", T::Csv, T::Csv},
        {"/tmp/report.txt.bak", T::Csv, T::Csv}, {"/tmp/dir.txt/report", T::Txt, T::Txt},
        {"/tmp/.txt", T::Csv, T::Csv},
    };
    for (const Case& c : cases) EXPECT_EQ(ExportTypeForName(c.path, c.filter), c.expected) << c.path;
}
