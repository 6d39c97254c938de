// The logger simulator's own parts: scenario files, memory pages, registers and commands.

#include <gtest/gtest.h>

#include "Scenario.h"
#include "SimLogger.h"
#include "comm/ModbusRtu.h"
#include "core/Cp1250.h"
#include "core/LoggerTime.h"

namespace quillo::sim {
namespace {

using namespace ztr40;

// Each bad scenario must fail, name its problem in the error, and leave the output list empty, so
// a partial parse never yields loggers.
TEST(Scenario, RefusesWhatCannotBeServed) {
    struct Case {
        const char* name;
        const char* json;
        const char* message;  // part of the error
    };
    const Case cases[] = {
        {"not json", "{loggers", "parse"},
        {"no list", R"({"devices": []})", "\"loggers\""},
        {"address 0", R"({"loggers": [{"address": 0}]})", "loggers[0].address"},
        {"address 255", R"({"loggers": [{"address": 255}]})", "outside 1..254"},
        {"twice", R"({"loggers": [{"address": 5}, {"address": 5}]})", "used twice"},
        {"long name", R"({"loggers": [{"address": 1, "names": ["Abcdefghijk"]}]})", "names[0]"},
        {"no single byte", R"({"loggers": [{"address": 1, "units": ["漢"]}]})", "Windows-1250"},
        {"values", R"({"loggers": [{"address": 1, "records": [{"time": 5, "mask": 3, "values": [1]}]}]})",
         "one value per set mask bit"},
        {"before 2000", R"({"loggers": [{"address": 1, "records": [{"start": "1999-12-31 00:00:00"}]}]})",
         "records[0].start"},
        {"hex", R"({"loggers": [{"address": 1, "type": "0x7G"}]})", "not an integer"},
        {"page", R"({"loggers": [{"address": 1, "pages": [[1, 2, "x"]]}]})", "pages[0]"},
    };
    for (const Case& c : cases) {
        std::vector<SimLoggerConfig> loggers;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.json, loggers, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(loggers.empty());
    }
    std::vector<SimLoggerConfig> loggers;
    std::string error;
    // A missing file fails.
    EXPECT_FALSE(LoadScenarioFile("/nonexistent/scenario.json", loggers, error));
    // The example that the README describes stays usable.
    ASSERT_TRUE(LoadScenarioFile(QUILLO_EXAMPLE_SCENARIO, loggers, error)) << error;
    // The example scenario holds three loggers; the first has 1440 records and the third is at
    // address 250.
    ASSERT_EQ(loggers.size(), 3u);
    EXPECT_EQ(loggers[0].records.size(), 1440u);
    EXPECT_EQ(loggers[2].address, 250);
}

TEST(Scenario, SeriesAndTexts) {
    std::vector<SimLoggerConfig> loggers;
    std::string error;
    // Addresses, serials, masks and flags may be given as hex strings, and names and units are
    // stored as single-byte Windows-1250 text.
    ASSERT_TRUE(ParseScenario(R"({"loggers": [{"address": "0xFE", "type": 80, "serial": "0x00120ABC",
        "channels": 2, "names": ["Łódź", "Hall"], "units": ["`C"], "decimals": [1, 2],
        "current": [-5, 7], "flags": "0x0102", "lastDownloaded": "2000-01-02 00:00:00",
        "records": [{"start": 100, "count": 5, "interval": 10, "mask": "0x0303",
                     "base": [10, -1], "step": [2, -1], "wrap": 3, "flagsA": 1, "flagsB": 2},
                    {"time": 500, "mask": 0, "values": []}]}]})",
                              loggers, error))
        << error;
    ASSERT_EQ(loggers.size(), 1u);
    const SimLoggerConfig& s = loggers[0];
    EXPECT_EQ(s.address, 254);
    EXPECT_EQ(s.typeCode, 80);
    EXPECT_EQ(s.serial, 0x00120ABCu);
    EXPECT_EQ(s.names[0],
              "\xA3\xF3"
              "d\x9F");
    // Converting the stored name back to UTF-8 gives the original.
    EXPECT_EQ(Cp1250ToUtf8(s.names[0]), "Łódź");
    EXPECT_EQ(s.units[0], "`C");
    // One day after 2000-01-01 00:00:00 gives 86400, so times count seconds from that moment.
    EXPECT_EQ(s.lastDownloaded, 86400u);
    ASSERT_EQ(s.configs.size(), 1u);
    EXPECT_EQ(s.configs[0].decimals[1], 2);
    // The series of count 5 plus the one explicit record gives 6.
    ASSERT_EQ(s.records.size(), 6u);
    // Record 2 is at 100 + 2 × 10 = 120. Mask 0x0303 has four bits set, so four values: 10 + 2 × 2
    // = 14, −1 + 2 × (−1) = −3, then flagsA and flagsB.
    const std::vector<std::uint16_t> third = {14, static_cast<std::uint16_t>(-3), 1, 2};
    EXPECT_EQ(s.records[2].time, 120u);
    EXPECT_EQ(s.records[2].values, third);
    // With wrap 3, record 3 restarts the series: 10 + 0 × 2 = 10.
    EXPECT_EQ(s.records[3].values[0], 10);  // wrapped
    EXPECT_EQ(s.records[5].time, 500u);
    EXPECT_TRUE(s.records[5].values.empty());
}

