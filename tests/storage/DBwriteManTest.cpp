#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeasTestUtil.h"
#include "core/Log.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasFile.h"

using namespace quillo;
using namespace quillo::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Guards against a hang turning into a stuck test run; no test depends on how fast things are.
constexpr auto kHangGuard = 60s;

TDateTime June(int day, int h = 12, int n = 0, int s = 0) {
    return EncodeDateTime(2011, 6, day, h, n, s);
}

std::vector<TDBMeasRec> Minutes(TDateTime from, int count, std::int16_t dev = 1) {
    std::vector<TDBMeasRec> recs;
    for (int i = 0; i < count; ++i)
        recs.push_back(MakeRec(from + i / 1440.0, dev, 0x0003, {static_cast<std::int16_t>(i), -1}, 0x0001));
    return recs;
}

std::vector<alarmRec> AlarmsSince(std::size_t first) {
    std::vector<alarmRec> alarms;
    for (const alarmRec& e : LogEntriesFrom(first))
        if (e.normal == 0) alarms.push_back(e);
    return alarms;
}

// Holds the writer inside its pass: it blocks right after opening the May file until released,
// so that records queued meanwhile are all taken in the writer's next batch of the same pass.
class Stall {
public:
    explicit Stall(TDBwriteMan& writer) {
        writer.SetMonthOpenedHook([this](const fs::path& file) {
            {
                std::lock_guard lock(mutex_);
                opened_.push_back(file.filename().string());
            }
            if (file.filename() == "2011-05.mdb") {
                stalled_.Set();
                release_.Wait();
            }
            if (onOpen) onOpen(file);
        });
        writer.EnqueueAndWake(MakeRec(EncodeDateTime(2011, 5, 31, 8, 0, 0), 99, 0x0001, {1}));
        EXPECT_TRUE(stalled_.WaitFor(kHangGuard));
    }
    void Release() { release_.Set(); }
    std::vector<std::string> Opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::function<void(const fs::path&)> onOpen;  // set before Release

private:
    Event stalled_{Event::Mode::ManualReset};
    Event release_{Event::Mode::ManualReset};
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

TEST(DBwriteMan, StoresRowsInMonthFileWithSchema) {
    TempDir dir;
    std::vector<TDBMeasRec> recs = {
        MakeRec(June(1), 1, 0x0005, {1234, -50}, 0x0021),
        MakeRec(June(2), -3, 0x8001, {7, 8}, 0),  // negative device, top mask bit
        MakeRec(June(3), 2, 0x0000, {}, 0),
        MakeRec(June(4), 2, 0x0001, {1}, 0),
        MakeRec(June(5), 2, 0x0001, {1}, 0),
    };
    // Lengths outside the block are held to it rather than read past it.
    recs[3].DataLen = -5;
    recs[4].DataLen = 99;
    const std::size_t expectedLen[] = {6, 6, 2, 0, kMeasDataSize};
    {
        TDBwriteMan writer(dir.path());
        const SeqSpan span = QueueAll(writer, recs);
        EXPECT_EQ(span.last - span.first + 1, recs.size());
        EXPECT_TRUE(writer.WaitStored(span.first, span.last));
        EXPECT_GE(writer.FinishedSeq(), span.last);

        // Committed means visible to any other connection now, while the writer still runs.
        const std::vector<Row> rows = ReadRows(dir.path() / "2011-06.mdb");
        ASSERT_EQ(rows.size(), recs.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(rows[i].idNull);
            EXPECT_EQ(rows[i].IDDev, recs[i].IDDev);
            EXPECT_EQ(static_cast<std::uint16_t>(rows[i].IDCh), recs[i].IDCh);
            EXPECT_EQ(rows[i].MeasDate, recs[i].MeasDate);
            EXPECT_EQ(rows[i].BinData,
                      std::vector<std::uint8_t>(recs[i].Data.begin(), recs[i].Data.begin() + expectedLen[i]));
        }
    }
    // The writer leaves one file per month, its log folded in.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"2011-06.mdb"});
    SQLite::Database db((dir.path() / "2011-06.mdb").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    SQLite::Statement idx(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name");
    std::vector<std::string> names;
    while (idx.executeStep())
        names.push_back(idx.getColumn(0).getString() + "/" + idx.getColumn(1).getString());
    EXPECT_EQ(names, (std::vector<std::string>{"Measure_IDDev/Measure", "Measure_MeasDate/Measure"}));
    SQLite::Statement cols(db, "SELECT name FROM pragma_table_info('Measure') ORDER BY cid");
    std::vector<std::string> columns;
    while (cols.executeStep()) columns.push_back(cols.getColumn(0).getString());
    EXPECT_EQ(columns, (std::vector<std::string>{"ID", "IDDev", "IDCh", "MeasDate", "BinData"}));
}

TEST(DBwriteMan, MonthBoundaryGoesToTwoFilesFirstCommittedBeforeSecondOpens) {
    TempDir dir;
    std::atomic<int> juneRowsSeenWhenJulyOpened{-1};
    {
        TDBwriteMan writer(dir.path());
        Stall stall(writer);
        stall.onOpen = [&](const fs::path& file) {
            if (file.filename() != "2011-07.mdb") return;
            // A separate connection sees only committed rows.
            juneRowsSeenWhenJulyOpened = static_cast<int>(ReadRows(dir.path() / "2011-06.mdb").size());
        };
        EXPECT_EQ(writer.Enqueue(MakeRec(EncodeDateTime(2011, 6, 30, 23, 59, 59), 1, 1, {1}), nullptr), 0);
        EXPECT_EQ(writer.Enqueue(MakeRec(EncodeDateTime(2011, 7, 1, 0, 0, 0), 1, 1, {2}), nullptr), 0);
        stall.Release();
        writer.StopAndWait();
        EXPECT_EQ(stall.Opened(), (std::vector<std::string>{"2011-05.mdb", "2011-06.mdb", "2011-07.mdb"}));
    }
    EXPECT_EQ(juneRowsSeenWhenJulyOpened.load(), 1);
    const auto june = ReadRows(dir.path() / "2011-06.mdb");
    const auto july = ReadRows(dir.path() / "2011-07.mdb");
    ASSERT_EQ(june.size(), 1u);
    ASSERT_EQ(july.size(), 1u);
    EXPECT_EQ(june[0].MeasDate, EncodeDateTime(2011, 6, 30, 23, 59, 59));
    EXPECT_EQ(july[0].MeasDate, EncodeDateTime(2011, 7, 1, 0, 0, 0));
}

TEST(DBwriteMan, UndatedRecordLeavesNoRowAndNoFile) {
    TempDir dir;
    {
        TDBwriteMan writer(dir.path());
        const SeqSpan span = QueueAll(writer, {MakeRec(0, 1, 1, {5})});
        // Nothing to lose: an undated record counts as finished, not as failed.
        EXPECT_TRUE(writer.WaitStored(span.first, span.last));
    }
    EXPECT_TRUE(FilesIn(dir.path()).empty());

    {
        TDBwriteMan writer(dir.path());
        QueueAll(writer, {MakeRec(June(5), 1, 1, {5}), MakeRec(0, 1, 1, {6}), MakeRec(June(6), 1, 1, {7})});
    }
    const auto rows = ReadRows(dir.path() / "2011-06.mdb");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].MeasDate, June(5));
    EXPECT_EQ(rows[1].MeasDate, June(6));
}

TEST(DBwriteMan, EverythingQueuedBeforeStopIsStored) {
    TempDir dir;
    const auto recs = Minutes(June(1), static_cast<int>(TDBwriteMan::kQueueCapacity));
    {
        TDBwriteMan writer(dir.path());
        // Queued without waking: only Stop makes the writer look at them.
        for (const auto& rec : recs) ASSERT_EQ(writer.Enqueue(rec, nullptr), 0);
        writer.Stop();
        writer.WaitFor();
        EXPECT_EQ(writer.FinishedSeq(), recs.size());
    }
    const auto rows = ReadRows(dir.path() / "2011-06.mdb");
    ASSERT_EQ(rows.size(), recs.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].MeasDate, recs[i].MeasDate) << i;
}

