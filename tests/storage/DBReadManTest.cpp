#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MeasTestUtil.h"
#include "storage/DBReadMan.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasFile.h"

using namespace quillo;
using namespace quillo::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int16_t kDev = 5;

std::int32_t Key(std::int16_t dev, int channel) {
    return MeasKey(dev, static_cast<std::uint16_t>(1u << channel));
}

void Store(const fs::path& dir, const std::vector<TDBMeasRec>& recs) {
    TDBwriteMan writer(dir);
    const SeqSpan span = QueueAll(writer, recs);
    ASSERT_TRUE(writer.WaitStored(span.first, span.last));
}

// Every value of the query, one at a time; unless the files change meanwhile (stable false),
// also checks that reading blocks of values gives the same.
std::vector<measRecord> ReadAll(TDBreadManBase& reader, const std::vector<std::int32_t>& keys,
                                TDateTime start, TDateTime end, bool stable = true) {
    EXPECT_EQ(reader.SetQuery(keys, start, end), 0);
    std::vector<measRecord> values;
    if (reader.First() != 0) return values;
    do {
        measRecord m;
        EXPECT_EQ(reader.GetValue(m), 0);
        values.push_back(m);
    } while (reader.Next() == 0);
    measRecord m;
    EXPECT_EQ(reader.GetValue(m), -1);  // not positioned after the end
    EXPECT_EQ(reader.Next(), -1);

    // Blocks of values give the same values, the reader's own and the base's way, whatever the
    // block size; an absent value reads as one with status kMeasAbsent.
    for (const bool own : {true, false})
        for (const int block : {1, 3, 64}) {
            if (!stable) break;
            SCOPED_TRACE(testing::Message() << (own ? "own" : "base") << " block " << block);
            EXPECT_EQ(reader.SetQuery(keys, start, end), 0);
            std::vector<measRecord> got;
            if (reader.First() == 0) {
                std::vector<measRecord> buf(static_cast<std::size_t>(block));
                for (int n; (n = own ? reader.ReadValues(buf.data(), block)
                                     : reader.TDBreadManBase::ReadValues(buf.data(), block)) > 0;) {
                    EXPECT_LE(n, block);
                    got.insert(got.end(), buf.begin(), buf.begin() + n);
                }
                EXPECT_EQ(reader.ReadValues(buf.data(), block), 0);
            }
            EXPECT_EQ(got.size(), values.size());
            for (std::size_t i = 0; i < got.size() && i < values.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].key, values[i].key);
                EXPECT_EQ(got[i].date, values[i].date);
                EXPECT_EQ(got[i].valid, values[i].valid);
                EXPECT_EQ(got[i].value, values[i].value);
                EXPECT_EQ(got[i].status, values[i].valid ? values[i].status : kMeasAbsent);
            }
        }
    return values;
}

TEST(DBReadMan, WalksMonthsInOrderAndSkipsMissingOnes) {
    TempDir dir;
    std::vector<TDBMeasRec> recs;
    // June and August only; rows just outside the period on either side.
    for (int day = 19; day <= 30; ++day)
        recs.push_back(
            MakeRec(EncodeDateTime(2011, 6, day, 10, 0, 0), kDev, 0x0001, {static_cast<std::int16_t>(day)}));
    for (int day = 1; day <= 6; ++day)
        recs.push_back(MakeRec(EncodeDateTime(2011, 8, day, 10, 0, 0), kDev, 0x0001,
                               {static_cast<std::int16_t>(100 + day)}));
    // Stored out of time order: reading follows MeasDate, not the order of arrival.
    std::swap(recs[3], recs[7]);
    Store(dir.path(), recs);
    ASSERT_FALSE(fs::exists(dir.path() / "2011-07.mdb"));

    TDBReadManDAO reader(dir.path());
    const auto values =
        ReadAll(reader, {Key(kDev, 0)}, EncodeDate(2011, 6, 20), EncodeDateTime(2011, 8, 5, 23, 59, 59));
    std::vector<double> got;
    for (const measRecord& m : values) {
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.key, Key(kDev, 0));
        got.push_back(m.value);
    }
    std::vector<double> expected;
    for (int day = 20; day <= 30; ++day) expected.push_back(day);
    for (int day = 1; day <= 5; ++day) expected.push_back(100 + day);
    EXPECT_EQ(got, expected);
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1].date, values[i].date);
}

