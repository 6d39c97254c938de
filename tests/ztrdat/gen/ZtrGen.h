#pragma once

// Test data generator for logger data files and drive folder trees.
//
// Written from the file format itself and kept apart from the reader library, so that a
// misreading of the format in one of them shows up as a failing test instead of cancelling out.
// The builder lays records out into memory pages the way a logger fills its memory; tests and
// the text description (ztrgen tool) can then damage any part on purpose.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ztrgen {

std::uint16_t Crc(const std::uint8_t* data, std::size_t length);

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value);
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value);

struct Device {
    std::uint8_t formatVer = 1;
    std::uint8_t formatFlag = 0;
    std::uint16_t mbIdent = 107;
    std::uint16_t channels = 8;
    std::uint16_t version = 1;
    std::uint16_t build = 1;
    std::uint32_t serial = 0x00A100B3;
    std::uint16_t mbAddr = 1;
    std::uint32_t readTime = 0;
    std::uint16_t memSize = 64;
    bool badCrc = false;

    std::vector<std::uint8_t> Bytes() const;  // the 24 bytes with their CRC
};

// Configuration block at the start of a configuration page's data area.
struct Config {
    std::array<std::int16_t, 8> low{};
    std::array<std::int16_t, 8> high{};
    std::array<std::uint8_t, 8> decimals{};
};

struct Page {
    std::uint16_t number = 0;
    std::uint8_t kind = 0x80;      // bits 7-6 of byte 264
    std::uint8_t firstOffset = 0;  // bits 5-0 of byte 264
    std::uint8_t used = 0;         // 0 = all 256 bytes
    std::uint32_t baseTime = 0;
    std::uint16_t confPage = 0;
    std::array<std::uint8_t, 256> data{};
    bool badCrc = false;

    std::vector<std::uint8_t> Bytes() const;  // the 268 bytes with their CRC
};

Page ConfigPage(std::uint16_t number, const Config& config, std::uint8_t kind = 0x40);

struct Record {
    std::uint32_t time = 0;
    std::uint32_t mask = 0;             // bit k set: slot k carries a value
    std::vector<std::uint16_t> values;  // one per set mask bit, in increasing bit order
    int timeLen = 0;                    // 1-4, 0 = as few bytes as the relative time needs
    int maskLen = -1;                   // 0-3, -1 = as few bytes as the mask needs
    int lengthDelta = 0;                // added to the trailing length (damage)
    std::uint8_t headerExtraBits = 0;   // bits 2-4 and 7 of the header, which readers ignore
};

// Encodes one record whose page has the given base time.
std::vector<std::uint8_t> EncodeRecord(const Record& record, std::uint32_t baseTime);

// Lays records out into consecutive stream pages.
class StreamBuilder {
public:
    StreamBuilder(std::uint16_t firstPage, std::uint16_t confPage, int pageCapacity = 256);

    void Add(const Record& record);
    // A page outside the record stream (kind 0x40 or 0xC0, for example a configuration page)
    // takes the next page number; the stream continues on the page after it.
    void InsertForeign(Page page);
    // Raw bytes appended to the stream (garbage between records).
    void AddRaw(const std::vector<std::uint8_t>& bytes);
    // Following records name this configuration page.
    void SetConfPage(std::uint16_t confPage) { confPage_ = confPage; }

    std::vector<Page> Finish();  // all pages in page-number order of their creation

    // Where each added record starts: page number * 256 + offset in the data area.
    const std::vector<std::int32_t>& Starts() const { return starts_; }

private:
    void Put(std::uint8_t byte, bool recordStart, std::uint32_t recordTime);
    Page& Current();
    void OpenPage(bool recordStart, std::uint32_t recordTime);

    std::uint16_t nextNumber_;
    std::uint16_t confPage_;
    int capacity_;
    std::vector<Page> pages_;
    std::vector<std::int32_t> starts_;
    int currentIndex_ = -1;
    int fill_ = 0;
    std::uint32_t lastBase_ = 0xFFFFFFFFu;
};

struct Section {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> lengthOverride;  // declared length differing from the data (damage)
};

Section DeviceSection(const Device& device);
Section PagesSection(const std::vector<Page>& pages);

std::vector<std::uint8_t> FileBytes(const std::vector<Section>& sections);

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// "%.4XP%.3X": high and low 16 bits of the serial number.
std::string SerialDisplay(std::uint32_t serial);

// Builds files from a line-oriented description (see ztrgen.cpp for the syntax) under outDir.
// Returns the paths written. Throws std::runtime_error with the line number on a bad line.
std::vector<std::filesystem::path> GenerateFromDescription(const std::string& text,
                                                           const std::filesystem::path& outDir);

// Writes the fuzz seed corpus: small valid and damaged files.
std::vector<std::filesystem::path> WriteSeedCorpus(const std::filesystem::path& dir);

}  // namespace ztrgen
