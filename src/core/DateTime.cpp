/*
 * Converts between the day-count date-time and calendar fields, the system clock, Unix seconds and
 * text. Two day-number routines carry all calendar work, and kEpochOffset shifts them between the
 * 1970 and 1899-12-30 origins. The Try encoders reject out-of-range fields, and the plain forms
 * turn failure into 0. DecodeDateTime falls back to the origin for undecodable values. Formatting
 * and parsing are built on DecodeDateTime and TryEncodeDateTime.
 */
#include "DateTime.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

namespace quillo {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), valid for any year.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year. For 1970-01-01: y 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reverses DaysFromCivil: first the 146097-day era, then the year of the era, then the day and
// month counted from March. January and February are moved back into the next civil year.
constexpr DateParts CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return DateParts{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr std::int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01
// This compile-time check ties kEpochOffset to DaysFromCivil, so value 0 is 1899-12-30.
static_assert(DaysFromCivil(1899, 12, 30) == -kEpochOffset);

// These bounds are years 1..9999 on the same scale. TryDecodeDateTime rejects values outside them
// before any integer conversion.
constexpr double kMinDateTime = -693593.0;  // 0001-01-01
constexpr double kMaxDateTime = 2958466.0;  // 10000-01-01 (exclusive)

void AppendNumber(std::string& out, int value, int width) {
    // The sign goes before the zero padding and longer numbers are never cut, so -5 at width 2
    // gives -05.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // Fields are checked, not normalised: a February 30 or a month 13 fails.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // The result is milliseconds over a day's total, so 12:00 gives 0.5 and 06:00 gives 0.25.
    out = ((hour * 3600000.0) + (minute * 60000.0) + (second * 1000.0) + msec) / kMSecsPerDay;
    return true;
}

bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(parts.date.year, parts.date.month, parts.date.day, date)) return false;
    if (!TryEncodeTime(parts.time.hour, parts.time.minute, parts.time.second, parts.time.msec, time))
        return false;
    // Before the origin the time fraction moves away from zero, so day -1 at 06:00 is -1.25, not
    // -0.75.
    out = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v = 0;
    return TryEncodeDate(year, month, day, v) ? v : 0;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime v = 0;
    return TryEncodeTime(hour, minute, second, msec, v) ? v : 0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    TDateTime v = 0;
    return TryEncodeDateTime({{year, month, day}, {hour, minute, second, msec}}, v) ? v : 0;
}

bool TryDecodeDateTime(TDateTime value, DateTimeParts& out) {
    if (!std::isfinite(value) || value < kMinDateTime || value >= kMaxDateTime) return false;
    // Rounding to whole milliseconds means a value a hair under 0.5 decodes as 12:00, not
    // 11:59:59.999.
    const auto totalMs = static_cast<std::int64_t>(std::llround(value * kMSecsPerDay));
    const std::int64_t msPerDay = 86400000;
    const std::int64_t day = totalMs / msPerDay;  // truncates toward zero, like the classic rule
    // For -1.25, totalMs is -108000000, so day is -1 and ms is 21600000. That decodes as 06:00 of
    // day -1, the reverse of the encoder.
    std::int64_t ms = (totalMs < 0 ? -totalMs : totalMs) % msPerDay;
    out.date = CivilFromDays(day - kEpochOffset);
    // Rounding close to kMaxDateTime can still carry into the next year, so the year is checked
    // again.
    if (out.date.year < 1 || out.date.year > 9999) return false;
    out.time.hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    out.time.minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    out.time.second = static_cast<int>(ms / 1000);
    out.time.msec = static_cast<int>(ms % 1000);
    return true;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts p{};
    // Undecodable values show as value 0, which is the origin at midnight.
    if (!TryDecodeDateTime(value, p)) p = DateTimeParts{{1899, 12, 30}, {}};
    return p;
}