TEST(DBReadMan, CrossesTheYearEnd) {
    TempDir dir;
    Store(dir.path(), {MakeRec(EncodeDateTime(2011, 12, 31, 23, 0, 0), kDev, 1, {1}),
                       MakeRec(EncodeDateTime(2012, 1, 1, 1, 0, 0), kDev, 1, {2}),
                       // February's file holds only another device: nothing to read there
                       MakeRec(EncodeDateTime(2012, 2, 10, 0, 0, 0), 6, 1, {9}),
                       MakeRec(EncodeDateTime(2012, 3, 1, 0, 0, 0), kDev, 1, {3})});
    TDBReadManDAO reader(dir.path());
    const auto values = ReadAll(reader, {Key(kDev, 0)}, EncodeDate(2011, 12, 1), EncodeDate(2012, 3, 1));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value, 1);
    EXPECT_EQ(values[1].value, 2);
    EXPECT_EQ(values[2].value, 3);
}

TEST(DBReadMan, ValuesPerRowInRequestOrder) {
    TempDir dir;
    const TDateTime t = EncodeDateTime(2011, 6, 1, 8, 0, 0);
    const TDateTime minute = 1.0 / 1440;
    Store(dir.path(), {
                          // channels 0 and 2, decimals 1 and 2
                          MakeRec(t, kDev, 0x0005, {1234, -50}, 0x0021),
                          // channel 0 only: channel 2 gives an invalid value
                          MakeRec(t + minute, kDev, 0x0001, {7}),
                          // channel 1 only: nothing requested, the row is skipped
                          MakeRec(t + 2 * minute, kDev, 0x0002, {9}),
                          // another device at the same instant, not requested
                          MakeRec(t + 3 * minute, 6, 0x0005, {1, 2}),
                          // flag word A marks channel 2
                          MakeRec(t + 4 * minute, kDev, 0x0105, {10, 20, 0x0004}),
                      });
    TDBReadManDAO reader(dir.path());
    const auto values = ReadAll(reader, {Key(kDev, 2), Key(kDev, 0)}, t, t + 10 * minute);
    struct E {
        std::int32_t key;
        TDateTime date;
        bool valid;
        double value;
        std::int32_t status;
    };
    const std::vector<E> expected = {
        {Key(kDev, 2), t, true, -0.5, 0},
        {Key(kDev, 0), t, true, 123.4, 0},
        {Key(kDev, 2), t + minute, false, 0, 0},
        {Key(kDev, 0), t + minute, true, 7, 0},
        {Key(kDev, 2), t + 4 * minute, true, 20, 0x40},
        {Key(kDev, 0), t + 4 * minute, true, 10, 0},
    };
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].key, expected[i].key);
        EXPECT_EQ(values[i].date, expected[i].date);
        EXPECT_EQ(values[i].valid, expected[i].valid);
        if (expected[i].valid) {
            EXPECT_DOUBLE_EQ(values[i].value, expected[i].value);
            EXPECT_EQ(values[i].status, expected[i].status);
        }
    }
}

