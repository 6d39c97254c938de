// The reader against files written by the independent generator.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "ZtrTestUtil.h"

using ztrgen::Config;
using ztrgen::Device;
using ztrgen::Page;
using ztrgen::Record;
using ztrgen::StreamBuilder;
using ztrtest::Delivered;
using ztrtest::WalkBytes;

namespace {

// The base logger time shared by the records built in these tests.
constexpr std::uint32_t kT0 = 790000000;  // 2025-01-12

// A Config whose only change from the defaults is the decimals array.
Config Decimals(std::array<std::uint8_t, 8> d) {
    Config c;
    c.decimals = d;
    return c;
}

// The Record fields not set here, such as timeLen, lengthDelta and headerExtraBits, keep their
// defaults.
Record Rec(std::uint32_t time, std::uint32_t mask, std::vector<std::uint16_t> values) {
    Record r;
    r.time = time;
    r.mask = mask;
    r.values = std::move(values);
    return r;
}

// The mask as the reader delivers it: low byte first, sized to the buffer, with at most four bytes
// filled. For example, mask 0x0303 with buffer 4 gives {0x03, 0x03, 0, 0}.
std::vector<std::uint8_t> MaskBytes(std::uint32_t mask, std::size_t buffer = 4) {
    std::vector<std::uint8_t> out(buffer, 0);
    for (std::size_t i = 0; i < buffer && i < 4; ++i) out[i] = static_cast<std::uint8_t>(mask >> (8 * i));
    return out;
}

// The records of a stream of kind-0 records as the reader must deliver them.
void ExpectRecords(const std::vector<Delivered>& got, const std::vector<Record>& want,
                   const std::vector<std::int32_t>& starts, std::uint16_t decimalsWord) {
    // The counts must match before the loop indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].result, ZTR_RECORD);
        EXPECT_EQ(got[i].time, want[i].time);
        EXPECT_EQ(got[i].mask, MaskBytes(want[i].mask));
        auto values = want[i].values;
        // A record with any mask bit set gets one extra trailing word holding the packed decimals.
        // A record without a mask gets no such word.
        if (want[i].mask != 0) values.push_back(decimalsWord);
        EXPECT_EQ(got[i].values, values);
        // `next` is the start of the following record, or -1 after the last one.
        EXPECT_EQ(got[i].next, i + 1 < want.size() ? starts[i + 1] : -1);
        // The first record's position is not compared; checking starts from the second record.
        if (i > 0) {
            EXPECT_EQ(got[i].position, starts[i]);
        }
    }
}

// Each byte image is opened both from a file and from memory, and both opens must agree with
// `opens`.
TEST(ZtrdatOpen, RefusesFilesItCannotRead) {
    Device good;
    Device badCrc;
    badCrc.badCrc = true;
    Device type87;
    type87.mbIdent = 87;
    Device type100;
    type100.mbIdent = 100;
    StreamBuilder stream(1, 0);
    stream.Add(Rec(kT0, 1, {7}));
    const auto pages = ztrgen::PagesSection(stream.Finish());

    const auto goodBytes = good.Bytes();
    // A device section that holds only 20 of the 24 information bytes.
    ztrgen::Section shortInfo{1, std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.begin() + 20), {}};
    ztrgen::Section cutInfo = ztrgen::DeviceSection(good);
    cutInfo.lengthOverride = 100;  // runs past the end of the file

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool opens;
    } cases[] = {
        {"empty", {}, false},
        {"device information with a wrong CRC", ztrgen::FileBytes({ztrgen::DeviceSection(badCrc), pages}),
         false},
        {"device type 87", ztrgen::FileBytes({ztrgen::DeviceSection(type87), pages}), false},
        {"device type 100", ztrgen::FileBytes({ztrgen::DeviceSection(type100), pages}), false},
        {"device information of 20 bytes", ztrgen::FileBytes({shortInfo, pages}), false},
        {"device information cut off", ztrgen::FileBytes({cutInfo}), false},
        {"good", ztrgen::FileBytes({ztrgen::DeviceSection(good), pages}), true},
        {"five bytes", {1, 0, 24, 0, 0}, true},
        {"first section not device information", ztrgen::FileBytes({pages, ztrgen::DeviceSection(badCrc)}),
         true},
    };
    ztrtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "case.ZTR";
        // The same path is overwritten for every case.
        ztrgen::WriteFile(path, c.bytes);
        ZTRfile* fromFile = OpenZTRfile(path.c_str());
        ZTRfile* fromMemory = OpenZTRmemory(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_EQ(fromFile != nullptr, c.opens);
        EXPECT_EQ(fromMemory != nullptr, c.opens);
        // CloseZTRfile takes the pointer's address and leaves it null, even for a pointer that was
        // already null, as the next line checks.
        CloseZTRfile(&fromFile);
        CloseZTRfile(&fromMemory);
        EXPECT_EQ(fromFile, nullptr);
    }
    EXPECT_EQ(OpenZTRfile((dir.path() / "missing.ZTR").c_str()), nullptr);
    EXPECT_EQ(OpenZTRfile(dir.path().c_str()), nullptr);  // a folder
    const auto huge = dir.path() / "huge.ZTR";            // sparse: takes no room on the disk
    ztrgen::WriteFile(huge, ztrgen::FileBytes({ztrgen::DeviceSection(good), pages}));
    // The file is grown to 256 MiB plus one byte. The full open refuses it, while the info-only
    // open, which reads only the first 1024 bytes, still accepts it.
    std::filesystem::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
    EXPECT_EQ(OpenZTRfile(huge.c_str()), nullptr);
    ZTRfile* hugeInfo = OpenZTRfileInfoOnly(huge.c_str());
    EXPECT_NE(hugeInfo, nullptr);
    CloseZTRfile(&hugeInfo);
    // Null arguments are refused, and CloseZTRfile accepts a null pointer-to-pointer.
    EXPECT_EQ(OpenZTRfile(nullptr), nullptr);
    EXPECT_EQ(OpenZTRmemory(nullptr, 10, 0), nullptr);
    CloseZTRfile(nullptr);
}

