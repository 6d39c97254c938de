/*
 * Builds the built-in catalogue of logger types and the lookups over it. BuildTypes adds type 0,
 * then eight types for each family in kFamilies, from eight inputs down to one. NewType gives
 * every type the general status texts, and each logger type gets one measurement register per
 * input plus the -LO-/-HI- texts. TTypeV4 keeps its registers and error entries behind unique_ptr,
 * so the pointers in errorIndex_ stay valid as the vectors grow. TTypeListV4 indexes its types the
 * same way, by identifier and by type word.
 */
#include "TypeCatalog.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "core/Identifiers.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// These are the status codes the three general entries of every type are keyed by. ErrorText
// matches a status against them exactly.
constexpr std::int32_t kStatusBelowMin = -3;
constexpr std::int32_t kStatusAboveMax = -4;
constexpr std::int32_t kStatusNoValue = -1;

// N_ only marks these for translation; TypeName translates them with tr each time it makes a name.
const char* const kPanelMounted = N_("Data Logger - panel mounted");
const char* const kWallMounted = N_("Data Logger - wall mounted");

enum class NameForm { CountAndSuffix, FixedSuffix };

struct Family {
    std::int32_t code;
    const char* mount;
    NameForm form;
    const char* suffix;
    std::array<const char*, 8> units;  // unit of input k (1-based) at index k - 1
};

constexpr const char* kMA = "mA";
constexpr const char* kDegC = "\u00B0C";
constexpr const char* kV = "V";
constexpr const char* kMvDeg = "mV/\u00B0C";

// Each family yields eight types in BuildTypes. A unit array holds an entry for every possible
// input, and a type with n inputs uses only its first n entries.
const std::array<Family, 10> kFamilies = {{
    {0x7A, kPanelMounted, NameForm::CountAndSuffix, "I", {kMA, kMA, kMA, kMA, kMA, kMA, kMA, kMA}},
    {0x6B,
     kPanelMounted,
     NameForm::CountAndSuffix,
     "RTD",
     {kDegC, kDegC, kDegC, kDegC, kDegC, kDegC, kDegC, kDegC}},
    {0x68,
     kPanelMounted,
     NameForm::FixedSuffix,
     "2\u00B7RTD 2\u00B7U Ubat",
     {kDegC, kDegC, kV, kV, kV, kDegC, kDegC, kDegC}},
    {0x64, kPanelMounted, NameForm::FixedSuffix, "4\u00B7I Ubat", {kMA, kMA, kMA, kMA, kV, kMA, kMA, kMA}},
    {0x58, kWallMounted, NameForm::CountAndSuffix, "I", {kMA, kMA, kMA, kMA, kMA, kMA, kMA, kMA}},
    {0x57,
     kWallMounted,
     NameForm::CountAndSuffix,
     "RTD",
     {kDegC, kDegC, kDegC, kDegC, kDegC, kDegC, kDegC, kDegC}},
    {0x59, kWallMounted, NameForm::CountAndSuffix, "U", {kV, kV, kV, kV, kV, kV, kV, kV}},
    {0x5A,
     kWallMounted,
     NameForm::CountAndSuffix,
     " mV/TC",
     {kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg}},
    {0x50,
     kWallMounted,
     NameForm::CountAndSuffix,
     "I/U",
     {"V/mA", "V/mA", "V/mA", "V/mA", "V/mA", "V/mA", "V/mA", "V/mA"}},
    {0x51,
     kWallMounted,
     NameForm::CountAndSuffix,
     " mV/RTD/TC",
     {kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg, kMvDeg}},
}};

// With CountAndSuffix the name carries the input count: 4 inputs and suffix "I" give the mount
// text followed by " 4xI". FixedSuffix ignores inputs, so all eight types of such a family share
// one name. snprintf cuts any name longer than the buffer.
std::string TypeName(const Family& f, int inputs) {
    const std::string mount = tr(f.mount);
    char buf[160];
    if (f.form == NameForm::CountAndSuffix)
        std::snprintf(buf, sizeof buf, "%s %dx%s", mount.c_str(), inputs, f.suffix);
    else
        std::snprintf(buf, sizeof buf, "%s %s", mount.c_str(), f.suffix);
    return buf;
}

