#include "ReportExport.h"

#include <cerrno>
#include <cstring>

#include "core/AppInfo.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// Column titles are channel names typed by users or sent by loggers: one holding the separator,
// a quote or a line break would shift every later column, so such a title is quoted the usual
// way (inner quotes doubled). Ordinary titles are written as they stand.
std::string FieldText(const std::string& text, const std::string& separator) {
    const bool needsQuotes =
        text.find(separator) != std::string::npos || text.find_first_of("\"\r\n") != std::string::npos;
    if (!needsQuotes) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

TExportSeparators ExportSeparators(TExportType type, std::uint32_t options,
                                   const std::string& decimalSeparator) {
    const char field = type == TExportType::Txt ? '\t' : (decimalSeparator == "," ? ';' : ',');
    TExportSeparators s;
    s.field.assign(1, field);
    s.dateTime.assign(1, (options & kRepOptSeparateDateTime) ? field : ' ');
    return s;
}

std::string ProposedExportFileName(TDateTime start, TDateTime end) {
    return AppShortName() + " " + FormatDateTime("yymmdd_hhnn", start) + "-" +
           FormatDateTime("yymmdd_hhnn", end);
}

std::string ExportDialogTitle() {
    return tr("Exporting table data to file");
}

std::string ExportDialogFilter() {
    return tr("CSV File") + " (*.csv)|*.csv|" + tr("Text report file (*.txt)|*.txt");
}

const char* ExportExtension(TExportType type) {
    return type == TExportType::Txt ? ".txt" : ".csv";
}

int WriteTableExport(TmeasMemStream& table, std::FILE* out, TExportType type, std::uint32_t options,
                     const TNumberFormat& format, std::string& error) {
    const TExportSeparators sep = ExportSeparators(type, options, format.decimalSeparator);
    const std::int32_t rows = table.RowCount();
    const std::int32_t columns = table.ChannelCount();
    std::string line;
    std::string cell;
    if (rows > 0) {
        line =
            (options & kRepOptSeparateDateTime) ? tr("Date") + sep.field + tr("Time") : tr("Date and time");
        for (std::int32_t c = 0; c < columns; ++c) {
            ColumnTitle(table, c, cell);
            line += sep.field;
            line += FieldText(cell, sep.field);
        }
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            error = std::strerror(errno);
            return -1;
        }
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        FormatRowDate(table, r, sep.dateTime, line);
        for (std::int32_t c = 0; c < columns; ++c) {
            FormatStoredCell(table, r, options, true, c, cell, format);
            line += sep.field;
            line += cell;
        }
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            error = std::strerror(errno);
            return -1;
        }
    }
    if (std::fflush(out) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    return 0;
}

int ExportTableToFile(TmeasMemStream& table, const std::string& path, TExportType type, std::uint32_t options,
                      const TNumberFormat& format, std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    int result = WriteTableExport(table, out, type, options, format, error);
    if (std::fclose(out) != 0 && result == 0) {
        error = path + ": " + std::strerror(errno);
        result = -1;
    }
    if (result != 0 && error.find(path) == std::string::npos) error = path + ": " + error;
    return result;
}

}  // namespace quillo
