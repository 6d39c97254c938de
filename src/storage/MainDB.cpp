/*
 * Keeps one SQLite connection to the main database: opens or creates it, upgrades older files, and
 * reads and writes its device, channel, group, data-file and alarm tables. Methods that use the
 * connection lock the recursive mutex in MainDBShared, so a Save that falls back to its Insert, or
 * a call made while TmainDBTransaction holds the mutex, locks it again on the same thread. Reads
 * go through cursors: an Open…Cursor method prepares a statement and registers the cursor,
 * First…/Next… step it through Fetch, and CloseLocked empties every registered statement before
 * dropping the connection. Errors are caught in the locking methods and returned as -1, false or a
 * null cursor, with the text kept for LastError. Atomic and TmainDBTransaction wrap work in
 * savepoints, which nest inside one another.
 */
#include "MainDB.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "FileOps.h"
#include "Sqlite.h"
#include "core/Paths.h"
#include "core/Tr.h"

namespace quillo {

namespace fs = std::filesystem;

namespace detail {
// Shared through shared_ptr with every cursor, so a cursor that outlives the TmainDB still has a
// live mutex and set to unregister from in its destructor.
struct MainDBShared {
    // Recursive because locked methods call others that lock again: SavePhDev calls InsertPhDev,
    // AddDataFile calls IsDataFileKnown, and TmainDBTransaction holds it across the calls made
    // inside it.
    std::recursive_mutex mutex;
    // Cursors whose statements may still be alive; CloseLocked resets each one's statement before
    // the connection goes, and a cursor's destructor removes itself.
    std::set<TmainDBCursor*> cursors;
};
}  // namespace detail

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Column types are chosen for SQLite's type affinity: VARCHAR/TEXT keep text as text (a name
// "007" stays "007"), BOOLEAN holds 0/1, DATETIME holds the date-time as a number of days.
//
// Tables as the first layout made them; the columns added later come from the upgrade steps,
// so a new file and an upgraded old one end with the same columns in the same order.
constexpr const char* kCreatePhDevs[] = {
    "CREATE TABLE PhDevs( IDPhDev INTEGER NOT NULL, IDType INTEGER NOT NULL, Adr SMALLINT NOT NULL, "
    "DelFlag BOOLEAN, DateAdd DATETIME, DateDel DATETIME)",
    "CREATE INDEX PhDevs_IDPhDev ON PhDevs(IDPhDev)",
    "CREATE INDEX PhDevs_Adr ON PhDevs(Adr)",
    "CREATE TABLE LogDevs(\n"
    "IDLogDev INTEGER NOT NULL, IDPhDev INTEGER NOT NULL, IDReg SMALLINT, Name VARCHAR(100),\n"
    "IDInDev INTEGER, StdPoint BOOLEAN, PosPoint INTEGER, PhUnit VARCHAR(20), MinValue FLOAT, "
    "MaxValue FLOAT, NoCol INTEGER)",
    "CREATE INDEX LogDevs_IDLogDev ON LogDevs(IDLogDev)",
    "CREATE INDEX LogDevs_IDPhDev ON LogDevs(IDPhDev)",
};

// BuildNewFile runs these after the upgrade columns, and only then fills Params with
// kDefaultParams.
constexpr const char* kCreateOtherTables[] = {
    "CREATE TABLE Groups( IDGroup INTEGER NOT NULL, Name VARCHAR(100), Active BOOLEAN)",
    "CREATE INDEX Groups_IDGroup ON Groups(IDGroup)",
    "CREATE TABLE GroupDevs( IDGroup INTEGER NOT NULL, IDLogDev INTEGER NOT NULL)",
    "CREATE INDEX GroupDevs_IDGroup ON GroupDevs(IDGroup)",
    "CREATE TABLE RegsToWrite( IDRegToWrite INTEGER NOT NULL, IDPhDev INTEGER NOT NULL, Val SMALLINT)",
    "CREATE INDEX RegsToWrite_IDPhDev ON RegsToWrite(IDPhDev)",
    "CREATE TABLE other(name VARCHAR(50) PRIMARY KEY, define TEXT)",
    "CREATE INDEX other_name ON other(name)",
    "CREATE TABLE AlarmDevs(IDalarmDev INTEGER NOT NULL,IDPhDev INTEGER NOT NULL, define TEXT)",
    "CREATE INDEX AlarmDevs_IDalarmDev ON AlarmDevs(IDalarmDev)",
    "CREATE INDEX AlarmDevs_IDPhDev ON AlarmDevs(IDPhDev)",
    "CREATE TABLE Params( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL)",
};

// Used both for the default rows of a new file and for the version row RebuildParams writes;
// parameter 1 is Name, 2 is val.
constexpr const char* kInsertParam = "INSERT INTO Params (Name, val) VALUES (?, ?)";

struct DefaultParam {
    const char* name;
    const char* value;
};
// The rows a new file starts with, inserted in this order. The DBver value here is a literal,
// written independently of kMainDBVersion, which only RebuildParams writes.
constexpr DefaultParam kDefaultParams[] = {
    {"NoRepeats", "2"},    {"TimeOut", "500"},      {"COMPort", "0"},       {"WasInstall", "0"},
    {"MesureTime", "900"}, {"MesureBaseTime", "0"}, {"ChartPoints", "100"}, {"CheckData", "0"},
    {"DBver", "44"},       {"BaudRate", "115200"},  {"RepOptions", "0"},
};

// Upgrade steps of an older file: each runs when its probe cannot be executed (a missing table
// or column makes SQLite reject the statement).
struct UpgradeStep {
    // A SELECT that can only be prepared once the step's tables or columns exist; Probe returns
    // false when preparing or stepping it throws.
    const char* probe;
    // Up to four statements run in order; unused slots are null and skipped.
    const char* statements[4];
    // All statements of the step succeed together or not at all (so that a failed or interrupted
    // step is retried on the next open); otherwise each is tried on its own.
    bool together;
};
// Order matters: UpgradeDB runs the entries in this order on every open, and BuildNewFile runs
// entries 1 onward right after the first layout and entry 0 last, so columns land in the same
// order either way.
constexpr UpgradeStep kUpgradeSteps[] = {
    {"SELECT * FROM dataFiles WHERE SN=0",
     {"CREATE TABLE dataFiles( SN INTEGER NOT NULL, readTime INTEGER NOT NULL)",
      "CREATE INDEX dataFiles_SN ON dataFiles(SN)", "CREATE INDEX dataFiles_readTime ON dataFiles(readTime)"},
     true},
    {"SELECT * FROM LogDevs WHERE alarms=''", {"ALTER TABLE LogDevs ADD COLUMN alarms TEXT"}, true},
    // A file may have one of the two columns already: each is added on its own.
    {"SELECT * FROM PhDevs WHERE SN=0 AND Name=''",
     {"ALTER TABLE PhDevs ADD COLUMN Name VARCHAR(100)", "ALTER TABLE PhDevs ADD COLUMN SN INTEGER"},
     false},
    {"SELECT * FROM LogDevs WHERE DelFlag=0", {"ALTER TABLE LogDevs ADD COLUMN DelFlag BOOLEAN"}, true},
    {"SELECT * FROM LogDevs WHERE UState=0", {"ALTER TABLE LogDevs ADD COLUMN UState INTEGER"}, true},
    // Alarm definitions: the command's words and the mail addresses are rows of their own
    // (Kind 0 a command word, 1 an address; Pos their order), so that any character survives.
    {"SELECT * FROM AlarmDefinitions WHERE IDAlarm=0",
     {"CREATE TABLE AlarmDefinitions( IDAlarm INTEGER PRIMARY KEY, Name TEXT NOT NULL, Notify BOOLEAN NOT "
      "NULL "
      "DEFAULT 0)",
      "CREATE TABLE AlarmActionWords( IDAlarm INTEGER NOT NULL, Kind INTEGER NOT NULL, Pos INTEGER NOT NULL, "
      "Word TEXT NOT NULL)",
      "CREATE INDEX AlarmActionWords_IDAlarm ON AlarmActionWords(IDAlarm)"},
     true},
    // Alarm episodes; a time of 0 means not yet (closed, acknowledged).
    {"SELECT * FROM AlarmEpisodes WHERE IDEpisode=0",
     {"CREATE TABLE AlarmEpisodes( IDEpisode INTEGER PRIMARY KEY, IDLogDev INTEGER NOT NULL, Status INTEGER "
      "NOT "
      "NULL, Value FLOAT, Opened DATETIME NOT NULL, Closed DATETIME NOT NULL DEFAULT 0, Acked DATETIME NOT "
      "NULL "
      "DEFAULT 0, AckedBy TEXT)",
      "CREATE INDEX AlarmEpisodes_IDLogDev ON AlarmEpisodes(IDLogDev, Opened)",
      "CREATE INDEX AlarmEpisodes_Closed ON AlarmEpisodes(Closed)"},
     true},
};

// The parameter order starts with DelFlag and UState, not the table's column order; InsertLogDev
// binds by these positions.
constexpr const char* kInsertLogDev =
    "INSERT INTO LogDevs (DelFlag,UState,IDLogDev,IDPhDev,IDReg,Name,IDInDev,StdPoint,PosPoint,PhUnit,"
    "MinValue,MaxValue,NoCol) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The row is found by IDLogDev and IDPhDev together, so a channel id stored under another device
// matches nothing and the Save methods go on to insert.
constexpr const char* kUpdateLogDev =
    "UPDATE LogDevs SET DelFlag=?,UState=?,Name=?,IDInDev=?,StdPoint=?,PosPoint=?,PhUnit=?,MinValue=?,"
    "MaxValue=?,NoCol=? WHERE IDLogDev=? AND IDPhDev=?";
constexpr const char* kUpdateGroup = "UPDATE Groups SET Name=?,Active=? WHERE IDGroup=?";

// Folds byte by byte with std::tolower on unsigned char values, so ColumnIndex can compare names
// without regard to case; a null pointer gives an empty string.
std::string Lower(const char* text) {
    std::string out(text ? text : "");
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Turns an errno from mkdtemp or the move into text through the generic error category.
std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A group of statements that take effect together. Savepoints nest, so a step that is atomic
// on its own can also run inside the transaction that builds a new file.
class Atomic {
public:
    // The savepoint opens in the constructor; if that exec throws, no object exists and the
    // destructor never runs.
    explicit Atomic(SQLite::Database& db) : db_(db) { db_.exec("SAVEPOINT quillo_step"); }
    // ROLLBACK TO alone would leave the savepoint on SQLite's stack, so it is released afterwards
    // and an enclosing transaction carries on without the step.
    ~Atomic() {
        if (done_) return;
        try {
            db_.exec("ROLLBACK TO quillo_step");
            db_.exec("RELEASE quillo_step");
        } catch (const std::exception&) {
            // The connection rolled the transaction back by itself (I/O error, disk full).
        }
    }
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;
    // RELEASE folds the step into an enclosing savepoint or, when outermost, commits it; done_ is
    // set only after it succeeds, so a failed release still rolls back in the destructor.
    void Commit() {
        db_.exec("RELEASE quillo_step");
        done_ = true;
    }

private:
    SQLite::Database& db_;
    bool done_ = false;
};

// Removes the directory a new file is built in, whatever happens to the build.
class BuildDirectory {
public:
    explicit BuildDirectory(std::string path) : path_(std::move(path)) {}
    // Errors go into ec and are ignored, so the destructor never throws; whatever is left in the
    // directory after the move or a failure is removed with it.
    ~BuildDirectory() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    BuildDirectory(const BuildDirectory&) = delete;
    BuildDirectory& operator=(const BuildDirectory&) = delete;

private:
    std::string path_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursor

TmainDBCursor::TmainDBCursor(std::shared_ptr<detail::MainDBShared> shared,
                             std::unique_ptr<SQLite::Statement> statement)
    : shared_(std::move(shared)), statement_(std::move(statement)) {}

// Locks before touching the statement and the set, since CloseLocked may be resetting statements
// from another thread; resetting first finalizes the statement while the connection is guarded. A
// statement already reset by CloseLocked is simply null here.
TmainDBCursor::~TmainDBCursor() {
    Lock lock(shared_->mutex);
    statement_.reset();
    shared_->cursors.erase(this);
}

// Names are read once, lower-cased, on the first lookup and cached; each lookup lower-cases the
// wanted name and scans linearly, so "Val" and "val" find the same column. -1 when absent.
int TmainDBCursor::ColumnIndex(const char* name) {
    if (columnNames_.empty()) {
        const int count = statement_->getColumnCount();
        for (int i = 0; i < count; ++i) columnNames_.push_back(Lower(statement_->getColumnName(i)));
    }
    const std::string wanted = Lower(name);
    for (std::size_t i = 0; i < columnNames_.size(); ++i)
        if (columnNames_[i] == wanted) return static_cast<int>(i);
    return -1;
}

namespace {

// Reads the current row of a cursor's statement by column name.
class RowReader {
public:
    // Lookups go through the given function, which Fetch supplies as a call to the cursor's
    // ColumnIndex, so names resolve through its cached list.
    RowReader(SQLite::Statement& statement, TmainDBCursor& cursor, int (*lookup)(TmainDBCursor&, const char*))
        : statement_(statement), cursor_(cursor), lookup_(lookup) {}

    // Throws when the column is missing (a file this program cannot read).
    SQLite::Column Required(const char* name) {
        // Fetch catches this and releases the cursor, so one missing column ends the whole read.
        const int index = lookup_(cursor_, name);
        if (index < 0) throw std::runtime_error(std::string("no such column: ") + name);
        return statement_.getColumn(index);
    }
    std::string Text(const char* name) { return Required(name).getString(); }  // NULL reads as ""
    std::int64_t Int(const char* name) { return Required(name).getInt64(); }   // NULL reads as 0
    // Narrows the 64-bit value by a plain cast with no range check.
    std::int32_t Int32(const char* name) { return static_cast<std::int32_t>(Int(name)); }
    double Double(const char* name) { return Required(name).getDouble(); }
    // Any nonzero value is true, e.g. 2; NULL reads as 0 and so as false.
    bool Flag(const char* name) { return Int(name) != 0; }
    // For columns an older file may lack, such as alarms: a missing column gives an empty string
    // instead of throwing.
    std::string OptionalText(const char* name) {
        const int index = lookup_(cursor_, name);
        return index < 0 ? std::string() : statement_.getColumn(index).getString();
    }

private:
    SQLite::Statement& statement_;
    TmainDBCursor& cursor_;
    int (*lookup_)(TmainDBCursor&, const char*);
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life and connection

TmainDB::TmainDB() : WorkerThread("mainDB"), shared_(std::make_shared<detail::MainDBShared>()) {
    Start();
}

// The worker thread is stopped first; CloseDB then detaches any cursors still held elsewhere and
// drops the connection.
TmainDB::~TmainDB() {
    StopAndWait();
    CloseDB();
}

// The thread only waits to be woken until told to end; the database work runs on the callers'
// threads under the mutex.
void TmainDB::Execute() {
    while (!Terminated()) WaitForWake();
}

// Takes no lock itself; its callers already hold the mutex.
void TmainDB::SetError(const std::string& text) {
    lastError_ = text;
}

std::string TmainDB::LastError() const {
    Lock lock(shared_->mutex);
    return lastError_;
}

bool TmainDB::IsOpen() const {
    Lock lock(shared_->mutex);
    return db_ != nullptr;
}

bool TmainDB::IsReadOnly() const {
    Lock lock(shared_->mutex);
    // True when opened read-only, or when SQLite itself reports the main schema read-only although
    // the file was opened for writing.
    return db_ && (readOnly_ || sqlite3_db_readonly(db_->getHandle(), "main") == 1);
}

void TmainDB::CloseDB() {
    Lock lock(shared_->mutex);
    CloseLocked();
}

// Caller holds the mutex. Cursor objects stay alive but empty, so a later Fetch on one finds no
// statement, releases it and returns -1.
void TmainDB::CloseLocked() {
    // Statements still held by cursors would keep the connection from closing.
    for (TmainDBCursor* cursor : shared_->cursors) cursor->statement_.reset();
    shared_->cursors.clear();
    db_.reset();
    readOnly_ = false;
}

// Sets dbDir_ to the normalised parent of path and makes sure it exists as a directory; on failure
// dbDir_ is cleared and the reason kept in the error text.
int TmainDB::PrepareDirectory(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    dbDir_ = NormaliseDirectory(parent.string(), CurrentDirectory());
    std::error_code ec;
    fs::create_directories(dbDir_, ec);
    // Success of create_directories is not taken as proof: the path must also be a directory, and
    // if is_directory itself fails, its own error code is kept rather than not_a_directory.
    if (!ec && !fs::is_directory(dbDir_, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        SetError(trf("Cannot create the directory %s: %s", dbDir_.c_str(), ec.message().c_str()));
        dbDir_.clear();
        return -1;
    }
    return 0;
}

// Runs one statement, turning any exception into false and the error text; the non-atomic upgrade
// steps rely on this to go on after a failure.
bool TmainDB::Exec(const char* sql) {
    try {
        if (!db_) throw std::runtime_error("database is not open");
        db_->exec(sql);
        return true;
    } catch (const std::exception& e) {
        SetError(e.what());
        return false;
    }
}

// Prepares and steps sql once, discarding any row: an empty table still counts as success, since
// only a missing table or column makes it throw.
bool TmainDB::Probe(const char* sql) {
    try {
        if (!db_) return false;
        SQLite::Statement probe(*db_, sql);
        probe.executeStep();
        return true;
    } catch (const std::exception&) {
        return false;  // the normal sign of an older file
    }
}

// 0 when the statement changed at least one row, -1 when it matched none; database errors still
// throw to the caller.
int TmainDB::ExecChanged(SQLite::Statement& statement) {
    return statement.exec() > 0 ? 0 : -1;
}

// Any open connection is closed first, even when the new open then fails. UpgradeDB's result is
// ignored, so a partly upgraded or write-protected file still opens with 0.
int TmainDB::OpenDB(const std::string& path, bool readOnly) {
    Lock lock(shared_->mutex);
    CloseLocked();
    dbPath_ = path;
    // Unlike CreateDB, the directory is only recorded here, not created.
    dbDir_ = NormaliseDirectory(fs::path(path).parent_path().string(), CurrentDirectory());
    std::string error;
    db_ = OpenSqlite(path, readOnly ? SqliteOpen::ReadOnly : SqliteOpen::ReadWrite, error);
    if (!db_) {
        SetError(error);
        return -1;
    }
    // Set only after a successful open, since CloseLocked has just cleared it.
    readOnly_ = readOnly;
    UpgradeDB();
    return 0;
}

// Caller holds the mutex. Each step whose probe fails is applied; afterwards a missing or unusable
// version row triggers RebuildParams.
int TmainDB::UpgradeDB() {
    for (const UpgradeStep& step : kUpgradeSteps) {
        if (Probe(step.probe)) continue;
        try {
            // db_->exec throws straight to the catch below; by then the Atomic destructor has
            // rolled back every statement of the step, leaving its probe failing.
            if (step.together) {
                Atomic atomic(*db_);
                for (const char* sql : step.statements)
                    if (sql) db_->exec(sql);
                atomic.Commit();
            } else {
                // Exec records a failure and returns false, so the loop goes on: if Name already
                // exists its ALTER fails and SN is still added.
                for (const char* sql : step.statements)
                    if (sql) Exec(sql);
            }
        } catch (const std::exception& e) {
            SetError(e.what());  // the next step runs all the same
        }
    }
    // GetDBVersion gives -1 for a missing or non-numeric row, and a stored 0 or negative number
    // counts the same; each of these rebuilds Params with kMainDBVersion.
    if (GetDBVersion() <= 0) RebuildParams();
    return 0;
}

// Rebuilds Params with the current column widths, keeping its rows, and adds the version row.
// One transaction: an interruption leaves the old table as it was, never an empty one.
int TmainDB::RebuildParams() {
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        // A ParamsNew left in the file would make the CREATE below fail.
        db_->exec("DROP TABLE IF EXISTS ParamsNew");
        db_->exec("CREATE TABLE ParamsNew( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL)");
        // SELECT * copies by position into Name and val, in rowid order, so the rows keep their
        // insertion order through both copies.
        db_->exec("INSERT INTO ParamsNew SELECT * FROM Params ORDER BY rowid");
        db_->exec("DROP TABLE Params");
        db_->exec("CREATE TABLE Params( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL)");
        // A version row that is there but not a positive number is replaced: kept, it would be
        // read again on the next open and a further row added every time.
        db_->exec("INSERT INTO Params SELECT * FROM ParamsNew WHERE Name <> 'DBver' ORDER BY rowid");
        db_->exec("DROP TABLE ParamsNew");
        // The version row goes in after the filtered copy, so exactly one DBver row remains.
        SQLite::Statement insert(*db_, kInsertParam);
        insert.bind(1, "DBver");
        insert.bind(2, std::to_string(kMainDBVersion));
        insert.exec();
        atomic.Commit();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// Caller holds the mutex and db_ is the freshly created build file. Tables, default Params and
// dataFiles all go in under one savepoint; any throw rolls them back and returns false.
bool TmainDB::BuildNewFile() {
    try {
        Atomic atomic(*db_);
        for (const char* sql : kCreatePhDevs) db_->exec(sql);
        // The columns and tables added by the upgrade steps (all but the first) of an older layout.
        for (std::size_t i = 1; i < std::size(kUpgradeSteps); ++i)
            for (const char* sql : kUpgradeSteps[i].statements)
                if (sql) db_->exec(sql);
        for (const char* sql : kCreateOtherTables) db_->exec(sql);
        SQLite::Statement insert(*db_, kInsertParam);
        for (const DefaultParam& param : kDefaultParams) {
            insert.reset();
            insert.bind(1, param.name);
            insert.bind(2, param.value);
            insert.exec();
        }
        // Step 0, skipped by the loop above, creates dataFiles here after Params.
        for (const char* sql : kUpgradeSteps[0].statements)
            if (sql) db_->exec(sql);
        atomic.Commit();
        return true;
    } catch (const std::exception& e) {
        SetError(e.what());
        return false;
    }
}

// 0 with db_ open on the final file; 1 when building the tables failed; -1 on any other failure.
// The previous connection is closed first in every case.
int TmainDB::CreateDB(const std::string& path) {
    Lock lock(shared_->mutex);
    CloseLocked();
    dbPath_ = path;
    if (PrepareDirectory(path) != 0) return -1;
    const std::string fileName = fs::path(path).filename().string();
    const std::string target = dbDir_ + fileName;
    std::error_code ec;
    // symlink_status makes a dangling symbolic link count as existing; an empty file name, as for
    // a path ending in a separator, is refused too. MoveNoReplace repeats the check at the moment
    // of the move.
    if (fileName.empty() || fs::exists(fs::symlink_status(target, ec))) {
        SetError(trf("A file already exists at %s", target.c_str()));
        return -1;
    }

    // The file is built in a private directory beside its final place and moved there only
    // when complete, so that neither a failure nor a crash leaves a half-built file behind.
    std::string pattern = dbDir_ + "." + fileName + ".new-XXXXXX";
    // mkdtemp replaces the trailing X's in place, hence the string's own buffer; the random suffix
    // makes the directory name unique.
    if (!::mkdtemp(pattern.data())) {
        const int error = errno;
        SetError(
            trf("Cannot create a temporary directory in %s: %s", dbDir_.c_str(), ErrnoText(error).c_str()));
        return -1;
    }
    // Declared only after mkdtemp succeeded, so every later return removes the directory.
    BuildDirectory buildDir(pattern);
    const std::string buildFile = pattern + "/" + fileName;

    std::string error;
    db_ = OpenSqlite(buildFile, SqliteOpen::CreateIfNeeded, error);
    if (!db_) {
        SetError(error);
        return -1;
    }
    // db_ is dropped so no connection points into the directory that is about to be removed.
    if (!BuildNewFile()) {
        db_.reset();
        return 1;
    }
    // Everything into the database file itself before it moves: the write-ahead log stays behind.
    try {
        // wal_checkpoint returns one row whose first column is nonzero when the checkpoint was
        // blocked; no row or a nonzero value is treated as failure.
        SQLite::Statement checkpoint(*db_, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint.executeStep() || checkpoint.getColumn(0).getInt() != 0)
            throw std::runtime_error("checkpoint of the new database did not complete");
    } catch (const std::exception& e) {
        SetError(e.what());
        db_.reset();
        return -1;
    }
    // Closing the last connection lets SQLite finish with its log; a log still holding data would
    // carry changes the moved file lacks. A missing log file makes file_size set ec, which passes.
    db_.reset();
    if (const auto walSize = fs::file_size(buildFile + "-wal", ec); !ec && walSize > 0) {
        SetError("write-ahead log of the new database not empty after closing");
        return -1;
    }
    // The file's contents are flushed before the move and the directory after it, so after a crash
    // the target name refers to complete data.
    int moveError = SyncPath(buildFile, false);
    if (moveError == 0) moveError = MoveNoReplace(buildFile, target);
    if (moveError != 0) {
        SetError(moveError == EEXIST ? trf("A file already exists at %s", target.c_str())
                                     : trf("Cannot move the new database to %s: %s", target.c_str(),
                                           ErrnoText(moveError).c_str()));
        return -1;
    }
    // Its result is not checked: the file is already in place.
    SyncPath(dbDir_, true);

    // On failure the file stays created at target but db_ is null.
    db_ = OpenSqlite(target, SqliteOpen::ReadWrite, error);
    if (!db_) {
        SetError(error);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Cursors

TmainDBCursorPtr TmainDB::OpenCursor(const char* sql, const std::int32_t* id) {
    // The statement is prepared at once, so bad SQL or a missing table yields a null cursor and
    // the error text rather than a failing first fetch. When id is given it binds parameter 1.
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        auto statement = std::make_unique<SQLite::Statement>(*db_, sql);
        if (id) statement->bind(1, *id);
        TmainDBCursorPtr cursor(new TmainDBCursor(shared_, std::move(statement)));
        // Registered so that CloseLocked can empty it; the cursor's destructor removes it again.
        shared_->cursors.insert(cursor.get());
        return cursor;
    } catch (const std::exception& e) {
        SetError(e.what());
        return nullptr;
    }
}

// first resets the statement so a First… call restarts a cursor already stepped. On a row, fill
// reads it and 0 is returned; at the end of the rows, on an error or with a cursor emptied by
// CloseLocked, the caller's cursor pointer is reset and -1 returned.
template <typename Fill>
int TmainDB::Fetch(TmainDBCursorPtr& cursor, bool first, Fill&& fill) {
    Lock lock(shared_->mutex);
    if (cursor && cursor->statement_) {
        try {
            SQLite::Statement& statement = *cursor->statement_;
            if (first) statement.reset();
            if (statement.executeStep()) {
                RowReader reader(statement, *cursor,
                                 [](TmainDBCursor& c, const char* name) { return c.ColumnIndex(name); });
                fill(reader);
                return 0;
            }
        } catch (const std::exception& e) {
            SetError(e.what());
        }
    }
    cursor.reset();
    return -1;
}

TmainDBCursorPtr TmainDB::OpenParamsCursor() {
    return OpenCursor("SELECT Name,Val FROM Params", nullptr);
}

int TmainDB::FirstParam(TmainDBCursorPtr& cursor, std::string& name, std::string& value) {
    return Fetch(cursor, true, [&](RowReader& row) {
        name = row.Text("Name");
        value = row.Text("Val");
    });
}

int TmainDB::NextParam(TmainDBCursorPtr& cursor, std::string& name, std::string& value) {
    return Fetch(cursor, false, [&](RowReader& row) {
        name = row.Text("Name");
        value = row.Text("Val");
    });
}

// Updates val when a row with the name exists, otherwise inserts; the two statements take name and
// value in opposite order, hence the swapped binds. The update changes every row of that name.
int TmainDB::SetParamValue(const std::string& name, const std::string& value) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        bool exists = false;
        {
            SQLite::Statement select(*db_, "SELECT * FROM Params WHERE Name=?");
            select.bind(1, name);
            exists = select.executeStep();
        }
        SQLite::Statement write(*db_, exists ? "UPDATE Params SET val=? WHERE Name=?"
                                             : "INSERT INTO Params (Name, val) VALUES (?, ?)");
        write.bind(1, exists ? value : name);
        write.bind(2, exists ? name : value);
        write.exec();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// -1 for no row, an error, or text that is not a whole int after trimming spaces: " 44 " gives 44,
// while "44a", "4.4", "" or a value beyond int range give -1. With several DBver rows, whichever
// SQLite returns first is used.
int TmainDB::GetDBVersion() {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement select(*db_, "SELECT val FROM Params WHERE Name='DBver'");
        if (!select.executeStep()) return -1;
        const std::string text = select.getColumn(0).getString();
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
        int version = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, version);
        if (ec != std::errc() || ptr != end || begin == end) {
            SetError("DBver is not a number: " + text);
            return -1;
        }
        return version;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// PhDevs

TmainDBCursorPtr TmainDB::OpenPhDevsCursor() {
    // SELECT * lets ReadPhDev pick columns by name whatever position an upgraded file gives them.
    return OpenCursor("SELECT * FROM PhDevs", nullptr);
}

namespace {
// Name and SN come from an upgrade step, so on a file that lacks them the read throws and the
// whole cursor ends.
void ReadPhDev(RowReader& row, TrawUnit& unit) {
    unit.IDType = row.Int32("IDType");
    unit.IDPhDev = row.Int32("IDPhDev");
    unit.Adr = row.Int32("Adr");
    unit.DelFlag = row.Flag("DelFlag");
    unit.DateAdd = row.Double("DateAdd");
    unit.DateDel = row.Double("DateDel");
    unit.Name = row.Text("Name");
    unit.SN = row.Int32("SN");
    // Set last, so Valid stays false when any read above throws.
    unit.Valid = true;
}
}  // namespace

// Cleared first so an exhausted or failed fetch leaves the row marked invalid.
int TmainDB::FirstPhDev(TmainDBCursorPtr& cursor, TrawUnit& row) {
    row.Valid = false;
    return Fetch(cursor, true, [&](RowReader& reader) { ReadPhDev(reader, row); });
}

int TmainDB::NextPhDev(TmainDBCursorPtr& cursor, TrawUnit& row) {
    row.Valid = false;
    return Fetch(cursor, false, [&](RowReader& reader) { ReadPhDev(reader, row); });
}

// When the update matched no row or threw, InsertPhDev is tried and its result returned.
int TmainDB::SavePhDev(const TrawUnit& unit) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement update(
            *db_,
            "UPDATE PhDevs SET IDType=?,Adr=?,DelFlag=?,DateAdd=?,DateDel=?,Name=?,SN=? WHERE IDPhDev=?");
        update.bind(1, unit.IDType);
        update.bind(2, unit.Adr);
        update.bind(3, unit.DelFlag ? 1 : 0);
        update.bind(4, unit.DateAdd);
        update.bind(5, unit.DateDel);
        update.bind(6, unit.Name);
        update.bind(7, unit.SN);
        update.bind(8, unit.IDPhDev);
        if (ExecChanged(update) == 0) return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return InsertPhDev(unit);
}

// PhDevs_IDPhDev is a plain index, so inserting an IDPhDev already present adds a second row
// rather than failing.
int TmainDB::InsertPhDev(const TrawUnit& unit) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement insert(*db_,
                                 "INSERT INTO PhDevs (IDPhDev,IDType,Adr,DelFlag,DateAdd,DateDel,Name,SN) "
                                 "VALUES (?,?,?,?,?,?,?,?)");
        insert.bind(1, unit.IDPhDev);
        insert.bind(2, unit.IDType);
        insert.bind(3, unit.Adr);
        insert.bind(4, unit.DelFlag ? 1 : 0);
        insert.bind(5, unit.DateAdd);
        insert.bind(6, unit.DateDel);
        insert.bind(7, unit.Name);
        insert.bind(8, unit.SN);
        insert.exec();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// LogDevs

TmainDBCursorPtr TmainDB::OpenLogDevsCursor(std::int32_t idPhDev) {
    // Rows come ordered by register, then channel id, with idPhDev bound as parameter 1.
    return OpenCursor("SELECT * FROM LogDevs WHERE IDPhDev=? ORDER BY IDReg, IDLogDev", &idPhDev);
}

namespace {
// alarms is read as optional, so a file without that column still yields channels; the other
// columns, including DelFlag and UState from upgrade steps, are required.
void ReadLogDev(RowReader& row, TrawLogUnit& unit) {
    unit.DelFlag = row.Flag("DelFlag");
    // The cast keeps only the low 8 bits, e.g. 257 becomes 1.
    unit.UState = static_cast<std::uint8_t>(row.Int("UState"));
    unit.IDLogDev = row.Int32("IDLogDev");
    unit.IDReg = row.Int32("IDReg");
    unit.Name = row.Text("Name");
    unit.PosPoint = row.Int32("PosPoint");
    unit.PhUnit = row.Text("PhUnit");
    unit.MinValue = row.Double("MinValue");
    unit.MaxValue = row.Double("MaxValue");
    unit.NoCol = row.Int32("NoCol");
    unit.IDInDev = row.Int32("IDInDev");
    unit.StdPoint = row.Flag("StdPoint");
    unit.alarms = row.OptionalText("alarms");
}
}  // namespace

int TmainDB::FirstLogDev(TmainDBCursorPtr& cursor, TrawLogUnit& row) {
    return Fetch(cursor, true, [&](RowReader& reader) { ReadLogDev(reader, row); });
}

int TmainDB::NextLogDev(TmainDBCursorPtr& cursor, TrawLogUnit& row) {
    return Fetch(cursor, false, [&](RowReader& reader) { ReadLogDev(reader, row); });
}

// An input channel row carries its measuring settings; an output channel row its output
// register, bound input channel, flag and setting in the same columns.
int TmainDB::InsertLogDev(std::int32_t idPhDev, const TrawLogUnit& channel, bool input) {
    // No lock or open check of its own: its callers hold the mutex and have checked db_, and
    // errors reach them as exceptions.
    SQLite::Statement insert(*db_, kInsertLogDev);
    insert.bind(1, channel.DelFlag ? 1 : 0);
    insert.bind(2, input ? static_cast<int>(channel.UState) : 0);
    insert.bind(3, channel.IDLogDev);
    insert.bind(4, idPhDev);
    insert.bind(5, channel.IDReg);
    insert.bind(6, channel.Name);
    insert.bind(7, input ? -1 : channel.IDInDev);
    insert.bind(8, input ? 0 : (channel.StdPoint ? 1 : 0));
    insert.bind(9, channel.PosPoint);
    insert.bind(10, input ? channel.PhUnit : std::string());
    insert.bind(11, input ? channel.MinValue : 0.0);
    insert.bind(12, input ? channel.MaxValue : 0.0);
    insert.bind(13, input ? channel.NoCol : 0);
    insert.exec();
    // Always 0; failure only shows as an exception.
    return 0;
}

// 0 when a row was updated, -1 when none matched; throws on a database error.
int TmainDB::UpdateLogDev(std::int32_t idPhDev, const TrawLogUnit& channel, bool input) {
    // No lock or open check; callers provide both. Unlike InsertLogDev, an output row gets NoCol
    // -1 here, and a throw propagates to the caller.
    SQLite::Statement update(*db_, kUpdateLogDev);
    update.bind(1, channel.DelFlag ? 1 : 0);
    update.bind(2, input ? static_cast<int>(channel.UState) : 0);
    update.bind(3, channel.Name);
    update.bind(4, input ? -1 : channel.IDInDev);
    update.bind(5, input ? 0 : (channel.StdPoint ? 1 : 0));
    update.bind(6, channel.PosPoint);
    update.bind(7, input ? channel.PhUnit : std::string());
    update.bind(8, input ? channel.MinValue : 0.0);
    update.bind(9, input ? channel.MaxValue : 0.0);
    if (input)
        update.bind(10, channel.NoCol);
    else
        update.bind(10, -1.0);  // an updated output row has always had NoCol -1
    update.bind(11, channel.IDLogDev);
    update.bind(12, idPhDev);
    return ExecChanged(update);
}

// The alarm settings are written together with the channel row (one transaction): a channel is
// never stored without them, nor reported stored when they failed.
int TmainDB::InsertInputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        InsertLogDev(idPhDev, channel, true);
        // Returning here leaves atomic uncommitted, so its destructor also removes the channel row
        // inserted above.
        if (SaveAlarmsLocked(channel.IDLogDev, channel.alarms) != 0) return -1;
        atomic.Commit();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// If the update matched nothing or threw, its savepoint is rolled back when the try block ends and
// InsertInputLogDev starts its own; an alarm failure after a successful update returns -1 without
// inserting.
int TmainDB::SaveInputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        if (UpdateLogDev(idPhDev, channel, true) == 0) {
            if (SaveAlarmsLocked(channel.IDLogDev, channel.alarms) != 0) return -1;
            atomic.Commit();
            return 0;
        }
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return InsertInputLogDev(idPhDev, channel);
}

int TmainDB::InsertOutputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        return InsertLogDev(idPhDev, channel, false);
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// No alarms and no savepoint: one update, then InsertOutputLogDev when it matched nothing or
// threw.
int TmainDB::SaveOutputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        if (UpdateLogDev(idPhDev, channel, false) == 0) return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return InsertOutputLogDev(idPhDev, channel);
}

// Caller holds the mutex and has checked db_. Updates every row with this IDLogDev whatever its
// device; -1 when none exists.
int TmainDB::SaveAlarmsLocked(std::int32_t idLogDev, const std::string& xml) {
    SQLite::Statement update(*db_, "UPDATE LogDevs SET alarms=? WHERE IDLogDev=?");
    update.bind(1, xml);
    update.bind(2, idLogDev);
    if (ExecChanged(update) == 0) return 0;
    SetError("no channel " + std::to_string(idLogDev) + " to store alarm settings for");
    return -1;
}

int TmainDB::SaveAlarms(std::int32_t idLogDev, const std::string& xml) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        return SaveAlarmsLocked(idLogDev, xml);
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Groups

TmainDBCursorPtr TmainDB::OpenGroupsCursor() {
    return OpenCursor("SELECT * FROM Groups", nullptr);
}

namespace {
void ReadGroup(RowReader& row, TrawGroup& group) {
    group.IDGroup = row.Int32("IDGroup");
    group.Name = row.Text("Name");
    group.Active = row.Flag("Active");
}
}  // namespace

int TmainDB::FirstGroup(TmainDBCursorPtr& cursor, TrawGroup& row) {
    return Fetch(cursor, true, [&](RowReader& reader) { ReadGroup(reader, row); });
}

int TmainDB::NextGroup(TmainDBCursorPtr& cursor, TrawGroup& row) {
    return Fetch(cursor, false, [&](RowReader& reader) { ReadGroup(reader, row); });
}

// isNew picks the statement: false updates and fails when no group has the id; true inserts
// without checking for an existing IDGroup.
int TmainDB::SaveGroup(const TrawGroup& group, bool isNew) {
    if (!isNew) return UpdateGroup(group);
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement insert(*db_, "INSERT INTO Groups (IDGroup,Name,Active) VALUES (?,?,?)");
        insert.bind(1, group.IDGroup);
        insert.bind(2, group.Name);
        insert.bind(3, group.Active ? 1 : 0);
        insert.exec();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

int TmainDB::UpdateGroup(const TrawGroup& group) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement update(*db_, kUpdateGroup);
        update.bind(1, group.Name);
        update.bind(2, group.Active ? 1 : 0);
        update.bind(3, group.IDGroup);
        if (ExecChanged(update) == 0) return 0;
        SetError("no group " + std::to_string(group.IDGroup) + " to update");
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return -1;
}

// Members go first and both deletes share a savepoint, so a failure leaves the group and its
// members as they were.
int TmainDB::DeleteGroup(std::int32_t idGroup) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        SQLite::Statement members(*db_, "DELETE FROM GroupDevs WHERE IDGroup=?");
        members.bind(1, idGroup);
        members.exec();
        SQLite::Statement remove(*db_, "DELETE FROM Groups WHERE IDGroup=?");
        remove.bind(1, idGroup);
        remove.exec();  // a group that was never stored leaves nothing to delete: no failure
        atomic.Commit();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

TmainDBCursorPtr TmainDB::OpenGroupDevsCursor(std::int32_t idGroup) {
    return OpenCursor("SELECT * FROM GroupDevs WHERE IDGroup=?", &idGroup);
}

int TmainDB::FirstGroupDev(TmainDBCursorPtr& cursor, std::int32_t& idLogDev) {
    return Fetch(cursor, true, [&](RowReader& reader) { idLogDev = reader.Int32("IDLogDev"); });
}

int TmainDB::NextGroupDev(TmainDBCursorPtr& cursor, std::int32_t& idLogDev) {
    return Fetch(cursor, false, [&](RowReader& reader) { idLogDev = reader.Int32("IDLogDev"); });
}

// notStored acts as a guard: false returns 0 without touching the table, and a successful insert
// clears it, so calling again with the same flag adds no second row.
int TmainDB::AddGroupDev(std::int32_t idGroup, std::int32_t idLogDev, bool& notStored) {
    if (!notStored) return 0;
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement insert(*db_, "INSERT INTO GroupDevs (IDGroup,IDLogDev) VALUES (?,?)");
        insert.bind(1, idGroup);
        insert.bind(2, idLogDev);
        insert.exec();
        notStored = false;
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// Removes every row of that pair; -1 when none existed.
int TmainDB::DeleteGroupDev(std::int32_t idGroup, std::int32_t idLogDev) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement remove(*db_, "DELETE FROM GroupDevs WHERE IDLogDev=? AND IDGroup=?");
        remove.bind(1, idLogDev);
        remove.bind(2, idGroup);
        if (ExecChanged(remove) == 0) return 0;
        SetError("no member " + std::to_string(idLogDev) + " in group " + std::to_string(idGroup));
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// dataFiles

bool TmainDB::IsDataFileKnown(std::int32_t serial, std::int32_t readTime) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        // Matched on serial and read time together; any matching row makes the file known.
        SQLite::Statement select(*db_, "SELECT * FROM dataFiles WHERE SN=? AND readTime=?");
        select.bind(1, serial);
        select.bind(2, readTime);
        return select.executeStep();
    } catch (const std::exception& e) {
        SetError(e.what());
        return false;
    }
}

bool TmainDB::AddDataFile(std::int32_t serial, std::int32_t readTime) {
    Lock lock(shared_->mutex);  // the check and the insert are one step for other threads
    // IsDataFileKnown also returns false on an error, so a failed check falls through to the
    // insert, whose own failure then gives false. true only when a new row was stored.
    if (IsDataFileKnown(serial, readTime)) return false;
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement insert(*db_, "INSERT INTO dataFiles (SN,readTime) VALUES (?,?)");
        insert.bind(1, serial);
        insert.bind(2, readTime);
        insert.exec();
        return true;
    } catch (const std::exception& e) {
        SetError(e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Alarm definitions and episodes

namespace {

// LoadAlarmDefs ignores rows of any other Kind.
constexpr int kWordCommand = 0;
constexpr int kWordMail = 1;

// ReadEpisode reads by position in this order, so the two must change together.
constexpr const char* kEpisodeColumns = "IDEpisode,IDLogDev,Status,Value,Opened,Closed,Acked,AckedBy";

TalarmEpisode ReadEpisode(SQLite::Statement& q) {
    TalarmEpisode e;
    e.ID = q.getColumn(0).getInt64();
    e.ChannelID = q.getColumn(1).getInt();
    e.Status = q.getColumn(2).getInt();
    e.Value = q.getColumn(3).getDouble();
    e.Opened = q.getColumn(4).getDouble();
    e.Closed = q.getColumn(5).getDouble();
    e.Acked = q.getColumn(6).getDouble();
    e.AckedBy = q.getColumn(7).getString();
    return e;
}

// The command's words and the addresses of a definition, each in its place.
void InsertActionWords(SQLite::Database& db, std::int32_t id, const TalarmDef& def) {
    // Prepared once and reset for each word; Pos is the index within its list, e.g. Command
    // {"a","b"} gives rows (0,0,"a") and (0,1,"b"), and LoadAlarmDefs sorts by Pos to restore the
    // list.
    SQLite::Statement word(db, "INSERT INTO AlarmActionWords (IDAlarm,Kind,Pos,Word) VALUES (?,?,?,?)");
    for (const auto& [kind, words] :
         {std::pair{kWordCommand, &def.Command}, std::pair{kWordMail, &def.Mail}}) {
        for (std::size_t i = 0; i < words->size(); ++i) {
            word.reset();
            word.bind(1, id);
            word.bind(2, kind);
            word.bind(3, static_cast<std::int64_t>(i));
            word.bind(4, (*words)[i]);
            word.exec();
        }
    }
}

}  // namespace

// The new id is the rowid SQLite assigned to the INTEGER PRIMARY KEY, narrowed to 32 bits; it is
// written into def only after the commit, so a failure leaves def.ID unchanged.
int TmainDB::InsertAlarmDef(TalarmDef& def) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        SQLite::Statement insert(*db_, "INSERT INTO AlarmDefinitions (Name,Notify) VALUES (?,?)");
        insert.bind(1, def.Name);
        insert.bind(2, def.Notify ? 1 : 0);
        insert.exec();
        const auto id = static_cast<std::int32_t>(db_->getLastInsertRowid());
        InsertActionWords(*db_, id, def);
        atomic.Commit();
        def.ID = id;
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// The words are replaced wholesale, all rows of the id deleted and the lists written anew, in one
// savepoint with the name change. A missing id throws inside the try, so the savepoint rolls back
// and the message becomes the error text.
int TmainDB::UpdateAlarmDef(const TalarmDef& def) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        Atomic atomic(*db_);
        SQLite::Statement update(*db_, "UPDATE AlarmDefinitions SET Name=?,Notify=? WHERE IDAlarm=?");
        update.bind(1, def.Name);
        update.bind(2, def.Notify ? 1 : 0);
        update.bind(3, def.ID);
        if (update.exec() == 0)
            throw std::runtime_error(trf("There is no alarm %d.", static_cast<int>(def.ID)));
        SQLite::Statement drop(*db_, "DELETE FROM AlarmActionWords WHERE IDAlarm=?");
        drop.bind(1, def.ID);
        drop.exec();
        InsertActionWords(*db_, def.ID, def);
        atomic.Commit();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// Two ordered reads merged in one pass: definitions by IDAlarm, then words by IDAlarm, Kind, Pos,
// advancing the iterator to the matching definition. With definitions 1 and 3, words of id 2 move
// it to 3, fail to match and are skipped; words of 3 then attach.
int TmainDB::LoadAlarmDefs(std::vector<TalarmDef>& out) {
    Lock lock(shared_->mutex);
    out.clear();
    try {
        if (!db_) throw std::runtime_error("database is not open");
        // A write-protected older file could not gain the table: it defines no alarms.
        if (!Probe("SELECT * FROM AlarmDefinitions WHERE IDAlarm=0")) return 0;
        SQLite::Statement defs(*db_, "SELECT IDAlarm,Name,Notify FROM AlarmDefinitions ORDER BY IDAlarm");
        while (defs.executeStep()) {
            TalarmDef def;
            def.ID = defs.getColumn(0).getInt();
            def.Name = defs.getColumn(1).getString();
            def.Notify = defs.getColumn(2).getInt() != 0;
            out.push_back(std::move(def));
        }
        SQLite::Statement words(*db_,
                                "SELECT IDAlarm,Kind,Word FROM AlarmActionWords ORDER BY IDAlarm,Kind,Pos");
        auto def = out.begin();
        while (words.executeStep()) {
            const std::int32_t id = words.getColumn(0).getInt();
            while (def != out.end() && def->ID < id) ++def;
            // Words come sorted by id, so past the last definition none can match.
            if (def == out.end()) break;
            if (def->ID != id) continue;
            const int kind = words.getColumn(1).getInt();
            if (kind == kWordCommand) def->Command.push_back(words.getColumn(2).getString());
            if (kind == kWordMail) def->Mail.push_back(words.getColumn(2).getString());
        }
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        out.clear();
        return -1;
    }
}

// Each filter appends an AND to WHERE 1. from keeps episodes still open or closed on or after it;
// to keeps those opened by it. Numbered parameters ?1 and ?2 keep their positions whichever of the
// two is present.
int TmainDB::LoadAlarmEpisodes(const TalarmEpisodeFilter& filter, std::vector<TalarmEpisode>& out) {
    Lock lock(shared_->mutex);
    out.clear();
    try {
        if (!db_) throw std::runtime_error("database is not open");
        if (!Probe("SELECT * FROM AlarmEpisodes WHERE IDEpisode=0")) return 0;
        std::string sql = std::string("SELECT ") + kEpisodeColumns + " FROM AlarmEpisodes WHERE 1";
        if (filter.activeOnly) sql += " AND Closed=0";
        if (filter.from != 0) sql += " AND (Closed=0 OR Closed>=?1)";
        if (filter.to != 0) sql += " AND Opened<=?2";
        // Closed=0 is 1 for open episodes, so DESC lists them first; within each group newest
        // opened comes first.
        sql += " ORDER BY Closed=0 DESC, Opened DESC, IDEpisode DESC";
        SQLite::Statement q(*db_, sql);
        if (filter.from != 0) q.bind(1, filter.from);
        if (filter.to != 0) q.bind(2, filter.to);
        while (q.executeStep()) out.push_back(ReadEpisode(q));
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        out.clear();
        return -1;
    }
}

// The same overlap test as the filtered list, always applied and oldest first; there is no probe,
// so a file without AlarmEpisodes gives -1 and the error text.
int TmainDB::LoadChannelAlarmEpisodes(std::int32_t channelId, TDateTime from, TDateTime to,
                                      std::vector<TalarmEpisode>& out) {
    Lock lock(shared_->mutex);
    out.clear();
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement q(*db_, std::string("SELECT ") + kEpisodeColumns +
                                      " FROM AlarmEpisodes WHERE IDLogDev=? AND (Closed=0 OR Closed>=?) AND "
                                      "Opened<=? ORDER BY Opened, IDEpisode");
        q.bind(1, channelId);
        q.bind(2, from);
        q.bind(3, to);
        while (q.executeStep()) out.push_back(ReadEpisode(q));
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        out.clear();
        return -1;
    }
}

// Counts episodes still open and not acknowledged; 0 when the table is absent, -1 on error.
int TmainDB::CountActiveUnackedAlarms() {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        if (!Probe("SELECT * FROM AlarmEpisodes WHERE IDEpisode=0")) return 0;
        SQLite::Statement q(*db_, "SELECT count(*) FROM AlarmEpisodes WHERE Closed=0 AND Acked=0");
        q.executeStep();
        return q.getColumn(0).getInt();
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// 0 when this call set the acknowledgement, 1 when it was already set, -1 for an unknown episode
// or an error. The update again requires Acked=0, so a row changed between the read and the write
// also gives 1.
int TmainDB::AckAlarmEpisode(std::int64_t id, const std::string& who, TDateTime when) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement q(*db_, "SELECT Acked FROM AlarmEpisodes WHERE IDEpisode=?");
        q.bind(1, id);
        if (!q.executeStep()) {
            SetError("no alarm episode " + std::to_string(id));
            return -1;
        }
        if (q.getColumn(0).getDouble() != 0) return 1;
        SQLite::Statement update(*db_,
                                 "UPDATE AlarmEpisodes SET Acked=?,AckedBy=? WHERE IDEpisode=? AND Acked=0");
        update.bind(1, when);
        update.bind(2, who);
        update.bind(3, id);
        return ExecChanged(update) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// Closed and Acked are stored as given, 0 meaning not yet; the new rowid is written back into
// episode.ID.
int TmainDB::InsertAlarmEpisode(TalarmEpisode& episode) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement insert(
            *db_,
            "INSERT INTO AlarmEpisodes (IDLogDev,Status,Value,Opened,Closed,Acked,AckedBy) VALUES "
            "(?,?,?,?,?,?,?)");
        insert.bind(1, episode.ChannelID);
        insert.bind(2, episode.Status);
        insert.bind(3, episode.Value);
        insert.bind(4, episode.Opened);
        insert.bind(5, episode.Closed);
        insert.bind(6, episode.Acked);
        insert.bind(7, episode.AckedBy);
        insert.exec();
        episode.ID = db_->getLastInsertRowid();
        return 0;
    } catch (const std::exception& e) {
        SetError(e.what());
        return -1;
    }
}

// Changes only Value, Opened and Closed; Status and acknowledgement stay as stored.
int TmainDB::UpdateAlarmEpisode(const TalarmEpisode& episode) {
    Lock lock(shared_->mutex);
    try {
        if (!db_) throw std::runtime_error("database is not open");
        SQLite::Statement update(*db_,
                                 "UPDATE AlarmEpisodes SET Value=?,Opened=?,Closed=? WHERE IDEpisode=?");
        update.bind(1, episode.Value);
        update.bind(2, episode.Opened);
        update.bind(3, episode.Closed);
        update.bind(4, episode.ID);
        if (ExecChanged(update) == 0) return 0;
        SetError("no alarm episode " + std::to_string(episode.ID));
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Transactions

constexpr const char* kTransactionSavepoint = "quillo_transaction";

// lock_ holds the shared mutex for the object's whole life, and the savepoint's name differs from
// Atomic's, so steps run inside nest under it. If the savepoint fails, open_ stays false: Commit
// returns -1 and the destructor does nothing, but the mutex stays held.
TmainDBTransaction::TmainDBTransaction(TmainDB& db) : db_(db), lock_(db.shared_->mutex) {
    try {
        if (!db_.db_) throw std::runtime_error("database is not open");
        db_.db_->exec(std::string("SAVEPOINT ") + kTransactionSavepoint);
        open_ = true;
    } catch (const std::exception& e) {
        db_.SetError(e.what());
    }
}

// Without a successful Commit, everything since the savepoint is undone, including work done by
// methods called in the meantime.
TmainDBTransaction::~TmainDBTransaction() {
    if (!open_) return;
    try {
        db_.db_->exec(std::string("ROLLBACK TO ") + kTransactionSavepoint);
        db_.db_->exec(std::string("RELEASE ") + kTransactionSavepoint);
    } catch (const std::exception&) {
        // The connection rolled the transaction back by itself (I/O error, disk full).
    }
}

int TmainDBTransaction::Commit() {
    if (!open_) return -1;
    try {
        // Releasing the outermost savepoint commits to the file; after success a second Commit
        // returns -1.
        db_.db_->exec(std::string("RELEASE ") + kTransactionSavepoint);
        open_ = false;
        return 0;
    } catch (const std::exception& e) {
        db_.SetError(e.what());
        return -1;  // the destructor undoes what is left
    }
}

}  // namespace quillo