// Every field is set to a distinct value so that a swapped or misplaced field shows up in the
// comparisons.
TEST(ZtrdatOpen, DeviceInformationFieldsAndWritableCopy) {
    Device d;
    d.formatVer = 3;
    d.formatFlag = 0x81;
    d.mbIdent = 122;
    d.channels = 6;
    d.version = 0x0203;
    d.build = 4711;
    d.serial = 0x00A100B3;
    d.mbAddr = 17;
    d.readTime = 0x2F000001;
    d.memSize = 512;
    const auto bytes = ztrgen::FileBytes({ztrgen::DeviceSection(d)});
    ZTRfile* file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    DevInfo* info = GetDevInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FormatVer, 3);
    EXPECT_EQ(info->FormatFlag, 0x81);
    EXPECT_EQ(info->MBIdent, 122);
    EXPECT_EQ(info->Channels, 6);
    EXPECT_EQ(info->Version, 0x0203);
    EXPECT_EQ(info->Build, 4711);
    EXPECT_EQ(+info->SerialNo, 0x00A100B3u);
    EXPECT_EQ(info->MBaddr, 17);
    EXPECT_EQ(+info->ReadTime, 0x2F000001u);
    EXPECT_EQ(info->MemSize, 512);
    // Offset 6 skips the section header. The DevInfo struct must match the 24 information bytes of
    // the file exactly.
    EXPECT_EQ(0, std::memcmp(info, bytes.data() + 6, 24));
    info->MBIdent = 87;  // the program puts the type it keeps back over the copy
    // GetDevInfo hands back the same writable copy on each call, so the change is still there.
    EXPECT_EQ(GetDevInfo(file)->MBIdent, 87);
    CloseZTRfile(&file);

    // A file holding only a type-2 section opens, but it has no device information.
    const auto noInfo = ztrgen::FileBytes({ztrgen::Section{2, {1, 2, 3}, {}}});
    file = OpenZTRmemory(noInfo.data(), noInfo.size(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetDevInfo(file), nullptr);
    EXPECT_EQ(GetDevInfo(nullptr), nullptr);
    CloseZTRfile(&file);
}

TEST(ZtrdatOpen, InfoOnlyReadsExactlyTheFirst1024Bytes) {
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 200; ++i) stream.Add(Rec(kT0 + 60 * i, 0x3, {1, 2}));
    const auto bytes = ztrtest::MakeFile(Device{}, Config{}, stream.Finish());
    // The file must be longer than 1024 bytes, or the info-only open would read all of it.
    ASSERT_GT(bytes.size(), 1024u);
    ztrtest::TempDir dir;
    const auto full = dir.path() / "full.ZTR";
    const auto small = dir.path() / "small.ZTR";
    ztrgen::WriteFile(full, bytes);
    // One byte short of the 1024 bytes the info-only open needs.
    ztrgen::WriteFile(small, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1023));

    ZTRfile* info = OpenZTRfileInfoOnly(full.c_str());
    ASSERT_NE(info, nullptr);
    ASSERT_NE(GetDevInfo(info), nullptr);
    EXPECT_EQ(+GetDevInfo(info)->SerialNo, Device{}.serial);
    // The pages section does not lie within the bytes read; the configuration page and the
    // two stream pages before the cut do.
    const auto infoRecords = ztrtest::Walk(info);
    // The info-only open must walk exactly like a memory open of the first 1024 bytes.
    ZTRfile* cut = OpenZTRmemory(bytes.data(), 1024, 0);
    EXPECT_EQ(infoRecords, ztrtest::Walk(cut));
    EXPECT_LT(infoRecords.size(), 200u);
    CloseZTRfile(&cut);
    CloseZTRfile(&info);

    // Under 1024 bytes, the info-only open is refused, both from a file and from memory with the
    // flag set to 1.
    EXPECT_EQ(OpenZTRfileInfoOnly(small.c_str()), nullptr);
    EXPECT_EQ(OpenZTRmemory(bytes.data(), 1023, 1), nullptr);
    ZTRfile* memoryInfo = OpenZTRmemory(bytes.data(), bytes.size(), 1);
    ASSERT_NE(memoryInfo, nullptr);
    EXPECT_EQ(+GetDevInfo(memoryInfo)->SerialNo, Device{}.serial);
    CloseZTRfile(&memoryInfo);
}