TEST(DBwriteMan, FullQueueRefusesUntilDrained) {
    TempDir dir;
    {
        TDBwriteMan writer(dir.path());
        Stall stall(writer);
        const auto recs = Minutes(June(1), static_cast<int>(TDBwriteMan::kQueueCapacity) + 1);
        for (std::size_t i = 0; i < TDBwriteMan::kQueueCapacity; ++i)
            ASSERT_EQ(writer.Enqueue(recs[i], nullptr), 0);
        std::uint64_t seq = 12345;
        EXPECT_EQ(writer.Enqueue(recs.back(), nullptr, &seq), -1);
        EXPECT_EQ(seq, 12345u);  // nothing queued, no number given
        EXPECT_EQ(writer.EnqueueAndWake(recs.back()), -1);
        stall.Release();
        EXPECT_TRUE(writer.WaitForSpace());
        EXPECT_EQ(writer.Enqueue(recs.back(), nullptr, &seq), 0);
        EXPECT_EQ(seq, TDBwriteMan::kQueueCapacity + 2);  // after the May record and the 1000
        writer.Wake();
        EXPECT_TRUE(writer.WaitStored(1, seq));
    }
    EXPECT_EQ(ReadRows(dir.path() / "2011-06.mdb").size(), TDBwriteMan::kQueueCapacity + 1);
    EXPECT_EQ(ReadRows(dir.path() / "2011-05.mdb").size(), 1u);
}

