// The logger protocol objects against simulated loggers on a pseudo-terminal: start commands,
// pages, configuration stamps, decoding, readings, the measurement record and the last time.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "SimLine.h"
#include "comm/LoggerProtocol.h"
#include "comm/Tztr40.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "model/TypeCatalog.h"
#include "model/Units.h"
#include "storage/MeasRec.h"

namespace quillo {
namespace {

using test::SimLine;

// Reads records until the end (or a failure), returning their times; -2 is retried so that a
// failed step shows only in the count of failures.
struct Walk {
    std::vector<std::uint32_t> times;
    int failures = 0;
    int end = 0;
};
Walk ReadAll(Tztr40& z, int maxFailures = 0) {
    Walk w;
    for (int guard = 0; guard < 100000; ++guard) {
        const int r = z.ReadNext();
        if (r == 0) {
            w.times.push_back(z.Channels().buff.RecordTime());
        } else if (r == -2 && w.failures < maxFailures) {
            ++w.failures;
        } else {
            w.end = r;
            break;
        }
    }
    return w;
}

Tztr40 MakeLogger(SimLine& line, int address, std::int16_t idDev = 7) {
    Tztr40 z(address, idDev);
    z.SetHandle(line.master.Handle());
    return z;
}

TEST(Tztr40Download, EveryRecordOnceWithReadingsAndMeasurementRecord) {
    SimLine line;
    // Address above 247; 40 records of 7 words: 9 per page, so five pages.
    line.Start(R"({"loggers": [{"address": 250, "channels": 3,
        "configs": [{"stamp": 4, "decimals": [1, 2, 0]}],
        "records": [{"start": 86400, "count": 40, "interval": 60, "mask": "0x0107",
                     "base": [100, -5, 7], "step": [1, 2, 0], "flagsA": "0x0001"}]}]})");
    Tztr40 z = MakeLogger(line, 250, 0x1234);
    z.ApplyPortSettings(115200, 300, 0);
    ASSERT_EQ(z.StartAuto(), 0);
    EXPECT_EQ(z.ReadRemaining(), 40);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(z.ReadNext(), 0);
        const std::uint32_t t = 86400 + 60 * i;
        EXPECT_EQ(z.Channels().buff.RecordTime(), t);
        EXPECT_EQ(z.Channels().buff.RecordLength(), 7);
        const Tztr40measure& m0 = z.Reading(0);
        EXPECT_TRUE(m0.valid);
        EXPECT_DOUBLE_EQ(m0.value, (100 + i) / 10.0);
        EXPECT_EQ(m0.status, 0x40);
        EXPECT_EQ(m0.decimals, 1);
        EXPECT_EQ(m0.loggerTime, t);
        EXPECT_DOUBLE_EQ(m0.date, LoggerTimeToDateTime(t));
        EXPECT_DOUBLE_EQ(z.Reading(1).value, (-5 + 2 * i) / 100.0);
        EXPECT_EQ(z.Reading(1).status, 0);
        EXPECT_EQ(z.Reading(2).value, 7);
        EXPECT_EQ(z.Reading(3).status, -1);
        EXPECT_TRUE(z.Reading(3).valid);

        // The stored form, decoded by the storage layer, says the same.
        const TDBMeasRec& rec = z.MeasRec();
        EXPECT_EQ(rec.IDDev, 0x1234);
        EXPECT_EQ(rec.IDCh, 0x0107);
        EXPECT_EQ(rec.DataLen, 10);
        EXPECT_DOUBLE_EQ(rec.MeasDate, LoggerTimeToDateTime(t));
        EXPECT_EQ(MeasDataWord(rec, 4), 1 | (2 << 2));  // decimals word
        TDBMeasRecAnalize a;
        a.rec = rec;
        a.Analyse();
        EXPECT_EQ(a.SlotAt(0).raw, 100 + i);
        EXPECT_EQ(a.SlotAt(0).decimals, 1);
        EXPECT_EQ(a.SlotAt(0).status, 0x40);
        EXPECT_EQ(a.SlotAt(1).raw, -5 + 2 * i);
        EXPECT_EQ(a.SlotAt(1).decimals, 2);
        EXPECT_EQ(a.SlotAt(3).status, kMeasAbsent);
    }
    EXPECT_EQ(z.ReadNext(), -1);
    EXPECT_EQ(z.ReadRemaining(), 0);
    EXPECT_EQ(line.State(250).nextPageCommands, 6u);  // five pages and the empty one that ends it
    EXPECT_EQ(line.State(250).lastTimeWrites, 0u);
    EXPECT_EQ(z.StoreLastTime(), 0);
    EXPECT_EQ(line.State(250).lastDownloaded, 86400u + 39 * 60);
    EXPECT_EQ(line.State(250).lastTimeWrites, 1u);
    EXPECT_DOUBLE_EQ(z.MeasRec().MeasDate, EncodeDateTime(2000, 1, 2, 0, 39, 0));

    // The logger continues after the stored time: nothing new.
    ASSERT_EQ(z.StartAuto(), 0);
    EXPECT_EQ(z.ReadRemaining(), 0);
    EXPECT_EQ(z.ReadNext(), -1);
}

