#pragma once

// Opening the system's SQLite files (main.mdb and the month files) the one way: WAL journal so
// readers read while the writer appends, full sync so a committed row survives a crash or a
// power cut, and a busy time-out instead of instant "database is locked" failures.
// A file that exists but is not an SQLite database is never opened for writing.

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quillo {

inline constexpr int kSqliteBusyTimeoutMs = 5000;

// True when the file is a regular file starting with the SQLite 3 header.
bool IsSqliteFile(const std::filesystem::path& file);

enum class SqliteOpen {
    ReadOnly,   // the file must exist
    ReadWrite,  // the file must exist
    CreateIfNeeded,
};

// Opens the database and applies the journal and sync settings (not for ReadOnly). Returns
// nullptr and fills error (a text for the event log, naming the file) when the file is missing
// (for the modes that require it), is no regular file (refused before any open: a pipe would
// block), may not be read ("Permission denied"), is not an SQLite database (an empty file counts
// as a new database only for CreateIfNeeded), or cannot be opened. A new file follows the umask.
//
// Where this process may write the file and its directory, every mode connects read-write (a
// ReadOnly connection then takes no writes), so that the last connection to close merges the
// log and removes -wal and -shm; a write-protected -wal or -shm left by another program is put
// right first unless a connection holds it. Where it may not (read-only media, a directory or
// file of another account), both ReadOnly and ReadWrite read: through the log's files when a
// log is there, else the file as it is, without an index file that could not be made or removed.
// Read as it is, the file is taken to stay unchanged while connected: true of read-only media;
// in another account's directory a writer that starts meanwhile can make a read fail.
std::unique_ptr<SQLite::Database> OpenSqlite(const std::filesystem::path& file, SqliteOpen mode,
                                             std::string& error);

}  // namespace quillo
