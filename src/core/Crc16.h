#pragma once

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
// Protects the Modbus RTU frames and every block of the loggers' data files.

#include <cstddef>
#include <cstdint>

namespace quillo {

inline constexpr std::uint16_t kCrc16ModbusInit = 0xFFFF;

// Continues a running CRC, so a block can be checked in pieces.
std::uint16_t Crc16Modbus(const void* data, std::size_t length, std::uint16_t crc = kCrc16ModbusInit);

}  // namespace quillo
