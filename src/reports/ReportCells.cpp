/*
 * Turns cells, row dates and column titles of a report file into text. FormatStoredCell reads one
 * cell through the table and hands its status and value to FormatCell. FormatCell sorts the status
 * with StatusClass, then writes either the number through FormatG or an error text from
 * CellErrorText. Numbers are printed under the C locale, and the point is then swapped for the
 * separator that UserDecimalSeparator reads from the user's locale.
 */
#include "ReportCells.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>

#include "core/Tr.h"
#include "model/Units.h"

namespace quillo {
namespace {

// "%g" writes at most one point, so one replace does it: 1.5 with "," gives "1,5", and "1e+20" is
// left as it is.
std::string FormatG(double value, const TNumberFormat& format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);  // the program runs with the C numeric locale
    std::string text = buf;
    if (format.decimalSeparator != ".") {
        const auto dot = text.find('.');
        if (dot != std::string::npos) text.replace(dot, 1, format.decimalSeparator);
    }
    return text;
}

}  // namespace

std::string UserDecimalSeparator() {
    // The locale object covers only LC_NUMERIC and is built from the environment, so the program's
    // own locale is not switched; it is freed before returning.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    std::string sep = radix && *radix ? radix : ".";
    freelocale(loc);
    return sep;
}

// Low bits win over range bits: 0x10000005 gives 5, 0x10000000 gives 0x10000000, -7 gives
// 0x80000000, and 0x00010000 gives 0, so it counts as a plain value.
std::int32_t StatusClass(std::int32_t status) {
    if (status < 0) return static_cast<std::int32_t>(0x80000000u);
    if (status & 0xFFFF) return status & 0xFFFF;
    return status & 0x30000000;
}

std::string CellErrorText(const TInUnitV4* channel, std::int32_t code) {
    // The device type's text for the code comes first; the fixed texts apply only without a
    // channel or without an entry.
    if (channel)
        if (const TErrorV4* e = channel->Device().Type().ErrorText(code)) return e->Text;
    switch (code) {
        case 255:
        case -1:
            return "???";
        case -4:
            return "! > MAX";
        case -3:
            return "! < MIN";
        case -2:
            return "ERROR";
        default:
            return tr("[Unknown error]");
    }
}

int FormatCell(const TInUnitV4* channel, std::uint32_t options, bool quote, std::int32_t status, double value,
               std::string& text, const TNumberFormat& format) {
    const std::string q = quote ? "\"" : "";
    const std::int32_t cls = status == 0 ? 0 : StatusClass(status);
    if (cls == 0 || cls == kMeasBelowRange || cls == kMeasAboveRange)
        text = FormatG(value, format);
    else
        text = (options & kRepOptNoErrorName) ? "NaN" : q + CellErrorText(channel, status) + q;
    if (cls == kMeasBelowRange && !(options & kRepOptNoMinMax)) text = q + text + " [<!]" + q;
    if (cls == kMeasAboveRange && !(options & kRepOptNoMinMax)) text = q + text + " [>!]" + q;
    if (cls == static_cast<std::int32_t>(0x80000000u))
        text = (options & kRepOptNoErrorName) ? "NaN" : q + "???" + q;
    // Range-marked values also return -1.
    return cls == 0 ? 0 : -1;
}

int FormatStoredCell(TmeasMemStream& table, std::int32_t row, std::uint32_t options, bool quote,
                     std::int32_t column, std::string& text, const TNumberFormat& format) {
    std::int32_t status = 0;
    double value = 0;
    TInUnitV4* channel = nullptr;
    // ReadCell returns 1 for an empty cell, so an empty cell also gets an empty text and -1.
    if (table.ReadCell(row, column, status, value, channel) != 0) {
        text.clear();
        return -1;
    }
    return FormatCell(channel, options, quote, status, value, text, format);
}

int FormatRowDate(TmeasMemStream& table, std::int32_t row, const std::string& separator, std::string& text) {
    TDateTime date = 0;
    if (table.ReadDate(row, date) != 0) {
        text.clear();
        return -1;
    }
    text = FormatDateTime("yyyy-mm-dd", date) + (separator.empty() ? " " : separator) +
           FormatDateTime("hh:nn:ss", date);
    return 0;
}

int ColumnTitle(const TmeasMemStream& table, std::int32_t column, std::string& text) {
    const auto& entries = table.Serie().entries;
    // A key the bundle could not resolve leaves a null channel, so that column has no title
    // either.
    if (column < 0 || static_cast<std::size_t>(column) >= entries.size() || !entries[column].channel) {
        text.clear();
        return -1;
    }
    const TInUnitV4* c = entries[column].channel;
    text = c->Name() + " [" + c->Unit() + "]";
    return 0;
}

}  // namespace quillo
