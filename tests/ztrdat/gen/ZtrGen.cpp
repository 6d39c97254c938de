/*
 * Builds synthetic data file images for the reader tests and writes them to disk. A text
 * description is read line by line: each parsed Line adds to a FileRecipe, and the recipe becomes
 * a file when the next "file" line or the end of the text is reached. Build turns a recipe into
 * bytes in a fixed order. Config pages come first, then the pages from StreamBuilder::Finish, then
 * any damage edits; the pages are wrapped into sections and FileBytes adds a type and length
 * header to each section. StreamBuilder packs encoded records into numbered pages and tracks the
 * page where each record starts, so a "stream" line must come before any record, raw or foreign
 * line.
 */
#include "ZtrGen.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace ztrgen {

namespace {

// Table-driven CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR).
std::array<std::uint16_t, 256> MakeCrcTable() {
    // Each entry is the index byte shifted right eight times, XORed with 0xA001 whenever the bit
    // shifted out is 1; for i = 1 this gives 0xA001, 0xF001, … and ends at 0xC0C1.
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i);
        for (int k = 0; k < 8; ++k) v = (v & 1u) ? static_cast<std::uint16_t>((v >> 1) ^ 0xA001u) : v >> 1;
        table[i] = v;
    }
    return table;
}

// Smallest number of little-endian bytes that hold the value, for example 0x1234 gives 2; zero
// still takes one byte.
int BytesFor(std::uint32_t value) {
    if (value < 0x100u) return 1;
    if (value < 0x10000u) return 2;
    if (value < 0x1000000u) return 3;
    return 4;
}

}  // namespace

// The table is built once, on the first call; each byte folds the low byte of crc XOR data through
// it, so an empty input returns 0xFFFF.
std::uint16_t Crc(const std::uint8_t* data, std::size_t length) {
    static const std::array<std::uint16_t, 256> table = MakeCrcTable();
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu]);
    return crc;
}

// Low byte first; PutLe32 writes the low half and then the high half, so 0x12345678 becomes 78 56
// 34 12.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutLe16(out, static_cast<std::uint16_t>(value & 0xFFFFu));
    PutLe16(out, static_cast<std::uint16_t>(value >> 16));
}

// Fields in fixed order (22 bytes), then the CRC of those bytes; badCrc flips one bit in each CRC
// byte, so the stored checksum cannot match.
std::vector<std::uint8_t> Device::Bytes() const {
    std::vector<std::uint8_t> out;
    out.push_back(formatVer);
    out.push_back(formatFlag);
    PutLe16(out, mbIdent);
    PutLe16(out, channels);
    PutLe16(out, version);
    PutLe16(out, build);
    PutLe32(out, serial);
    PutLe16(out, mbAddr);
    PutLe32(out, readTime);
    PutLe16(out, memSize);
    std::uint16_t crc = Crc(out.data(), out.size());
    if (badCrc) crc ^= 0x0101;
    PutLe16(out, crc);
    return out;
}

// Layout is number, data, base time, config page, a flags byte, used count and a CRC over
// everything before it; the reserve only sets capacity.
std::vector<std::uint8_t> Page::Bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(268);
    PutLe16(out, number);
    out.insert(out.end(), data.begin(), data.end());
    PutLe32(out, baseTime);
    PutLe16(out, confPage);
    // Only the top two bits of kind and the low six bits of firstOffset survive, so kind 0x80 with
    // offset 5 gives 0x85; this is why Add refuses offsets past 63.
    out.push_back(static_cast<std::uint8_t>((kind & 0xC0u) | (firstOffset & 0x3Fu)));
    out.push_back(used);
    std::uint16_t crc = Crc(out.data(), out.size());
    if (badCrc) crc ^= 0x5A5A;
    PutLe16(out, crc);
    return out;
}

// The page points at itself as its config page and has base time 0. Its data starts with every low
// limit as a 16-bit value, then every high limit, then one byte per decimals entry; -500 is stored
// as 0xFE0C. The block must fit in page.data.
Page ConfigPage(std::uint16_t number, const Config& config, std::uint8_t kind) {
    Page page;
    page.number = number;
    page.kind = kind;
    page.baseTime = 0;
    page.confPage = number;
    std::vector<std::uint8_t> block;
    for (auto v : config.low) PutLe16(block, static_cast<std::uint16_t>(v));
    for (auto v : config.high) PutLe16(block, static_cast<std::uint16_t>(v));
    block.insert(block.end(), config.decimals.begin(), config.decimals.end());
    std::copy(block.begin(), block.end(), page.data.begin());
    return page;
}

