#pragma once

// Pieces shared by the benchmarks: timing, a scratch directory removed at the end, and the
// writer-only figure's way of storing records (queued as the RS-485 download queues them, timed
// until the writer reports them committed).

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TempFiles.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasFile.h"
#include "storage/MeasRec.h"
#include "storage/Sqlite.h"

namespace quillo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

inline void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// One row of table Measure through a prepared insert, as the bare-SQLite baselines write it.
inline void InsertRow(sqlite3_stmt* insert, const TDBMeasRec& r) {
    BindMeasureRow(insert, r);
    Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
    sqlite3_reset(insert);
}

// A month file opened for a bulk insert: table Measure made and a transaction begun (COMMIT ends it).
inline std::unique_ptr<SQLite::Database> BeginMonthFile(const std::filesystem::path& file) {
    std::string error;
    auto db = OpenSqlite(file, SqliteOpen::CreateIfNeeded, error);
    Check(db != nullptr, error);
    Check(sqlite3_exec(db->getHandle(), kMeasureSchemaSql, nullptr, nullptr, nullptr) == SQLITE_OK, "schema");
    Check(sqlite3_exec(db->getHandle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    return db;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = TempPath() + "quillo-bench-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path Fresh(const std::string& name) const {
        const std::filesystem::path dir = path_ / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Stores the records through a writer of its own and returns once they are committed.
inline void WriterInsert(const std::filesystem::path& dir, const std::vector<TDBMeasRec>& recs) {
    TDBwriteMan writer(dir);
    std::uint64_t first = 0, last = 0;
    for (const TDBMeasRec& r : recs) {
        while (writer.EnqueueAndWake(r, &last) != 0) Check(writer.WaitForSpace(), "writer ended");
        if (first == 0) first = last;
    }
    Check(writer.WaitStored(first, last), "records not stored");
}

// Rows of table Measure over the month files of dir.
inline std::size_t CountRows(const std::filesystem::path& dir) {
    std::size_t rows = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".mdb" || e.path().filename() == "main.mdb") continue;
        std::string error;
        auto db = OpenSqlite(e.path(), SqliteOpen::ReadOnly, error);
        Check(db != nullptr, error);
        rows += static_cast<std::size_t>(db->execAndGet("SELECT count(*) FROM Measure").getInt64());
    }
    return rows;
}

}  // namespace quillo::bench
