/*
 * Decoding tests for TDBMeasRecAnalize. Each Decode case builds a record for device 7 at date
 * 40700.25 from a channel mask, reading words and a decimals word. It runs Analyse, then queries
 * GetChannel for each listed mask. A valid channel returns 0 with a value and status; any other
 * returns -1. Key and date are filled either way. The other tests cover short or overlong blocks,
 * reuse of one analyser, key packing and the byte layout of the block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MeasTestUtil.h"
#include "storage/MeasRec.h"

using namespace quillo;
using quillo::test::MakeRec;

namespace {

// One GetChannel query; value and status are compared only when valid is true.
struct Expect {
    std::uint16_t mask;
    bool valid;
    double value;
    std::int32_t status;
};

struct DecodeCase {
    const char* name;
    std::uint16_t idCh;
    std::vector<std::int16_t> words;
    std::uint16_t decimals;
    std::vector<Expect> expected;
};

// Cases print by name, so that test listings stay readable.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, SlotsAndValues) {
    const DecodeCase& c = GetParam();
    TDBMeasRecAnalize a;
    a.rec = MakeRec(40700.25, 7, c.idCh, c.words, c.decimals);
    a.Analyse();
    for (const Expect& e : c.expected) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << e.mask);
        measRecord m;
        EXPECT_EQ(a.GetChannel(e.mask, m), e.valid ? 0 : -1);
        // The key packs the device into the high 16 bits and the mask into the low: (7 << 16) |
        // mask.
        EXPECT_EQ(m.key, (7 << 16) | e.mask);
        EXPECT_EQ(m.date, 40700.25);
        EXPECT_EQ(m.valid, e.valid);
        if (e.valid) {
            EXPECT_DOUBLE_EQ(m.value, e.value);
            EXPECT_EQ(m.status, e.status);
        }
    }
}

// Test names come from DecodeCase::name, so each name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    MeasRec, Decode,
    ::testing::Values(
        DecodeCase{"TwoChannelsWithDecimals",
                   0x0005,
                   {1234, -50},
                   0x0021,
                   {{0x01, true, 123.4, 0}, {0x02, false, 0, 0}, {0x04, true, -0.5, 0}}},
        // Decimal places follow the slot, not the word's position in the block.
        DecodeCase{"DecimalsBySlotPosition",
                   0x0088,
                   {5, 7},
                   0x4080,
                   {{0x08, true, 0.05, 0}, {0x80, true, 0.7, 0}, {0x01, false, 0, 0}}},
        DecodeCase{
            "FlagWordA", 0x0103, {10, 20, 0x0102}, 0, {{0x01, true, 10, 0x80}, {0x02, true, 20, 0x40}}},
        DecodeCase{"FlagWordABothBytes", 0x0101, {10, 0x0101}, 0, {{0x01, true, 10, 0xC0}}},
        DecodeCase{"FlagWordBWithAllBit",
                   0x0207,
                   {1, 2, 3, static_cast<std::int16_t>(0x8001)},
                   0,
                   {{0x01, true, 1, 0x0C000000}, {0x02, true, 2, 0x08000000}, {0x04, true, 3, 0x08000000}}},
        // A channel flagged by word A takes no bits of word B.
        DecodeCase{"FlagWordAThenB",
                   0x0307,
                   {1, 2, 3, 0x0102, static_cast<std::int16_t>(0x8004)},
                   0,
                   {{0x01, true, 1, 0x80}, {0x02, true, 2, 0x40}, {0x04, true, 3, 0x0C000000}}},
        // The flag words themselves read as plain slots 8 and 9, without decimals.
        DecodeCase{"FlagWordsAsSlots",
                   0x0301,
                   {100, 0x0100, 0x0001},
                   0xFFFF,
                   {{0x100, true, 0x0100, 0}, {0x200, true, 1, 0}, {0x01, true, 0.1, 0x80}}},
        DecodeCase{
            "SlotsAboveNineAreNotDecoded", 0x0401, {4, 9}, 0, {{0x01, true, 4, 0}, {0x400, false, 0, 0}}},
        DecodeCase{"MaskZeroReadsSlotZero", 0x0001, {-32768}, 0, {{0x00, true, -32768, 0}}}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.name; });

// A DataLen of 0 or 1 holds no whole word, so every slot must read as kMeasAbsent.
TEST(MeasRec, EmptyAndShortBlocksReadAsAbsent) {
    TDBMeasRecAnalize a;
    a.rec = MakeRec(1, 1, 0x00FF, {1, 2, 3}, 0);
    for (std::int32_t len : {0, 1}) {
        a.rec.DataLen = len;
        a.Analyse();
        for (int k = 0; k < kMeasSlots; ++k)
            EXPECT_EQ(a.SlotAt(k).status, kMeasAbsent) << len << " slot " << k;
    }
}

// The decimals word is taken from the end of the delivered data. Only the words before it are
// readings, so 0x0005 gives slots 0 and 1 one decimal each: 11 reads 1.1 and 22 reads 2.2.
TEST(MeasRec, BlockClaimingMoreWordsThanItHoldsStopsAtItsEnd) {
    TDBMeasRecAnalize a;
    // Eight channels claimed, two readings and the decimals word delivered.
    a.rec = MakeRec(1, 1, 0x00FF, {11, 22}, 0x0005);
    a.rec.Data.fill(0x7F);  // bytes past DataLen must not be taken for readings
    // These lines restore the six delivered bytes that fill overwrote: 11, 22 and 0x0005, each low
    // byte first.
    a.rec.Data[0] = 11;
    a.rec.Data[1] = 0;
    a.rec.Data[2] = 22;
    a.rec.Data[3] = 0;
    a.rec.Data[4] = 0x05;
    a.rec.Data[5] = 0;
    a.Analyse();
    measRecord m;
    EXPECT_EQ(a.GetChannel(0x01, m), 0);
    EXPECT_DOUBLE_EQ(m.value, 1.1);
    EXPECT_EQ(a.GetChannel(0x02, m), 0);
    EXPECT_DOUBLE_EQ(m.value, 2.2);
    for (std::uint16_t bit = 0x04; bit <= 0x80; bit <<= 1) EXPECT_EQ(a.GetChannel(bit, m), -1) << bit;

    // A length beyond the block is held to the block.
    a.rec.DataLen = 4000;
    a.Analyse();
    EXPECT_EQ(a.GetChannel(0x01, m), 0);
}

// The second record carries only slot 1, so slot 0 left by the first record must read as absent.
TEST(MeasRec, ReanalysingForgetsThePreviousRecord) {
    TDBMeasRecAnalize a;
    a.rec = MakeRec(1, 1, 0x0003, {1, 2}, 0);
    a.Analyse();
    a.rec = MakeRec(2, 1, 0x0002, {5}, 0);
    a.Analyse();
    measRecord m;
    EXPECT_EQ(a.GetChannel(0x01, m), -1);
    EXPECT_EQ(a.GetChannel(0x02, m), 0);
    EXPECT_EQ(m.value, 5);
}

TEST(MeasRec, KeyOfNegativeDeviceAndBlockLayout) {
    // Device -2 becomes 0xFFFE in the high half; the mask stays in the low half.
    EXPECT_EQ(MeasKey(-2, 0x0004), static_cast<std::int32_t>(0xFFFE0004u));
    EXPECT_EQ(MeasKey(0x1234, 0x0080), 0x12340080);

    TDBMeasRec rec;
    // Each reading word is written low byte first, then the decimals word, so DataLen is 6 bytes
    // for three words.
    ASSERT_TRUE(SetMeasData(rec, {0x0102, -1}, 0xA5C3));
    EXPECT_EQ(rec.DataLen, 6);
    const std::uint8_t expected[] = {0x02, 0x01, 0xFF, 0xFF, 0xC3, 0xA5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rec.Data[i], expected[i]) << i;
    EXPECT_EQ(MeasDataWord(rec, 2), 0xA5C3);
    // Seventeen readings and the decimals word fill the block; one more does not fit.
    EXPECT_TRUE(SetMeasData(rec, std::vector<std::int16_t>(17, 1), 0));
    EXPECT_EQ(rec.DataLen, kMeasDataSize);
    EXPECT_FALSE(SetMeasData(rec, std::vector<std::int16_t>(18, 1), 0));
    // A SetMeasData that does not fit returns false and leaves DataLen at 0.
    EXPECT_EQ(rec.DataLen, 0);
}

}  // namespace
