/*
 * Simulates one logger answering Modbus holding-register reads and writes, driven by its scenario
 * configuration. A write to the command register runs Command: a start command picks the records
 * (or raw pages) to send and packs them into pages, and a next-page command advances an index into
 * them. Reads of the page window, the configuration block and the stamp register are then served
 * from the current page through Window and WindowConfig. Answers is asked per request whether to
 * reply at all and counts every request for the fault rules. Utf8ToCp1250 converts scenario texts
 * for the name and unit registers.
 */
#include "SimLogger.h"

#include <algorithm>
#include <bit>
#include <map>

#include "comm/ModbusRtu.h"
#include "core/Cp1250.h"

namespace quillo::sim {

using namespace ztr40;

namespace {

// Standard Modbus exception codes returned by ReadHolding, Write and Command; 0 means success.
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;
// Registers 0..511 form the general area served by GeneralRegister.
constexpr std::uint16_t kGeneralEnd = 512;

// Two characters per register, the first in the high byte, zero-padded.
std::uint16_t TextRegister(const std::string& text, int index) {
    // Positions past the text read as 0. For "AB", register 0 is 0x4142 and register 1 is 0.
    auto byte = [&](std::size_t i) -> std::uint16_t {
        return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    };
    return static_cast<std::uint16_t>((byte(2 * index) << 8) | byte(2 * index + 1));
}

bool Inside(std::uint16_t first, std::uint16_t count, std::uint32_t begin, std::uint32_t end) {
    // The sum is done in 32 bits so that first + count past 65535 cannot wrap into range; end is
    // exclusive.
    return first >= begin && static_cast<std::uint32_t>(first) + count <= end;
}

}  // namespace

TSimLogger::TSimLogger(SimLoggerConfig config) : config_(std::move(config)) {
    // Window and WindowConfig call configs.back(), so at least one configuration must always
    // exist.
    if (config_.configs.empty()) {
        SimConfig c;
        for (int k = 0; k < 8; ++k) c.decimals[k] = static_cast<std::uint8_t>(config_.decimals[k]);
        config_.configs.push_back(c);
    }
    state_.lastDownloaded = config_.lastDownloaded;
}

bool TSimLogger::Answers(std::uint16_t firstRegister) {
    // Every request is counted, including those left unanswered, so the first request is number 1.
    const std::uint64_t n = ++state_.requests;
    const SimFaults& f = config_.faults;
    // With stopAfter = 5, request 6 and every later one go unanswered. dropEvery = 3 drops
    // requests 3, 6, 9…, and silentRegisters matches only the first register of a request.
    if (f.stopAfter != 0 && n > f.stopAfter) return false;
    if (f.drop.count(n) != 0) return false;
    if (f.dropEvery != 0 && n % f.dropEvery == 0) return false;
    return f.silentRegisters.count(firstRegister) == 0;
}

std::vector<PageWords> TSimLogger::Paginate(const std::vector<SimRecord>& records) {
    std::vector<PageWords> pages;
    PageWords page{};
    // Layout: word 0 is the record count and word 1 the stamp. Records follow from word 2 as time
    // low, time high, mask, then the values.
    int pos = 2;
    auto flush = [&] {
        if (page[0] != 0) pages.push_back(page);
        page = PageWords{};
        pos = 2;
    };
    for (const SimRecord& r : records) {
        const int length = 3 + static_cast<int>(r.values.size());
        // A page holds records of a single stamp, so a change of stamp starts a new page just as a
        // full page does. An empty page has no stamp yet and is simply reused.
        if (page[0] != 0 && (pos + length > kPageWords || page[1] != r.stamp)) flush();
        // Such a record is dropped without notice.
        if (pos + length > kPageWords) continue;  // a record longer than a page cannot be stored
        page[1] = r.stamp;
        page[pos++] = static_cast<std::uint16_t>(r.time & 0xFFFF);
        page[pos++] = static_cast<std::uint16_t>(r.time >> 16);
        page[pos++] = r.mask;
        for (std::uint16_t v : r.values) page[pos++] = v;
        ++page[0];
    }
    // flush keeps only pages with at least one record, so no records at all gives no pages.
    flush();
    return pages;
}

std::uint8_t TSimLogger::Command(std::uint16_t command) {
    lastCommand_ = command;
    if (command == kCmdStartAuto || command == kCmdStartTime) {
        ++state_.startCommands;
        // Index -1 means no page has been fetched yet, and Window shows the empty page until the
        // first next-page command.
        state_.pageIndex = -1;
        if (config_.rawPages) {
            download_ = config_.pages;
        } else {
            const std::uint32_t from = command == kCmdStartTime
                                           ? (static_cast<std::uint32_t>(startHigh_) << 16) | startLow_
                                           : state_.lastDownloaded;
            // Memory order from the first record the command asks for: what follows it is sent as
            // it lies, erased (time 0) records included.
            const auto first =
                std::find_if(config_.records.begin(), config_.records.end(), [&](const SimRecord& r) {
                    // A time start includes records at exactly the given time, while an automatic
                    // start takes only records after the last downloaded time. Everything after
                    // the first match is sent, including older or zero times.
                    return command == kCmdStartTime ? r.time >= from : r.time > from;
                });
            const std::vector<SimRecord> chosen(first, config_.records.end());
            download_ = Paginate(chosen);
        }
        state_.pages = static_cast<int>(download_.size());
        return 0;
    }
    if (command == kCmdNextPage) {
        ++state_.nextPageCommands;
        // The index stops one past the last page, where Window answers with the empty page.
        if (state_.pageIndex < static_cast<int>(download_.size())) ++state_.pageIndex;
        return 0;
    }
    return kIllegalValue;
}

PageWords TSimLogger::Window() const {
    if (state_.pageIndex >= 0 && state_.pageIndex < static_cast<int>(download_.size()))
        return download_[state_.pageIndex];
    PageWords empty{};
    // The empty page has count 0 and carries the newest configuration's stamp.
    empty[1] = config_.configs.back().stamp;
    return empty;
}

const SimConfig* TSimLogger::WindowConfig() const {
    const std::uint16_t stamp = Window()[1];
    for (const SimConfig& c : config_.configs)
        if (c.stamp == stamp) return &c;
    // A stamp that matches no configuration falls back to the newest one.
    return &config_.configs.back();
}

std::uint16_t TSimLogger::Remaining() const {
    std::uint32_t n = 0;
    // Before the first next-page command the index is -1, so every page's records count.
    for (int i = std::max(0, state_.pageIndex + 1); i < static_cast<int>(download_.size()); ++i)
        n += download_[i][0];
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(n, 0xFFFF));
}