TDateTime DateOf(TDateTime value) {
    // Truncating toward zero matches the negative rule, so -1.25 gives day -1.
    return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    // Re-encoding the decoded fields gives the time as a positive fraction, also for negative
    // values.
    return EncodeTime(p.time.hour, p.time.minute, p.time.second, p.time.msec);
}

TDateTime UnixToDateTime(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    // A leap second 60 is clamped to 59 because the encoder rejects it. A failed conversion gives
    // 0.
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

std::int64_t DateTimeToUnix(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = p.date.year - 1900;
    tm.tm_mon = p.date.month - 1;
    tm.tm_mday = p.date.day;
    tm.tm_hour = p.time.hour;
    tm.tm_min = p.time.minute;
    tm.tm_sec = p.time.second;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    // Milliseconds since the epoch are split into whole seconds for localtime_r and a remainder
    // that becomes msec.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) return 0;
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms % 1000));
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    out.reserve(pattern.size() + 8);
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Quoted text is copied without its quotes, and an unclosed quote copies the rest of the
        // pattern.
        if (c == '"' || c == '\'') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t run = 1;
        // Letters are grouped into case-insensitive runs, and the run length picks the width: 'm'
        // is one digit, while 'mm' and 'mmm' are both two.
        while (i + run < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + run])) == lc)
            ++run;
        switch (lc) {
            case 'y':
                // A run of one to three y letters prints the last two digits of the year.
                if (run >= 4)
                    AppendNumber(out, p.date.year, 4);
                else
                    AppendNumber(out, p.date.year % 100, 2);
                afterHour = false;
                break;
            case 'm':
                // afterHour survives separator characters, so in "hh:mm" the mm prints minutes.
                // Any other field letter clears it, so an mm before any hour prints the month.
                if (afterHour)
                    AppendNumber(out, p.time.minute, run >= 2 ? 2 : 1);
                else
                    AppendNumber(out, p.date.month, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'd':
                AppendNumber(out, p.date.day, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'h':
                AppendNumber(out, p.time.hour, run >= 2 ? 2 : 1);
                afterHour = true;
                break;
            case 'n':
                AppendNumber(out, p.time.minute, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 's':
                AppendNumber(out, p.time.second, run >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'z':
                AppendNumber(out, p.time.msec, run >= 3 ? 3 : 1);
                afterHour = false;
                break;
            default:
                // Characters that are not field letters leave afterHour as it was.
                out.append(pattern.substr(i, run));
                break;
        }
        i += run;
    }
    return out;
}

std::string DateTimeToText(TDateTime value) {
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

std::optional<TDateTime> TextToDateTime(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);

    std::size_t pos = 0;
    auto number = [&](std::size_t digits, int& out) {
        // Each field needs exactly its digit count, so a sign or a short field fails.
        if (pos + digits > text.size()) return false;
        int v = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const char ch = text[pos + k];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        pos += digits;
        out = v;
        return true;
    };
    auto expect = [&](char ch) {
        if (pos >= text.size() || text[pos] != ch) return false;
        ++pos;
        return true;
    };

    DateTimeParts p{};
    if (!number(4, p.date.year) || !expect('-') || !number(2, p.date.month) || !expect('-') ||
        !number(2, p.date.day))
        return std::nullopt;
    if (pos < text.size()) {
        // After the date comes a blank or 'T', then hours and minutes. Seconds are optional, and
        // nothing may follow them.
        if (!expect(' ') && !expect('T')) return std::nullopt;
        if (!number(2, p.time.hour) || !expect(':') || !number(2, p.time.minute)) return std::nullopt;
        if (pos < text.size() && (!expect(':') || !number(2, p.time.second))) return std::nullopt;
        if (pos != text.size()) return std::nullopt;
    }
    TDateTime v = 0;
    // The range checks come from the encoder, so a month 13 or an hour 24 is rejected here.
    if (!TryEncodeDateTime(p, v)) return std::nullopt;
    return v;
}

}  // namespace quillo
