#pragma once

// Formatting of report cells, shared by the table view, the export and the printout.
//
// Options are the RepOptions parameter: bit 0 leaves out the range marks ("Exclude Min/Max
// info"), bit 1 writes "NaN" in place of error names ("Exclude error name"), bit 2 puts date
// and time in separate fields of an export ("Separate date and time").
//
// Threads: the free functions keep no state. Functions over a report file use that file and
// need whatever guards it.

#include <cstdint>
#include <string>

#include "reports/ReportFile.h"

namespace quillo {

inline constexpr std::uint32_t kRepOptNoMinMax = 1u << 0;
inline constexpr std::uint32_t kRepOptNoErrorName = 1u << 1;
inline constexpr std::uint32_t kRepOptSeparateDateTime = 1u << 2;

// How numbers are written: "%g" with the given decimal separator.
struct TNumberFormat {
    std::string decimalSeparator = ".";
};

// The decimal separator of the user's numeric locale (LC_ALL / LC_NUMERIC / LANG), which the
// program itself does not run under.
std::string UserDecimalSeparator();

// 0x80000000 for a negative status, else its low 16 bits when set, else its range bits.
std::int32_t StatusClass(std::int32_t status);
// The text of the code in the channel's device type error list, else a fixed text.
std::string CellErrorText(const TInUnitV4* channel, std::int32_t code);
// The text of a cell; 0 for a plain value, -1 for anything else.
int FormatCell(const TInUnitV4* channel, std::uint32_t options, bool quote, std::int32_t status, double value,
               std::string& text, const TNumberFormat& format = {});

// The same over a report file: the cell of row and column through FormatCell; an empty text and
// -1 when the row, the column or the value is missing.
int FormatStoredCell(TmeasMemStream& table, std::int32_t row, std::uint32_t options, bool quote,
                     std::int32_t column, std::string& text, const TNumberFormat& format = {});
// "yyyy-mm-dd", the separator (one blank when empty), "hh:nn:ss"; empty and -1 without row.
int FormatRowDate(TmeasMemStream& table, std::int32_t row, const std::string& separator, std::string& text);
// "name [unit]" of the column's channel; empty and -1 when the column has none.
int ColumnTitle(const TmeasMemStream& table, std::int32_t column, std::string& text);

}  // namespace quillo
