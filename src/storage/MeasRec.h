#pragma once

// The measurement record that travels from the producers (RS-485 download, data-file import)
// through the writer's queue into the month files, and its decoder. The data block is stored
// unchanged in BinData: one little-endian 16-bit word per set bit of IDCh in ascending bit
// order, then the decimals word (bits 2k, 2k+1 = decimal places of channel k). Slots 0..7 are
// measuring channels, slot 8 is flag word A, slot 9 flag word B.

#include <array>
#include <cstdint>
#include <vector>

#include "core/DateTime.h"

namespace quillo {

// Defined by the configuration model; storage only carries the reference for the layer above.
class TInUnitV4;

inline constexpr int kMeasDataSize = 36;  // bytes of the data block
inline constexpr int kMeasSlots = 10;     // decoded slots: channels 0..7, flag words A and B

struct TDBMeasRec {
    TDateTime MeasDate = 0;
    std::int16_t IDDev = 0;
    std::uint16_t IDCh = 0;
    std::int32_t DataLen = 0;  // bytes of Data in use, 0..36
    std::array<std::uint8_t, kMeasDataSize> Data{};
};

// Word i of the data block (little-endian); the caller keeps i inside the block.
inline std::uint16_t MeasDataWord(const TDBMeasRec& rec, int i) {
    return static_cast<std::uint16_t>(rec.Data[2 * i] | (rec.Data[2 * i + 1] << 8));
}

// Fills the block from the readings of the slots set in IDCh (in ascending bit order) and the
// decimals word. Returns false, leaving the record empty, when the words do not fit the block.
bool SetMeasData(TDBMeasRec& rec, const std::vector<std::int16_t>& words, std::uint16_t decimals);

// Status flags of a decoded value.
inline constexpr std::int32_t kMeasAbsent = -1;
inline constexpr std::int32_t kMeasFlagALow = 0x40;            // error bit k of flag word A
inline constexpr std::int32_t kMeasFlagAHigh = 0x80;           // error bit 8+k of flag word A
inline constexpr std::int32_t kMeasFlagBChannel = 0x04000000;  // bit k of flag word B
inline constexpr std::int32_t kMeasFlagBAll = 0x08000000;      // bit 15 of flag word B
inline constexpr std::int32_t kMeasBelowRange = 0x10000000;    // added by report generation
inline constexpr std::int32_t kMeasAboveRange = 0x20000000;    // added by report generation

// One decoded channel value (also one report cell).
struct measRecord {
    std::int32_t key = -1;  // IDDev << 16 | channel bit (= IDLogDev); -1 for an empty place
    TInUnitV4* channel = nullptr;
    bool valid = false;
    TDateTime date = 0;
    double value = 0;
    std::int32_t status = 0;
};

using TmeasRecArray = std::vector<measRecord>;

// The channel key of a device's channel bit, as the reports and the configuration use it.
constexpr std::int32_t MeasKey(std::int16_t idDev, std::uint16_t mask) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::int32_t>(idDev)) << 16) |
                                     mask);
}

// Decodes one record. Plain object, used by one thread at a time.
class TDBMeasRecAnalize {
public:
    struct Slot {
        std::int16_t raw = 0;
        std::int16_t decimals = 0;
        std::int32_t status = kMeasAbsent;
    };

    // The record to decode; the reader fills it before calling Analyse.
    TDBMeasRec rec;

    // Decodes rec into the slots. A block that claims more words than it holds (or is shorter
    // than a decimals word) leaves the missing slots absent rather than reading past its end.
    void Analyse();

    // Fills out for the slot of the lowest set bit of mask: 0 and valid when present, -1 with
    // valid false (key and date still set) when absent.
    int GetChannel(std::uint16_t mask, measRecord& out) const;

    const Slot& SlotAt(int index) const { return slots_[index]; }

private:
    std::array<Slot, kMeasSlots> slots_{};
};

}  // namespace quillo
