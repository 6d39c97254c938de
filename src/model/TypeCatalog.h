#pragma once

// The catalogue of logger types the system can install. Built once at start-up, never changed
// afterwards, so any thread may read it without locking.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillo {

struct TValListElV4 {
    std::string Text;
    std::uint16_t Value = 0;
};

// One measurement input of a type.
struct TPomRegV4 {
    std::int32_t ChannelBit = 0;      // 1 << input index; becomes the channel's IDReg
    std::uint16_t ValueRegister = 0;  // register of the current value: the input number 1..8
    std::int32_t RegisterCount = 1;
    std::int32_t ValueKind = 0;       // 1: signed 16-bit word scaled by the decimal places
    std::int32_t ExtraRegister = -1;  // -1: none
    std::string Name;
    std::string Unit;
    bool FixedDecimals = false;         // false: decimal places are read from the device
    std::int32_t DecimalsRegister = 0;  // 67 + 16 * input index
    std::int32_t DecimalDivisor = -1;   // -1: not known until the device reports its decimals
    std::vector<TValListElV4> Values;
};

struct TOutRegV4 {
    std::uint16_t Register = 0;
    std::int32_t ValueKind = 0;
    std::int32_t Decimals = 0;
    std::string Name;
};

struct TOtherRegV4 {
    std::int32_t ID = 0;
    std::string Name;
    std::uint16_t Register = 0;
    bool HasValueList = false;  // true: Values names the allowed values; false: Min..Max
    std::vector<TValListElV4> Values;
    std::uint16_t Min = 0;
    std::uint16_t Max = 0;
};

struct TErrorV4 {
    std::int32_t Ordinal = 0;  // 1-based position in the type's list
    std::int32_t Code = 0;
    std::string Text;
};

class TTypeV4 {
public:
    TTypeV4(std::int32_t id, std::int32_t typeWord, std::string name);

    std::int32_t ID() const { return id_; }
    std::int32_t TypeWord() const { return typeWord_; }
    const std::string& Name() const { return name_; }

    TPomRegV4& AddMeasRegister();
    void AddError(TErrorV4 entry);
    // The entry whose code equals the status exactly, or nullptr.
    const TErrorV4* ErrorText(std::int32_t statusCode) const;

    const std::vector<std::unique_ptr<TPomRegV4>>& MeasRegisters() const { return measRegisters_; }
    const std::vector<std::unique_ptr<TOutRegV4>>& OutRegisters() const { return outRegisters_; }
    const std::vector<std::unique_ptr<TOtherRegV4>>& OtherRegisters() const { return otherRegisters_; }
    const std::vector<std::unique_ptr<TErrorV4>>& Errors() const { return errors_; }

private:
    std::int32_t id_;
    std::int32_t typeWord_;
    std::string name_;
    std::vector<std::unique_ptr<TPomRegV4>> measRegisters_;
    std::vector<std::unique_ptr<TOutRegV4>> outRegisters_;
    std::vector<std::unique_ptr<TOtherRegV4>> otherRegisters_;
    std::vector<std::unique_ptr<TErrorV4>> errors_;
    std::map<std::int32_t, const TErrorV4*> errorIndex_;
};

class TTypeListV4 {
public:
    // The built-in catalogue: type 0 for unsupported devices and 80 logger types. Type names are
    // translated with the language active when this runs.
    static std::unique_ptr<TTypeListV4> BuildTypes();

    TTypeV4& Add(std::unique_ptr<TTypeV4> type);
    // Unknown identifiers and words give the type with identifier 0 (which must exist).
    const TTypeV4& TypeById(std::int32_t id) const;
    const TTypeV4& TypeByWord(std::int32_t typeWord) const;

    const std::vector<std::unique_ptr<TTypeV4>>& Types() const { return types_; }
    std::size_t Count() const { return types_.size(); }

private:
    std::vector<std::unique_ptr<TTypeV4>> types_;
    std::unordered_map<std::int32_t, const TTypeV4*> byId_;
    std::unordered_map<std::int32_t, const TTypeV4*> byWord_;  // first type of each word
};

}  // namespace quillo