std::uint16_t TSimLogger::GeneralRegister(std::uint16_t reg) const {
    if (reg >= kRegCurrent && reg < kRegCurrent + 8)
        return static_cast<std::uint16_t>(config_.current[reg - kRegCurrent]);
    if (reg == kRegCurrent + 8) return config_.flags;
    if (reg == kRegType) return config_.typeCode;
    // kRegType and kRegIdent both report the type code; kRegIdent + 1 and any register not listed
    // here read as 0.
    if (reg == kRegIdent) return config_.typeCode;
    if (reg == kRegIdent + 2) return static_cast<std::uint16_t>(config_.serial >> 16);
    if (reg == kRegIdent + 3) return static_cast<std::uint16_t>(config_.serial & 0xFFFF);
    if (reg == kRegIdent + 4) return config_.channels;
    if (reg == kRegLastTime) return static_cast<std::uint16_t>(state_.lastDownloaded >> 16);
    if (reg == kRegLastTime + 1) return static_cast<std::uint16_t>(state_.lastDownloaded & 0xFFFF);
    if (reg == kRegRemaining) return Remaining();
    for (int i = 0; i < 8; ++i) {
        if (reg == RegDecimals(i)) return config_.decimals[i];
        if (reg >= RegName(i) && reg < RegName(i) + kNameRegs)
            return TextRegister(config_.names[i], reg - RegName(i));
        if (reg >= RegUnit(i) && reg < RegUnit(i) + kUnitRegs)
            return TextRegister(config_.units[i], reg - RegUnit(i));
    }
    return 0;
}