TEST(ZtrdatOpen, RefusedDeviceInformationLaterEndsTheSectionWalk) {
    Device bad;
    bad.mbIdent = 81;
    Device other;
    other.serial = 0x12345678;
    StreamBuilder stream(1, 0);
    // A record without a mask and without values.
    stream.Add(Rec(kT0, 0, {}));
    const auto pages = ztrgen::PagesSection(stream.Finish());
    // Device, refused device, pages: the pages are never reached.
    auto bytes = ztrgen::FileBytes({ztrgen::DeviceSection(Device{}), ztrgen::DeviceSection(bad), pages});
    // The refused device section stops the section walk before the pages, so no record comes back.
    // The file still opens with the first device information.
    EXPECT_TRUE(WalkBytes(bytes).empty());
    ZTRfile* file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(+GetDevInfo(file)->SerialNo, Device{}.serial);
    CloseZTRfile(&file);
    // Pages before the refused section are read; a second accepted one replaces the first.
    bytes = ztrgen::FileBytes({ztrgen::DeviceSection(Device{}), pages, ztrgen::DeviceSection(other),
                               ztrgen::Section{2, {9, 9}, {}}, ztrgen::Section{999, {1}, {}}});
    // The single record comes from the pages section, which lies before the second device section.
    EXPECT_EQ(WalkBytes(bytes).size(), 1u);
    file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    // The later device section's serial replaces the first one's.
    EXPECT_EQ(+GetDevInfo(file)->SerialNo, 0x12345678u);
    CloseZTRfile(&file);
}

TEST(ZtrdatRecords, WalkDeliversEveryRecordWithDecimalsWord) {
    // Records of varying size cross page boundaries; every mask length and time length appears.
    std::vector<Record> want;
    // The fixed seed keeps the mix of masks, values and time gaps the same on every run.
    std::mt19937 rng(5);
    std::uint32_t t = kT0;
    for (int i = 0; i < 300; ++i) {
        // These masks need one, two or three mask bytes; 0x010001 is the three-byte case.
        const std::uint32_t masks[] = {0x0, 0x1, 0x81, 0x0303, 0xFFFF, 0x010001, 0x7FFF};
        const std::uint32_t mask = masks[rng() % 7];
        std::vector<std::uint16_t> values;
        for (int k = 0; k < std::popcount(mask); ++k) values.push_back(static_cast<std::uint16_t>(rng()));
        // Every 50th record jumps 20000 time units and the others move 0 to 299, so the time
        // deltas vary widely.
        t += (i % 50 == 0) ? 20000 : static_cast<std::uint32_t>(rng() % 300);
        want.push_back(Rec(t, mask, values));
    }
    Record wideTime = Rec(t + 5, 0x01, {9});
    // A 4-byte time field is forced even though a delta of 5 would fit a shorter one.
    wideTime.timeLen = 4;
    want.push_back(wideTime);
    Record threeByteTime = Rec(t + 6, 0x0303, {1, 2, 3, 4});
    threeByteTime.timeLen = 3;
    want.push_back(threeByteTime);
    StreamBuilder stream(1, 0);
    for (const auto& r : want) stream.Add(r);
    const auto bytes = ztrtest::MakeFile(Device{}, Decimals({1, 2, 3, 0, 4, 5, 6, 7}), stream.Finish());
    // d AND 3 per channel, two bits each: 1,2,3,0,0,1,2,3.
    const std::uint16_t decimals = 1 | 2 << 2 | 3 << 4 | 0 << 6 | 0 << 8 | 1 << 10 | 2 << 12 | 3 << 14;
    // The buffers are 4 mask bytes and 17 value words: the largest mask, 0xFFFF, gives 16 values
    // plus the decimals word.
    const auto got = WalkBytes(bytes, {4, 17});
    ExpectRecords(got, want, stream.Starts(), decimals);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().next, -1);  // the last record comes with position -1
    // confPage is the configuration page named by the stream, which is the second StreamBuilder
    // argument, here 0.
    EXPECT_EQ(got.front().confPage, 0);
}

