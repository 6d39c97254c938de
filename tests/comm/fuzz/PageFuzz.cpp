// Fuzz target: a logger memory page as the bus delivers it. Whatever count and masks the bytes
// claim, decoding stays inside the page, indexes only whole records and hands out as many values
// as the record's mask announces.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/Tztr40Page.h"

using quillo::Tztr40measBuff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint16_t, Tztr40measBuff::kWords> words{};
    std::memcpy(words.data(), data, std::min(size, sizeof words));
    Tztr40measBuff page;
    page.Take(words);
    if (page.ReadableRecords() > page.RecordCount() || page.ReadableRecords() > Tztr40measBuff::kMaxRecords)
        std::abort();
    // Walk every index the page could claim, and one past it.
    for (int i = -1; i <= page.ReadableRecords() + 1; ++i) {
        if (!page.HasRecord(i)) continue;
        page.Decode(i);
        const auto values = page.Values();
        if (static_cast<int>(values.size()) != std::popcount(page.Mask())) std::abort();
        if (page.RecordLength() != 3 + static_cast<int>(values.size())) std::abort();
        if (page.RecordTime() == 0 || page.LargestTime() < page.RecordTime()) std::abort();
        for (int k = 0; k < quillo::ztr40::kSlots; ++k)
            if (page.Slot(k).time != page.RecordTime()) std::abort();
    }
    return 0;
}
