#include "Sqlite.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <fstream>

namespace quillo {

bool IsSqliteFile(const std::filesystem::path& file) {
    static constexpr char kHeader[] = "SQLite format 3";  // 16 bytes with the terminating zero
    std::ifstream in(file, std::ios::binary);
    std::array<char, 16> head{};
    if (!in.read(head.data(), head.size())) return false;
    return std::memcmp(head.data(), kHeader, sizeof kHeader) == 0;
}

std::unique_ptr<SQLite::Database> OpenSqlite(const std::filesystem::path& file, SqliteOpen mode,
                                             std::string& error) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (!exists && mode != SqliteOpen::CreateIfNeeded) {
        error = "file not found: " + file.string();
        return nullptr;
    }
    // SQLite would take an empty or foreign file as a fresh database and write into it; a file
    // that is not ours is left exactly as it is. The one exception is an empty file where a new
    // database is wanted anyway: it holds nothing to lose, and it is what a crash between creating
    // a file and writing its first page leaves behind.
    const bool emptyToCreate =
        exists && mode == SqliteOpen::CreateIfNeeded && std::filesystem::file_size(file, ec) == 0 && !ec;
    if (exists && !emptyToCreate && !IsSqliteFile(file)) {
        error = "not an SQLite database: " + file.string();
        return nullptr;
    }
    int flags = SQLite::OPEN_READONLY;
    if (mode == SqliteOpen::ReadWrite) flags = SQLite::OPEN_READWRITE;
    if (mode == SqliteOpen::CreateIfNeeded) flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
    try {
        auto db = std::make_unique<SQLite::Database>(file, flags | SQLITE_OPEN_NOMUTEX, kSqliteBusyTimeoutMs);
        if (mode != SqliteOpen::ReadOnly) {
            db->exec("PRAGMA journal_mode=WAL");
            db->exec("PRAGMA synchronous=FULL");
        }
        return db;
    } catch (const SQLite::Exception& e) {
        error = std::string(e.what()) + ": " + file.string();
        return nullptr;
    }
}

}  // namespace quillo