TEST(DBReadMan, SelectionEdges) {
    TempDir dir;
    const TDateTime t = EncodeDateTime(2011, 6, 15, 12, 0, 0);
    const TDateTime second = 1.0 / 86400;
    Store(dir.path(), {MakeRec(t - second, kDev, 0x0003, {1, 1}), MakeRec(t, kDev, 0x0003, {2, 2}),
                       MakeRec(t + second, kDev, 0x0003, {3, 3}), MakeRec(t, 7, 0x8001, {4, 4})});
    TDBReadManDAO reader(dir.path());
    struct Case {
        const char* name;
        std::vector<std::int32_t> keys;
        TDateTime start, end;
        std::vector<double> values;
    };
    const std::vector<Case> cases = {
        {"StartEqualsEnd", {Key(kDev, 1)}, t, t, {2}},
        {"KeyMinusOneSelectsNothing", {-1}, t - 1, t + 1, {}},
        {"KeyMinusOneBesideARealKey", {-1, Key(kDev, 1)}, t - 1, t + 1, {1, 2, 3}},
        {"NoKeys", {}, t - 1, t + 1, {}},
        {"StartAfterEnd", {Key(kDev, 0)}, t + 1, t - 1, {}},
        {"MonthWithoutFile", {Key(kDev, 0)}, EncodeDate(2011, 7, 1), EncodeDate(2011, 9, 30), {}},
        {"TopMaskBit", {MeasKey(7, 0x8000)}, t - 1, t + 1, {}},  // slot 15 is carried, never decoded
        {"TopMaskBitRowMatches", {MeasKey(7, 0x0001)}, t - 1, t + 1, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto values = ReadAll(reader, c.keys, c.start, c.end);
        std::vector<double> got;
        for (const measRecord& m : values)
            if (m.valid) got.push_back(m.value);
        EXPECT_EQ(got, c.values);
    }
    measRecord m;
    TDBReadManDAO fresh(dir.path());
    EXPECT_EQ(fresh.GetValue(m), -1);  // not positioned before First
    EXPECT_EQ(fresh.Next(), -1);
}

TEST(DBReadMan, FirstMatchAndNextMatchWithinTheFile) {
    TempDir dir;
    const TDateTime t = EncodeDateTime(2011, 6, 15, 12, 0, 0);
    Store(dir.path(), {MakeRec(t, kDev, 0x0002, {1}), MakeRec(t + 0.1, kDev, 0x0001, {2}),
                       MakeRec(t + 0.2, kDev, 0x0001, {3})});
    TDBReadManDAO reader(dir.path());
    reader.SetQuery({Key(kDev, 0)}, t - 1, t + 1);
    EXPECT_EQ(reader.FirstMatch(), 0);  // no file connected yet
    ASSERT_EQ(reader.First(), 0);
    EXPECT_EQ(reader.NextMatch(), 1);
    EXPECT_EQ(reader.NextMatch(), 0);
    EXPECT_EQ(reader.FirstMatch(), 1);  // starts over
    EXPECT_EQ(reader.NextMatch(), 1);
    EXPECT_EQ(reader.NextMatch(), 0);
}

TEST(DBReadMan, DamagedFilesAndBlocksAreSkippedSafely) {
    TempDir dir;
    const TDateTime t = EncodeDateTime(2011, 6, 15, 12, 0, 0);
    // May: not a database at all. June: one good row and one block too long to be ours.
    std::ofstream(dir.path() / "2011-05.mdb", std::ios::binary) << "garbage, not a database";
    Store(dir.path(), {MakeRec(t, kDev, 0x0001, {42})});
    {
        SQLite::Database db((dir.path() / "2011-06.mdb").string(), SQLite::OPEN_READWRITE);
        SQLite::Statement ins(db, kMeasureInsertSql);
        ins.bind(1, kDev);
        ins.bind(2, 1);
        ins.bind(3, t + 0.5);
        const std::vector<std::uint8_t> big(40, 0x11);
        ins.bind(4, big.data(), static_cast<int>(big.size()));
        ins.exec();
    }
    TDBReadManDAO reader(dir.path());
    const auto values = ReadAll(reader, {Key(kDev, 0)}, EncodeDate(2011, 5, 1), EncodeDate(2011, 7, 1));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_TRUE(values[0].valid);
    EXPECT_EQ(values[0].value, 42);
    EXPECT_FALSE(values[1].valid);
    // The file that is not a database is named; the block not ours is a row without values.
    ASSERT_EQ(reader.Failures().size(), 1u);
    EXPECT_EQ(reader.Failures()[0].file, dir.path() / "2011-05.mdb");
}

// A month file that is there but cannot be read once made a report come out empty and
// successful. Each such file is named with the reason, and the months around it are still read.
// A month without a file, or with an empty one (nothing was ever stored in it), is no failure.
TEST(DBReadMan, UnreadableMonthFilesAreNamed) {
    namespace fs = std::filesystem;
    // size 0: to half of the file
    const auto cut = [](std::uintmax_t size) {
        return [size](const fs::path& f) { fs::resize_file(f, size == 0 ? fs::file_size(f) / 2 : size); };
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool named;
    } cases[] = {
        {"cut to half", cut(0), true},
        {"cut after its first pages", cut(8192), true},
        {"overwritten by an export",
         [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "Date and time,T\r\n"; }, true},
        {"pages in the middle overwritten",
         [](const fs::path& f) {
             const auto pages = fs::file_size(f) / 4096;
             std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
             io.seekp(static_cast<std::streamoff>(pages * 2 / 5 * 4096));
             const std::string junk(static_cast<std::size_t>(pages / 5 * 4096), '\x5a');
             io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         true},
        {"removed", [](const fs::path& f) { fs::remove(f); }, false},
        {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }, true},
        {"a directory in its place",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         true},
        // Opened, a pipe would wait for a writer for ever.
        {"a pipe in its place",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<TDBMeasRec> recs;
        for (int month = 6; month <= 8; ++month)
            for (int i = 0; i < (month == 7 ? 3000 : 2); ++i)
                recs.push_back(MakeRec(EncodeDateTime(2011, month, 10, 0, 0, 0) + i / 1440.0, kDev, 0x0001,
                                       {static_cast<std::int16_t>(month)}));
        Store(dir.path(), recs);
        const fs::path july = dir.path() / "2011-07.mdb";
        ASSERT_GT(fs::file_size(july), 16384u);
        c.damage(july);

        TDBReadManDAO reader(dir.path());
        const auto values = ReadAll(reader, {Key(kDev, 0)}, EncodeDate(2011, 6, 1), EncodeDate(2011, 9, 1));
        int june = 0, august = 0;
        for (const measRecord& m : values) {
            june += m.value == 6;
            august += m.value == 8;
        }
        EXPECT_EQ(june, 2);
        EXPECT_EQ(august, 2);
        if (c.named) {
            ASSERT_EQ(reader.Failures().size(), 1u);
            EXPECT_EQ(reader.Failures()[0].file, july);
            EXPECT_FALSE(reader.Failures()[0].error.empty());
        } else {
            EXPECT_TRUE(reader.Failures().empty());
        }
        // A new query starts without the failures of the last one.
        reader.SetQuery({Key(kDev, 0)}, EncodeDate(2011, 6, 1), EncodeDate(2011, 6, 30));
        EXPECT_TRUE(reader.Failures().empty());
    }
}

// The reader runs while the writer thread appends to the same month file: every pass sees a
// prefix of what was queued, in order, and the last pass sees everything.
TEST(DBReadMan, ReadsWhileTheWriterAppends) {
    TempDir dir;
    constexpr int kRecords = 20000;
    const TDateTime t0 = EncodeDate(2011, 6, 1);
    std::vector<TDBMeasRec> recs;
    for (int i = 0; i < kRecords; ++i)
        recs.push_back(MakeRec(t0 + i / 1440.0, kDev, 0x0001, {static_cast<std::int16_t>(i % 30000)}));

    TDBwriteMan writer(dir.path());
    std::atomic<bool> done{false};
    SeqSpan span;
    std::thread producer([&] {
        span = QueueAll(writer, recs);
        writer.WaitStored(span.first, span.last);
        done = true;
    });
    TDBReadManDAO reader(dir.path());
    std::size_t previous = 0;
    int passes = 0;
    bool last = false;
    while (!last) {
        last = done.load();
        const auto values = ReadAll(reader, {Key(kDev, 0)}, t0, t0 + 31, false);
        ASSERT_GE(values.size(), previous);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(values[i].date, recs[i].MeasDate) << i;
            ASSERT_EQ(values[i].value, static_cast<double>(i % 30000)) << i;
        }
        previous = values.size();
        ++passes;
    }
    producer.join();
    EXPECT_EQ(previous, static_cast<std::size_t>(kRecords));
    EXPECT_GE(passes, 1);
}

}  // namespace
