#pragma once

// One emulated logger: its register map, its paged memory with the download commands and its
// fault injection. Plain object; TSimServer calls it under its own lock.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "comm/LoggerProtocol.h"

namespace quillo::sim {

using PageWords = std::array<std::uint16_t, ztr40::kPageWords>;  // little-endian memory words

struct SimRecord {
    std::uint32_t time = 0;
    std::uint16_t mask = 0;
    std::vector<std::uint16_t> values;  // one per set mask bit, in bit order
    std::uint16_t stamp = 1;            // configuration the record was taken under
};

struct SimConfig {
    std::uint16_t stamp = 1;
    std::array<std::int16_t, 8> low{};
    std::array<std::int16_t, 8> high{};
    std::array<std::uint8_t, 8> decimals{};
};

struct SimFaults {
    std::set<std::uint64_t> drop;             // request numbers (1-based, this logger's) left unanswered
    std::uint64_t dropEvery = 0;              // every n-th request left unanswered
    std::uint64_t stopAfter = 0;              // silent for good after this many requests (0: never)
    std::set<std::uint16_t> silentRegisters;  // requests starting at these registers are never answered
};

struct SimLoggerConfig {
    std::uint8_t address = 1;
    std::uint16_t typeCode = 0x7A;
    std::uint32_t serial = 0;
    std::uint16_t channels = 8;
    std::array<std::string, 8> names;  // Windows-1250 bytes as the logger sends them
    std::array<std::string, 8> units;
    std::array<std::uint16_t, 8> decimals{};
    std::array<std::int16_t, 8> current{};
    std::uint16_t flags = 0;
    std::vector<SimConfig> configs;  // at least one; the last is the logger's present configuration
    std::vector<SimRecord> records;  // in time order
    std::vector<PageWords> pages;    // when set: served as they stand after any start command
    bool rawPages = false;
    std::uint32_t lastDownloaded = 0;
    SimFaults faults;
    // How long the logger takes before its answer starts (a slow logger, or a long line).
    std::uint32_t replyDelayMs = 0;
};

// What a test or the console wants to know about a logger.
struct SimLoggerState {
    std::uint32_t lastDownloaded = 0;
    std::uint64_t lastTimeWrites = 0;  // writes of registers 54-55
    std::uint64_t requests = 0;        // requests addressed to it
    std::uint64_t answered = 0;
    std::uint64_t startCommands = 0;
    std::uint64_t nextPageCommands = 0;
    int pageIndex = -1;  // page in the download window, -1 before the first
    int pages = 0;       // pages of the running download
};

class TSimLogger {
public:
    explicit TSimLogger(SimLoggerConfig config);

    std::uint8_t Address() const { return config_.address; }
    const SimLoggerConfig& Config() const { return config_; }
    SimLoggerState State() const { return state_; }

    // Counts the request and says whether it gets an answer at all (fault injection).
    bool Answers(std::uint16_t firstRegister);
    // 0 and the registers, or a Modbus exception code (1 function, 2 address, 3 value).
    std::uint8_t ReadHolding(std::uint16_t first, std::uint16_t count, std::vector<std::uint16_t>& out);
    // wroteLastTime: registers 54-55 changed.
    std::uint8_t Write(std::uint16_t first, const std::vector<std::uint16_t>& values, bool& wroteLastTime);
    void Answered() { ++state_.answered; }

    // The pages a download would walk from a start at or after the time (records after).
    static std::vector<PageWords> Paginate(const std::vector<SimRecord>& records);

private:
    std::uint16_t GeneralRegister(std::uint16_t reg) const;
    std::uint8_t Command(std::uint16_t command);
    PageWords Window() const;
    const SimConfig* WindowConfig() const;
    std::uint16_t Remaining() const;

    SimLoggerConfig config_;
    SimLoggerState state_;
    std::vector<PageWords> download_;
    std::uint16_t lastCommand_ = 0;
    std::uint16_t startHigh_ = 0, startLow_ = 0;
};

// Windows-1250 bytes of a UTF-8 text; false when a character has no single-byte form.
bool Utf8ToCp1250(const std::string& utf8, std::string& out);

}  // namespace quillo::sim
