/*
 * Defines the layout of the month measurement files and the helpers that make and query them.
 * Insert and duplicate lookup share one parameter order, so BindMeasureRow serves both. Date
 * helpers map a date to its month index and its "yyyy-mm.mdb" name, and step to the next month
 * when walking a range. CreateMeasureFile writes the schema into a temporary file, checkpoints it,
 * then moves it into place. PrepareStmt and MeasureRowExists let one prepared find statement be
 * rebound and reset for each record.
 */
#include "MeasFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileOps.h"
#include "Sqlite.h"
#include "core/TempFiles.h"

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
    "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) VALUES (?1, ?2, ?3, ?4)";

// The unary + turns IDDev and IDCh into expressions, which SQLite cannot match to an index, so the
// planner has only Measure_MeasDate to choose.
const char* const kMeasureFindSql =
    "SELECT 1 FROM Measure WHERE MeasDate = ?3 AND +IDDev = ?1 AND +IDCh = ?2 AND BinData = ?4 LIMIT 1";

void BindMeasureRow(sqlite3_stmt* stmt, const TDBMeasRec& rec) {
    sqlite3_bind_int(stmt, 1, rec.IDDev);
    // The mask is kept as the signed 16-bit column it always was, so old rows compare equal.
    sqlite3_bind_int(stmt, 2, static_cast<std::int16_t>(rec.IDCh));
    sqlite3_bind_double(stmt, 3, rec.MeasDate);
    sqlite3_bind_blob(stmt, 4, rec.Data.data(), rec.DataLen, SQLITE_STATIC);
}

int MonthIndex(TDateTime date) {
    DateTimeParts p;
    if (!TryDecodeDateTime(date, p)) return -1;
    // March 2024 gives 2024 * 12 + 3 - 1 = 24290.
    return p.date.year * 12 + p.date.month - 1;
}

std::string MonthFileName(TDateTime date) {
    const int index = MonthIndex(date);
    if (index < 0) return {};
    char name[32];
    // Decoding 24290 again gives 24290 / 12 = 2024 and 24290 % 12 + 1 = 3, which is "2024-03.mdb".
    std::snprintf(name, sizeof name, "%04d-%02d.mdb", index / 12, index % 12 + 1);
    return name;
}

TDateTime NextMonthStart(TDateTime date) {
    const DateTimeParts p = DecodeDateTime(date);
    TDateTime next = 0;
    // December rolls over to January 1 of the following year; every other month goes to the 1st of
    // the month after it.
    const bool ok = p.date.month == 12 ? TryEncodeDate(p.date.year + 1, 1, 1, next)
                                       : TryEncodeDate(p.date.year, p.date.month + 1, 1, next);
    // After December 9999 there is no month: answer a date past every valid one so that walks
    // over months always end.
    return ok ? next : 2958466.0;
}

int MeasureRowExists(sqlite3_stmt* find, const TDBMeasRec& rec) {
    BindMeasureRow(find, rec);
    const int rc = sqlite3_step(find);
    // The result is kept before the reset, and the reset lets the same statement be bound again
    // for the next record.
    sqlite3_reset(find);
    // SQLITE_ROW means a match (1) and SQLITE_DONE means none (0); any other code, such as a busy
    // database, gives -1.
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

namespace {

void RemoveDatabaseFiles(const std::string& file) {
    // Removes the database together with its write-ahead log, shared-memory index and rollback
    // journal. Each error is ignored, so files that are not there do no harm.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::remove(file + suffix, ec);
    }
}

}  // namespace

int CreateMeasureFile(const std::filesystem::path& file, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    const bool exists = fs::exists(status);
    // A directory, a file with data, or a file whose size cannot be read all count as "there
    // already" (1). Only an empty regular file goes on to be replaced.
    if (exists && !(fs::is_regular_file(status) && fs::file_size(file, ec) == 0 && !ec)) return 1;

    const std::string leftover = file.filename().string() + ".new-";
    // The prefix also matches a leftover's own -wal and -shm files, so each is removed once as
    // itself. If the directory cannot be listed, the loop simply does nothing.
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
        if (e.path().filename().string().rfind(leftover, 0) == 0) RemoveDatabaseFiles(e.path().string());

    std::string temp = file.string() + ".new-XXXXXX";
    // Not mkstemp: its files are private to this account whatever the umask, and the month file
    // is this file moved into place.
    const int fd = CreateUniqueFile(temp);
    if (fd < 0) {
        error = FileErrorText(errno, temp);
        return -1;
    }
    ::close(fd);
    {
        // The inner scope closes the connection before the file is synced and moved.
        auto db = OpenSqlite(temp, SqliteOpen::CreateIfNeeded, error);
        bool ok = db != nullptr;
        if (ok) {
            sqlite3* h = db->getHandle();
            // Everything into the file itself before it moves: its write-ahead log stays behind.
            ok = sqlite3_exec(h, kMeasureSchemaSql, nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
                     SQLITE_OK;
            if (!ok) error = std::string(sqlite3_errmsg(h)) + ": " + temp;
        }
        if (!ok) {
            // The connection is closed first, so the files are not deleted under an open database.
            db.reset();
            RemoveDatabaseFiles(temp);
            return -1;
        }
    }
    // Nonzero results from here on are errno values; an EEXIST from the move means another creator
    // got there first, which is reported as 1.
    int rc = SyncPath(temp, false);
    if (rc == 0)
        rc = exists ? (::rename(temp.c_str(), file.c_str()) == 0 ? 0 : errno) : MoveNoReplace(temp, file);
    if (rc != 0) {
        RemoveDatabaseFiles(temp);
        if (rc == EEXIST) return 1;
        error = FileErrorText(rc, file.string());
        return -1;
    }
    // The directory sync's result does not change the 0 that is returned.
    SyncPath(file.parent_path().string(), true);
    return 0;
}

SqliteStmt PrepareStmt(sqlite3* db, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    // The length counts the terminating zero that c_str provides. SQLITE_PREPARE_PERSISTENT tells
    // SQLite the statement will be kept and reused.
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        // After a failed prepare, raw may be null, and finalizing null does nothing.
        sqlite3_finalize(raw);
        return nullptr;
    }
    return SqliteStmt(raw);
}

}  // namespace quillo
