/*
 * Checks three codecs against fixed cases: the Modbus CRC-16 over whole and split buffers, CP1250
 * bytes turned into UTF-8, and the packing of device, register, type and serial identifiers with
 * the serial number's display text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Cp1250.h"
#include "core/Crc16.h"
#include "core/Identifiers.h"

using namespace quillo;

// The empty case yields 0xFFFF, the value the checksum starts from when no bytes are fed.
TEST(Crc16Modbus, KnownVectors) {
    struct Case {
        std::string data;
        std::uint16_t crc;
    } cases[] = {
        {"123456789", 0x4B37},
        {"", 0xFFFF},
        {std::string("\x01\x03\x00\x00\x00\x0A", 6), 0xCDC5},  // read 10 holding registers from 1
        {std::string("\x11\x03\x00\x6B\x00\x03", 6), 0x8776},
    };
    for (const auto& c : cases) EXPECT_EQ(Crc16Modbus(c.data.data(), c.data.size()), c.crc) << c.data;
}

// Passing the CRC of the first four bytes as the start for the other five must equal one pass over
// all nine.
TEST(Crc16Modbus, ContinuesAcrossPieces) {
    const std::string s = "123456789";
    const std::uint16_t first = Crc16Modbus(s.data(), 4);
    EXPECT_EQ(Crc16Modbus(s.data() + 4, 5, first), 0x4B37);
}

TEST(Cp1250, DecodesSingleBytes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xB0", "\u00B0"},  // degree sign
        {"\xB7", "\u00B7"},  // middle dot
        {"T\xB0"
         "C",
         "T\u00B0"
         "C"},
        {"\xA3\xF3\x64\xBF", "\u0141\u00F3d\u017C"},  // Łódż
        {"\x80", "\u20AC"},
        {"\x81", "\u0081"},  // undefined byte kept as the C1 control
        {"\xFF", "\u02D9"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Cp1250ToUtf8(c.in), c.out);
}

TEST(Identifiers, PackAndDisplay) {
    // The device goes in the upper half and the channel bit in the lower: device 3 with bit value
    // 4 gives 0x30004.
    EXPECT_EQ(MakeIDLogDev(3, ChannelBit(2)), 0x30004);
    EXPECT_EQ(IDPhDevOf(0x30004), 3);
    EXPECT_EQ(IDRegOf(0x30004), 4);
    EXPECT_EQ(MakeIDLogDev(1, ChannelBit(7)), 0x10080);
    EXPECT_EQ(MakeTypeWord(0x68, 5), 0x0568);
    EXPECT_EQ(MakeSerialNumber(0x12, 0x0ABC), 0x00120ABCu);

    struct Case {
        std::uint32_t serial;
        const char* text;
    } cases[] = {
        {0x00120ABCu, "0012PABC"},
        {0x00010005u, "0001P005"},
        {0xFFFFFFFFu, "FFFFPFFFF"},
        {0u, "0000P000"},
    };
    // The text is the upper half in four hex digits, then P, then the lower half in at least
    // three.
    for (const auto& c : cases) EXPECT_EQ(SerialNumberText(c.serial), c.text);
}
