#pragma once

// The month files of measurements: "yyyy-mm.mdb" in the data directory, one SQLite database per
// calendar month holding table Measure (ID never written, IDDev, IDCh, MeasDate, BinData) and
// its indexes on MeasDate and IDDev. Writer, reader and benchmarks share these definitions so
// every file has the same layout.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/DateTime.h"

namespace quillo {

// Statements that create the table and its indexes (index names carry the table name because
// SQLite index names are per file, not per table). Safe to run on an existing file.
extern const char* const kMeasureSchemaSql;
extern const char* const kMeasureInsertSql;

// "yyyy-mm.mdb" of the date's month; empty for a date that has no calendar month.
std::string MonthFileName(TDateTime date);
// Index of the date's month (year * 12 + month - 1) as the file name reads it; -1 when none.
int MonthIndex(TDateTime date);
// First instant of the month after the one of the date.
TDateTime NextMonthStart(TDateTime date);

struct SqliteStmtDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtDeleter>;

// Prepares a statement for repeated use; nullptr and error filled on failure.
SqliteStmt PrepareStmt(sqlite3* db, const std::string& sql, std::string& error);

}  // namespace quillo