std::vector<std::uint8_t> EncodeRecord(const Record& record, std::uint32_t baseTime) {
    // Unsigned subtraction, so a record older than the base wraps to a large relative time.
    const std::uint32_t relative = record.time - baseTime;
    const int timeLen = record.timeLen > 0 ? record.timeLen : BytesFor(relative);
    int maskLen = record.maskLen;
    // A negative maskLen picks the smallest length for the mask, and a zero mask stores no mask
    // bytes.
    if (maskLen < 0) maskLen = record.mask == 0 ? 0 : BytesFor(record.mask);
    // The five-byte limit applies only when both lengths are chosen automatically; explicit
    // lengths are checked only against the 1-4 and 0-3 ranges below.
    if (record.timeLen <= 0 && record.maskLen < 0 && timeLen + maskLen > 5)
        throw std::runtime_error("record time and mask need more than 5 bytes");
    if (maskLen > 3 || timeLen > 4) throw std::runtime_error("time length 1-4, mask length 0-3");
    // Mask bits beyond maskLen bytes are dropped before counting, so the values must match the
    // stored mask. For example, mask 0x0303 with an automatic length keeps two bytes, and its four
    // set bits need four values.
    const std::uint32_t storedMask = maskLen == 0 ? 0 : record.mask & ((1u << (8 * maskLen)) - 1u);
    if (static_cast<std::size_t>(std::popcount(storedMask)) != record.values.size())
        throw std::runtime_error("one value per set mask bit");

    std::vector<std::uint8_t> out;
    // Header bits 0-1 hold the mask length and bits 5-6 hold the time length minus one; extra bits
    // can set only 0x9C. Time length 3 with mask length 2 gives 0x42.
    out.push_back(
        static_cast<std::uint8_t>((maskLen & 3) | ((timeLen - 1) << 5) | (record.headerExtraBits & 0x9Cu)));
    for (int i = 0; i < timeLen; ++i) out.push_back(static_cast<std::uint8_t>(relative >> (8 * i)));
    for (int i = 0; i < maskLen; ++i) out.push_back(static_cast<std::uint8_t>(storedMask >> (8 * i)));
    for (auto v : record.values) PutLe16(out, v);
    // The trailing length counts the whole record including its own two bytes. Header 1 + time 3 +
    // mask 2 + four values 8 gives 14, so 16 is stored, plus any lengthDelta.
    const int length = static_cast<int>(out.size()) + 2 + record.lengthDelta;
    PutLe16(out, static_cast<std::uint16_t>(length));
    return out;
}

// Capacity is the number of data bytes filled per stream page, from 1 to 256.
StreamBuilder::StreamBuilder(std::uint16_t firstPage, std::uint16_t confPage, int pageCapacity)
    : nextNumber_(firstPage), confPage_(confPage), capacity_(pageCapacity) {
    if (capacity_ < 1 || capacity_ > 256) throw std::runtime_error("page capacity 1-256");
}

// Valid only after a page has been opened (currentIndex_ >= 0).
Page& StreamBuilder::Current() {
    return pages_[static_cast<std::size_t>(currentIndex_)];
}

// A page opened for a record start gets kind 0x80 and takes that record's time as its base. A
// continuation page gets kind 0 and carries lastBase_. Because used is one byte, 256 is stored as
// 0.
void StreamBuilder::OpenPage(bool recordStart, std::uint32_t recordTime) {
    Page page;
    page.number = nextNumber_++;
    page.kind = recordStart ? 0x80 : 0x00;
    page.firstOffset = 0;
    page.baseTime = recordStart ? recordTime : lastBase_;
    page.confPage = confPage_;
    page.used = capacity_ == 256 ? 0 : static_cast<std::uint8_t>(capacity_);
    pages_.push_back(page);
    currentIndex_ = static_cast<int>(pages_.size()) - 1;
    fill_ = 0;
}

void StreamBuilder::Put(std::uint8_t byte, bool recordStart, std::uint32_t recordTime) {
    // A record that runs past a full page continues on a newly opened continuation page, so record
    // bytes can span several pages.
    if (currentIndex_ < 0 || fill_ == capacity_) OpenPage(recordStart, recordTime);
    Current().data[static_cast<std::size_t>(fill_++)] = byte;
}

