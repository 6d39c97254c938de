/*
 * Indexes the records of one logger memory page and decodes one chosen record into slots. Take
 * copies the page, reads the count and stamp from its first two words and notes where each record
 * starts. HasRecord gates Decode, which fills the slots and raises the largest time seen. Unload
 * and Take both clear the current record, but neither resets largest_.
 */
#include "Tztr40Page.h"

#include <bit>

namespace quillo {

using namespace ztr40;

void Tztr40measBuff::Unload() {
    loaded_ = false;
    current_ = -1;
    count_ = 0xFFFF;
    readable_ = 0;
}

void Tztr40measBuff::Take(const std::array<std::uint16_t, kWords>& words) {
    words_ = words;
    count_ = words_[0];
    stamp_ = words_[1];
    current_ = -1;
    readable_ = 0;
    int start = kFirstRecordWord;
    // Each record is a two-word time, a mask word and one word per set mask bit. A record at word
    // 2 with mask 0x0005 is 5 words long, so the next one starts at word 7. The claimed count is
    // cut at the first record that would run past the page.
    while (readable_ < count_ && readable_ < kMaxRecords) {
        // Time (2 words) and mask must be inside, and so must every value the mask announces.
        if (start + 3 > kWords) break;
        const int length = 3 + std::popcount(words_[start + 2]);
        if (start + length > kWords) break;
        starts_[readable_++] = start;
        start += length;
    }
    loaded_ = true;
}

std::uint32_t Tztr40measBuff::TimeAt(int start) const {
    return static_cast<std::uint32_t>(words_[start]) | (static_cast<std::uint32_t>(words_[start + 1]) << 16);
}

bool Tztr40measBuff::HasRecord(int index) const {
    // A record needs both a claimed index and a start found by Take; a time of 0 counts as no
    // record.
    if (!loaded_ || index < 0 || index >= count_ || index >= readable_) return false;
    return TimeAt(starts_[index]) != 0;
}

void Tztr40measBuff::Decode(int index) {
    current_ = index;
    const int start = starts_[index];
    time_ = TimeAt(start);
    maskPos_ = start + 2;
    const std::uint16_t mask = words_[maskPos_];
    length_ = 3 + std::popcount(mask);
    if (time_ > largest_) largest_ = time_;
    // Slots the mask leaves out keep status 0xFFFF, so the flag bits OR-ed in below leave those
    // slots unchanged.
    for (auto& s : slots_) s = Tztr40Slot{0, 0xFFFF, time_};
    int next = start + 3;
    for (int k = 0; k < kSlots; ++k) {
        if (!(mask & (1u << k))) continue;
        slots_[k].value = words_[next++];
        slots_[k].status = 0;
    }
    // Slot 8 is 0 when the mask has no bit 8, and then no flags are set.
    const std::uint16_t flagA = slots_[8].value;
    for (int k = 0; k < kChannels; ++k) {
        if (flagA & (1u << k)) slots_[k].status |= 0x40;
        if (flagA & (1u << (8 + k))) slots_[k].status |= 0x80;
    }
}

std::vector<std::int16_t> Tztr40measBuff::Values() const {
    std::vector<std::int16_t> values;
    const int first = maskPos_ + 1;
    for (int i = first; i < first + length_ - 3; ++i) values.push_back(static_cast<std::int16_t>(words_[i]));
    return values;
}

}  // namespace quillo
