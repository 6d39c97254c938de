// The program's wrapper over the reader library: the type check on a private copy, and records
// turned into measurement records.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "ImportTestUtil.h"
#include "common/TestFiles.h"
#include "core/Crc16.h"
#include "core/LoggerTime.h"
#include "import/ZTRdat.h"

namespace quillo::test {
namespace {

// A file image with the device information at offset 6, as a data file starts.
std::vector<std::uint8_t> ImageWith(std::uint16_t ident, bool badCrc) {
    // ImageWith asks the generator for a file with a single device section, carrying the given
    // ident and, if asked, a device block whose stored CRC does not match.
    ztrgen::Device d;
    d.mbIdent = ident;
    d.badCrc = badCrc;
    return ztrgen::FileBytes({ztrgen::DeviceSection(d)});
}

// The ident is read as a little-endian word at bytes 2 and 3 of the device block, low byte first;
// for example, bytes 0x57, 0x00 give 87.
std::uint16_t IdentOf(const std::vector<std::uint8_t>& image) {
    return static_cast<std::uint16_t>(image[kDevInfoOffset + 2] | (image[kDevInfoOffset + 3] << 8));
}

// Per the table, idents 87, 50 and 0 are rewritten, 87 to 107 and the other two to 122, while 100,
// 104, 107 and 122 stay as they are.
TEST(TypeCheck, ChangesOnlyTypesTheLibraryDoesNotReadAndKeepsTheCrcValid) {
    struct Case {
        std::uint16_t ident;
        bool badCrc;
        bool changed;
        std::uint16_t after;
    } cases[] = {
        {87, false, true, 107},   {50, false, true, 122},   {0, false, true, 122},
        {100, false, false, 100}, {104, false, false, 104}, {107, false, false, 107},
        {122, false, false, 122}, {87, true, false, 87},  // a damaged block is left for the library to refuse
    };
    // Each case runs on a fresh image, and the untouched copy lets the test prove that a refused
    // image is left byte for byte as it was.
    for (const auto& c : cases) {
        auto image = ImageWith(c.ident, c.badCrc);
        const auto before = image;
        EXPECT_EQ(ApplyTypeCheck(image), c.changed) << c.ident;
        EXPECT_EQ(IdentOf(image), c.after) << c.ident;
        EXPECT_EQ(image.size(), before.size());
        if (c.changed) {
            // A Modbus CRC taken over a block that ends in its own CRC comes out 0, so this shows
            // the rewrite stored a new CRC along with the new ident.
            EXPECT_EQ(Crc16Modbus(image.data() + kDevInfoOffset, kDevInfoSize), 0) << c.ident;
        } else {
            EXPECT_EQ(image, before) << c.ident;
        }
    }
    // The image stops one byte before the end of the device block, so ApplyTypeCheck has to refuse
    // it rather than touch a partial block.
    std::vector<std::uint8_t> tooShort(kDevInfoOffset + kDevInfoSize - 1, 0);
    EXPECT_FALSE(ApplyTypeCheck(tooShort));
}

class ZTRdatTest : public ImportFixture {};

// The file is opened in both modes and walked in full, while three things watch it for any change:
// an inotify watch, read-only permissions and an old modification time.
TEST_F(ZTRdatTest, Type87FileIsReadWhileTheFileStaysUntouched) {
    LoggerFile f;
    f.type = 87;
    f.channels = 1;
    f.serial = 0x000300A0;
    f.mask = "0x01";
    f.values = "1234";
    f.count = 200;
    const fs::path file = Write({f}).front();
    // An old modification time, so that any write would show.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Both the access time and the modification time are set to 1000000000 seconds, which the stat
    // at the end compares against.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Taking away write permission makes any attempt to open the file for writing fail, instead of
    // only showing up as an event.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const auto bytes = quillo::testutil::ReadFileBytes(file);

    // The descriptor is non-blocking, so the read near the end returns at once when no event is
    // queued instead of waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The three events cover changed data, changed attributes or timestamps, and the closing of a
    // descriptor that was opened for writing.
    ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE), 0);

    TZTRdat ztr;
    // Both the info-only open and the full open must report the same device block, and they do so
    // on one object that is closed in between.
    for (bool infoOnly : {true, false}) {
        ASSERT_TRUE(infoOnly ? ztr.OpenInfoOnly(file.string()) : ztr.Open(file.string()));
        ASSERT_NE(ztr.Info(), nullptr);
        EXPECT_EQ(ztr.Info()->MBIdent, 87);  // the program keeps the logger's own type
        // The CRC over the block handed out by Info is 0, so even though the ident was checked on
        // a private copy, the block given back is consistent in itself.
        EXPECT_EQ(Crc16Modbus(ztr.Info(), kDevInfoSize), 0);
        // The unary plus turns SerialNo into a prvalue, so EXPECT_EQ compares a copy instead of
        // binding a reference to the field.
        EXPECT_EQ(+ztr.Info()->SerialNo, 0x000300A0u);
        ztr.Close();
    }
    ASSERT_TRUE(ztr.Open(file.string()));
    TDBMeasRec rec;
    int n = 0;
    // The walk goes FirstRecord, then NextRecord until it returns false, and must deliver all 200
    // records that were written.
    for (bool more = ztr.FirstRecord(rec); more; more = ztr.NextRecord(rec)) ++n;
    EXPECT_EQ(n, 200);
    ztr.Close();