// Each record either starts a fresh page, at offset 0 with its own time as base, or goes into the
// current page. A current page that so far holds only a continuation is turned into a record-start
// page at the present fill offset.
void StreamBuilder::Add(const Record& record) {
    // Where the record starts decides the base time its relative time is counted from.
    const bool newPage = currentIndex_ < 0 || fill_ == capacity_;
    if (newPage) {
        OpenPage(true, record.time);
    } else if (Current().kind != 0x80) {
        // The offset has to fit the six bits that Page::Bytes keeps for it.
        if (fill_ > 0x3F) throw std::runtime_error("first record offset past 63");
        Current().kind = 0x80;
        Current().firstOffset = static_cast<std::uint8_t>(fill_);
        Current().baseTime = record.time;
        Current().confPage = confPage_;
    }
    // Remembered so that continuation pages opened by Put carry the same base time.
    lastBase_ = Current().baseTime;
    // The start position is page number times 256 plus the offset, so offset 17 on page 3 is
    // recorded as 785.
    starts_.push_back(static_cast<std::int32_t>(Current().number) * 256 + fill_);
    // A record that starts on a page that already has a record start is timed from that page's
    // existing base, not from its own time.
    const std::vector<std::uint8_t> bytes = EncodeRecord(record, Current().baseTime);
    for (auto b : bytes) Put(b, false, 0);
}

// The bytes go in with no record start marked, so in the stream they look like data that belongs
// to no record.
void StreamBuilder::AddRaw(const std::vector<std::uint8_t>& bytes) {
    for (auto b : bytes) Put(b, false, 0);
}

// The foreign page takes the next number but does not become current. Later bytes keep filling the
// earlier stream page until it is full, and the page opened after that is numbered after the
// foreign page.
void StreamBuilder::InsertForeign(Page page) {
    page.number = nextNumber_++;
    pages_.push_back(page);
    if (currentIndex_ < 0) return;
    // The stream page stays current; its successor will be numbered after the foreign page.
}

// Only the last page gets its real fill; earlier pages keep the used value set when they were
// opened.
std::vector<Page> StreamBuilder::Finish() {
    if (currentIndex_ >= 0) Current().used = fill_ == 256 ? 0 : static_cast<std::uint8_t>(fill_);
    return pages_;
}

// Section type 1 holds the device block; PagesSection uses type 128 and joins the page images in
// the given order.
Section DeviceSection(const Device& device) {
    return Section{1, device.Bytes(), std::nullopt};
}

Section PagesSection(const std::vector<Page>& pages) {
    Section section{128, {}, std::nullopt};
    for (const auto& page : pages) {
        const auto bytes = page.Bytes();
        section.data.insert(section.data.end(), bytes.begin(), bytes.end());
    }
    return section;
}

// Each section is a 16-bit type and a 32-bit length followed by its data; lengthOverride lets the
// stated length differ from the real data size.
std::vector<std::uint8_t> FileBytes(const std::vector<Section>& sections) {
    std::vector<std::uint8_t> out;
    for (const auto& section : sections) {
        PutLe16(out, section.type);
        PutLe32(out, section.lengthOverride.value_or(static_cast<std::uint32_t>(section.data.size())));
        out.insert(out.end(), section.data.begin(), section.data.end());
    }
    return out;
}

// Missing parent directories are created and an existing file is overwritten; the stream state is
// checked only once, after the write.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The high 16 bits become at least four hex digits and the low 16 bits at least three, joined by
// 'P'; 0x00A100B3 gives "00A1P0B3".
std::string SerialDisplay(std::uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4XP%.3X", serial >> 16, serial & 0xFFFFu);
    return text;
}

// ---- text description -------------------------------------------------------------------

namespace {

// One description line: the first word is the verb, words containing '=' become args, and other
// words become flags.
struct Line {
    int number = 0;
    std::string verb;
    std::map<std::string, std::string> args;
    std::vector<std::string> flags;

