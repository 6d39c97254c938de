#pragma once

// Identifiers shared by configuration, measurement rows and reports. A channel's IDLogDev packs
// its device (IDPhDev, upper 16 bits) and its input bit (IDReg, lower 16 bits) into one key.

#include <cstdint>
#include <string>

namespace quillo {

// The channel bit of an input, 0-based index 0..15.
constexpr std::int32_t ChannelBit(int inputIndex) {
    return static_cast<std::int32_t>(1u << inputIndex);
}

constexpr std::int32_t MakeIDLogDev(std::int32_t idPhDev, std::int32_t idReg) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(idPhDev) << 16) |
                                     (static_cast<std::uint32_t>(idReg) & 0xFFFFu));
}
constexpr std::int32_t IDPhDevOf(std::int32_t idLogDev) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(idLogDev) >> 16);
}
constexpr std::int32_t IDRegOf(std::int32_t idLogDev) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(idLogDev) & 0xFFFFu);
}

// Device type word: family code + 256 × number of inputs.
constexpr std::int32_t MakeTypeWord(std::int32_t typeCode, std::int32_t channels) {
    return typeCode + 256 * channels;
}

constexpr std::uint32_t MakeSerialNumber(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

// "%.4XP%.3X" over the high and low halves, e.g. 0x00120ABC → "0012PABC".
std::string SerialNumberText(std::uint32_t serial);

}  // namespace quillo