// Seventy records without a mask and without values, so each takes 4 bytes and carries no decimals
// word.
TEST(ZtrdatRecords, OneByteTimeWithoutMaskIsFourBytesWithoutDecimals) {
    StreamBuilder stream(1, 0);
    std::vector<Record> want;
    for (int i = 0; i < 70; ++i) want.push_back(Rec(kT0 + i, 0, {}));
    for (const auto& r : want) stream.Add(r);
    const auto got =
        WalkBytes(ztrtest::MakeFile(Device{}, Decimals({3, 3, 3, 3, 3, 3, 3, 3}), stream.Finish()));
    ASSERT_EQ(got.size(), want.size());
    // Index 0 is skipped. Position steps are compared from the pair 1 and 2 on.
    for (std::size_t i = 1; i < got.size(); ++i) {
        if (i > 1) {
            EXPECT_EQ(got[i].position - got[i - 1].position, 4);
        }
        EXPECT_TRUE(got[i].values.empty());
        EXPECT_EQ(got[i].time, kT0 + i);
    }
    // A position is page × 256 + offset. Record 0 sits at offset 0 of page 1, so record 1 is at
    // 256 + 4 = 260.
    EXPECT_EQ(got[1].position, 256 + 4);  // page 1, offset 4
}

// With device type 122 the reader scales channel values into the configured low..high range; with
// type 107 it delivers them raw. For example, over 0..1000, 16384 gives 500 and 32768 gives 1000.
// Over 0..3, 16384 gives 1.5, which rounds to 2. A raw value of 0xC000 counts as -16384, which
// gives -500.
TEST(ZtrdatRecords, KindOneScalesChannelValues) {
    struct Case {
        std::int16_t a, b;
        std::uint16_t v, expected;
    } cases[] = {
        {0, 1000, 16384, 500},
        {0, 1000, 32768, 1000},
        {0, 1000, 0, 0},
        {-500, 500, 16384, 0},
        {0, 1000, 0xC000, static_cast<std::uint16_t>(-500)},  // above 0xBFFF counts negative
        {0, 1000, 0xBFFF, 1500},                              // 2999 after the shift, rounded up
        {0, 3, 16384, 2},
        {-32768, 32767, 32768, 32767},
        {100, 100, 12345, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ".." + std::to_string(c.b) + " v=" + std::to_string(c.v));
        Config config;
        config.low[2] = c.a;
        config.high[2] = c.b;
        config.decimals[2] = 1;
        StreamBuilder stream(1, 0);
        // Channel 2 and flag word A (slot 8): only channel slots are scaled.
        stream.Add(Rec(kT0, 0x0104, {c.v, 0x0404}));
        Device d;
        d.mbIdent = 122;
        auto got = WalkBytes(ztrtest::MakeFile(d, config, stream.Finish()));
        ASSERT_EQ(got.size(), 1u);
        // The flag word passes through unscaled. The decimals word is channel 2's decimals of 1
        // shifted by 2 × 2 = 4.
        EXPECT_EQ(got[0].values, (std::vector<std::uint16_t>{c.expected, 0x0404, 1 << 4}));
        d.mbIdent = 107;
        got = WalkBytes(ztrtest::MakeFile(d, config, stream.Finish()));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].values[0], c.v);  // kind 0 delivers raw values
    }
}

// Records of ten values each cross page boundaries, with foreign pages of kinds 0x40 and 0xC0
// placed between stream pages. The walk must step over those pages and still deliver every record
// in order.
TEST(ZtrdatRecords, RecordsSpanPagesAcrossForeignPagesAndShortPages) {
    std::vector<Record> want;
    for (int i = 0; i < 60; ++i)
        want.push_back(Rec(kT0 + 10 * i, 0x03FF, {1, 2, 3, 4, 5, 6, 7, 8, 9, static_cast<std::uint16_t>(i)}));
    // The third argument caps each page's used length at 200, leaving unused bytes at every page
    // end.
    StreamBuilder stream(1, 0, 200);  // used length 200 in every page
    Page foreign;
    foreign.baseTime = 0xFFFFFFFF;
    for (std::size_t i = 0; i < want.size(); ++i) {
        stream.Add(want[i]);
        if (i == 5) {  // mid-page: the record after continues behind two foreign pages
            foreign.kind = 0x40;
            stream.InsertForeign(foreign);
            foreign.kind = 0xC0;
            stream.InsertForeign(foreign);
        }
        if (i == 30) {
            foreign.kind = 0xC0;
            stream.InsertForeign(foreign);
        }
    }
    auto pages = stream.Finish();
    ASSERT_EQ(pages[1].kind, 0x40);
    ASSERT_EQ(pages[2].kind, 0xC0);
    for (auto& p : pages) {
        // Filling the foreign pages with 0x55 means any byte wrongly read from them would show up
        // as a wrong record.
        if (p.kind == 0x40 || p.kind == 0xC0) p.data.fill(0x55);
    }
    // Decimals({1}) sets channel 0 to 1 and the rest to 0, so the decimals word is 1.
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Decimals({1}), pages));
    ExpectRecords(got, want, stream.Starts(), 1);
}