TEST(Tztr40Download, RecordEdgeCases) {
    SimLine line;
    line.Start(R"({"loggers": [
        {"address": 1, "channels": 2},
        {"address": 2, "channels": 2, "records": [{"time": 86400, "mask": 0, "values": []}]},
        {"address": 3, "channels": 2, "records": [
            {"time": 100, "mask": "0x0101", "values": [5, "0x0101"]},
            {"time": 160, "mask": "0x0303", "values": [5, 6, "0x0200", "0x8003"]},
            {"time": 0, "mask": "0x0001", "values": [9]},
            {"time": 220, "mask": "0x0001", "values": [10]}]}]})");

    // An empty first page ends at once, and there is no time to store.
    Tztr40 empty = MakeLogger(line, 1);
    ASSERT_EQ(empty.StartAuto(), 0);
    EXPECT_EQ(empty.ReadNext(), -1);
    EXPECT_EQ(empty.StoreLastTime(), 1);
    EXPECT_EQ(line.State(1).lastTimeWrites, 0u);

    // Mask 0: three words, every channel without a value; 86400 s is the next day at midnight.
    Tztr40 bare = MakeLogger(line, 2);
    ASSERT_EQ(bare.StartAuto(), 0);
    ASSERT_EQ(bare.ReadNext(), 0);
    EXPECT_EQ(bare.Channels().buff.RecordLength(), 3);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(bare.Reading(k).status, -1) << k;
    EXPECT_EQ(DateTimeToText(bare.Reading(0).date), "2000-01-02 00:00:00");
    EXPECT_EQ(bare.MeasRec().IDCh, 0);
    EXPECT_EQ(bare.MeasRec().DataLen, 2);
    EXPECT_EQ(bare.ReadNext(), -1);

    // Flag word A sets 0x40/0x80 on channels with a value only; flag word B goes into the record
    // and leaves the statuses alone. A record time of 0 ends the memory.
    Tztr40 flags = MakeLogger(line, 3);
    ASSERT_EQ(flags.StartAuto(), 0);
    ASSERT_EQ(flags.ReadNext(), 0);
    EXPECT_EQ(flags.Reading(0).status, 0xC0);
    EXPECT_EQ(flags.Reading(1).status, -1);
    ASSERT_EQ(flags.ReadNext(), 0);
    EXPECT_EQ(flags.Reading(0).status, 0);
    EXPECT_EQ(flags.Reading(1).status, 0x80);
    EXPECT_EQ(flags.MeasRec().DataLen, 10);
    EXPECT_EQ(MeasDataWord(flags.MeasRec(), 3), 0x8003);
    EXPECT_EQ(flags.Channels().buff.Slot(9).value, 0x8003);
    EXPECT_EQ(flags.ReadNext(), -1);
    EXPECT_EQ(flags.LargestTime(), 160u);
}

