// Measurement storage benchmarks. Each figure is a ratio against a bare SQLite loop measured in
// the same run on files of the same schema, indexes, journal and sync settings:
//   writer: 1,000,000 records of one device over three months, from EnqueueAndWake until
//           reported committed, against one prepared INSERT in one transaction per month file
//           that skips a row equal to one stored already, as the writer does;
//   dedup cost: that bare loop against the same loop with the plain INSERT (no check), as a
//           ratio of times (1.0 = the check is free);
//   reader: three channels of one device over twelve month files of 43,200 rows each, through
//           the reader, against the same SELECT per file with the blobs decoded by hand.
// The last line is "RESULT writer_ratio=... dedup_cost_ratio=... reader_ratio=...
// writer_rows_per_s=... reader_values_per_s=...".

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "core/DateTime.h"
#include "core/TempFiles.h"
#include "storage/DBReadMan.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasFile.h"
#include "storage/MeasRec.h"
#include "storage/Sqlite.h"

using namespace quillo;
using namespace quillo::bench;
namespace fs = std::filesystem;

namespace {

constexpr std::int16_t kDev = 1;
constexpr std::uint16_t kMask = 0x001F;  // five channels

TDBMeasRec Record(TDateTime date, int i) {
    TDBMeasRec rec;
    rec.MeasDate = date;
    rec.IDDev = kDev;
    rec.IDCh = kMask;
    SetMeasData(rec,
                {static_cast<std::int16_t>(i % 1000), static_cast<std::int16_t>(i % 777), -12,
                 static_cast<std::int16_t>(i % 5000), 7},
                0x0215);
    return rec;
}

// The bare loop: one file per month, one prepared INSERT, one transaction per file; checked
// looks for an equal row first, as the writer does.
void BareInsert(const fs::path& dir, const std::vector<TDBMeasRec>& recs, bool checked = false) {
    std::size_t i = 0;
    while (i < recs.size()) {
        const int month = MonthIndex(recs[i].MeasDate);
        auto db = BeginMonthFile(dir / MonthFileName(recs[i].MeasDate));
        sqlite3* h = db->getHandle();
        std::string error;
        {
            SqliteStmt ins = PrepareStmt(h, kMeasureInsertSql, error);
            Check(ins != nullptr, error);
            SqliteStmt find = PrepareStmt(h, kMeasureFindSql, error);
            Check(find != nullptr, error);
            for (; i < recs.size() && MonthIndex(recs[i].MeasDate) == month; ++i) {
                if (checked && MeasureRowExists(find.get(), recs[i]) != 0) continue;
                InsertRow(ins.get(), recs[i]);
            }
        }
        Check(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
}

struct WriterFigures {
    double plain = 0, baseline = 0, writer = 0;  // rows per second, best of the rounds
};

WriterFigures BenchWriter(const ScratchDir& scratch) {
    constexpr int kRecords = 1000000;
    const TDateTime start = EncodeDate(2011, 6, 1);
    const double span = EncodeDate(2011, 9, 1) - start;  // June, July, August
    std::vector<TDBMeasRec> recs;
    recs.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) recs.push_back(Record(start + span * i / kRecords, i));

    auto runBare = [&](bool checked) {
        const fs::path dir = scratch.Fresh("bare");
        const auto t0 = Clock::now();
        BareInsert(dir, recs, checked);
        const double rate = kRecords / Seconds(t0, Clock::now());
        Check(CountRows(dir) == recs.size(), "bare loop row count");
        return rate;
    };
    auto runWriter = [&] {
        const fs::path dir = scratch.Fresh("writer");
        const auto t0 = Clock::now();
        WriterInsert(dir, recs);
        const double rate = kRecords / Seconds(t0, Clock::now());
        Check(CountRows(dir) == recs.size(), "writer row count");
        return rate;
    };
    WriterFigures f;
    // Best of the rounds, taking turns at going first.
    for (int round = 0; round < 3; ++round) {
        const auto plain = [&] { f.plain = std::max(f.plain, runBare(false)); };
        const auto checked = [&] { f.baseline = std::max(f.baseline, runBare(true)); };
        const auto writer = [&] { f.writer = std::max(f.writer, runWriter()); };
        if (round % 3 == 0) {
            plain(), checked(), writer();
        } else if (round % 3 == 1) {
            writer(), plain(), checked();
        } else {
            checked(), writer(), plain();
        }
    }
    return f;
}

struct ReaderFigures {
    double baseline = 0, reader = 0;  // values per second, best of the rounds
};

constexpr int kReadChannels[] = {0, 2, 4};

// The bare loop's own decoding of one channel from the block (no flag words in these rows).
double DecodeChannel(const unsigned char* blob, int bytes, std::uint16_t idCh, int channel) {
    const int word = std::popcount(static_cast<unsigned>(idCh & ((1u << channel) - 1)));
    const int raw = static_cast<std::int16_t>(blob[2 * word] | (blob[2 * word + 1] << 8));
    const unsigned decimals = blob[bytes - 2] | (blob[bytes - 1] << 8);
    static constexpr double kPow10[4] = {1, 10, 100, 1000};
    return raw / kPow10[(decimals >> (2 * channel)) & 3];
}

ReaderFigures BenchReader(const ScratchDir& scratch) {
    constexpr int kRowsPerMonth = 43200;
    const fs::path dir = scratch.Fresh("reader");
    std::vector<TDBMeasRec> recs;
    recs.reserve(12 * kRowsPerMonth);
    for (int month = 1; month <= 12; ++month) {
        const TDateTime from = EncodeDate(2011, month, 1);
        const double days = DaysInMonth(2011, month);  // about one row a minute
        for (int i = 0; i < kRowsPerMonth; ++i) recs.push_back(Record(from + days * i / kRowsPerMonth, i));
    }
    BareInsert(dir, recs);
    const TDateTime start = EncodeDate(2011, 1, 1);
    const TDateTime end = EncodeDateTime(2011, 12, 31, 23, 59, 59);

    std::vector<std::int32_t> keys;
    for (int c : kReadChannels) keys.push_back(MeasKey(kDev, static_cast<std::uint16_t>(1u << c)));

    const std::string sql =
        "select IDDev, IDCh, MeasDate, BinData from Measure where +IDDev in (:id0,:id1,:id2) and "
        "MeasDate >= :StartDate and MeasDate <= :EndDate order by MeasDate;";
    double bareSum = 0, readerSum = 0;
    std::size_t bareValues = 0, readerValues = 0;
    // Bare: the reader's query text, run per file, blobs decoded in place.
    auto runBare = [&] {
        bareSum = 0;
        bareValues = 0;
        for (int month = 1; month <= 12; ++month) {
            std::string error;
            auto db =
                OpenSqlite(dir / MonthFileName(EncodeDate(2011, month, 1)), SqliteOpen::ReadOnly, error);
            Check(db != nullptr, error);
            SqliteStmt q = PrepareStmt(db->getHandle(), sql, error);
            Check(q != nullptr, error);
            for (int k = 1; k <= 3; ++k) sqlite3_bind_int(q.get(), k, kDev);
            sqlite3_bind_double(q.get(), 4, start);
            sqlite3_bind_double(q.get(), 5, end);
            while (sqlite3_step(q.get()) == SQLITE_ROW) {
                const auto idCh = static_cast<std::uint16_t>(sqlite3_column_int(q.get(), 1));
                const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(q.get(), 3));
                const int bytes = sqlite3_column_bytes(q.get(), 3);
                bareSum += sqlite3_column_double(q.get(), 2) * 0;  // the date is read as the reader reads it
                for (int c : kReadChannels) {
                    bareSum += DecodeChannel(blob, bytes, idCh, c);
                    ++bareValues;
                }
            }
        }
        return bareValues;
    };
    auto runReader = [&] {
        readerSum = 0;
        readerValues = 0;
        TDBReadManDAO reader(dir);
        reader.SetQuery(keys, start, end);
        if (reader.First() == 0) {
            do {
                measRecord m;
                reader.GetValue(m);
                readerSum += m.value;
                ++readerValues;
            } while (reader.Next() == 0);
        }
        return readerValues;
    };
    auto rate = [](auto run) {
        const auto t0 = Clock::now();
        const std::size_t values = run();
        return static_cast<double>(values) / Seconds(t0, Clock::now());
    };

    ReaderFigures f;
    // Best of several rounds, taking turns at going first, so that neither side gets the
    // quieter moments of this shared machine.
    for (int round = 0; round < 10; ++round) {
        if (round % 2 == 0) {
            f.baseline = std::max(f.baseline, rate(runBare));
            f.reader = std::max(f.reader, rate(runReader));
        } else {
            f.reader = std::max(f.reader, rate(runReader));
            f.baseline = std::max(f.baseline, rate(runBare));
        }
    }
    Check(bareValues == 3u * recs.size() && readerValues == bareValues, "value counts differ");
    Check(bareSum == readerSum, "decoded values differ");
    return f;
}

void PrintWriter(const WriterFigures& w) {
    std::printf(
        "writer: bare SQLite %.0f rows/s (plain insert %.0f rows/s, check costs %.3fx), writer %.0f rows/s, "
        "ratio %.3f\n",
        w.baseline, w.plain, w.plain / w.baseline, w.writer, w.writer / w.baseline);
}

}  // namespace

int main(int argc, char** argv) {
    // "reader" or "writer" runs one half alone (for profiling); no argument runs both.
    const std::string only = argc > 1 ? argv[1] : "";
    try {
        ScratchDir scratch;
        if (only == "reader") {
            const ReaderFigures r = BenchReader(scratch);
            std::printf("reader: bare SQLite %.0f values/s, reader %.0f values/s, ratio %.3f\n", r.baseline,
                        r.reader, r.reader / r.baseline);
            return 0;
        }
        const WriterFigures w = BenchWriter(scratch);
        if (only == "writer") {
            PrintWriter(w);
            return 0;
        }
        PrintWriter(w);
        std::fflush(stdout);
        const ReaderFigures r = BenchReader(scratch);
        std::printf("reader: bare SQLite %.0f values/s, reader %.0f values/s, ratio %.3f\n", r.baseline,
                    r.reader, r.reader / r.baseline);
        std::printf(
            "RESULT writer_ratio=%.3f dedup_cost_ratio=%.3f reader_ratio=%.3f writer_rows_per_s=%.0f "
            "reader_values_per_s=%.0f\n",
            w.writer / w.baseline, w.plain / w.baseline, r.reader / r.baseline, w.writer, r.reader);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