TEST(ZtrdatRecords, PageNumbersWrapAround) {
    std::vector<Record> want;
    for (int i = 0; i < 80; ++i)
        want.push_back(Rec(kT0 + 3600 * i, 0x0F, {1, 2, 3, static_cast<std::uint16_t>(i)}));
    // Page numbers start at 65534 and run past 65535 to 0. The configuration page is numbered
    // 65533.
    StreamBuilder stream(65534, 65533);
    for (const auto& r : want) stream.Add(r);
    const auto pages = stream.Finish();
    ASSERT_GT(pages.size(), 3u);
    // Stream page i is numbered (65534 + i) mod 65536, so the last page, i = size - 1, is numbered
    // size - 3.
    ASSERT_EQ(pages.back().number, pages.size() - 3);
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, pages, 65533));
    ExpectRecords(got, want, stream.Starts(), 0);
}

TEST(ZtrdatRecords, HeaderBitsOutsideLengthsAreIgnored) {
    StreamBuilder stream(1, 0);
    Record r = Rec(kT0, 0x05, {11, 22});
    // The extra bits sit in the record header outside its length fields. Decoding must ignore
    // them.
    r.headerExtraBits = 0x9C;
    stream.Add(r);
    stream.Add(Rec(kT0 + 1, 0x05, {33, 44}));
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, stream.Finish()));
    ASSERT_EQ(got.size(), 2u);
    // The default Config gives a decimals word of 0.
    EXPECT_EQ(got[0].values, (std::vector<std::uint16_t>{11, 22, 0}));
}

TEST(ZtrdatRecords, LastRecordEndsWithPositionMinusOne) {
    StreamBuilder stream(1, 0);
    stream.Add(Rec(kT0, 0x01, {5}));
    stream.Add(Rec(kT0 + 60, 0x01, {6}));
    const auto bytes = ztrtest::MakeFile(Device{}, Config{}, stream.Finish());
    ZTRfile* file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    ZTRanalyser* analyser = initAnalyser(file);
    std::uint8_t mask[4];
    std::uint16_t values[16];
    RegRecord r{};
    r.maskLen = 4;
    r.mask = mask;
    r.values = values;
    // A garbage starting value: getFirstReg ignores it and writes the next record's start.
    std::int32_t position = 12345;
    // 0 is the result for a delivered record.
    EXPECT_EQ(getFirstReg(analyser, &position, &r), 0);
    EXPECT_EQ(position, stream.Starts()[1]);
    // maskLen is both the buffer's capacity on input and the used length on output. It must be
    // reset before every call, as the C helper also does.
    EXPECT_EQ(r.maskLen, 1);
    // The count is one value plus the decimals word.
    EXPECT_EQ(r.count, 2);
    r.maskLen = 4;
    EXPECT_EQ(getNextReg(analyser, &position, &r), 0);
    EXPECT_EQ(r.time, kT0 + 60);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(r.position, -1);
    // Past the last record, the result is non-zero and the time is set to ZTR_NO_TIME.
    EXPECT_NE(getNextReg(analyser, &position, &r), 0);
    EXPECT_EQ(r.time, ZTR_NO_TIME);

    // Positions that name no record.
    for (std::int32_t bad : {-1, -5, 3 * 256, 256 + 1, 65536 * 256, 0x7FFFFFFF}) {
        position = bad;
        r.time = 0;
        EXPECT_NE(getNextReg(analyser, &position, &r), 0) << bad;
        EXPECT_EQ(r.time, ZTR_NO_TIME);
        EXPECT_EQ(position, -1);
    }
    // A null analyser or a null position pointer is refused, and initAnalyser returns null for a
    // null file.
    EXPECT_NE(getNextReg(nullptr, &position, &r), 0);
    EXPECT_NE(getFirstReg(nullptr, &position, &r), 0);
    EXPECT_NE(getNextReg(analyser, nullptr, &r), 0);
    EXPECT_EQ(initAnalyser(nullptr), nullptr);
    CloseZTRfile(&file);
}