    char buf[4096];
    // On a non-blocking inotify descriptor with nothing queued, read returns -1, so any count of 0
    // or more means an event came in.
    EXPECT_LT(::read(watch, buf, sizeof buf), 0) << "the data file was opened for writing or changed";
    ::close(watch);
    // The bytes and the modification time are compared as well, which catches changes made some
    // way the watch would miss.
    EXPECT_EQ(quillo::testutil::ReadFileBytes(file), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

TEST_F(ZTRdatTest, RecordsBecomeMeasurementRecords) {
    LoggerFile f;
    f.count = 3;
    // Each record's IDCh comes from its mask, so all three records report 0x030F.
    f.mask = "0x030F";  // two mask bytes: channels 0-3 and the flag words
    f.values = "100,200,300,400,5,6";
    const fs::path file = Write({f}).front();
    TZTRdat ztr;
    ASSERT_TRUE(ztr.Open(file.string()));
    TDBMeasRec rec;
    // IDDev is set before the walk and checked on every record: filling a record leaves this field
    // to the caller.
    rec.IDDev = 42;  // the caller's
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(i == 0 ? ztr.FirstRecord(rec) : ztr.NextRecord(rec)) << i;
        // RecordCount counts the records delivered in the current walk, so it reads 1, 2 and 3
        // here.
        EXPECT_EQ(ztr.RecordCount(), i + 1);
        EXPECT_EQ(rec.IDDev, 42);
        EXPECT_EQ(rec.IDCh, 0x030F);
        // The expected times start at firstTime and step by 360 logger time units per record.
        EXPECT_DOUBLE_EQ(rec.MeasDate, LoggerTimeToDateTime(f.firstTime + 360u * i));
        // 14 bytes are seven 2-byte words.
        ASSERT_EQ(rec.DataLen, 14);  // six readings and the decimals word
        const int expected[] = {100, 200, 300, 400, 5, 6};
        // Each reading is the written value plus the record's index; for example, the second
        // record (i = 1) holds 101, 201, 301, 401, 6 and 7.
        for (int w = 0; w < 6; ++w) EXPECT_EQ(MeasDataWord(rec, w), expected[w] + i) << w;
        // The decimals take two bits per channel from the low end: 0x25 is binary 10 01 01, which
        // gives 1 for channel 0, 1 for channel 1 and 2 for channel 2.
        EXPECT_EQ(MeasDataWord(rec, 6), 0x0025);  // 1, 1 and 2 places for channels 0, 1, 2
    }
    // Once the third record is past, NextRecord returns false and the count stays at 3.
    EXPECT_FALSE(ztr.NextRecord(rec));
    EXPECT_EQ(ztr.RecordCount(), 3);
    ASSERT_TRUE(ztr.FirstRecord(rec));
    EXPECT_EQ(ztr.RecordCount(), 1);  // counting starts again with each walk
}

// For type 122 the raw word is scaled before it reaches the record, so 16384 becomes 500; with one
// channel, DataLen is 4.
TEST_F(ZTRdatTest, ScaledKindAndRecordsWithoutMask) {
    LoggerFile scaled;
    scaled.type = 122;
    scaled.channels = 1;
    scaled.count = 1;
    scaled.mask = "0x01";
    scaled.values = "16384";  // half of the range 0..1000
    const fs::path file = Write({scaled}).front();
    TZTRdat ztr;
    ASSERT_TRUE(ztr.Open(file.string()));
    TDBMeasRec rec;
    ASSERT_TRUE(ztr.FirstRecord(rec));
    EXPECT_EQ(rec.IDCh, 1);
    ASSERT_EQ(rec.DataLen, 4);
    EXPECT_EQ(MeasDataWord(rec, 0), 500);

    // In this file the first record has no mask and no values, and the second carries one reading
    // under mask 0x01.
    const auto bare = ztrgen::GenerateFromDescription(
        "file bare.DAT\ndevice type=107 channels=1\nconfig number=0\nstream first=1 conf=0\n"
        "record time=10\nrecord time=20 mask=0x01 values=7\n",
        drive_);
    ASSERT_TRUE(ztr.Open(bare.front().string()));
    ASSERT_TRUE(ztr.FirstRecord(rec));
    // A record without a mask is still delivered: FirstRecord returns true, with IDCh 0 and no
    // data bytes.
    EXPECT_EQ(rec.IDCh, 0);
    EXPECT_EQ(rec.DataLen, 0);
    ASSERT_TRUE(ztr.NextRecord(rec));
    EXPECT_EQ(rec.DataLen, 4);
    EXPECT_EQ(MeasDataWord(rec, 0), 7);
}

// The middle record has sixteen readings under mask 0xFFFF, and the test expects the walk to skip
// it rather than stop.
TEST_F(ZTRdatTest, ARecordTooLargeForTheBufferIsPassedOver) {
    const auto file = ztrgen::GenerateFromDescription(
        "file big.DAT\ndevice type=107 channels=8\nconfig number=0\nstream first=1 conf=0\n"
        "record time=10 mask=0x01 values=1\n"
        "record time=20 mask=0xFFFF values=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
        "record time=30 mask=0x01 values=3\n",
        drive_);
    TZTRdat ztr;
    ASSERT_TRUE(ztr.Open(file.front().string()));
    TDBMeasRec rec;
    std::vector<int> got;
    for (bool more = ztr.FirstRecord(rec); more; more = ztr.NextRecord(rec))
        got.push_back(MeasDataWord(rec, 0));
    // Only the first and third records arrive, and the walk goes on past the oversized record to
    // the end.
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

TEST_F(ZTRdatTest, FilesThatCannotBeReadShortOrCutShort) {
    LoggerFile small;  // two stream pages
    small.count = 30;
    const fs::path smallFile = Write({small}).front();
    // The small file must be shorter than the info-only read, so that read meets the end of the
    // file first.
    ASSERT_LT(fs::file_size(smallFile), kInfoOnlyBytes);
    LoggerFile full;
    full.serial = 0x00020001;
    const fs::path fullFile = Write({full}).front();
    const auto fullBytes = quillo::testutil::ReadFileBytes(fullFile);
    // The full file must be longer than 3000 bytes, so that the cut at 3000 really shortens it.
    ASSERT_GT(fullBytes.size(), 3000u);
    // cutCopy writes the first keep bytes of a file to a new file under root_, named after keep
    // and the source. A keep larger than the file copies the whole file.
    auto cutCopy = [&](const fs::path& from, std::size_t keep) {
        auto bytes = quillo::testutil::ReadFileBytes(from);
        bytes.resize(std::min(keep, bytes.size()));
        const fs::path to = root_ / ("cut-" + std::to_string(keep) + "-" + from.filename().string());
        ztrgen::WriteFile(to, bytes);
        return to;
    };
    const auto damaged = ztrgen::GenerateFromDescription(
        "file bad.DAT\ndevice type=87 channels=1 badcrc\nconfig number=0\nstream first=1 conf=0\n"
        "records count=300 time=10 step=1 mask=0x01 values=1\n",
        drive_);
    // The link is named loop.DAT and points to "loop.DAT" in its own folder, so resolving it leads
    // back to itself.
    fs::create_symlink("loop.DAT", drive_ / "loop.DAT");

    struct Case {
        const char* name;
        fs::path file;
        bool opens;       // by Open and by OpenInfoOnly alike
        bool unreadable;  // after a failed open
        bool truncated;   // after Open
    } cases[] = {
        {"complete", fullFile, true, false, false},
        {"shorter than the information block read", smallFile, true, false, false},
        {"first 3000 bytes", cutCopy(fullFile, 3000), true, false, true},
        {"short and cut short", cutCopy(smallFile, fs::file_size(smallFile) - 10), true, false, true},
        {"empty", cutCopy(fullFile, 0), false, false, false},
        {"cut within the device information", cutCopy(fullFile, 20), false, false, false},
        {"damaged device information", damaged.front(), false, false, false},
        {"missing", drive_ / "missing.DAT", false, true, false},
        {"link to itself", drive_ / "loop.DAT", false, true, false},
        {"a folder", drive_, false, false, false},
    };
    TZTRdat ztr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // OpenInfoOnly's result and IsOpen must both match c.opens in every case.
        EXPECT_EQ(ztr.OpenInfoOnly(c.file.string()), c.opens);
        EXPECT_EQ(ztr.IsOpen(), c.opens);
        if (c.opens) {
            ASSERT_NE(ztr.Info(), nullptr);
        } else {
            // Per the table, Unreadable is true only for the missing file and the looping link.
            // Files that exist but are refused (empty, cut, damaged, or a folder) leave it false.
            EXPECT_EQ(ztr.Unreadable(), c.unreadable);
        }
        // Open is called on an object that OpenInfoOnly may have left open, with no Close in
        // between.
        EXPECT_EQ(ztr.Open(c.file.string()), c.opens);
        if (c.opens) {
            EXPECT_EQ(ztr.Truncated(), c.truncated);
            TDBMeasRec rec;
            // A file that is cut short still opens and still yields its first record.
            EXPECT_TRUE(ztr.FirstRecord(rec));
        } else {
            EXPECT_EQ(ztr.Unreadable(), c.unreadable);
            TDBMeasRec rec;
            EXPECT_FALSE(ztr.FirstRecord(rec));
        }
        ztr.Close();
        // After Close, Truncated is false again, so no case can see the flag left by the one
        // before.
        EXPECT_FALSE(ztr.Truncated());
    }
}

}  // namespace
}  // namespace quillo::test
