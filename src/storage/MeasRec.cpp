/*
 * Packs readings into a record's data block and decodes a block back into ten slots with status
 * flags. SetMeasData writes the words little-endian, followed by the decimals word. Analyse must
 * run on a filled rec before GetChannel. It hands out block words to the set bits of IDCh in
 * ascending order, then folds flag words A and B (slots 8 and 9) into the statuses of channels
 * 0..7. GetChannel scales one slot by its decimal places.
 */
#include "MeasRec.h"

#include <algorithm>
#include <bit>

namespace quillo {

bool SetMeasData(TDBMeasRec& rec, const std::vector<std::int16_t>& words, std::uint16_t decimals) {
    // Each reading takes two bytes, plus two for the decimals word: three words need 8 bytes, and
    // more than 17 words overflow the 36-byte block.
    const std::size_t bytes = 2 * words.size() + 2;
    if (bytes > rec.Data.size()) {
        rec.DataLen = 0;
        return false;
    }
    std::size_t pos = 0;
    auto put = [&](std::uint16_t w) {
        rec.Data[pos++] = static_cast<std::uint8_t>(w & 0xFF);
        rec.Data[pos++] = static_cast<std::uint8_t>(w >> 8);
    };
    for (std::int16_t w : words) put(static_cast<std::uint16_t>(w));
    put(decimals);
    rec.DataLen = static_cast<std::int32_t>(bytes);
    return true;
}

void TDBMeasRecAnalize::Analyse() {
    const int len = std::clamp<std::int32_t>(rec.DataLen, 0, kMeasDataSize);
    // Readings before the decimals word; a block too short for one holds no values.
    const int words = len < 2 ? 0 : (len - 2) / 2;
    const auto decimals =
        len < 2 ? 0 : static_cast<std::uint16_t>(rec.Data[len - 2] | (rec.Data[len - 1] << 8));
    const std::uint16_t mask = rec.IDCh;
    int i = 0;
    for (int j = 0; j < kMeasSlots; ++j) {
        Slot& s = slots_[j];
        if ((mask & (1u << j)) == 0 || i >= words) {
            s = Slot{};
            // A clear bit takes no word. A set bit past the end of the block still advances i, so
            // all later slots stay absent as well.
            i += (mask >> j) & 1u;
            continue;
        }
        s.raw = static_cast<std::int16_t>(MeasDataWord(rec, i));
        // Decimal places belong to the slot position, not to the word index.
        s.decimals = j < 8 ? static_cast<std::int16_t>((decimals >> (2 * j)) & 3) : 0;
        s.status = 0;
        ++i;
    }
    if (slots_[8].status != kMeasAbsent) {
        const auto flagA = static_cast<std::uint16_t>(slots_[8].raw);
        for (int k = 0; k < 8; ++k) {
            Slot& s = slots_[k];
            // Only present channels without a flag yet are marked; absent slots keep -1.
            if (s.status != 0) continue;
            if (flagA & (1u << (8 + k))) s.status = kMeasFlagAHigh;
            if (flagA & (1u << k)) s.status += kMeasFlagALow;
        }
    }
    if (slots_[9].status != kMeasAbsent) {
        const auto flagB = static_cast<std::uint16_t>(slots_[9].raw);
        for (int k = 0; k < 8; ++k) {
            Slot& s = slots_[k];
            // A channel already flagged by word A is skipped here, so it gets no word-B flags.
            if (s.status != 0) continue;
            if (flagB & (1u << k)) s.status += kMeasFlagBChannel;
            // Bit 15 adds kMeasFlagBAll to every channel that is present and not yet flagged.
            if (flagB & 0x8000u) s.status += kMeasFlagBAll;
        }
    }
}

int TDBMeasRecAnalize::GetChannel(std::uint16_t mask, measRecord& out) const {
    static constexpr double kPow10[4] = {1.0, 10.0, 100.0, 1000.0};
    // The lowest set bit picks the slot: mask 0x0004 reads slot 2, and mask 0 reads slot 0. A bit
    // above 9 gives an index of 10 or more, which is refused below.
    const int index = mask == 0 ? 0 : std::countr_zero(mask);
    out.key = MeasKey(rec.IDDev, mask);
    out.date = rec.MeasDate;
    if (index >= kMeasSlots || slots_[index].status == kMeasAbsent) {
        out.valid = false;
        return -1;
    }
    const Slot& s = slots_[index];
    out.valid = true;
    // A raw value of 1234 with 2 decimals gives 12.34.
    out.value = static_cast<double>(s.raw) / kPow10[s.decimals & 3];
    out.status = s.status;
    return 0;
}

}  // namespace quillo