// A record here is 7 words: time low, time high, mask, then four values. So 9 records fill 63 of a
// page's 66 words.
TEST(SimLogger, PagesHoldWholeRecordsOfOneStamp) {
    std::vector<SimRecord> records;
    for (std::uint32_t i = 0; i < 20; ++i)
        records.push_back({1000 + i, 0x000F, {1, 2, 3, static_cast<std::uint16_t>(i)}, 1});
    records.push_back({2000, 0x0001, {7}, 2});
    const auto pages = TSimLogger::Paginate(records);
    // 7 words per record: 9 in the 66 words of a page.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0][0], 9);
    EXPECT_EQ(pages[1][0], 9);
    EXPECT_EQ(pages[2][0], 2);
    EXPECT_EQ(pages[2][1], 1);
    EXPECT_EQ(pages[3][0], 1);
    EXPECT_EQ(pages[3][1], 2);
    // time low, time high, mask, values
    EXPECT_EQ(pages[1][2], 1009);
    EXPECT_EQ(pages[1][3], 0);
    EXPECT_EQ(pages[1][4], 0x000F);
    EXPECT_EQ(pages[1][8], 9);
    EXPECT_EQ(pages[1][9], 1010);  // next record's time
    EXPECT_EQ(pages[3][2], 2000);
}

// With stopAfter 12 the logger answers 12 requests and then stops. Answers counts each call as a
// request, so 13.
TEST(SimLogger, RegistersCommandsAndFaults) {
    SimLoggerConfig config;
    config.address = 3;
    config.channels = 1;
    config.faults.stopAfter = 12;
    for (std::uint32_t i = 1; i <= 5; ++i)
        config.records.push_back({i * 100, 0x0001, {static_cast<std::uint16_t>(i)}, 1});
    TSimLogger logger(config);
    std::vector<std::uint16_t> out;
    bool wrote = false;

    // Exception 2 is an illegal address and 3 an illegal value. One more register than the page
    // window or the config block holds gives 2, a read of 126 registers gives 3, an unknown
    // command gives 3, and writing the type register gives 2.
    EXPECT_EQ(logger.ReadHolding(kRegPage + 34, 34, out), 0);
    EXPECT_EQ(logger.ReadHolding(kRegPage + 34, 35, out), 2);
    EXPECT_EQ(logger.ReadHolding(kRegConfig, kConfigWords, out), 0);
    EXPECT_EQ(logger.ReadHolding(kRegConfig, kConfigWords + 1, out), 2);
    EXPECT_EQ(logger.ReadHolding(kRegStamp, 1, out), 0);
    EXPECT_EQ(logger.ReadHolding(0, 126, out), 3);
    EXPECT_EQ(logger.Write(kRegCommand, {0x1111}, wrote), 3);
    EXPECT_EQ(logger.Write(kRegType, {1}, wrote), 2);

    // Registers 54-55 take the last downloaded time; 0x8000 then continues after it.
    ASSERT_EQ(logger.Write(kRegLastTime, {0, 300}, wrote), 0);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(logger.State().lastDownloaded, 300u);
    EXPECT_EQ(logger.State().lastTimeWrites, 1u);
    ASSERT_EQ(logger.Write(kRegCommand, {kCmdStartAuto}, wrote), 0);
    // Starting automatic mode does not count as a write of the last downloaded time.
    EXPECT_FALSE(wrote);
    ASSERT_EQ(logger.ReadHolding(kRegRemaining, 1, out), 0);
    // Two records, 400 and 500, are newer than 300.
    EXPECT_EQ(out[0], 2);
    ASSERT_EQ(logger.ReadHolding(kRegPage, 3, out), 0);
    EXPECT_EQ(out[0], 0);  // nothing before the first next-page command
    ASSERT_EQ(logger.Write(kRegCommand, {kCmdNextPage}, wrote), 0);
    ASSERT_EQ(logger.ReadHolding(kRegPage, 3, out), 0);
    // Page words are read with their bytes swapped; the page holds both remaining records, the
    // first at time 400.
    EXPECT_EQ(Swap(out[0]), 2);
    EXPECT_EQ(Swap(out[2]), 400);
    ASSERT_EQ(logger.ReadHolding(kRegRemaining, 1, out), 0);
    EXPECT_EQ(out[0], 0);

    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(logger.Answers(1)) << i;
    EXPECT_FALSE(logger.Answers(1));
    EXPECT_EQ(logger.State().requests, 13u);
}

TEST(SimLogger, WindowsCodePageBothWays) {
    // Every byte from 1 to 255 must survive a round trip through UTF-8.
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        std::string back;
        ASSERT_TRUE(Utf8ToCp1250(Cp1250ToUtf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
    std::string out;
    // A string with a character that has no single-byte form fails.
    EXPECT_FALSE(Utf8ToCp1250("€ ok ✓", out));
}

}  // namespace
}  // namespace quillo::sim
