#pragma once

// What the widget tests read from a data directory: its configuration opened as a program start
// opens it, and the measurement rows stored in its month files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "storage/MainDB.h"
#include "storage/Sqlite.h"

namespace quillo::testutil {

// The configuration of dir (made when missing), opened or created and loaded; null when that fails.
inline std::unique_ptr<TMainDBParamsV4> OpenBundle(TTypeListV4& types, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto b = std::make_unique<TMainDBParamsV4>(types, dir.string() + "/", false);
    if (b->OpenOrCreate() == TMainDBParamsV4::OpenResult::Failed || b->LoadAll() != 0) return nullptr;
    return b;
}

// The sum of count, a query that answers one number, over the month files of data.
inline std::int64_t SumOverMonthFiles(const std::filesystem::path& data, const char* count) {
    std::int64_t sum = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
        if (e.path().extension() != ".mdb" || e.path().filename() == kMainDBFileName) continue;
        std::string error;
        auto db = OpenSqlite(e.path(), SqliteOpen::ReadOnly, error);
        if (db) sum += db->execAndGet(count).getInt64();
    }
    return sum;
}

// Measurement rows in the month files of data.
inline std::int64_t StoredRows(const std::filesystem::path& data) {
    return SumOverMonthFiles(data, "select count(*) from Measure");
}

}  // namespace quillo::testutil
