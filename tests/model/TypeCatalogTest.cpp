/*
 * Checks the built-in catalogue of logger types: lookups by identifier and by type word, the names
 * and measurement registers each type gets, and the status codes a type turns into text. The
 * catalogue is built once per suite and shared read-only by every TEST_F. The last test builds a
 * TTypeV4 by hand instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/TypeCatalog.h"

using namespace quillo;

namespace {

class TypeCatalog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { types_ = TTypeListV4::BuildTypes(); }
    static void TearDownTestSuite() { types_.reset(); }
    static std::unique_ptr<TTypeListV4> types_;

    static std::vector<std::string> Units(const TTypeV4& t) {
        std::vector<std::string> u;
        for (const auto& r : t.MeasRegisters()) u.push_back(r->Unit);
        return u;
    }
};
std::unique_ptr<TTypeListV4> TypeCatalog::types_;

}  // namespace

// Identifiers run from 0 to 80 with none repeated among 81 entries, so they are dense. Type words
// must be unique as well, or a lookup by word could not pick one type.
TEST_F(TypeCatalog, HasEightyOneTypesWithUniqueIdsAndWords) {
    ASSERT_EQ(types_->Count(), 81u);
    std::set<int> ids, words;
    for (const auto& t : types_->Types()) {
        ids.insert(t->ID());
        words.insert(t->TypeWord());
    }
    EXPECT_EQ(ids.size(), 81u);
    EXPECT_EQ(*ids.begin(), 0);
    EXPECT_EQ(*ids.rbegin(), 80);
    EXPECT_EQ(words.size(), 81u);
}

// Identifiers 81 and -1 lie outside the catalogue and must return unsupported type 0. Types 17 and
// 20 share a name but have 8 and 5 inputs.
TEST_F(TypeCatalog, TypesByIdentifier) {
    struct Case {
        int id;
        int word;
        const char* name;
        std::vector<std::string> units;
    } cases[] = {
        {0, 0, "[Device not supported]", {}},
        {1, 0x087A, "Data Logger - panel mounted 8xI", std::vector<std::string>(8, "mA")},
        {5, 0x047A, "Data Logger - panel mounted 4xI", {"mA", "mA", "mA", "mA"}},
        {16, 0x016B, "Data Logger - panel mounted 1xRTD", {"°C"}},
        {17,
         0x0868,
         "Data Logger - panel mounted 2·RTD 2·U Ubat",
         {"°C", "°C", "V", "V", "V", "°C", "°C", "°C"}},
        {20, 0x0568, "Data Logger - panel mounted 2·RTD 2·U Ubat", {"°C", "°C", "V", "V", "V"}},
        {25, 0x0864, "Data Logger - panel mounted 4·I Ubat", {"mA", "mA", "mA", "mA", "V", "mA", "mA", "mA"}},
        {33, 0x0858, "Data Logger - wall mounted 8xI", std::vector<std::string>(8, "mA")},
        {48, 0x0157, "Data Logger - wall mounted 1xRTD", {"°C"}},
        {52, 0x0559, "Data Logger - wall mounted 5xU", std::vector<std::string>(5, "V")},
        {61, 0x045A, "Data Logger - wall mounted 4x mV/TC", std::vector<std::string>(4, "mV/°C")},
        {71, 0x0250, "Data Logger - wall mounted 2xI/U", {"V/mA", "V/mA"}},
        {80, 0x0151, "Data Logger - wall mounted 1x mV/RTD/TC", {"mV/°C"}},
        {81, 0, "[Device not supported]", {}},
        {-1, 0, "[Device not supported]", {}},
    };
    for (const auto& c : cases) {
        const TTypeV4& t = types_->TypeById(c.id);
        EXPECT_EQ(t.TypeWord(), c.word) << c.id;
        EXPECT_EQ(t.Name(), c.name) << c.id;
        EXPECT_EQ(Units(t), c.units) << c.id;
    }
}

// The high byte of a type word is the input count: 0x0568 means 5 inputs, which is type 20. A
// known low byte with a count no type has, such as 0x097A or 0x007A, falls back to type 0, just as
// an unknown code does.
TEST_F(TypeCatalog, TypesByWord) {
    struct Case {
        int word;
        int id;
    } cases[] = {
        {0x0568, 20}, {0x087A, 1}, {0x017A, 8}, {0x0151, 80}, {0x0850, 65},
        {0x0000, 0},  {0x0900, 0}, {0x097A, 0}, {0x007A, 0},  {0x0555, 0},  // unknown code / count
    };
    for (const auto& c : cases) EXPECT_EQ(types_->TypeByWord(c.word).ID(), c.id) << std::hex << c.word;
}

// For every input k counted from 1: channel bit 1<<(k-1), value register k, and decimals register
// 67+16*(k-1). For input 3 of type 1 that is bit 4, register 3 and decimals register 99.
TEST_F(TypeCatalog, MeasurementRegistersOfEveryInput) {
    for (const auto& t : types_->Types()) {
        int k = 1;
        for (const auto& r : t->MeasRegisters()) {
            EXPECT_EQ(r->ChannelBit, 1 << (k - 1));
            EXPECT_EQ(r->ValueRegister, k);
            EXPECT_EQ(r->RegisterCount, 1);
            EXPECT_EQ(r->ValueKind, 1);
            EXPECT_EQ(r->ExtraRegister, -1);
            EXPECT_EQ(r->Name, "Input " + std::to_string(k));
            EXPECT_FALSE(r->FixedDecimals);
            EXPECT_EQ(r->DecimalsRegister, 67 + 16 * (k - 1));
            EXPECT_EQ(r->DecimalDivisor, -1);
            ++k;
        }
        // The number of inputs equals the type word shifted right by 8, and no type has output or
        // other registers.
        EXPECT_EQ(t->MeasRegisters().size(), static_cast<std::size_t>(t->TypeWord() >> 8));
        EXPECT_TRUE(t->OutRegisters().empty());
        EXPECT_TRUE(t->OtherRegisters().empty());
    }
    const auto& input3 = *types_->TypeById(1).MeasRegisters()[2];
    EXPECT_EQ(input3.ChannelBit, 4);
    EXPECT_EQ(input3.ValueRegister, 3);
    EXPECT_EQ(input3.DecimalsRegister, 99);
}

TEST_F(TypeCatalog, StatusCodes) {
    const TTypeV4& logger = types_->TypeById(20);
    struct Case {
        int code;
        const char* text;
        int ordinal;
    } cases[] = {
        {-3, "! < MIN", 1},  {-4, "! > MAX", 2}, {-1, "???", 3},  {64, "-LO-", 4},  {128, "-HI-", 5},
        {192, "-LO/HI-", 6}, {0, nullptr, 0},    {1, nullptr, 0}, {-2, nullptr, 0},
    };
    for (const auto& c : cases) {
        const TErrorV4* e = logger.ErrorText(c.code);
        if (!c.text) {
            EXPECT_EQ(e, nullptr) << c.code;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.code;
        EXPECT_EQ(e->Text, c.text);
        EXPECT_EQ(e->Ordinal, c.ordinal);
    }
    const TTypeV4& unsupported = types_->TypeById(0);
    EXPECT_EQ(unsupported.Errors().size(), 3u);
    EXPECT_EQ(unsupported.ErrorText(192), nullptr);
    EXPECT_EQ(unsupported.ErrorText(-1)->Text, "???");
}

// A register added to a hand-made type starts with value kind 0, one register, no extra register
// and no values, whereas every catalogue register has kind 1.
TEST(TypeCatalogBuilding, AddMeasRegisterStartsEmpty) {
    TTypeV4 t(99, 0x0199, "custom");
    TPomRegV4& r = t.AddMeasRegister();
    EXPECT_EQ(r.ValueKind, 0);
    EXPECT_EQ(r.ExtraRegister, -1);
    EXPECT_EQ(r.RegisterCount, 1);
    EXPECT_TRUE(r.Values.empty());
    EXPECT_EQ(t.MeasRegisters().size(), 1u);
}
