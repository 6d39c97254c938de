#include "MeasFile.h"

#include <cstdio>

namespace quillo {

const char* const kMeasureSchemaSql =
    "CREATE TABLE IF NOT EXISTS Measure ("
    "ID INTEGER, "
    "IDDev SMALLINT NOT NULL, "
    "IDCh SMALLINT NOT NULL, "
    "MeasDate REAL NOT NULL, "
    "BinData BLOB);"
    "CREATE INDEX IF NOT EXISTS Measure_MeasDate ON Measure (MeasDate);"
    "CREATE INDEX IF NOT EXISTS Measure_IDDev ON Measure (IDDev);";

const char* const kMeasureInsertSql =
    "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) VALUES (?, ?, ?, ?)";

int MonthIndex(TDateTime date) {
    DateTimeParts p;
    if (!TryDecodeDateTime(date, p)) return -1;
    return p.date.year * 12 + p.date.month - 1;
}

std::string MonthFileName(TDateTime date) {
    const int index = MonthIndex(date);
    if (index < 0) return {};
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d.mdb", index / 12, index % 12 + 1);
    return name;
}

TDateTime NextMonthStart(TDateTime date) {
    const DateTimeParts p = DecodeDateTime(date);
    TDateTime next = 0;
    const bool ok = p.date.month == 12 ? TryEncodeDate(p.date.year + 1, 1, 1, next)
                                       : TryEncodeDate(p.date.year, p.date.month + 1, 1, next);
    // After December 9999 there is no month: answer a date past every valid one so that walks
    // over months always end.
    return ok ? next : 2958466.0;
}

SqliteStmt PrepareStmt(sqlite3* db, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return SqliteStmt(raw);
}

}  // namespace quillo
