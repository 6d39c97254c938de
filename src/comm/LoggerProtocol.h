#pragma once

// The loggers' register map and the decoding of what they answer, shared by the protocol
// objects (Tztr40), the current-value polling, the device probes and the logger simulator.
// Names and units arrive as Windows-1250 single bytes and leave here as UTF-8.

#include <cstdint>
#include <string>

namespace quillo::ztr40 {

// Holding registers (addresses as sent on the line).
inline constexpr std::uint16_t kRegCurrent = 1;  // raw values of channels 0..7, then the flag word
inline constexpr std::uint16_t kCurrentCount = 9;
inline constexpr std::uint16_t kRegType = 33;   // device type code
inline constexpr std::uint16_t kRegIdent = 40;  // word 2/3 serial high/low, word 4 channels
inline constexpr std::uint16_t kIdentCount = 6;
inline constexpr std::uint16_t kRegLastTime = 54;   // last downloaded record, high word first
inline constexpr std::uint16_t kRegRemaining = 56;  // remaining-data counter of the download
inline constexpr std::uint16_t kRegPage = 4096;     // the current memory page, 68 words
inline constexpr std::uint16_t kPageWords = 68;
inline constexpr std::uint16_t kPageRequest = 34;  // the page is read in two halves
inline constexpr std::uint16_t kRegConfig = 4162;  // configuration block of the current page
inline constexpr std::uint16_t kConfigWords = 20;
inline constexpr std::uint16_t kRegCommand = 4352;
inline constexpr std::uint16_t kRegStartHigh = 4354;
inline constexpr std::uint16_t kRegStartLow = 4355;
inline constexpr std::uint16_t kRegStamp = 4363;  // stamp of the block readable at kRegConfig

inline constexpr std::uint16_t kCmdStartAuto = 0x8000;  // continue after the last downloaded record
inline constexpr std::uint16_t kCmdStartTime = 0x8002;  // start at the time in kRegStartHigh/Low
inline constexpr std::uint16_t kCmdNextPage = 0x4001;

inline constexpr int kChannels = 8;
inline constexpr int kSlots = 16;
inline constexpr int kNameRegs = 5;
inline constexpr int kUnitRegs = 2;

constexpr std::uint16_t RegDecimals(int channel) {
    return static_cast<std::uint16_t>(67 + 16 * channel);
}
constexpr std::uint16_t RegName(int channel) {
    return static_cast<std::uint16_t>(71 + 16 * channel);
}
constexpr std::uint16_t RegUnit(int channel) {
    return static_cast<std::uint16_t>(76 + 16 * channel);
}

// The type codes of register 33 that identify a supported logger family.
bool IsAcceptedTypeCode(std::uint16_t code);

// A channel name from its five registers: nine characters at most (the tenth is dropped), cut at
// the first zero byte, blanks trimmed.
std::string DecodeName(const std::uint16_t* regs);
// A unit text from its two registers: cut at the first zero byte, blanks trimmed, the backquote
// standing for the degree sign.
std::string DecodeUnit(const std::uint16_t* regs);

// Device status of a channel from the current flag word: 64 (bit k), 128 (bit 8 + k), 192 (both), 0.
std::int32_t FlagStatus(std::uint16_t flagWord, int channel);

}  // namespace quillo::ztr40