TEST(DBwriteMan, DrainedEventSetWheneverQueueFoundEmpty) {
    TempDir dir;
    // The events outlive the writer, which may set them until it ends.
    Event drained;
    Event importDrained;
    TDBwriteMan writer(dir.path());
    ASSERT_EQ(writer.Enqueue(MakeRec(June(1), 1, 1, {1}), &drained), 0);
    writer.Wake();
    EXPECT_TRUE(drained.WaitFor(kHangGuard));
    // Also on a wake-up with nothing queued.
    writer.Wake();
    EXPECT_TRUE(drained.WaitFor(kHangGuard));

    // A forgotten event is no longer touched; the record is stored all the same.
    std::uint64_t seq = 0;
    ASSERT_EQ(writer.Enqueue(MakeRec(June(2), 1, 1, {2}), &drained, &seq), 0);
    writer.ForgetDrainedEvent(&drained);
    drained.Reset();
    writer.Wake();
    EXPECT_TRUE(writer.WaitStored(seq, seq));
    EXPECT_FALSE(drained.IsSet());

    // A producer without an event does not take away the one another producer gave.
    ASSERT_EQ(writer.Enqueue(MakeRec(June(3), 1, 1, {3}), &importDrained), 0);
    ASSERT_EQ(writer.EnqueueAndWake(MakeRec(June(4), 1, 1, {4})), 0);
    EXPECT_TRUE(importDrained.WaitFor(kHangGuard));
}

TEST(DBwriteMan, ProducersOnTwoThreadsAllStored) {
    TempDir dir;
    constexpr int kPerProducer = 3000;
    {
        TDBwriteMan writer(dir.path());
        std::atomic<int> storedOk{0};
        auto produce = [&](std::int16_t dev) {
            const SeqSpan span = QueueAll(writer, Minutes(June(1), kPerProducer, dev));
            if (writer.WaitStored(span.first, span.last)) ++storedOk;
        };
        std::thread a(produce, std::int16_t{1});
        std::thread b(produce, std::int16_t{2});
        a.join();
        b.join();
        EXPECT_EQ(storedOk.load(), 2);
    }
    const auto rows = ReadRows(dir.path() / "2011-06.mdb");
    ASSERT_EQ(rows.size(), 2u * kPerProducer);
    // Each producer's rows keep their queue order.
    std::vector<double> last(3, 0);
    for (const Row& r : rows) {
        ASSERT_GT(r.MeasDate, last[r.IDDev]);
        last[r.IDDev] = r.MeasDate;
    }
}