TEST(Tztr40Download, StartFromTime) {
    SimLine line;
    line.Start(R"({"loggers": [{"address": 9, "channels": 1,
        "records": [{"start": "2024-03-01 00:00:00", "count": 10, "interval": 3600}]}]})");
    Tztr40 z = MakeLogger(line, 9);
    // Before 2000 the time cannot be told to a logger: all ones, and nothing lies at or after it.
    ASSERT_EQ(z.StartFromTime(EncodeDate(1999, 12, 31)), 0);
    std::uint16_t regs[2] = {};
    ASSERT_EQ(line.master.ReadHoldingRegisters(9, ztr40::kRegStartHigh, 2, regs), kMBOk);
    EXPECT_EQ(regs[0], 0xFFFF);
    EXPECT_EQ(regs[1], 0xFFFF);
    EXPECT_EQ(z.ReadNext(), -1);

    const TDateTime from = EncodeDateTime(2024, 3, 1, 6, 0, 0);
    ASSERT_EQ(z.StartFromTime(from), 0);
    ASSERT_EQ(line.master.ReadHoldingRegisters(9, ztr40::kRegStartHigh, 2, regs), kMBOk);
    EXPECT_EQ((std::uint32_t(regs[0]) << 16 | regs[1]), DateTimeToLoggerTime(from));
    const Walk w = ReadAll(z);
    EXPECT_EQ(w.end, -1);
    ASSERT_EQ(w.times.size(), 4u);
    EXPECT_DOUBLE_EQ(LoggerTimeToDateTime(w.times[0]), from);
    EXPECT_EQ(line.State(9).startCommands, 2u);
}

TEST(Tztr40Download, ConfigurationBlockReadOnlyWhenTheStampChanges) {
    SimLine line;
    // 8 channels, 11 words per record: 6 per page. Stamp 1 for 12 records, then stamp 2.
    line.Start(R"({"loggers": [{"address": 4, "channels": 8,
        "configs": [{"stamp": 1, "decimals": [1,1,1,1,1,1,1,1]}, {"stamp": 2, "decimals": [3,0,0,0,0,0,0,0]}],
        "records": [{"start": 1000, "count": 12, "interval": 10, "stamp": 1, "base": [1234]},
                    {"start": 2000, "count": 3, "interval": 10, "stamp": 2, "base": [1234]}]}]})");
    Tztr40 z = MakeLogger(line, 4);
    ASSERT_EQ(z.StartAuto(), 0);
    std::vector<std::uint64_t> cost;
    std::vector<double> value;
    for (;;) {
        const std::uint64_t before = line.Transactions();
        const int r = z.ReadNext();
        if (r != 0) break;
        cost.push_back(line.Transactions() - before);
        value.push_back(z.Reading(0).value);
    }
    ASSERT_EQ(cost.size(), 15u);
    // First record: next page, two page reads, stamp, block, stamp again.
    EXPECT_EQ(cost[0], 6u);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(cost[i], 0u) << i;
    // Next page under the same stamp: the page only.
    EXPECT_EQ(cost[6], 3u);
    for (int i = 7; i < 12; ++i) EXPECT_EQ(cost[i], 0u) << i;
    // A page under a new stamp: page, stamp, block, stamp.
    EXPECT_EQ(cost[12], 6u);
    EXPECT_EQ(cost[13], 0u);
    EXPECT_DOUBLE_EQ(value[0], 123.4);
    EXPECT_DOUBLE_EQ(value[12], 1.234);
    EXPECT_EQ(z.Channels().conf.stamp, 2);
}

