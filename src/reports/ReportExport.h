#pragma once

// Export of a table report to comma- or tab-separated text: a header line (only when the report
// has rows) and one line per row, lines ended by CR LF, UTF-8 text. Cells are written through
// FormatStoredCell with the RepOptions value and quoting on, so values use the user's decimal
// separator and error texts and range-marked values stand between double quotes.
//
// Threads: no state of its own; the caller guards the report file while it is written out.

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/DateTime.h"
#include "reports/ReportCells.h"
#include "reports/ReportFile.h"

namespace quillo {

// The file types of the save dialog, numbered as its filter entries.
enum class TExportType : int { Csv = 1, Txt = 2 };

struct TExportSeparators {
    std::string field;     // between fields
    std::string dateTime;  // between a row's date and time
};

// CSV: "," — or the list separator (";" here) when the decimal separator is ","; TXT: a tab.
// Date and time are split by one blank, or by the field separator with "Separate date and time".
TExportSeparators ExportSeparators(TExportType type, std::uint32_t options,
                                   const std::string& decimalSeparator);

// "<short application name> yymmdd_hhnn-yymmdd_hhnn" for the table period.
std::string ProposedExportFileName(TDateTime start, TDateTime end);
// Texts of the save dialog: its title and the filter ("CSV File (*.csv)|*.csv|Text report ...").
std::string ExportDialogTitle();
std::string ExportDialogFilter();
// ".csv" or ".txt".
const char* ExportExtension(TExportType type);
// The type an export is written as: the file name's, when its extension is one of the types'
// (any letter case), else the one of the filter chosen. The name is what the user sees later.
TExportType ExportTypeForName(const std::string& path, TExportType filterType);

// Writes the export of the report file to out. 0, or -1 with the reason in error.
int WriteTableExport(TmeasMemStream& table, std::FILE* out, TExportType type, std::uint32_t options,
                     const TNumberFormat& format, std::string& error);

// True for the names of the data directory's own databases: main.mdb and the month files
// yyyy-mm.mdb, also with a journal's suffix (-wal, -shm, -journal). Letter case is ignored, so
// that a case-blind file system cannot alias one of them either.
bool IsDataDirDatabaseName(const std::string& fileName);
// Whether an export may be written to path: 0, or -1 with the reason (for the user) in error
// when path is one of the databases of the data directory dataDir or their journals, however
// spelt: relative, with "." or "..", through symbolic links (a dangling one included) or
// another path to the directory (a bind mount), and, for an existing file, any file that is
// one of them (a hard link). Written over, a month file loses its archive and main.mdb the
// configuration.
int CheckExportTarget(const std::string& path, const std::string& dataDir, std::string& error);
// Creates or replaces the file with the export, whole or not at all (see TAtomicFile: written
// beside it and renamed over it; a device or FIFO is written directly); a target that
// CheckExportTarget refuses is neither opened nor touched. 0, or -1 with the reason.
int ExportTableToFile(TmeasMemStream& table, const std::string& path, const std::string& dataDir,
                      TExportType type, std::uint32_t options, const TNumberFormat& format,
                      std::string& error);

}  // namespace quillo