// Ways a month file cannot be had. Permission bits do not stop root (the tests run as root in
// CI), so all but the last case refuse the file in ways that hold for root too.
struct UnusableCase {
    const char* name;
    // Prepares the data directory under root and returns it.
    std::function<fs::path(const fs::path& root)> prepare;
    // Makes the data directory usable again; empty when that cannot be done.
    std::function<void(const fs::path& root)> repair;
    bool needsUnprivilegedUser = false;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableMonthFile : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableMonthFile, DrainsWithOneAlarmPerFileAndClaimsNothing) {
    if (GetParam().needsUnprivilegedUser && geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    TempDir root;
    const fs::path dataDir = GetParam().prepare(root.path());
    const std::size_t logStart = LogEntryCount();
    {
        TDBwriteMan writer(dataDir);
        // More records than the queue holds, over several wake-ups: producers must never block.
        const SeqSpan june = QueueAll(writer, Minutes(June(1), 2500));
        EXPECT_FALSE(writer.WaitStored(june.first, june.last));
        EXPECT_GE(writer.FinishedSeq(), june.last);
        const SeqSpan more = QueueAll(writer, Minutes(June(10), 700));
        EXPECT_FALSE(writer.WaitStored(more.first, more.last));

        auto alarms = AlarmsSince(logStart);
        ASSERT_EQ(alarms.size(), 1u);
        EXPECT_NE(alarms[0].text.find("2011-06.mdb"), std::string::npos) << alarms[0].text;

        if (!GetParam().repair) return;
        // Once the directory is usable again, new records are stored and reported so; the
        // earlier failures stay failures.
        GetParam().repair(root.path());
        const SeqSpan later = QueueAll(writer, Minutes(June(20), 10));
        EXPECT_TRUE(writer.WaitStored(later.first, later.last));
        EXPECT_FALSE(writer.Stored(june.first, later.last));
    }
    EXPECT_EQ(AlarmsSince(logStart).size(), 1u);
    EXPECT_EQ(ReadRows(dataDir / "2011-06.mdb").size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    DBwriteMan, UnusableMonthFile,
    ::testing::Values(
        UnusableCase{"DataDirectoryBelowARegularFile",
                     [](const fs::path& root) {
                         std::ofstream(root / "plain") << "x";
                         return root / "plain" / "bases";
                     },
                     [](const fs::path& root) {
                         fs::remove(root / "plain");
                         fs::create_directories(root / "plain" / "bases");
                     }},
        UnusableCase{"MonthFileNameTakenByADirectory",
                     [](const fs::path& root) {
                         fs::create_directories(root / "2011-06.mdb" / "sub");
                         return root;
                     },
                     [](const fs::path& root) { fs::remove_all(root / "2011-06.mdb"); }},
        UnusableCase{"MonthFileIsNotAnSqliteDatabase",
                     [](const fs::path& root) {
                         std::ofstream(root / "2011-06.mdb", std::ios::binary) << "Standard Jet DB";
                         return root;
                     },
                     [](const fs::path& root) { fs::remove(root / "2011-06.mdb"); }},
        // procfs takes no new files from anyone.
        UnusableCase{
            "DirectoryThatTakesNoNewFiles", [](const fs::path&) { return fs::path("/proc/self"); }, {}},
        UnusableCase{"ReadOnlyDirectoryForUnprivilegedUser",
                     [](const fs::path& root) {
                         fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
                         return root;
                     },
                     [](const fs::path& root) { fs::permissions(root, fs::perms::owner_all); }, true}),
    [](const testing::TestParamInfo<UnusableCase>& p) { return p.param.name; });

TEST(DBwriteMan, ForeignFileInMonthPlaceIsLeftUntouched) {
    TempDir dir;
    const std::string foreign = std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    std::ofstream(dir.path() / "2011-06.mdb", std::ios::binary) << foreign;
    {
        TDBwriteMan writer(dir.path());
        const SeqSpan span = QueueAll(writer, Minutes(June(1), 5));
        EXPECT_FALSE(writer.WaitStored(span.first, span.last));
    }
    std::ifstream in(dir.path() / "2011-06.mdb", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
}

TEST(DBwriteMan, OneAlarmPerFailingFile) {
    TempDir root;
    std::ofstream(root.path() / "plain") << "x";
    const std::size_t logStart = LogEntryCount();
    {
        TDBwriteMan writer(root.path() / "plain");
        std::vector<TDBMeasRec> recs = Minutes(June(30), 1500);  // runs into July
        const auto august = Minutes(EncodeDate(2011, 8, 2), 1500);
        recs.insert(recs.end(), august.begin(), august.end());
        const SeqSpan span = QueueAll(writer, recs);
        EXPECT_FALSE(writer.WaitStored(span.first, span.last));
    }
    const auto alarms = AlarmsSince(logStart);
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_NE(alarms[0].text.find("2011-06.mdb"), std::string::npos);
    EXPECT_NE(alarms[1].text.find("2011-07.mdb"), std::string::npos);
    EXPECT_NE(alarms[2].text.find("2011-08.mdb"), std::string::npos);
}

TEST(DBwriteMan, EachProducerLearnsAboutItsOwnRecords) {
    TempDir dir;
    fs::create_directories(dir.path() / "2009-01.mdb");  // old records from a file import fail
    TSeqRanges download, import;
    std::uint64_t first = 0, last = 0;
    {
        TDBwriteMan writer(dir.path());
        for (int i = 0; i < 1500; ++i) {
            // The two producers' records interleave in the queue.
            const bool fromImport = i % 3 == 0;
            const TDBMeasRec rec = fromImport ? MakeRec(EncodeDate(2009, 1, 2) + i / 1440.0, 2, 1, {1})
                                              : MakeRec(June(1) + i / 1440.0, 1, 1, {2});
            std::uint64_t seq = 0;
            while (writer.EnqueueAndWake(rec, &seq) != 0) ASSERT_TRUE(writer.WaitForSpace());
            (fromImport ? import : download).Add(seq);
            if (first == 0) first = seq;
            last = seq;
        }
        EXPECT_GT(download.Ranges().size(), 1u);
        EXPECT_TRUE(writer.WaitStored(download));
        EXPECT_FALSE(writer.WaitStored(import));
        EXPECT_FALSE(writer.Stored(first, last));  // the span holds the import's failures
        EXPECT_TRUE(writer.Stored(TSeqRanges{}));
    }
    EXPECT_EQ(ReadRows(dir.path() / "2011-06.mdb").size(), 1000u);
}

TEST(DBwriteMan, FailedAppendRollsBackItsTransaction) {
    TempDir dir;
    // A month file that refuses one device's rows part-way through a pass.
    {
        SQLite::Database db((dir.path() / "2011-06.mdb").string(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode=WAL");
        db.exec(kMeasureSchemaSql);
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON Measure WHEN NEW.IDDev = 13 "
            "BEGIN SELECT RAISE(ABORT, 'device 13 refused'); END");
    }
    const std::size_t logStart = LogEntryCount();
    {
        TDBwriteMan writer(dir.path());
        Stall stall(writer);
        std::uint64_t first = 0, last = 0;
        ASSERT_EQ(writer.Enqueue(MakeRec(June(1), 1, 1, {1}), nullptr, &first), 0);
        ASSERT_EQ(writer.Enqueue(MakeRec(June(2), 1, 1, {2}), nullptr), 0);
        ASSERT_EQ(writer.Enqueue(MakeRec(June(3), 13, 1, {3}), nullptr), 0);
        ASSERT_EQ(writer.Enqueue(MakeRec(June(4), 1, 1, {4}), nullptr, &last), 0);
        stall.Release();
        writer.Wake();
        EXPECT_FALSE(writer.WaitStored(first, last));
        for (std::uint64_t s = first; s <= last; ++s) EXPECT_FALSE(writer.Stored(s, s)) << s;

        // Records taken in a later batch try the file again.
        const SeqSpan retry = QueueAll(writer, {MakeRec(June(5), 1, 1, {5})});
        EXPECT_TRUE(writer.WaitStored(retry.first, retry.last));
    }
    const auto rows = ReadRows(dir.path() / "2011-06.mdb");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].MeasDate, June(5));
    const auto alarms = AlarmsSince(logStart);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0].text.find("device 13 refused"), std::string::npos) << alarms[0].text;
}

