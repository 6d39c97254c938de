#pragma once

// One logger's data file as a description for the data-file generator (tests/ztrdat/gen), for
// the tests of the import and of the data-file dialog.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quillo::testutil {

struct LoggerFile {
    std::uint32_t serial = 0x00A100B3;
    int type = 107;
    int channels = 4;
    std::uint32_t readTime = 790000000;
    int count = 240;
    std::uint32_t firstTime = 789913600;
    int step = 360;
    std::string mask = "0x0F";
    std::string values = "100,200,300,400";
    std::string day = "20250112";
    std::string name = "08_00_00";

    std::string Description() const {
        char head[256];
        std::snprintf(head, sizeof head,
                      "file {serial}.ZTR/%s.DAT/%s.DAT\n"
                      "device type=%d channels=%d serial=0x%08X readtime=%u\n",
                      day.c_str(), name.c_str(), type, channels, serial, readTime);
        return std::string(head) +
               "config number=0 low=0,0,0,0,0,0,0,0 high=1000,1000,1000,1000,1000,1000,1000,1000 "
               "decimals=1,1,2,0,0,0,0,0\n"
               "stream first=1 conf=0\n"
               "records count=" +
               std::to_string(count) + " time=" + std::to_string(firstTime) +
               " step=" + std::to_string(step) + " mask=" + mask + " values=" + values + "\n";
    }
};

}  // namespace quillo::testutil