// Every type, type 0 included, starts with these three entries. They take Ordinals 1 to 3, and the
// type's own entries follow from 4.
std::unique_ptr<TTypeV4> NewType(std::int32_t id, std::int32_t word, std::string name) {
    auto type = std::make_unique<TTypeV4>(id, word, std::move(name));
    type->AddError({0, kStatusBelowMin, "! < MIN"});
    type->AddError({0, kStatusAboveMax, "! > MAX"});
    type->AddError({0, kStatusNoValue, "???"});
    return type;
}

}  // namespace

TTypeV4::TTypeV4(std::int32_t id, std::int32_t typeWord, std::string name)
    : id_(id), typeWord_(typeWord), name_(std::move(name)) {}

TPomRegV4& TTypeV4::AddMeasRegister() {
    measRegisters_.push_back(std::make_unique<TPomRegV4>());
    return *measRegisters_.back();
}

void TTypeV4::AddError(TErrorV4 entry) {
    // The Ordinal comes from the list length and overrides whatever the caller passed: the third
    // entry added gets 3.
    entry.Ordinal = static_cast<std::int32_t>(errors_.size()) + 1;
    errors_.push_back(std::make_unique<TErrorV4>(std::move(entry)));
    // operator[] overwrites, so for a duplicate code ErrorText finds the later entry while
    // Errors() keeps both. The stored pointer stays valid because each entry lives in its own
    // allocation.
    errorIndex_[errors_.back()->Code] = errors_.back().get();
}

const TErrorV4* TTypeV4::ErrorText(std::int32_t statusCode) const {
    const auto it = errorIndex_.find(statusCode);
    return it == errorIndex_.end() ? nullptr : it->second;
}

TTypeV4& TTypeListV4::Add(std::unique_ptr<TTypeV4> type) {
    // emplace does not replace an existing key. For a repeated identifier or word the lookups keep
    // the first type added, while Types() lists every one.
    byId_.emplace(type->ID(), type.get());
    byWord_.emplace(type->TypeWord(), type.get());
    types_.push_back(std::move(type));
    return *types_.back();
}

const TTypeV4& TTypeListV4::TypeById(std::int32_t id) const {
    auto it = byId_.find(id);
    // Unknown identifiers fall back to type 0. Without type 0 the catalogue is unusable, and
    // logic_error is thrown.
    if (it == byId_.end()) it = byId_.find(0);
    if (it == byId_.end()) throw std::logic_error("type catalogue without type 0");
    return *it->second;
}

const TTypeV4& TTypeListV4::TypeByWord(std::int32_t typeWord) const {
    auto it = byWord_.find(typeWord);
    // This falls back through TypeById, so an unknown word also throws when type 0 is missing.
    if (it == byWord_.end()) return TypeById(0);
    return *it->second;
}

std::unique_ptr<TTypeListV4> TTypeListV4::BuildTypes() {
    auto list = std::make_unique<TTypeListV4>();
    // Type 0 goes in first, with identifier 0 and word 0, so TypeById and TypeByWord have their
    // fallback before any other type exists.
    list->Add(NewType(0, 0, tr("[Device not supported]")));

    // Identifiers run on across families. The first family's types get 1 to 8 (8 inputs as 1, 1
    // input as 8), the second family's get 9 to 16, and so on up to 80.
    std::int32_t nextId = 1;
    for (const Family& f : kFamilies) {
        for (int n = 8; n >= 1; --n) {
            auto type = NewType(nextId++, MakeTypeWord(f.code, n), TypeName(f, n));
            for (int k = 1; k <= n; ++k) {
                TPomRegV4& reg = type->AddMeasRegister();
                // Input k reads its value from register k and its decimals from register 67 + 16 *
                // (k - 1): input 1 from 67, input 3 from 99. The divisor stays -1 because
                // FixedDecimals is false.
                reg.ChannelBit = ChannelBit(k - 1);
                reg.ValueRegister = static_cast<std::uint16_t>(k);
                reg.RegisterCount = 1;
                reg.ValueKind = 1;
                reg.ExtraRegister = -1;
                char name[32];
                std::snprintf(name, sizeof name, "Input %d", k);
                reg.Name = name;
                reg.Unit = f.units[static_cast<std::size_t>(k - 1)];
                reg.FixedDecimals = false;
                reg.DecimalsRegister = 67 + 16 * (k - 1);
                reg.DecimalDivisor = -1;
            }
            // Lookup is by exact code, so a status of 192 (64 and 128 together) finds only its own
            // entry.
            type->AddError({0, 64, "-LO-"});
            type->AddError({0, 128, "-HI-"});
            type->AddError({0, 192, "-LO/HI-"});
            list->Add(std::move(type));
        }
    }
    return list;
}

}  // namespace quillo