TEST(ZtrdatRecords, WrongFirstRecordOffsetIsRepairedAtStart) {
    std::vector<Record> want;
    for (int i = 0; i < 40; ++i) want.push_back(Rec(kT0 + 60 * i, 0x01, {static_cast<std::uint16_t>(i)}));
    StreamBuilder stream(1, 0);
    for (const auto& r : want) stream.Add(r);
    auto pages = stream.Finish();
    ASSERT_EQ(pages[0].firstOffset, 0);
    // The page's first-record offset is set to 5. The reader must find the real start at offset 0
    // and deliver every record.
    pages[0].firstOffset = 5;  // page CRC still right: the page is taken, its offset is wrong
    const auto bytes = ztrtest::MakeFile(Device{}, Config{}, pages);
    ExpectRecords(WalkBytes(bytes), want, stream.Starts(), 0);

    // No valid record within the first 32 bytes: the page stays as it is and the walk starts
    // on the next page that has a record start.
    StreamBuilder garbage(1, 0);
    // Forty bytes of 0xFF come before the first real record on the page.
    garbage.AddRaw(std::vector<std::uint8_t>(40, 0xFF));
    garbage.Add(Rec(kT0, 0x01, {1}));  // would be the page's first record, at offset 40
    for (int i = 0; i < 60; ++i) garbage.Add(Rec(kT0 + 60 + i, 0x01, {2}));
    auto garbagePages = garbage.Finish();
    ASSERT_EQ(garbagePages[0].kind, 0x80);
    ASSERT_EQ(garbagePages[0].firstOffset, 40);
    // Offset 1 points into the garbage. With no decodable record in the next 32 bytes, the page is
    // left as it is.
    garbagePages[0].firstOffset = 1;
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, garbagePages));
    ASSERT_FALSE(got.empty());
    // The walk delivers a run of the later records that ends with the last one. After the first
    // delivered record, every position lies on page 2.
    EXPECT_EQ(got.front().time, kT0 + 60 + (garbage.Starts().size() - 1 - got.size()));
    EXPECT_EQ(got.back().time, kT0 + 60 + 59);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].position / 256, 2) << i;
}

TEST(ZtrdatRecords, UndecodableRecordResynchronisesOnTheNextPage) {
    StreamBuilder stream(1, 0);
    std::vector<Record> all;
    for (int i = 0; i < 100; ++i) all.push_back(Rec(kT0 + 60 * i, 0x03, {static_cast<std::uint16_t>(i), 0}));
    for (int i = 0; i < 100; ++i) {
        Record r = all[static_cast<std::size_t>(i)];
        // A trailing length that does not match stops decoding at record 20. Records 0 to 19 are
        // delivered, the rest of that page is lost, and the walk resumes at the first record that
        // starts on a later page.
        if (i == 20) r.lengthDelta = 1;  // trailing length does not match
        stream.Add(r);
    }
    const auto& starts = stream.Starts();
    const int badPage = starts[20] / 256;
    std::size_t resume = 21;
    while (starts[resume] / 256 == badPage) ++resume;
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, stream.Finish()));
    ASSERT_EQ(got.size(), 20 + (all.size() - resume));
    EXPECT_EQ(got[19].time, all[19].time);
    // Record 19's `next` already points at the resumption record.
    EXPECT_EQ(got[19].next, starts[resume]);
    EXPECT_EQ(got[20].time, all[resume].time);
    EXPECT_EQ(got.back().time, all.back().time);
}

TEST(ZtrdatRecords, ResynchronisationTakesARecordAtOffsetZeroOfTheNextPage) {
    // 64 four-byte records fill a page exactly, so every page's first record is at offset 0.
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 64 * 3; ++i) {
        Record r = Rec(kT0 + i % 64, 0, {});
        // Breaking record 10 loses the rest of page 1. Page 2 starts at offset 0, so the walk
        // resumes there: 10 + 128 records.
        if (i == 10) r.lengthDelta = -1;
        stream.Add(r);
    }
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, stream.Finish()));
    ASSERT_EQ(got.size(), 10u + 128u);
    // 2 × 256 is page 2, offset 0.
    EXPECT_EQ(got[9].next, 2 * 256);
    EXPECT_EQ(got[10].time, kT0);
}

TEST(ZtrdatRecords, StreamEndsAtTheLastStreamPageInFileOrder) {
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 64 * 4; ++i) stream.Add(Rec(kT0 + i % 64, 0, {}));
    auto pages = stream.Finish();
    ASSERT_EQ(pages.size(), 4u);
    std::swap(pages[2], pages[3]);  // file order 1, 2, 4, 3: page 3 is the end page
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, pages));
    // Three pages are read, 192 records. The last is page 3's final 4-byte record, at offset 252.
    ASSERT_EQ(got.size(), 192u);
    EXPECT_EQ(got.back().position, 3 * 256 + 252);
}

TEST(ZtrdatRecords, BadPageCrcEndsThePageList) {
    // 64 four-byte records fill a page exactly.
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 64 * 5; ++i) stream.Add(Rec(kT0 + i % 64, 0, {}));
    auto pages = stream.Finish();
    ASSERT_EQ(pages.size(), 5u);
    // The bad CRC on page 3 ends the page list, so only pages 1 and 2 are read: 128 records.
    pages[2].badCrc = true;  // page 3
    const auto got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, pages));
    ASSERT_EQ(got.size(), 128u);  // pages 4 and 5 are valid but after the end of the list
    EXPECT_EQ(got.back().next, -1);
}

