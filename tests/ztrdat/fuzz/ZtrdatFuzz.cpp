// libFuzzer target: any byte string as a data file image. The reader must neither read outside
// its data nor loop; the walk is bounded by the bytes, so a walk far longer than that is a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ztrdat.h"

namespace {

void WalkAll(ZTRfile* file, std::uint8_t maskBuffer, std::uint8_t valueBuffer, std::size_t size) {
    ZTRanalyser* analyser = initAnalyser(file);
    if (analyser == nullptr) return;
    std::uint8_t mask[8];
    std::uint16_t values[32];
    std::int32_t position = -1;
    // Every record is at least 4 bytes of the stream and positions only move forward.
    const std::size_t limit = size / 4 + 16;
    for (std::size_t step = 0;; ++step) {
        if (step > limit) std::abort();
        RegRecord r{};
        r.maskLen = maskBuffer;
        r.mask = mask;
        r.values = values;
        r.valuesSize = valueBuffer;
        const int result =
            step == 0 ? getFirstReg(analyser, &position, &r) : getNextReg(analyser, &position, &r);
        if (result != ZTR_RECORD && result != ZTR_SKIPPED) break;
        if (r.count > valueBuffer || r.position != position) std::abort();
        if (position == -1) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZTRfile* file = OpenZTRmemory(data, size, 0);
    if (file != nullptr) {
        GetDevInfo(file);
        IsZTRfileTruncated(file);
        const std::uint8_t small = size == 0 ? 1 : static_cast<std::uint8_t>(1 + data[size - 1] % 8);
        WalkAll(file, 4, 16, size);
        WalkAll(file, small % 4, small, size);  // a second analyser on the same file
        CloseZTRfile(&file);
    }
    if (size >= 1024) {
        file = OpenZTRmemory(data, size, 1);
        if (file != nullptr) WalkAll(file, 4, 16, 1024);
        CloseZTRfile(&file);
    }
    return 0;
}