TEST(Tztr40Download, FailedStepsAreRepeatedWithoutLosingOrRepeatingRecords) {
    SimLine line;
    // Requests lost on the line (and so never carried out): the first next-page command, the
    // second page half (twice), the stamp, the stamp after the block, the next-page command of
    // the second page and the first half of that page.
    line.Start(R"({"loggers": [{"address": 6, "channels": 8, "faults": {"drop": [2, 4, 6, 9, 12, 16, 18]},
        "configs": [{"stamp": 1}, {"stamp": 2}],
        "records": [{"start": 5000, "count": 10, "interval": 30, "stamp": 1},
                    {"start": 9000, "count": 10, "interval": 30, "stamp": 2}]}]})",
               150, 0);
    Tztr40 z = MakeLogger(line, 6);
    ASSERT_EQ(z.StartAuto(), 0);
    const Walk w = ReadAll(z, 100);
    EXPECT_EQ(w.end, -1);
    EXPECT_EQ(w.failures, 7);
    ASSERT_EQ(w.times.size(), 20u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(w.times[i], 5000u + 30 * i);
        EXPECT_EQ(w.times[10 + i], 9000u + 30 * i);
    }
    // Pages of 6 + 4 records under each stamp and the empty one: no page was turned twice.
    EXPECT_EQ(line.State(6).nextPageCommands, 5u);
}

TEST(Tztr40Download, FailedStartCommandsAndReads) {
    SimLine line;
    line.Start(R"({"loggers": [{"address": 8, "channels": 1, "faults": {"drop": [1, 3, 8]},
        "records": [{"start": 100, "count": 2}]}]})",
               150, 0);
    Tztr40 z = MakeLogger(line, 8);
    EXPECT_EQ(z.StartAuto(), -2);       // request 1 lost
    EXPECT_EQ(z.StartFromTime(0), -2);  // 4354 written, 4355 lost: the command is not sent
    EXPECT_EQ(line.State(8).requests, 3u);
    EXPECT_EQ(z.StartFromTime(0), 0);  // 4, 5, 6
    EXPECT_EQ(z.ReadRemaining(), 0);   // 7: nothing at or after a time before 2000
    EXPECT_EQ(z.ReadNext(), -2);       // 8: next page lost
    EXPECT_EQ(z.ReadNext(), -1);
    EXPECT_EQ(line.State(8).nextPageCommands, 1u);

    Tztr40 none(-1, 1);  // a device known only from data files has no address
    none.SetHandle(line.master.Handle());
    EXPECT_EQ(none.StartAuto(), -2);
    EXPECT_EQ(none.ReadNext(), -2);
    EXPECT_EQ(none.ReadRemaining(), -1);
}

