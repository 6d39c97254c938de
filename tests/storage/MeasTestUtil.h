#pragma once

// Small fixtures shared by the measurement tests: a private temporary data directory, records
// built from readings, queuing through the writer the way producers do, and rows read back
// from a month file with a connection of its own.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "core/TempFiles.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasRec.h"

namespace quillo::test {

// A private temporary directory, removed with its content.
using TempDir = quillo::testutil::TempDir;

// While alive, no file of this process may grow past bytes (none at all: as on a full disk);
// writes fail instead of raising SIGXFSZ.
class NoRoomForFiles {
public:
    explicit NoRoomForFiles(rlim_t bytes = 0) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~NoRoomForFiles() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    NoRoomForFiles(const NoRoomForFiles&) = delete;
    NoRoomForFiles& operator=(const NoRoomForFiles&) = delete;

private:
    rlimit saved_{};
    sighandler_t oldHandler_{};
};

inline TDBMeasRec MakeRec(TDateTime date, std::int16_t dev, std::uint16_t mask,
                          const std::vector<std::int16_t>& words, std::uint16_t decimals = 0) {
    TDBMeasRec rec;
    rec.MeasDate = date;
    rec.IDDev = dev;
    rec.IDCh = mask;
    EXPECT_TRUE(SetMeasData(rec, words, decimals));
    return rec;
}

// Queues every record as the download does, but waits for room instead of sleeping. Returns
// the sequence numbers of the first and the last record.
struct SeqSpan {
    std::uint64_t first = 0, last = 0;
};
inline SeqSpan QueueAll(TDBwriteMan& writer, const std::vector<TDBMeasRec>& recs) {
    SeqSpan span;
    for (const TDBMeasRec& rec : recs) {
        std::uint64_t seq = 0;
        while (writer.EnqueueAndWake(rec, &seq) != 0) EXPECT_TRUE(writer.WaitForSpace());
        if (span.first == 0) span.first = seq;
        span.last = seq;
    }
    return span;
}

struct Row {
    bool idNull = false;
    int IDDev = 0;
    int IDCh = 0;
    double MeasDate = 0;
    std::vector<std::uint8_t> BinData;
};

inline std::vector<Row> ReadRows(const std::filesystem::path& file) {
    std::vector<Row> rows;
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement q(db, "SELECT ID, IDDev, IDCh, MeasDate, BinData FROM Measure ORDER BY rowid");
    while (q.executeStep()) {
        Row r;
        r.idNull = q.getColumn(0).isNull();
        r.IDDev = q.getColumn(1).getInt();
        r.IDCh = q.getColumn(2).getInt();
        r.MeasDate = q.getColumn(3).getDouble();
        const auto* blob = static_cast<const std::uint8_t*>(q.getColumn(4).getBlob());
        r.BinData.assign(blob, blob + q.getColumn(4).getBytes());
        rows.push_back(std::move(r));
    }
    return rows;
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillo::test
