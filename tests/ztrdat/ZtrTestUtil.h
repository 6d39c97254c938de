#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZtrGen.h"
#include "common/TestFiles.h"
#include "ztrdat.h"

namespace ztrtest {

// One record as the reader delivered it.
struct Delivered {
    int result = 0;
    std::uint32_t time = 0;
    std::uint8_t maskLen = 0;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint16_t> values;
    std::uint16_t confPage = 0;
    std::int32_t position = 0;  // where the record was read (-2 for the first one)
    std::int32_t next = 0;

    bool operator==(const Delivered&) const = default;
};

struct WalkOptions {
    std::uint8_t maskBuffer = 4;
    std::uint8_t valueBuffer = 16;
};

// Walks every record of an open file the way the program does, also past skipped records.
// Fails the test instead of hanging when the walk does not end.
inline std::vector<Delivered> Walk(ZTRfile* file, WalkOptions options = {}) {
    std::vector<Delivered> out;
    ZTRanalyser* analyser = initAnalyser(file);
    if (analyser == nullptr) return out;
    std::vector<std::uint8_t> mask(options.maskBuffer + 8u, 0xEE);
    std::vector<std::uint16_t> values(options.valueBuffer + 8u, 0xEEEE);
    std::int32_t position = -1;
    std::int32_t readAt = -2;
    for (int step = 0; step < 2'000'000; ++step) {
        RegRecord r{};
        r.maskLen = options.maskBuffer;
        r.mask = mask.data();
        r.values = values.data();
        r.valuesSize = options.valueBuffer;
        const int result =
            step == 0 ? getFirstReg(analyser, &position, &r) : getNextReg(analyser, &position, &r);
        // Nothing is ever written past the sizes the caller gave.
        for (std::size_t i = options.maskBuffer; i < mask.size(); ++i) EXPECT_EQ(mask[i], 0xEE);
        for (std::size_t i = options.valueBuffer; i < values.size(); ++i) EXPECT_EQ(values[i], 0xEEEE);
        EXPECT_EQ(r.position, position);
        if (result != ZTR_RECORD && result != ZTR_SKIPPED) {
            EXPECT_EQ(r.time, ZTR_NO_TIME);
            EXPECT_EQ(position, -1);
            return out;
        }
        Delivered d;
        d.result = result;
        d.time = r.time;
        d.maskLen = r.maskLen;
        d.confPage = r.confPage;
        d.position = readAt;
        d.next = position;
        if (result == ZTR_RECORD) {
            d.mask.assign(mask.begin(), mask.begin() + options.maskBuffer);
            d.values.assign(values.begin(), values.begin() + r.count);
        } else {
            EXPECT_EQ(r.count, 0);
        }
        out.push_back(d);
        readAt = position;
        if (position == -1) {
            RegRecord after{};
            after.maskLen = options.maskBuffer;
            after.mask = mask.data();
            after.values = values.data();
            EXPECT_NE(getNextReg(analyser, &position, &after), ZTR_RECORD);
            EXPECT_EQ(after.time, ZTR_NO_TIME);
            return out;
        }
    }
    ADD_FAILURE() << "record walk does not end";
    return out;
}

inline std::vector<Delivered> WalkBytes(const std::vector<std::uint8_t>& bytes, WalkOptions options = {}) {
    ZTRfile* file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    if (file == nullptr) return {};
    auto out = Walk(file, options);
    CloseZTRfile(&file);
    return out;
}

// A private temporary directory, removed with its content.
using TempDir = quillo::testutil::TempDir;

// A whole file: device information, a configuration page and the given stream pages.
inline std::vector<std::uint8_t> MakeFile(const ztrgen::Device& device, const ztrgen::Config& config,
                                          const std::vector<ztrgen::Page>& streamPages,
                                          std::uint16_t configNumber = 0) {
    std::vector<ztrgen::Page> pages{ztrgen::ConfigPage(configNumber, config)};
    pages.insert(pages.end(), streamPages.begin(), streamPages.end());
    return ztrgen::FileBytes({ztrgen::DeviceSection(device), ztrgen::PagesSection(pages)});
}

}  // namespace ztrtest