// What became of a producer's records, as committed: a record found stored already counts as
// such only if its transaction commits; undated and failed records count as lost.
TEST(DBwriteMan, CountsWhatItAddedAndWhatWasThere) {
    TempDir dir;
    const TDBMeasRec stored = MakeRec(June(1), 1, 1, {1});
    {
        TDBwriteMan writer(dir.path());
        const SeqSpan span = QueueAll(writer, {stored});
        ASSERT_TRUE(writer.WaitStored(span.first, span.last));
    }
    {
        SQLite::Database db((dir.path() / "2011-06.mdb").string(), SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON Measure WHEN NEW.IDDev = 13 "
            "BEGIN SELECT RAISE(ABORT, 'device 13 refused'); END");
    }
    TDBwriteMan writer(dir.path());
    const auto queue = [&](const std::vector<TDBMeasRec>& recs) {
        Stall stall(writer);  // one batch, so one transaction
        TSeqRanges seqs;
        for (const TDBMeasRec& rec : recs) {
            std::uint64_t seq = 0;
            EXPECT_EQ(writer.Enqueue(rec, nullptr, &seq), 0);
            seqs.Add(seq);
        }
        stall.Release();
        writer.Wake();
        writer.WaitStored(seqs);
        return writer.TakeCount(seqs);
    };
    const TDBMeasRec undated = MakeRec(0, 1, 1, {9});
    const struct Case {
        const char* what;
        std::vector<TDBMeasRec> recs;
        std::uint64_t added, present, lost;
    } cases[] = {
        {"rolled back", {stored, MakeRec(June(2), 1, 1, {2}), MakeRec(June(3), 13, 1, {3})}, 0, 0, 3},
        {"committed", {stored, MakeRec(June(2), 1, 1, {2}), undated, stored}, 1, 2, 1},
        {"all there", {stored, MakeRec(June(2), 1, 1, {2})}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TStoreCount count = queue(c.recs);
        EXPECT_EQ(count.added, c.added);
        EXPECT_EQ(count.present, c.present);
        EXPECT_EQ(count.lost, c.lost);
    }
}

// Rows written the way files were written before the writer checked for equal rows.
void AppendPlainRows(const fs::path& file, const std::vector<TDBMeasRec>& recs) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(kMeasureSchemaSql);
    std::string error;
    const SqliteStmt ins = PrepareStmt(db.getHandle(), kMeasureInsertSql, error);
    ASSERT_TRUE(ins) << error;
    for (const TDBMeasRec& r : recs) {
        BindMeasureRow(ins.get(), r);
        ASSERT_EQ(sqlite3_step(ins.get()), SQLITE_DONE);
        sqlite3_reset(ins.get());
    }
}

