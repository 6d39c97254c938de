#pragma once

// One logger memory page as read through the page registers, and the record selected in it.
// Kept apart from the bus code so that the decoder can be tested and fuzzed on its own: whatever
// a damaged page claims, nothing outside its 68 words is read.
//
// Threads: used by the communication thread only (inside a Tztr40).

#include <array>
#include <cstdint>
#include <vector>

#include "comm/LoggerProtocol.h"

namespace quillo {

struct Tztr40Slot {
    std::uint16_t value = 0;
    std::uint16_t status = 0xFFFF;  // 0xFFFF: the record carries no value in this slot
    std::uint32_t time = 0;
};

// One memory page and the record selected in it.
class Tztr40measBuff {
public:
    static constexpr int kWords = ztr40::kPageWords;
    static constexpr int kFirstRecordWord = 2;
    static constexpr int kMaxRecords = (kWords - kFirstRecordWord) / 3;

    // Not loaded, no current record, record count 0xFFFF.
    void Unload();
    // Takes the swapped page words and indexes the records that lie wholly inside the page.
    void Take(const std::array<std::uint16_t, kWords>& words);

    bool Loaded() const { return loaded_; }
    std::uint16_t RecordCount() const { return count_; }
    // Records of the page that can be read: the claimed count, cut where a record would leave the page.
    int ReadableRecords() const { return readable_; }
    std::uint16_t Stamp() const { return stamp_; }
    int Current() const { return current_; }
    const std::array<std::uint16_t, kWords>& Words() const { return words_; }

    // The record at index is in the page (below the count, inside the words) and its time is not 0.
    bool HasRecord(int index) const;
    // Makes index the current record and fills the 16 slots from it; the caller checked HasRecord.
    void Decode(int index);

    std::uint32_t RecordTime() const { return time_; }
    std::uint16_t Mask() const { return words_[maskPos_]; }
    int RecordLength() const { return length_; }
    // The record's values in slot order (one per set mask bit).
    std::vector<std::int16_t> Values() const;
    const Tztr40Slot& Slot(int k) const { return slots_[k]; }

    // The largest record time delivered so far (0: none); never goes back.
    std::uint32_t LargestTime() const { return largest_; }

private:
    std::uint32_t TimeAt(int start) const;

    bool loaded_ = false;
    std::array<std::uint16_t, kWords> words_{};
    std::uint16_t count_ = 0xFFFF;
    std::uint16_t stamp_ = 0;
    int current_ = -1;
    std::array<int, kMaxRecords> starts_{};
    int readable_ = 0;
    int length_ = 0;
    std::uint32_t time_ = 0;
    int maskPos_ = 0;
    std::array<Tztr40Slot, ztr40::kSlots> slots_{};
    std::uint32_t largest_ = 0;
};

}  // namespace quillo
