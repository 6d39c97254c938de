/*
 * Tests the report file format and the report generator against a real data directory. The
 * ReportFile tests write files directly with TmeasMemStream, then check the raw bytes and read
 * them back in several orders, including writes that fail under a size limit and files cut short
 * or edited by hand. The ReportGen tests store records through the writer and run TReportGenDB
 * through the fixture's Run and Report helpers. They then read the result back and check how rows
 * are put together across devices, an unreadable month file, range status flags, progress, empty
 * and refused requests, and stopping a generation part way. Each test removes the report files it
 * made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ReportFixture.h"
#include "common/TestFiles.h"
#include "core/Log.h"
#include "core/TempFiles.h"

using namespace quillo;
using namespace quillo::test;

namespace {

// Collects the full paths of the files in TempPath() whose names start with "~SE", the prefix
// report files get. A test can compare two such sets to spot a report file left behind.
std::set<std::string> ReportTempFiles() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(TempPath()))
        if (e.path().filename().string().rfind("~SE", 0) == 0) names.insert(e.path().string());
    return names;
}

// Builds a little-endian signed 32-bit value from four bytes starting at `at`. The top byte is
// widened to unsigned before its shift by 24. For example, bytes 01 00 01 00 give 0x10001 and FF
// FF FF FF gives -1. The bytes at at..at+3 must exist.
std::int32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<unsigned>(b[at + 3]) << 24));
}

}  // namespace

using ReportFile = ReportTest;

// Pins the byte layout of a report file. The header holds three int32 counts followed by one int32
// key per channel. Each row holds an 8-byte date followed by one 24-byte cell per channel, and
// each cell has a valid byte at +0, a double value at +8 and an int32 status at +16.
TEST_F(ReportFile, LayoutOfHeaderRowsAndCells) {
    TUnitV4& d = AddDevice(1);
    TmeasMemStream s(bundle_.get());
    TmeasSerie serie(bundle_.get());
    serie.SetChannels({d.AllInputs()[0].get(), nullptr});
    // A key combines the logger address with the input position, as 0x10001 for input 0 of address
    // 1; the column without a channel gets -1.
    ASSERT_EQ(serie.GetKeys(), (std::vector<std::int32_t>{0x10001, -1}));
    ASSERT_TRUE(s.CreateFile(serie.entries));
    // Report files land in TempPath(), which SetUp pointed at the test's own tmp directory through
    // TMPDIR.
    EXPECT_EQ(std::filesystem::path(s.FileName()).parent_path().string() + "/", TempPath());
    EXPECT_EQ(std::filesystem::path(s.FileName()).filename().string().rfind("~SE", 0), 0u);
    TmeasRecArray row = serie.entries;
    row[0].valid = true;
    row[0].value = 21.5;
    row[0].status = kMeasAboveRange;
    for (auto& m : row) m.date = EncodeDateTime(2011, 7, 14, 10, 0, 0);
    ASSERT_TRUE(s.AppendRow(row));
    row[0].valid = false;
    ASSERT_TRUE(s.AppendRow(row));
    const std::string name = s.FileName();
    ASSERT_TRUE(s.CloseFile());

    const auto b = quillo::testutil::ReadFileBytes(name);
    // Worked sizes for two channels: the header is 12 + 2·4 = 20 bytes and a row is 8 + 2·24 = 56
    // bytes, so two rows give 132 bytes.
    ASSERT_EQ(b.size(), 20u + 2 * 56u);
    // The three header counts are the channel count, the header size and the row size, and the two
    // keys follow at offsets 12 and 16.
    EXPECT_EQ(Le32(b, 0), 2);
    EXPECT_EQ(Le32(b, 4), 20);
    EXPECT_EQ(Le32(b, 8), 56);
    EXPECT_EQ(Le32(b, 12), 0x10001);
    EXPECT_EQ(Le32(b, 16), -1);
    double date = 0, value = 0;
    // Row 0 starts at byte 20. Its date sits at 20, and its first cell starts at 28, with the
    // valid byte at 28, the value at 36 and the status at 44.
    std::memcpy(&date, &b[20], 8);
    std::memcpy(&value, &b[20 + 8 + 8], 8);
    EXPECT_EQ(date, EncodeDateTime(2011, 7, 14, 10, 0, 0));
    EXPECT_EQ(b[20 + 8], 1);
    EXPECT_EQ(value, 21.5);
    EXPECT_EQ(Le32(b, 20 + 8 + 16), kMeasAboveRange);
    // Byte 84 is 20 + 56 + 8, the valid byte of the second row's first cell.
    EXPECT_EQ(b[20 + 56 + 8], 0);  // second row: not valid

    TmeasMemStream r(bundle_.get());
    ASSERT_TRUE(r.OpenFile(name));
    EXPECT_EQ(r.RowCount(), 2);
    EXPECT_EQ(r.ChannelCount(), 2);
    EXPECT_EQ(r.Serie().GetKeys(), (std::vector<std::int32_t>{0x10001, -1}));
    std::int32_t status = 0;
    TInUnitV4* channel = nullptr;
    // ReadCell returns 0 for a cell with a value, 1 for a cell without one and -1 outside the
    // file. It also returns the column's channel, which is null for a keyless column.
    EXPECT_EQ(r.ReadCell(0, 0, status, value, channel), 0);
    EXPECT_EQ(status, kMeasAboveRange);
    EXPECT_EQ(value, 21.5);
    EXPECT_EQ(channel, d.AllInputs()[0].get());
    // Status is preset to a nonzero value so the test proves that reading a cell without a value
    // clears it rather than leaving it as it was.
    status = 7;
    EXPECT_EQ(r.ReadCell(1, 0, status, value, channel), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(r.ReadCell(0, 1, status, value, channel), 1);
    EXPECT_EQ(channel, nullptr);
    // Each axis is probed one past its end (row 2, column 2) and one before its start (-1).
    for (auto [row_, col] : {std::pair{2, 0}, {-1, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(r.ReadCell(row_, col, status, value, channel), -1) << row_ << "," << col;
    EXPECT_EQ(r.ReadRow(2), -1);
    EXPECT_EQ(r.ReadDate(2, date), -1);
    // ReadRow fills Serie().entries, and each entry takes the row's single stored date.
    EXPECT_EQ(r.ReadRow(1), 0);
    EXPECT_FALSE(r.Serie().entries[0].valid);
    EXPECT_EQ(r.Serie().entries[1].date, EncodeDateTime(2011, 7, 14, 10, 0, 0));
    r.CloseFile();
    std::filesystem::remove(name);
}

// Rows are read in blocks: forwards (a graph), backwards (a table scrolled up) and in jumps across
// block boundaries, each row must come back as it was written.
TEST_F(ReportFile, RowsReadInAnyOrder) {
    TUnitV4& d = AddDevice(1);
    TmeasSerie serie(bundle_.get());
    serie.SetChannels({d.AllInputs()[0].get()});
    TmeasMemStream s(bundle_.get());
    ASSERT_TRUE(s.CreateFile(serie.entries));
    // Each row is 8 + 24 = 32 bytes with one channel.
    constexpr int kRows = 5000;  // a little more than two blocks of one-channel rows
    TmeasRecArray row = serie.entries;
    for (int i = 0; i < kRows; ++i) {
        row[0].valid = true;
        row[0].value = i;
        // Date and value both equal the row index, so a row served from the wrong place in the
        // file shows a different number.
        row[0].date = i;
        ASSERT_TRUE(s.AppendRow(row));
    }
    const std::string name = s.FileName();
    ASSERT_TRUE(s.CloseFile());
    TmeasMemStream r(bundle_.get());
    ASSERT_TRUE(r.OpenFile(name));
    ASSERT_EQ(r.RowCount(), kRows);
    std::vector<int> order;
    for (int i = 0; i < kRows; ++i) order.push_back(i);
    for (int i = kRows - 1; i >= 0; --i) order.push_back(i);
    // These jumps fall on both sides of rows 2048 and 4096 and swing between far ends of the file,
    // so each read must reach its own row rather than reuse whatever was last loaded.
    for (int i : {0, 4999, 2047, 2048, 2049, 4095, 1, 4096, 3000, 2}) order.push_back(i);
    for (int i : order) {
        ASSERT_EQ(r.ReadRow(i), 0) << i;
        ASSERT_EQ(r.Serie().entries[0].value, i);
        TDateTime date = -1;
        ASSERT_EQ(r.ReadDate(i, date), 0);
        ASSERT_EQ(date, i);
    }
    r.CloseFile();
    std::filesystem::remove(name);
}

// A write that fails (here: no room past 100 KiB) is reported, by AppendRow once it is known
// and by CloseFile in any case, with the reason; the stream then makes a whole file again.
TEST_F(ReportFile, FailedWritesAreReported) {
    TUnitV4& d = AddDevice(1);
    TmeasSerie serie(bundle_.get());
    serie.SetChannels({d.AllInputs()[0].get(), d.AllInputs()[1].get()});
    for (auto& m : serie.entries) m.valid = true;
    TmeasMemStream s(bundle_.get());
    std::vector<std::string> names;
    {
        // With two channels a row is 56 bytes, so 40000 rows come to about 2.2 MB, far past the
        // limit. The loop stops at the first refused append.
        NoRoomForFiles limited(100 * 1024);
        ASSERT_TRUE(s.CreateFile(serie.entries));
        names.push_back(s.FileName());
        bool refused = false;
        for (int i = 0; i < 40000 && !refused; ++i) refused = !s.AppendRow(serie.entries);  // 2.2 MB
        EXPECT_TRUE(refused);
        // Once a write has failed, every later append on that file is refused too.
        EXPECT_FALSE(s.AppendRow(serie.entries));
        EXPECT_FALSE(s.CloseFile());
        EXPECT_EQ(s.LastError(), std::strerror(EFBIG));
        EXPECT_LE(std::filesystem::file_size(names.back()), 100u * 1024);

        // Rows that only CloseFile writes, and that do not fit.
        ASSERT_TRUE(s.CreateFile(serie.entries));
        names.push_back(s.FileName());
        // 2000 rows of 56 bytes are 112000 bytes, more than the 102400 allowed. Every append still
        // succeeds and the failure shows only at CloseFile.
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(s.AppendRow(serie.entries));  // 112 KB
        EXPECT_FALSE(s.CloseFile());
        EXPECT_EQ(s.LastError(), std::strerror(EFBIG));
    }
    // Outside the scope the limit is gone. The same stream makes a complete file, and LastError is
    // empty again, so the earlier failure does not stick to the stream.
    ASSERT_TRUE(s.CreateFile(serie.entries));
    names.push_back(s.FileName());
    for (int i = 0; i < 40000; ++i) ASSERT_TRUE(s.AppendRow(serie.entries));
    ASSERT_TRUE(s.CloseFile());
    EXPECT_TRUE(s.LastError().empty());
    TmeasMemStream r(bundle_.get());
    ASSERT_TRUE(r.OpenFile(names.back()));
    EXPECT_EQ(r.RowCount(), 40000);
    r.CloseFile();
    for (const std::string& name : names) std::filesystem::remove(name);
}

TEST_F(ReportFile, DamagedAndForeignFiles) {
    TUnitV4& d = AddDevice(1);
    TmeasSerie serie(bundle_.get());
    serie.SetChannels({d.AllInputs()[0].get(), d.AllInputs()[1].get(), d.AllInputs()[2].get()});
    TmeasMemStream s(bundle_.get());
    ASSERT_TRUE(s.CreateFile(serie.entries));
    for (auto& m : serie.entries) m.valid = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.AppendRow(serie.entries));
    const std::string name = s.FileName();
    ASSERT_TRUE(s.CloseFile());
    // Interrupted while writing the last row: with at least 20n + 8 bytes of it written, the
    // size formula counts it although its last cell is missing.
    std::filesystem::resize_file(name, 24 + 2 * 80 + 70);
    // With three channels the header is 24 bytes and a row is 80 bytes. The file keeps 70 bytes of
    // the third row: its date, two whole cells and part of the third. Cell 2 is therefore refused
    // with -1, and ReadRow leaves that entry not valid although it was written valid.
    TmeasMemStream r(bundle_.get());
    ASSERT_TRUE(r.OpenFile(name));
    EXPECT_EQ(r.RowCount(), 3);
    std::int32_t status = 0;
    double value = 0;
    TInUnitV4* channel = nullptr;
    EXPECT_EQ(r.ReadCell(2, 0, status, value, channel), 0);
    EXPECT_EQ(r.ReadCell(2, 2, status, value, channel), -1);
    EXPECT_EQ(r.ReadRow(2), 0);
    EXPECT_FALSE(r.Serie().entries[2].valid);
    r.CloseFile();

    // A key whose channel no longer exists reads as a column without channel.
    {
        std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 12 holds the first key, right after the three counts. Address 7 has no logger
        // installed here.
        const std::int32_t gone = 0x70001;
        f.seekp(12);
        f.write(reinterpret_cast<const char*>(&gone), 4);
    }
    ASSERT_TRUE(r.OpenFile(name));
    EXPECT_EQ(r.Serie().GetKeys()[0], -1);
    EXPECT_EQ(r.Serie().entries[0].channel, nullptr);
    r.CloseFile();

    // Eleven bytes cannot hold the three 12-byte header counts.
    std::filesystem::resize_file(name, 11);
    EXPECT_FALSE(r.OpenFile(name));
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        const std::int32_t head[3] = {100000, 12, 8};  // header that does not fit its count
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    // A count of 100000 channels would need 400000 bytes of keys, but the file ends after 12
    // bytes.
    EXPECT_FALSE(r.OpenFile(name));
    EXPECT_FALSE(r.OpenFile(name + ".missing"));
    std::filesystem::remove(name);
}

using ReportGen = ReportTest;

// Two loggers feed one group. The group's columns follow the order members were added, not the
// device order, so address 2 sits between the two inputs of address 1.
TEST_F(ReportGen, RowsAssembleValuesOfOneInstantAcrossDevices) {
    TUnitV4& a = AddDevice(1);
    TUnitV4& b = AddDevice(2);
    const TDateTime t0 = EncodeDateTime(2011, 7, 14, 10, 0, 0), t1 = EncodeDateTime(2011, 7, 14, 10, 15, 0);
    Store({MakeRec(t0, 1, 0x3, {215, -12}, 0x1), MakeRec(t0, 2, 0x1, {7}),
           MakeRec(t1, 1, 0x3, {216, -13}, 0x1)});
    TGroup& g = bundle_->Groups().CreateGroup("hall");
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*b.AllInputs()[0]);
    // The stored 215 reads back as 21.5, while -12 and 7 read back as given.
    g.AddMember(*a.AllInputs()[1]);
    ASSERT_EQ(g.Store(), 0);

    TReportGenDB gen(*bundle_);
    const std::string file =
        Run(gen, kReportGroup, nullptr, &g, EncodeDate(2011, 7, 14), EncodeDate(2011, 7, 15));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(gen.SelectedChannels(),
              (TarrInUnitV4{a.AllInputs()[0].get(), b.AllInputs()[0].get(), a.AllInputs()[1].get()}));
    std::vector<std::int32_t> keys;
    const auto rows = ReadBack(file, &keys);
    std::filesystem::remove(file);
    EXPECT_EQ(keys, (std::vector<std::int32_t>{0x10001, 0x20001, 0x10002}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].date, t0);
    ASSERT_EQ(rows[0].cells.size(), 3u);
    EXPECT_TRUE(rows[0].cells[0].valid && rows[0].cells[1].valid && rows[0].cells[2].valid);
    EXPECT_DOUBLE_EQ(rows[0].cells[0].value, 21.5);
    EXPECT_EQ(rows[0].cells[1].value, 7);
    EXPECT_EQ(rows[0].cells[2].value, -12);
    EXPECT_EQ(rows[1].date, t1);
    EXPECT_TRUE(rows[1].cells[0].valid);
    // Address 2 has no record at t1. The row still appears, with that cell not valid.
    EXPECT_FALSE(rows[1].cells[1].valid);
    EXPECT_TRUE(rows[1].cells[2].valid);
    EXPECT_DOUBLE_EQ(rows[1].cells[0].value, 21.6);
}

// A report of more values than the reader hands out at a time, with rows cut by those blocks
// (rows of four values and, every seventh minute, of three). A channel listed twice fills its
// first column; the second stays empty.
TEST_F(ReportGen, LongReportRowsWholeAndAChannelListedTwice) {
    TUnitV4& a = AddDevice(1);
    TUnitV4& b = AddDevice(2);
    const TDateTime t0 = EncodeDateTime(2011, 7, 14, 0, 0, 0), minute = 1.0 / 1440;
    constexpr int kMinutes = 1000;
    std::vector<TDBMeasRec> recs;
    for (int i = 0; i < kMinutes; ++i) {
        const auto v = static_cast<std::int16_t>(i);
        recs.push_back(MakeRec(t0 + i * minute, 1, 0x3, {v, static_cast<std::int16_t>(-v)}));
        if (i % 7 != 0) recs.push_back(MakeRec(t0 + i * minute, 2, 0x1, {static_cast<std::int16_t>(2 * v)}));
    }
    Store(recs);
    TGroup& g = bundle_->Groups().CreateGroup("hall");
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*b.AllInputs()[0]);
    // The same input is added a second time, at position 2. That column stays not valid
    // throughout.
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*a.AllInputs()[1]);

    const auto rows = Report(kReportGroup, nullptr, &g, t0, t0 + kMinutes * minute);
    // The end time, minute 1000, has no record, so minutes 0 to 999 give 1000 rows.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMinutes));
    for (int i = 0; i < kMinutes; ++i) {
        SCOPED_TRACE(i);
        const ReportRow& r = rows[static_cast<std::size_t>(i)];
        EXPECT_DOUBLE_EQ(r.date, t0 + i * minute);
        ASSERT_EQ(r.cells.size(), 4u);
        EXPECT_TRUE(r.cells[0].valid);
        EXPECT_EQ(r.cells[0].value, i);
        EXPECT_EQ(r.cells[1].valid, i % 7 != 0);
        if (i % 7 != 0) {
            EXPECT_EQ(r.cells[1].value, 2 * i);
        }
        EXPECT_FALSE(r.cells[2].valid);
        EXPECT_TRUE(r.cells[3].valid);
        EXPECT_EQ(r.cells[3].value, -i);
    }
}

// A month file that cannot be read made the report come out empty, as if there were no values.
// The generation names it in an alarm entry and in UnreadFiles, and keeps the months around it;
// the next generation starts without that list.
TEST_F(ReportGen, UnreadableMonthFileIsNamed) {
    TUnitV4& a = AddDevice(1);
    Store({MakeRec(EncodeDateTime(2011, 6, 14, 10, 0, 0), 1, 0x1, {6}),
           MakeRec(EncodeDateTime(2011, 7, 14, 10, 0, 0), 1, 0x1, {7}),
           MakeRec(EncodeDateTime(2011, 8, 14, 10, 0, 0), 1, 0x1, {8})});
    const std::filesystem::path july = dir_.path() / "2011-07.mdb";
    std::filesystem::resize_file(july, std::filesystem::file_size(july) / 2);
    // Collects the texts of entries whose normal field is 0. They are appended on the generator
    // thread and read only after StopAndWait has ended that thread.
    class Alarms : public TLogSink {
    public:
        Alarms() { RegisterLogSink(this); }
        ~Alarms() override { RegisterLogSink(nullptr); }
        void LogEntryAdded(std::size_t, const alarmRec& e) override {
            if (e.normal == 0) texts.push_back(e.text);  // the generator thread; read after it ended
        }
        std::vector<std::string> texts;
    } alarms;

    TInUnitV4* channel = a.AllInputs()[0].get();
    TReportGenDB gen(*bundle_);
    std::string file =
        Run(gen, kReportChannel, channel, nullptr, EncodeDate(2011, 6, 1), EncodeDate(2011, 9, 1));
    ASSERT_FALSE(file.empty());
    const auto rows = ReadBack(file);
    std::filesystem::remove(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[0].value, 6);
    EXPECT_EQ(rows[1].cells[0].value, 8);
    // Cutting July in half makes it unreadable. Its value 7 is missing, while June and August
    // still give their rows.
    EXPECT_EQ(gen.UnreadFiles(), std::vector<std::string>{july.string()});

    file = Run(gen, kReportChannel, channel, nullptr, EncodeDate(2011, 8, 1), EncodeDate(2011, 9, 1));
    std::filesystem::remove(file);
    EXPECT_TRUE(gen.UnreadFiles().empty());
    gen.StopAndWait();
    // There is one alarm only, because the second generation covers August alone and never touches
    // July.
    ASSERT_EQ(alarms.texts.size(), 1u);
    EXPECT_NE(alarms.texts[0].find(july.string()), std::string::npos) << alarms.texts[0];
}

TEST_F(ReportGen, RangeFlagsOnlyForPlainValuesOfChannelsWithARange) {
    TUnitV4& d = AddDevice(1);
    d.AllInputs()[0]->SetRange(0, 100);
    d.AllInputs()[1]->SetRange(0, 0);
    d.AllInputs()[2]->SetRange(0, 100);
    d.AllInputs()[3]->SetRange(-10, 10);
    const TDateTime t0 = EncodeDateTime(2011, 7, 14, 10, 0, 0), t1 = EncodeDateTime(2011, 7, 14, 10, 1, 0);
    // Slot 8 is flag word A: bit 2 gives channel 2 the status 0x40.
    Store({MakeRec(t0, 1, 0x10F, {150, 150, 150, -50, 0x0004}), MakeRec(t1, 1, 0x10F, {-5, -5, 50, 10, 0})});
    struct Case {
        int channel;
        std::int32_t first, second;
    } cases[] = {
        {0, kMeasAboveRange, kMeasBelowRange},  // 0..100: 150 above, -5 below
        {1, 0, 0},                              // 0..0: no range
        {2, kMeasFlagALow, 0},                  // logger flag kept although 150 > 100
        {3, kMeasBelowRange, 0},                // -10..10: the maximum itself is in range
    };
    // Each case runs its own one-channel report from t0 to t1, both ends included, so it yields
    // both rows.
    for (const Case& c : cases) {
        const auto r = Report(kReportChannel, d.AllInputs()[c.channel].get(), nullptr, t0, t1);
        ASSERT_EQ(r.size(), 2u) << c.channel;
        EXPECT_EQ(r[0].cells[0].status, c.first) << c.channel;
        EXPECT_EQ(r[1].cells[0].status, c.second) << c.channel;
        EXPECT_TRUE(r[0].cells[0].valid);
    }
}

TEST_F(ReportGen, PeriodsProgressAndEmptyResults) {
    TUnitV4& d = AddDevice(1);
    const TDateTime t = EncodeDateTime(2011, 7, 14, 10, 0, 0);
    std::vector<TDBMeasRec> recs;
    // Records fall at t and then every hour up to t+4h, plus one record a second after t.
    for (int i = 0; i <= 4; ++i)
        recs.push_back(MakeRec(t + i / 24.0, 1, 0x1, {static_cast<std::int16_t>(i)}));
    recs.push_back(MakeRec(t + 1.0 / 86400, 1, 0x1, {99}));  // one second after the first
    Store(recs);
    TInUnitV4* c = d.AllInputs()[0].get();

    // Start equal to end selects exactly that instant.
    auto rows = Report(kReportChannel, c, nullptr, t, t);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].date, t);

    // Progress follows the date of the value being processed over the period.
    TReportGenDB gen(*bundle_);
    std::vector<std::int32_t> progress;
    gen.SetRowHook([&](std::int32_t) { progress.push_back(gen.Progress()); });
    std::string file = Run(gen, kReportChannel, c, nullptr, t, t + 4 / 24.0);
    // Progress is the share of the period covered by the row's date. The record at t+1s is about
    // 0.007% of four hours, so it still gives 0, and each following hour adds 25.
    EXPECT_EQ(progress, (std::vector<std::int32_t>{0, 0, 25, 50, 75, 100}));
    EXPECT_EQ(gen.Progress(), 100);
    EXPECT_EQ(gen.ProcessedDate(), t + 4 / 24.0);
    EXPECT_EQ(ReadBack(file).size(), 6u);
    std::filesystem::remove(file);

    // No data in the period: header and keys, no rows.
    file = Run(gen, kReportChannel, c, nullptr, t - 10, t - 9);
    TmeasMemStream s(bundle_.get());
    ASSERT_TRUE(s.OpenFile(file));
    EXPECT_EQ(s.RowCount(), 0);
    EXPECT_EQ(s.ChannelCount(), 1);
    s.CloseFile();
    std::filesystem::remove(file);

    // A group without channels: no columns, no rows.
    TGroup& empty = bundle_->Groups().CreateGroup("empty");
    file = Run(gen, kReportGroup, nullptr, &empty, t, t + 1);
    ASSERT_TRUE(s.OpenFile(file));
    EXPECT_EQ(s.RowCount(), 0);
    EXPECT_EQ(s.ChannelCount(), 0);
    s.CloseFile();
    std::filesystem::remove(file);

    // A missing group or channel is refused, and the waiter is released at once.
    bool accepted = true;
    // Run waits on done_, so it would hang forever if a refused request did not release the event.
    Run(gen, kReportGroup, c, nullptr, t, t + 1, &accepted);
    EXPECT_FALSE(accepted);
    Run(gen, kReportChannel, nullptr, &empty, t, t + 1, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(gen.SelectedChannels().empty());
}

TEST_F(ReportGen, StoppingDuringAGenerationLeavesNoResult) {
    TUnitV4& d = AddDevice(1);
    const TDateTime t = EncodeDateTime(2011, 7, 14, 0, 0, 0);
    std::vector<TDBMeasRec> recs;
    for (int i = 0; i < 200; ++i)
        recs.push_back(MakeRec(t + i / 1440.0, 1, 0x1, {static_cast<std::int16_t>(i)}));
    Store(recs);
    TInUnitV4* c = d.AllInputs()[0].get();

    TReportGenDB gen(*bundle_);
    // The flag and counter are atomic because the hook runs on the generator thread while the test
    // thread reads them.
    std::atomic<bool> armed{false};
    std::atomic<int> rowsAfterStop{0};
    gen.SetRowHook([&](std::int32_t rows) {
        if (!armed) return;
        ++rowsAfterStop;
        if (rows == 3) gen.Stop();
    });
    const std::string first = Run(gen, kReportChannel, c, nullptr, t, t + 1);
    ASSERT_FALSE(first.empty());
    // The snapshot is taken after the first result exists, so only a file from the stopped
    // generation could make the two sets differ.
    const auto before = ReportTempFiles();
    armed = true;
    done_.Reset();
    ASSERT_TRUE(gen.Request(kReportChannel, c, &done_, t, t + 1, nullptr));
    done_.Wait();
    // Three hook calls in the stopped run show that no row came after the call that made the Stop
    // request.
    EXPECT_EQ(rowsAfterStop.load(), 3);
    EXPECT_EQ(gen.ResultFileName(), first);  // the last completed generation
    gen.WaitFor();
    EXPECT_TRUE(gen.Finished());
    EXPECT_EQ(ReportTempFiles(), before);  // the abandoned file is gone
    std::filesystem::remove(first);
}
