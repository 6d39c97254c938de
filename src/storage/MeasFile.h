#pragma once

// The month files of measurements: "yyyy-mm.mdb" in the data directory, one SQLite database per
// calendar month holding table Measure (ID never written, IDDev, IDCh, MeasDate, BinData) and
// its indexes on MeasDate and IDDev. Writer, reader and benchmarks share these definitions so
// every file has the same layout.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "MeasRec.h"
#include "core/DateTime.h"

namespace quillo {

// Statements that create the table and its indexes (index names carry the table name because
// SQLite index names are per file, not per table). Safe to run on an existing file.
extern const char* const kMeasureSchemaSql;
// The plain append of one row (?1 IDDev, ?2 IDCh, ?3 MeasDate, ?4 BinData).
extern const char* const kMeasureInsertSql;
// Finds a row equal to the record in IDDev, IDCh, MeasDate and BinData (same parameters). The
// lookup goes through the MeasDate index alone: a time matches few rows, while a device may own
// most of the file. (One INSERT ... WHERE NOT EXISTS would read the table it writes and so
// costs a temporary copy per row: twice the time of the two statements.)
extern const char* const kMeasureFindSql;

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

// Makes the month file with its table and indexes appear whole or not at all: built under a
// temporary name beside it ("<name>.new-XXXXXX"; leftovers of an interrupted run are removed
// first, as only one program works on a data directory), then moved into place. An existing
// empty file (what a crash between creating and writing a file leaves) is replaced; any other
// existing file is left alone. 0 created, 1 there already, -1 failed (error filled).
int CreateMeasureFile(const std::filesystem::path& file, std::string& error);

// Binds the record to ?1..?4 of kMeasureInsertSql or kMeasureFindSql. The blob is bound
// without a copy: rec must stay put until the statement has been stepped.
void BindMeasureRow(sqlite3_stmt* stmt, const TDBMeasRec& rec);

// Whether a row equal to rec is stored (find: kMeasureFindSql); -1 on a database error.
int MeasureRowExists(sqlite3_stmt* find, const TDBMeasRec& rec);

// Prepares a statement for repeated use; nullptr and error filled on failure.
SqliteStmt PrepareStmt(sqlite3* db, const std::string& sql, std::string& error);

}  // namespace quillo