std::uint8_t TSimLogger::ReadHolding(std::uint16_t first, std::uint16_t count,
                                     std::vector<std::uint16_t>& out) {
    out.clear();
    // 125 registers is the Modbus limit for one read-holding-registers request.
    if (count == 0 || count > 125) return kIllegalValue;
    if (Inside(first, count, 0, kGeneralEnd)) {
        for (std::uint16_t i = 0; i < count; ++i)
            out.push_back(GeneralRegister(static_cast<std::uint16_t>(first + i)));
        return 0;
    }
    // The page window and the configuration block share registers 4162-4163: a request is
    // served from the area it starts in.
    if (first >= kRegPage && first < kRegConfig && Inside(first, count, kRegPage, kRegPage + kPageWords)) {
        const PageWords page = Window();
        for (std::uint16_t i = 0; i < count; ++i) out.push_back(Swap(page[first - kRegPage + i]));
        return 0;
    }
    if (Inside(first, count, kRegConfig, kRegConfig + kConfigWords)) {
        const SimConfig& c = *WindowConfig();
        std::array<std::uint16_t, kConfigWords> block{};
        for (int k = 0; k < 8; ++k) {
            block[k] = static_cast<std::uint16_t>(c.low[k]);
            block[8 + k] = static_cast<std::uint16_t>(c.high[k]);
        }
        for (int k = 0; k < 8; k += 2)
            block[16 + k / 2] = static_cast<std::uint16_t>(c.decimals[k] | (c.decimals[k + 1] << 8));
        for (std::uint16_t i = 0; i < count; ++i) out.push_back(Swap(block[first - kRegConfig + i]));
        return 0;
    }
    if (Inside(first, count, kRegCommand, kRegStamp + 1)) {
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint16_t reg = static_cast<std::uint16_t>(first + i);
            std::uint16_t v = 0;
            if (reg == kRegCommand) v = lastCommand_;
            if (reg == kRegStartHigh) v = startHigh_;
            if (reg == kRegStartLow) v = startLow_;
            // This register reports the stamp of the configuration belonging to the page in the
            // window.
            if (reg == kRegStamp) v = WindowConfig()->stamp;
            out.push_back(v);
        }
        return 0;
    }
    return kIllegalAddress;
}

std::uint8_t TSimLogger::Write(std::uint16_t first, const std::vector<std::uint16_t>& values,
                               bool& wroteLastTime) {
    wroteLastTime = false;
    auto writable = [](std::uint32_t reg) {
        return reg == kRegLastTime || reg == kRegLastTime + 1 || reg == kRegCommand || reg == kRegStartHigh ||
               reg == kRegStartLow;
    };
    if (values.empty()) return kIllegalValue;
    // Every register is checked before anything changes, so a rejected write leaves the state
    // untouched.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!writable(first + i)) return kIllegalAddress;
    std::uint8_t result = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t reg = static_cast<std::uint16_t>(first + i);
        const std::uint16_t v = values[i];
        if (reg == kRegLastTime || reg == kRegLastTime + 1) {
            const std::uint32_t t = state_.lastDownloaded;
            // Each register replaces one half: with 0x12345678 stored, writing 0xABCD to the high
            // register gives 0xABCD5678.
            state_.lastDownloaded = reg == kRegLastTime
                                        ? (t & 0xFFFFu) | (static_cast<std::uint32_t>(v) << 16)
                                        : (t & 0xFFFF0000u) | v;
            wroteLastTime = true;
        } else if (reg == kRegStartHigh) {
            startHigh_ = v;
        } else if (reg == kRegStartLow) {
            startLow_ = v;
        } else if (reg == kRegCommand) {
            // Values are applied in register order, so start registers written in the same request
            // count for the command only if they come before it. The result reported is the
            // command's.
            result = Command(v);
        }
    }
    // This counts write requests, not registers.
    if (wroteLastTime) ++state_.lastTimeWrites;
    return result;
}

bool Utf8ToCp1250(const std::string& utf8, std::string& out) {
    // The inverse table is built once from Cp1250ToUtf8 of all 256 bytes; emplace keeps the lowest
    // byte when two bytes give the same UTF-8 text.
    static const std::map<std::string, char> inverse = [] {
        std::map<std::string, char> m;
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            m.emplace(Cp1250ToUtf8(std::string_view(&c, 1)), c);
        }
        return m;
    }();
    out.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // A stray continuation byte is taken as a 2-byte lead, and a sequence cut off at the end
        // yields a short substring. Neither is in the table, so the function returns false with
        // out partly filled.
        const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const auto it = inverse.find(utf8.substr(i, len));
        if (it == inverse.end()) return false;
        out += it->second;
        i += len;
    }
    return true;
}

}  // namespace quillo::sim