// Pages as a damaged logger might send them: reading stays inside the 68 words.
TEST(Tztr40Download, PagesThatClaimMoreThanTheyHold) {
    SimLine line;
    // Page 1 claims 30 records; four lie inside, the fifth announces 8 values where 2 words are
    // left. Page 2 is all ones: count 65535, and records of 19 words, three of which fit.
    std::vector<std::uint32_t> w1(68, 0);
    w1[0] = 30;
    w1[1] = 1;
    auto put = [&](int at, std::uint16_t time, std::uint16_t mask) {
        w1[at] = time;
        w1[at + 2] = mask;
        for (int i = 0; i < std::popcount(mask) && at + 3 + i < 68; ++i) w1[at + 3 + i] = 100 + i;
    };
    put(2, 10, 0x0001);
    put(6, 11, 0xFFFF);
    put(25, 12, 0xFFFF);
    put(44, 13, 0xFFFF);
    put(63, 14, 0x00FF);
    auto json = [](const std::vector<std::uint32_t>& words) {
        std::string t = "[";
        for (std::size_t i = 0; i < words.size(); ++i) t += (i ? ", " : "") + std::to_string(words[i]);
        return t + "]";
    };
    line.Start(R"({"loggers": [
        {"address": 20, "channels": 1, "pages": [)" +
               json(w1) + R"(]},
        {"address": 21, "channels": 1, "pages": [)" +
               json(std::vector<std::uint32_t>(68, 0xFFFF)) + R"(]}]})");
    Tztr40 a = MakeLogger(line, 20);
    ASSERT_EQ(a.StartAuto(), 0);
    const Walk wa = ReadAll(a);
    EXPECT_EQ(wa.end, -1);
    EXPECT_EQ(wa.times, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(a.Channels().buff.ReadableRecords(), 4);
    EXPECT_EQ(a.Channels().buff.RecordCount(), 30);

    Tztr40 b = MakeLogger(line, 21);
    ASSERT_EQ(b.StartAuto(), 0);
    const Walk wb = ReadAll(b);
    EXPECT_EQ(wb.end, -1);
    EXPECT_EQ(wb.times.size(), 3u);
    EXPECT_EQ(b.MeasRec().DataLen, 34);
    EXPECT_EQ(b.Reading(7).status, 0xC0);
}

TEST(Tztr40measBuff, IndexStaysInsideThePage) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> head;  // words from 0; the rest stays 0
        int readable;
    };
    const Case cases[] = {
        {"empty", {0, 1}, 0},
        {"two records", {2, 1, 5, 0, 0x0003, 1, 2, 6, 0, 0}, 2},
        {"count below what is there", {1, 1, 5, 0, 0, 6, 0, 0}, 1},
        {"count above the page", {500, 1}, 22},  // zero masks: 3 words each
    };
    for (const Case& c : cases) {
        std::array<std::uint16_t, 68> words{};
        std::copy(c.head.begin(), c.head.end(), words.begin());
        Tztr40measBuff b;
        b.Take(words);
        EXPECT_EQ(b.ReadableRecords(), c.readable) << c.name;
    }
    // Records of 19 words at 2, 21 and 40 fit; one at 59 would need words up to 77.
    std::array<std::uint16_t, 68> tail{};
    tail[0] = 2;
    tail[2] = 1;
    tail[4] = 0xFFFF;  // record 0: words 2..20
    tail[21] = 1;
    tail[23] = 0xFFFF;  // record 1: words 21..39
    Tztr40measBuff t;
    t.Take(tail);
    EXPECT_EQ(t.ReadableRecords(), 2);
    tail[0] = 4;
    tail[40] = 1;
    tail[42] = 0xFFFF;  // record 2: words 40..58
    tail[59] = 1;
    tail[61] = 0xFFFF;  // record 3 would need words 59..77
    t.Take(tail);
    EXPECT_EQ(t.ReadableRecords(), 3);
    EXPECT_FALSE(t.HasRecord(3));
    EXPECT_TRUE(t.HasRecord(2));
}

TEST(LoggerTexts, NamesUnitsAndFlags) {
    SimLine line;
    line.Start(R"({"loggers": [{"address": 30, "type": "0x7A", "serial": "0x00120ABC", "channels": 4,
        "names": ["Abcdefghij", "  Hall ", "Łódź", ""], "units": ["`C", "%", "m`", "kPa"],
        "decimals": [2, 0, 1, 0], "current": [123, -7, 0, 0], "flags": "0x0201"}]})");
    struct Case {
        int channel;
        const char* name;
        const char* unit;
    };
    const Case cases[] = {{0, "Abcdefghi", "°C"}, {1, "Hall", "%"}, {2, "Łódź", "m°"}, {3, "", "kPa"}};
    for (const Case& c : cases) {
        std::uint16_t name[5] = {}, unit[2] = {};
        ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::RegName(c.channel), 5, name), kMBOk);
        ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::RegUnit(c.channel), 2, unit), kMBOk);
        EXPECT_EQ(ztr40::DecodeName(name), c.name) << c.channel;
        EXPECT_EQ(ztr40::DecodeUnit(unit), c.unit) << c.channel;
    }
    std::uint16_t ident[6] = {}, type = 0, cur[9] = {}, dec = 0;
    ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::kRegType, 1, &type), kMBOk);
    EXPECT_TRUE(ztr40::IsAcceptedTypeCode(type));
    EXPECT_FALSE(ztr40::IsAcceptedTypeCode(0x7B));
    ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::kRegIdent, 6, ident), kMBOk);
    EXPECT_EQ(MakeSerialNumber(ident[2], ident[3]), 0x00120ABCu);
    EXPECT_EQ(ident[4], 4);
    ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::kRegCurrent, 9, cur), kMBOk);
    EXPECT_EQ(static_cast<std::int16_t>(cur[1]), -7);
    EXPECT_EQ(ztr40::FlagStatus(cur[8], 0), 64);
    EXPECT_EQ(ztr40::FlagStatus(cur[8], 1), 128);
    EXPECT_EQ(ztr40::FlagStatus(0x0101, 0), 192);
    EXPECT_EQ(ztr40::FlagStatus(cur[8], 2), 0);
    ASSERT_EQ(line.master.ReadHoldingRegisters(30, ztr40::RegDecimals(0), 1, &dec), kMBOk);
    EXPECT_EQ(dec, 2);
    // Blanks and control bytes around a name go; a zero byte ends it.
    const std::uint16_t padded[5] = {0x2041, 0x2042, 0x0043, 0x4444, 0x4444};
    EXPECT_EQ(ztr40::DecodeName(padded), "A B");
}