TEST(ZtrdatRecords, TruncatedFileGivesTheRecordsOfItsCompletePages) {
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 64 * 4; ++i) stream.Add(Rec(kT0 + i % 64, 0, {}));
    const auto bytes = ztrtest::MakeFile(Device{}, Config{}, stream.Finish());
    // The device section is 6 + 24 bytes, the pages header is 6 bytes, and the configuration page
    // is 268 bytes. Each stream page is also 268 bytes and holds 64 records.
    const std::size_t header = 6 + 24 + 6 + 268;  // device section, pages header, config page
    // The cuts leave two complete stream pages (128 records), three complete pages (192 records),
    // and none (0 records).
    for (std::size_t cut : {header + 268 * 2 + 100, header + 268 * 3, header + 10}) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(WalkBytes(part).size(), (cut - header) / 268 * 64) << cut;
    }
}

// A drive pulled while the logger wrote leaves a last section that runs past the end of the file.
// Its complete pages are read only where they cannot clash with the complete sections before it.
TEST(ZtrdatRecords, SectionCutOffByTheEndOfTheFile) {
    StreamBuilder stream(1, 0);
    for (int i = 0; i < 300; ++i) stream.Add(Rec(kT0 + 60 * i, 0x03, {static_cast<std::uint16_t>(i), 7}));
    const std::vector<Page> pages = stream.Finish();
    ASSERT_GT(pages.size(), 8u);
    // Five stream pages in the complete section, the others in a section after it.
    const std::vector<Page> head(pages.begin(), pages.begin() + 5);
    const std::vector<Page> tail(pages.begin() + 5, pages.end());
    std::vector<Page> complete{ztrgen::ConfigPage(0, Config{})};
    complete.insert(complete.end(), head.begin(), head.end());
    const auto device = ztrgen::DeviceSection(Device{});
    // The baseline: the records of the complete section alone.
    const auto headOnly = WalkBytes(ztrgen::FileBytes({device, ztrgen::PagesSection(complete)}));
    ASSERT_GT(headOnly.size(), 60u);

    // Pages of an unfinished write, numbered like the first data pages: one record of logger
    // time 0 without values each.
    std::vector<Page> rewritten;
    for (std::uint16_t number : {1, 2, 3}) {
        Page p;
        p.number = number;
        p.baseTime = 0;
        p.used = 4;
        p.data[2] = 4;
        rewritten.push_back(p);
    }
    Page behind = rewritten[0];
    // A page number that lies behind the stream's page numbers.
    behind.number = 0xFFF0;

    // The complete section followed by `last`, cut in the middle of last's final page, which is
    // therefore never read.
    auto cut = [&](const std::vector<Page>& last) {
        auto bytes = ztrgen::FileBytes({device, ztrgen::PagesSection(complete), ztrgen::PagesSection(last)});
        // Dropping the last 100 bytes cuts the final page of the last section in two.
        bytes.resize(bytes.size() - 100);
        return bytes;
    };
    std::vector<Page> rest = tail;
    const Page lost = rest.back();
    // The duplicate of the last page is the one the cut removes, so every page of `tail` stays
    // complete.
    rest.push_back(lost);  // whatever the cut page held is gone
    std::vector<Page> restKept = complete;
    restKept.insert(restKept.end(), tail.begin(), tail.end());
    // The expected result for the "continuing" case: the complete section and all of `tail` read
    // as one section.
    const auto withRest = WalkBytes(ztrgen::FileBytes({device, ztrgen::PagesSection(restKept)}));
    ASSERT_GT(withRest.size(), 60u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<Delivered> want;
        int truncated;
    } cases[] = {
        {"complete file", ztrgen::FileBytes({device, ztrgen::PagesSection(complete)}), headOnly, 0},
        {"pages numbered like the first data pages", cut(rewritten), headOnly, 1},
        {"page numbered behind the stream", cut({behind, rewritten[1]}), headOnly, 1},
        {"pages continuing the stream", cut(rest), withRest, 1},
        {"header of a further section cut",
         [&] {
             auto bytes = ztrgen::FileBytes({device, ztrgen::PagesSection(complete)});
             // Only three bytes of a further section's header are present.
             bytes.insert(bytes.end(), {128, 0, 0x0C});
             return bytes;
         }(),
         headOnly, 1},
        {"zero-length section at the end",
         ztrgen::FileBytes({device, ztrgen::PagesSection(complete), ztrgen::Section{128, {}, {}}}), headOnly,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZTRfile* file = OpenZTRmemory(c.bytes.data(), c.bytes.size(), 0);
        ASSERT_NE(file, nullptr);
        // A file counts as truncated only when a section or its header runs past the end. A
        // zero-length final section is not truncation.
        EXPECT_EQ(IsZTRfileTruncated(file), c.truncated);
        EXPECT_EQ(ztrtest::Walk(file), c.want);
        CloseZTRfile(&file);
    }
    EXPECT_EQ(IsZTRfileTruncated(nullptr), 0);
}

TEST(ZtrdatRecords, BuffersTooSmallOrConfigurationMissing) {
    StreamBuilder stream(1, 0);
    stream.Add(Rec(kT0, 0x0F, {1, 2, 3, 4}));
    stream.Add(Rec(kT0 + 1, 0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    stream.Add(Rec(kT0 + 2, 0x0F0F, {1, 2, 3, 4, 5, 6, 7, 8}));
    const auto bytes = ztrtest::MakeFile(Device{}, Config{}, stream.Finish());

    // 16 values and the decimals word do not fit 16 words: that record alone is skipped.
    auto got = WalkBytes(bytes, {4, 16});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].result, ZTR_RECORD);
    EXPECT_EQ(got[1].result, ZTR_SKIPPED);
    EXPECT_EQ(got[1].time, kT0 + 1);
    EXPECT_EQ(got[2].result, ZTR_RECORD);
    EXPECT_EQ(got[2].values.size(), 9u);
    // With 17 value words, the same record fits: 16 values plus the decimals word.
    EXPECT_EQ(WalkBytes(bytes, {4, 17})[1].values.size(), 17u);

    // A mask buffer of one byte gets the first mask byte; the length stays the buffer's.
    got = WalkBytes(bytes, {1, 17});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].mask, std::vector<std::uint8_t>{0x0F});
    EXPECT_EQ(got[2].maskLen, 1);
    // maskLen reports the one-byte buffer even for a record whose mask needs only one byte.
    EXPECT_EQ(got[0].maskLen, 1);

    // Records name configuration page 9, which the file does not hold.
    StreamBuilder orphan(1, 9);
    orphan.Add(Rec(kT0, 0x01, {1}));
    orphan.Add(Rec(kT0 + 1, 0, {}));
    got = WalkBytes(ztrtest::MakeFile(Device{}, Config{}, orphan.Finish()));
    ASSERT_EQ(got.size(), 2u);
    // The record with a value is skipped because configuration page 9 is not in the file. The
    // maskless record needs no decimals word, so it is delivered and names page 9.
    EXPECT_EQ(got[0].result, ZTR_SKIPPED);
    EXPECT_EQ(got[1].result, ZTR_RECORD);
    EXPECT_EQ(got[1].confPage, 9);
}

