/*
 * Decodes the loggers' register contents: text packed two bytes per register becomes trimmed UTF-8
 * names and units, and the current flag word becomes per-channel status values. A fixed set of
 * type codes decides whether a device belongs to a supported family.
 */
#include "LoggerProtocol.h"

#include <algorithm>
#include <string_view>

#include "core/Cp1250.h"

namespace quillo::ztr40 {

namespace {

constexpr char kDegreeCp1250 = static_cast<char>(0xB0);

// Two characters per register, the first in the high byte; stops at the first zero byte.
std::string TextBytes(const std::uint16_t* regs, int regCount, std::size_t keep) {
    // E.g. register 0x4142 gives the bytes 'A' then 'B'.
    std::string bytes;
    for (int i = 0; i < regCount; ++i) {
        bytes += static_cast<char>(regs[i] >> 8);
        bytes += static_cast<char>(regs[i] & 0xFF);
    }
    // The keep limit applies before the zero-byte cut, so DecodeName can drop a tenth character
    // that has no zero before it.
    bytes.resize(std::min(bytes.size(), keep));
    const auto zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    return bytes;
}

// Blanks in the loggers' sense: the space and every control character.
std::string Trimmed(const std::string& s) {
    // Bytes are compared as unsigned, so the high Windows-1250 letters are never taken for blanks.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool IsAcceptedTypeCode(std::uint16_t code) {
    switch (code) {
        case 0x50:
        case 0x51:
        case 0x57:
        case 0x58:
        case 0x59:
        case 0x5A:
        case 0x64:
        case 0x68:
        case 0x6B:
        case 0x7A:
            return true;
        default:
            return false;
    }
}

std::string DecodeName(const std::uint16_t* regs) {
    // 2 * 5 - 1 = 9 bytes are kept from the ten the registers hold.
    return Cp1250ToUtf8(Trimmed(TextBytes(regs, kNameRegs, 2 * kNameRegs - 1)));
}

std::string DecodeUnit(const std::uint16_t* regs) {
    std::string bytes = Trimmed(TextBytes(regs, kUnitRegs, 2 * kUnitRegs));
    // The backquote is swapped for the Windows-1250 byte before conversion, so it reaches UTF-8 as
    // the degree sign.
    for (char& c : bytes)
        if (c == '`') c = kDegreeCp1250;
    return Cp1250ToUtf8(bytes);
}

std::int32_t FlagStatus(std::uint16_t flagWord, int channel) {
    std::int32_t status = 0;
    // E.g. flag word 0x0101 gives channel 0 the status 0x40 | 0x80 = 192 and channel 1 the status
    // 0.
    if (flagWord & (1u << channel)) status |= 0x40;
    if (flagWord & (1u << (8 + channel))) status |= 0x80;
    return status;
}

}  // namespace quillo::ztr40