TEST(SimulatedLine, AnswersItsAddressesOnly) {
    SimLine line;
    line.Start(R"({"loggers": [{"address": 1}, {"address": 247}, {"address": 248}, {"address": 254}]})");
    std::uint16_t type = 0;
    for (int address : {1, 247, 248, 254}) {
        EXPECT_EQ(
            line.master.ReadHoldingRegisters(static_cast<std::uint8_t>(address), ztr40::kRegType, 1, &type),
            kMBOk)
            << address;
        EXPECT_EQ(type, 0x7A);
    }
    const std::uint64_t frames = line.server->Frames();
    for (int address : {2, 200, 253}) {
        EXPECT_EQ(
            line.master.ReadHoldingRegisters(static_cast<std::uint8_t>(address), ztr40::kRegType, 1, &type),
            kMBNoReply)
            << address;
    }
    EXPECT_EQ(line.server->Frames(), frames + 3);  // heard, not answered
    // Registers outside the map and writes to read-only registers are refused with an exception.
    EXPECT_EQ(line.master.ReadHoldingRegisters(1, 3000, 1, &type), kMBException);
    EXPECT_EQ(WriteWaitSingleRegister(line.master.Handle(), 1, ztr40::kRegType, 1), kMBException);
    EXPECT_EQ(WriteWaitSingleRegister(line.master.Handle(), 1, ztr40::kRegCommand, 0x1234), kMBException);
}

TEST(Tztr40List, OneObjectPerDeviceFollowingItsAddress) {
    const auto types = TTypeListV4::BuildTypes();
    TUnitListV4 list(nullptr, *types);
    TUnitV4& d1 = list.AddFromTypeWord(MakeTypeWord(0x7A, 4), 12);
    TUnitV4& d2 = list.AddFromTypeWord(MakeTypeWord(0x50, 1), 250);
    Tztr40List objects;
    Tztr40& z1 = objects.For(d1);
    EXPECT_EQ(z1.Address(), 12);
    EXPECT_EQ(z1.MeasRec().IDDev, d1.IDPhDev());
    Tztr40& z2 = objects.For(d2);
    EXPECT_EQ(&z2, objects.Find(d2.IDPhDev()));
    d1.SetAddress(13);
    EXPECT_EQ(&objects.For(d1), &z1);
    EXPECT_EQ(z1.Address(), 13);
    EXPECT_EQ(objects.Count(), 2u);
    EXPECT_EQ(objects.Find(99), nullptr);
}

}  // namespace
}  // namespace quillo