TEST(ZtrdatRecords, MemoryAndFileOpenGiveTheSameResult) {
    ztrtest::TempDir dir;
    const auto files = ztrgen::WriteSeedCorpus(dir.path());
    // Each seed is checked with a full open and with an info-only open. The file and memory opens
    // must agree on success, on device information byte for byte, and on the records walked.
    ASSERT_GE(files.size(), 8u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        for (int infoOnly = 0; infoOnly < 2; ++infoOnly) {
            ZTRfile* a = infoOnly ? OpenZTRfileInfoOnly(path.c_str()) : OpenZTRfile(path.c_str());
            ZTRfile* b = OpenZTRmemory(bytes.data(), bytes.size(), infoOnly);
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a == nullptr) continue;
            ASSERT_EQ(GetDevInfo(a) == nullptr, GetDevInfo(b) == nullptr);
            if (GetDevInfo(a) != nullptr) {
                EXPECT_EQ(0, std::memcmp(GetDevInfo(a), GetDevInfo(b), sizeof(DevInfo)));
            }
            EXPECT_EQ(ztrtest::Walk(a), ztrtest::Walk(b));
            CloseZTRfile(&a);
            CloseZTRfile(&b);
        }
    }
}

// Mangled files: random bytes changed, pages with wild record headers and used lengths. The
// walk must end, and (under AddressSanitizer) never read outside the data.
TEST(ZtrdatRecords, DamagedFilesNeverCrash) {
    ztrtest::TempDir dir;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& path : ztrgen::WriteSeedCorpus(dir.path())) {
        std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        seeds.push_back(bytes);
    }
    std::mt19937 rng(42);
    for (int round = 0; round < 1500; ++round) {
        // Rounds cycle through the seeds in turn.
        auto bytes = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int flips = 1 + static_cast<int>(rng() % 8);
        // One to eight random bytes are overwritten.
        for (int k = 0; k < flips && !bytes.empty(); ++k)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // Re-seal damaged pages so that the damage reaches the record walk, not just the CRC check.
        for (std::size_t off = 36; off + 268 <= bytes.size(); off += 268) {
            const std::uint16_t crc = ztrgen::Crc(bytes.data() + off, 266);
            bytes[off + 266] = static_cast<std::uint8_t>(crc & 0xFF);
            bytes[off + 267] = static_cast<std::uint8_t>(crc >> 8);
        }
        // Every third round also cuts the file to a random length, anywhere from 0 to its full
        // size.
        if (round % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
        // The buffer sizes vary too: 0 to 4 mask bytes and 1 to 20 value words, so too-small
        // buffers are exercised.
        ztrtest::WalkBytes(bytes,
                           {static_cast<std::uint8_t>(rng() % 5), static_cast<std::uint8_t>(1 + rng() % 20)});
        // The test stops at the first failing round and reports which one it was.
        if (::testing::Test::HasFailure()) FAIL() << "round " << round;
    }
}

}  // namespace