TEST(DBwriteMan, RecordEqualToAStoredOneIsStoredOnceWhateverDeliversIt) {
    TempDir dir;
    const TDBMeasRec a = MakeRec(June(1), 1, 0x0003, {10, 20}, 0x0001);
    const TDBMeasRec b = MakeRec(June(1, 12, 1), 1, 0x0003, {11, 21}, 0x0001);
    // A file of an earlier version already holds a twice; those rows stay as they are.
    AppendPlainRows(dir.path() / "2011-06.mdb", {a, a, b});

    // Records that differ from a in one field each are all kept.
    const std::vector<TDBMeasRec> differing = {
        MakeRec(June(1), 2, 0x0003, {10, 20}, 0x0001),       // device
        MakeRec(June(1), 1, 0x0103, {10, 20, 0}, 0x0001),    // channel set
        MakeRec(June(1, 12, 0, 1), 1, 0x0003, {10, 20}, 1),  // time
        MakeRec(June(1), 1, 0x0003, {10, 21}, 0x0001),       // reading
        MakeRec(June(1), 1, 0x0003, {10, 20}, 0x0005),       // decimal places
    };
    const TDBMeasRec c = MakeRec(June(2), 1, 0x0003, {12, 22}, 0x0001);
    {
        TDBwriteMan writer(dir.path());
        std::vector<TDBMeasRec> recs = {a, b, c, c};  // c twice within one transaction
        recs.insert(recs.end(), differing.begin(), differing.end());
        const SeqSpan span = QueueAll(writer, recs);
        // A record left out for being stored already counts as stored.
        EXPECT_TRUE(writer.WaitStored(span.first, span.last));
    }
    {
        TDBwriteMan writer(dir.path());  // a later run delivers them all again
        std::vector<TDBMeasRec> recs = {c, a, b};
        recs.insert(recs.end(), differing.begin(), differing.end());
        const SeqSpan span = QueueAll(writer, recs);
        EXPECT_TRUE(writer.WaitStored(span.first, span.last));
    }
    const std::vector<Row> rows = ReadRows(dir.path() / "2011-06.mdb");
    ASSERT_EQ(rows.size(), 3u + 1u + differing.size());
    EXPECT_EQ(rows[3].MeasDate, c.MeasDate);
    for (std::size_t i = 0; i < differing.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[4 + i].IDDev, differing[i].IDDev);
        EXPECT_EQ(static_cast<std::uint16_t>(rows[4 + i].IDCh), differing[i].IDCh);
        EXPECT_EQ(rows[4 + i].MeasDate, differing[i].MeasDate);
        EXPECT_EQ(rows[4 + i].BinData,
                  std::vector<std::uint8_t>(differing[i].Data.begin(),
                                            differing[i].Data.begin() + differing[i].DataLen));
    }
}