    // True when the key is given either as key=value or as a bare word.
    bool Has(const std::string& key) const {
        return args.count(key) != 0 || std::find(flags.begin(), flags.end(), key) != flags.end();
    }
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("line " + std::to_string(number) + ": " + what);
    }
    // Base 0 accepts 0x hex and leading-zero octal. Trailing characters and out-of-range values
    // both fail with the line number, because Fail's runtime_error is not caught by the
    // logic_error handler.
    long long Int(const std::string& key, long long fallback) const {
        auto it = args.find(key);
        if (it == args.end()) return fallback;
        try {
            std::size_t used = 0;
            const long long v = std::stoll(it->second, &used, 0);
            if (used != it->second.size()) Fail("bad number for " + key);
            return v;
        } catch (const std::logic_error&) {
            Fail("bad number for " + key);
        }
    }
    // Items are split at commas; an empty or non-numeric item fails, but characters after a
    // leading number are not checked.
    std::vector<long long> List(const std::string& key) const {
        std::vector<long long> out;
        auto it = args.find(key);
        if (it == args.end()) return out;
        std::stringstream in(it->second);
        std::string item;
        while (std::getline(in, item, ',')) {
            try {
                out.push_back(std::stoll(item, nullptr, 0));
            } catch (const std::logic_error&) {
                Fail("bad list item for " + key);
            }
        }
        return out;
    }
};

// Text is split on whitespace and each word at its first '='; a key given twice keeps its last
// value.
Line Parse(const std::string& text, int number) {
    Line line;
    line.number = number;
    std::stringstream in(text);
    in >> line.verb;
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos)
            line.flags.push_back(word);
        else
            line.args[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return line;
}

// Copies at most N values; extra values are ignored and missing ones leave the defaults in place.
template <std::size_t N, typename T>
void FillArray(std::array<T, N>& target, const std::vector<long long>& values) {
    for (std::size_t i = 0; i < N && i < values.size(); ++i) target[i] = static_cast<T>(values[i]);
}

// What the description says about one file; built into bytes once the description moves on.
struct FileRecipe {
    std::string path;
    std::optional<Device> device;
    std::vector<Page> configPages;
    std::optional<StreamBuilder> stream;
    std::vector<Section> extraSections;
    // Damage lines are kept as parsed and applied only in Build, once the stream pages exist.
    std::vector<Line> damages;
    std::optional<std::size_t> truncate;
};

// Config pages are placed before the finished stream pages, so page order in the file follows the
// order of the description's parts.
std::vector<std::uint8_t> Build(FileRecipe& recipe) {
    std::vector<Page> pages = recipe.configPages;
    if (recipe.stream) {
        auto streamPages = recipe.stream->Finish();
        pages.insert(pages.end(), streamPages.begin(), streamPages.end());
    }
    for (const auto& d : recipe.damages) {
        // Without a page key, -1 converts to 65535.
        const auto number = static_cast<std::uint16_t>(d.Int("page", -1));
        bool found = false;
        // Every page with that number is changed, since config and stream pages can share a
        // number; no match fails.
        for (auto& page : pages) {
            if (page.number != number) continue;
            found = true;
            if (d.Has("badcrc")) page.badCrc = true;
            if (d.Has("first")) page.firstOffset = static_cast<std::uint8_t>(d.Int("first", 0));
            if (d.Has("used")) page.used = static_cast<std::uint8_t>(d.Int("used", 0));
            if (d.Has("kind")) page.kind = static_cast<std::uint8_t>(d.Int("kind", 0));
            if (d.Has("base")) page.baseTime = static_cast<std::uint32_t>(d.Int("base", 0));
        }
        if (!found) d.Fail("no page with that number");
    }
    // Sections are emitted in this order: device, then extra sections in description order, then
    // one pages section if any pages exist.
    std::vector<Section> sections;
    if (recipe.device) sections.push_back(DeviceSection(*recipe.device));
    sections.insert(sections.end(), recipe.extraSections.begin(), recipe.extraSections.end());
    if (!pages.empty()) sections.push_back(PagesSection(pages));
    auto bytes = FileBytes(sections);
    // Truncation only shortens the file; a size at or past the end leaves it unchanged.
    if (recipe.truncate && *recipe.truncate < bytes.size()) bytes.resize(*recipe.truncate);
    return bytes;
}

}  // namespace

