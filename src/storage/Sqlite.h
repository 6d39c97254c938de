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

// True when the file starts with the SQLite 3 header.
bool IsSqliteFile(const std::filesystem::path& file);

enum class SqliteOpen {
    ReadOnly,   // the file must exist
    ReadWrite,  // the file must exist
    CreateIfNeeded,
};

// Opens the database and applies the journal and sync settings (not for ReadOnly). Returns
// nullptr and fills error (a text for the event log) when the file is missing (for the modes
// that require it), is not an SQLite database (an empty file counts as a new database only for
// CreateIfNeeded), or cannot be opened.
std::unique_ptr<SQLite::Database> OpenSqlite(const std::filesystem::path& file, SqliteOpen mode,
                                             std::string& error);

}  // namespace quillo