TEST(DBwriteMan, MonthFileItCouldNotFillIsRemovedAnOlderOneKept) {
    TempDir dir;
    // A month file left empty by something else (a crash right after creating it) is not ours
    // to remove.
    std::ofstream(dir.path() / "2011-07.mdb").close();
    const std::size_t logStart = LogEntryCount();
    {
        TDBwriteMan writer(dir.path());
        {
            NoRoomForFiles full;
            const SeqSpan june = QueueAll(writer, Minutes(June(1), 1200));
            EXPECT_FALSE(writer.WaitStored(june.first, june.last));
            const SeqSpan july = QueueAll(writer, Minutes(EncodeDate(2011, 7, 3), 5));
            EXPECT_FALSE(writer.WaitStored(july.first, july.last));
        }
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"2011-07.mdb"});
        EXPECT_EQ(fs::file_size(dir.path() / "2011-07.mdb"), 0u);
        const auto alarms = AlarmsSince(logStart);
        ASSERT_EQ(alarms.size(), 2u);
        EXPECT_NE(alarms[0].text.find("2011-06.mdb"), std::string::npos) << alarms[0].text;

        // With room again the same records are stored.
        const SeqSpan again = QueueAll(writer, Minutes(June(1), 1200));
        EXPECT_TRUE(writer.WaitStored(again.first, again.last));
    }
    EXPECT_EQ(ReadRows(dir.path() / "2011-06.mdb").size(), 1200u);
}

// A month file is built under a temporary name and moved into place, so what an interrupted run
// leaves is either no file, a complete one, or a leftover under the temporary name, which the
// next run removes. An empty file in the month's place (a crash of an older version) is taken
// over.
TEST(DBwriteMan, LeftoversOfAnInterruptedMonthFileGo) {
    TempDir dir;
    std::ofstream(dir.path() / "2011-06.mdb.new-Ab12Cd") << "half";
    std::ofstream(dir.path() / "2011-06.mdb.new-Ab12Cd-wal") << "half";
    std::ofstream(dir.path() / "2011-07.mdb").close();
    {
        TDBwriteMan writer(dir.path());
        const SeqSpan span =
            QueueAll(writer, {MakeRec(June(1), 1, 1, {1}), MakeRec(EncodeDate(2011, 7, 2), 1, 1, {2})});
        EXPECT_TRUE(writer.WaitStored(span.first, span.last));
    }
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"2011-06.mdb", "2011-07.mdb"}));
    EXPECT_EQ(ReadRows(dir.path() / "2011-06.mdb").size(), 1u);
    EXPECT_EQ(ReadRows(dir.path() / "2011-07.mdb").size(), 1u);
}

}  // namespace