std::vector<std::filesystem::path> GenerateFromDescription(const std::string& text,
                                                           const std::filesystem::path& outDir) {
    std::vector<std::filesystem::path> written;
    std::optional<FileRecipe> recipe;
    // Writes the pending recipe, if any, and clears it. Only the first "{serial}" in the path is
    // replaced, and it needs a device line.
    auto flush = [&]() {
        if (!recipe) return;
        std::string rel = recipe->path;
        const auto at = rel.find("{serial}");
        if (at != std::string::npos) {
            if (!recipe->device) throw std::runtime_error(recipe->path + ": {serial} needs a device line");
            rel.replace(at, 8, SerialDisplay(recipe->device->serial));
        }
        const auto path = outDir / rel;
        WriteFile(path, Build(*recipe));
        written.push_back(path);
        recipe.reset();
    };

    std::stringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // Everything from '#' to the end of the line is a comment, and lines left blank are
        // skipped.
        const auto hash = raw.find('#');
        if (hash != std::string::npos) raw.erase(hash);
        const Line line = Parse(raw, number);
        if (line.verb.empty()) continue;
        if (line.verb == "file") {
            flush();
            if (line.flags.size() != 1) line.Fail("file PATH");
            recipe.emplace();
            recipe->path = line.flags[0];
            continue;
        }
        if (!recipe) line.Fail("a file line must come first");
        if (line.verb == "device") {
            Device d;
            d.mbIdent = static_cast<std::uint16_t>(line.Int("type", d.mbIdent));
            d.channels = static_cast<std::uint16_t>(line.Int("channels", d.channels));
            d.serial = static_cast<std::uint32_t>(line.Int("serial", d.serial));
            d.mbAddr = static_cast<std::uint16_t>(line.Int("addr", d.mbAddr));
            d.readTime = static_cast<std::uint32_t>(line.Int("readtime", d.readTime));
            d.version = static_cast<std::uint16_t>(line.Int("version", d.version));
            d.build = static_cast<std::uint16_t>(line.Int("build", d.build));
            d.memSize = static_cast<std::uint16_t>(line.Int("memsize", d.memSize));
            d.formatVer = static_cast<std::uint8_t>(line.Int("formatver", d.formatVer));
            d.formatFlag = static_cast<std::uint8_t>(line.Int("formatflag", d.formatFlag));
            d.badCrc = line.Has("badcrc");
            recipe->device = d;
        } else if (line.verb == "config") {
            Config c;
            FillArray(c.low, line.List("low"));
            FillArray(c.high, line.List("high"));
            FillArray(c.decimals, line.List("decimals"));
            recipe->configPages.push_back(ConfigPage(static_cast<std::uint16_t>(line.Int("number", 0)), c,
                                                     static_cast<std::uint8_t>(line.Int("kind", 0x40))));
        } else if (line.verb == "stream") {
            if (recipe->stream) line.Fail("one stream per file");
            recipe->stream.emplace(static_cast<std::uint16_t>(line.Int("first", 1)),
                                   static_cast<std::uint16_t>(line.Int("conf", 0)),
                                   static_cast<int>(line.Int("capacity", 256)));
        } else if (line.verb == "record" || line.verb == "records") {
            if (!recipe->stream) line.Fail("records need a stream line first");
            // "records" repeats one line count times: time advances by step (default 60) and every
            // value grows by i. For example, count=3 time=100 values=5 gives times 100, 160, 220
            // with values 5, 6, 7.
            const long long count = line.verb == "records" ? line.Int("count", 1) : 1;
            const auto values = line.List("values");
            for (long long i = 0; i < count; ++i) {
                Record r;
                r.time = static_cast<std::uint32_t>(line.Int("time", 0) + i * line.Int("step", 60));
                r.mask = static_cast<std::uint32_t>(line.Int("mask", 0));
                for (auto v : values) r.values.push_back(static_cast<std::uint16_t>(v + i));
                r.timeLen = static_cast<int>(line.Int("tlen", 0));
                r.maskLen = static_cast<int>(line.Int("mlen", -1));
                r.lengthDelta = static_cast<int>(line.Int("lendelta", 0));
                r.headerExtraBits = static_cast<std::uint8_t>(line.Int("hdrbits", 0));
                // Encoding errors from Add are rethrown with this line's number.
                try {
                    recipe->stream->Add(r);
                } catch (const std::runtime_error& e) {
                    line.Fail(e.what());
                }
            }
        } else if (line.verb == "foreign") {
            if (!recipe->stream) line.Fail("foreign pages need a stream line first");
            Page p;
            // A foreign page's kind defaults to 0x40, the default kind of a config line.
            p.kind = static_cast<std::uint8_t>(line.Int("kind", 0x40));
            p.baseTime = static_cast<std::uint32_t>(line.Int("base", 0));
            recipe->stream->InsertForeign(p);
        } else if (line.verb == "raw") {
            if (!recipe->stream) line.Fail("raw bytes need a stream line first");
            std::vector<std::uint8_t> bytes;
            for (auto v : line.List("bytes")) bytes.push_back(static_cast<std::uint8_t>(v));
            recipe->stream->AddRaw(bytes);
        } else if (line.verb == "damage") {
            recipe->damages.push_back(line);
        } else if (line.verb == "section") {
            Section s;
            s.type = static_cast<std::uint16_t>(line.Int("type", 2));
            for (auto v : line.List("bytes")) s.data.push_back(static_cast<std::uint8_t>(v));
            if (line.Has("len")) s.lengthOverride = static_cast<std::uint32_t>(line.Int("len", 0));
            recipe->extraSections.push_back(s);
        } else if (line.verb == "truncate") {
            // Applied in Build after all sections have been joined.
            recipe->truncate = static_cast<std::size_t>(line.Int("size", 0));
        } else {
            line.Fail("unknown line '" + line.verb + "'");
        }
    }
    flush();
    return written;
}

std::vector<std::filesystem::path> WriteSeedCorpus(const std::filesystem::path& dir) {
    // Each seed is small and exercises one part of the reader; the fuzzer mutates from there.
    const char* const seeds = R"(
file plain.ztr
device type=107 channels=4 serial=0x00A100B3 readtime=800000000
config number=0 low=0,0,0,0 high=1000,1000,1000,1000 decimals=1,2,3,0
stream first=1 conf=0
records count=40 time=790000000 step=60 mask=0x0303 values=100,200,1,2

file scaled.ztr
device type=122 channels=2 serial=0x00020001
config number=7 low=0,-500 high=1000,500 decimals=2,1
stream first=8 conf=7
records count=12 time=790000000 step=600 mask=0x03 values=16384,49152

file foreign.ztr
device type=107 channels=8
config number=0 kind=0xC0 decimals=1,1,1,1,1,1,1,1
stream first=1 conf=0
records count=14 time=790000000 step=1 mask=0x00FF values=1,2,3,4,5,6,7,8
foreign kind=0x40
records count=14 time=790001000 step=1 mask=0x00FF values=1,2,3,4,5,6,7,8
foreign kind=0xC0
records count=14 time=790002000 step=1 mask=0x03FF values=1,2,3,4,5,6,7,8,9,10

file repair.ztr
device type=107 channels=1
config number=0 decimals=1
stream first=1 conf=0
records count=50 time=790000000 step=60 mask=0x01 values=5
damage page=2 first=3

file badpagecrc.ztr
device type=107 channels=1
config number=0
stream first=1 conf=0
records count=120 time=790000000 step=3600 mask=0x01 values=5
damage page=2 badcrc

file garbage.ztr
device type=107 channels=2
config number=0
stream first=1 conf=0 capacity=200
records count=10 time=790000000 step=60 mask=0x03 values=1,2
raw bytes=0x41,0x00,0x7F,0x09,0x33
records count=30 time=790100000 step=60 mask=0x03 values=1,2 hdrbits=0x1C
record time=790200000 mask=0x03 values=9,9 lendelta=2
records count=10 time=790300000 step=60 mask=0x03 values=1,2

file short.ztr
device type=107 channels=0
stream first=1 conf=0
records count=100 time=790000000 step=1

file wrap.ztr
device type=107 channels=3 serial=0x12345678
config number=65533 decimals=3,3,3
stream first=65534 conf=65533
records count=60 time=790000000 step=3600 mask=0x070007 values=1,2,3,4,5,6

file baddevice.ztr
device type=107 badcrc
stream first=1 conf=0
records count=3 time=790000000 mask=0x01 values=1

file sections.ztr
section type=2 bytes=1,2,3,4
section type=300 bytes=9
device type=122 channels=1
config number=0 low=-100 high=100
stream first=1 conf=0
records count=5 time=790000000 mask=0x01 values=100
truncate size=700
)";
    // Returns one written path per "file" block, in order.
    return GenerateFromDescription(seeds, dir);
}

}  // namespace ztrgen
