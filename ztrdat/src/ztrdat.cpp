// Reader for the loggers' data files. See ztrdat.h for the contract.
//
// Safety rule of this file: every byte is read through the bounds of the image (sections and
// pages are only taken when they lie completely inside it) and record bytes only through the
// stream reader below, which never leaves a page's 256-byte data area. A damaged file therefore
// yields fewer records or none.

#include "ztrdat.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#define ZTRDAT_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(DevInfo) == 24, "DevInfo must map the 24 bytes of the file");

namespace {

constexpr std::size_t kSectionHeader = 6;
constexpr std::size_t kDevInfoSize = 24;
constexpr std::size_t kPageSize = 268;
constexpr int kDataSize = 256;
constexpr std::size_t kInfoOnlySize = 1024;
// A logger's memory is at most 65536 pages (about 17.5 MB in a file); anything far larger is not a
// data file and is refused before it is read into memory.
constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;
constexpr int kPageNumbers = 65536;
constexpr std::uint16_t kSectionDevInfo = 1;
constexpr std::uint16_t kSectionPages = 128;
constexpr std::uint8_t kKindMask = 0xC0;
constexpr std::uint8_t kKindRecordStart = 0x80;
constexpr std::uint8_t kKindContinued = 0x00;
constexpr std::uint32_t kPageUnused = 0xFFFFFFFFu;
constexpr int kRepairOffsets = 32;
constexpr int kConfigBlockSize = 40;
// Header byte, up to 5 bytes of time and mask, 24 values, trailing length.
constexpr int kMaxRecordSize = 1 + 5 + 2 * 24 + 2;

// Diagnostics would mix into the command-line tools' output on stdout, hence stderr and opt-in.
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* format, ...) {
    if (std::getenv("ZTRDAT_DEBUG") == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Views of one 268-byte page inside the image.
struct PageView {
    std::uint8_t* p;
    std::uint16_t Number() const { return Le16(p); }
    const std::uint8_t* Data() const { return p + 2; }
    std::uint32_t BaseTime() const { return Le32(p + 258); }
    std::uint16_t ConfPage() const { return Le16(p + 262); }
    std::uint8_t Kind() const { return p[264] & kKindMask; }
    int FirstOffset() const { return p[264] & 0x3F; }
    int Used() const { return p[265] == 0 ? kDataSize : p[265]; }
    bool InStream() const { return Kind() == kKindRecordStart || Kind() == kKindContinued; }
    void SetFirstOffset(int offset) {
        p[264] = static_cast<std::uint8_t>((p[264] & kKindMask) | (offset & 0x3F));
        const std::uint16_t crc = Crc16(p, 266);
        p[266] = static_cast<std::uint8_t>(crc & 0xFF);
        p[267] = static_cast<std::uint8_t>(crc >> 8);
    }
};

struct Pos {
    int page;  // page number 0..65535
    int offset;
    std::int32_t Packed() const { return page * kDataSize + offset; }
};

bool Unpack(std::int32_t position, Pos& pos) {
    if (position < 0 || position >= kPageNumbers * kDataSize) return false;
    pos = Pos{position / kDataSize, position % kDataSize};
    return true;
}

struct Header {
    bool valid = false;
    int maskLen = 0;
    int timeLen = 0;
    std::uint32_t mask = 0;
    int valueCount = 0;
    std::uint32_t time = ZTR_NO_TIME;
    std::uint16_t confPage = 0;
    int length = 0;
    std::array<std::uint8_t, kMaxRecordSize> bytes{};
};

}  // namespace

struct ZTRfile {
    std::string name;
    std::vector<std::uint8_t> image;
    DevInfo* devInfo = nullptr;
    int kind = -1;                       // 0 or 1 once device information was accepted
    std::vector<std::size_t> pages;      // offsets of the valid pages in file order
    std::vector<std::int32_t> byNumber;  // page number -> index in pages, -1 if absent
    // pages[0, completePages) come from sections that lie completely within the bytes read; the
    // rest from the section that was cut off.
    std::size_t completePages = 0;
    bool truncated = false;  // the section walk ended at a section not completely within the bytes
    std::vector<std::unique_ptr<ZTRanalyser>> analysers;

    PageView PageAt(std::size_t index) { return PageView{image.data() + pages[index]}; }
    bool Find(int number, PageView& page) {
        const std::int32_t index = byNumber[static_cast<std::size_t>(number)];
        if (index < 0) return false;
        page = PageAt(static_cast<std::size_t>(index));
        return true;
    }
};

struct ZTRanalyser {
    ZTRfile* file = nullptr;
    int endPage = -1;  // number of the last stream page in file order; -1 when there is none
    std::int32_t cachedPosition = ZTR_NO_POSITION;
    Header cached;

    // Page numbers wrap at 65536; a distance of 32768 or more means "behind".
    static bool Ahead(int from, int to) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from)) >= 1;
    }
    bool CanMoveForward(int from) const { return endPage >= 0 && Ahead(from, endPage); }

    // The next page of the record stream after `from`, skipping pages that are not part of it.
    bool NextStreamPage(int from, int& next, PageView& page) const {
        int current = from;
        while (CanMoveForward(current)) {
            current = (current + 1) & 0xFFFF;
            if (!file->Find(current, page)) return false;
            if (page.InStream()) {
                next = current;
                return true;
            }
        }
        return false;
    }

    // Moves n bytes along the record stream: the used bytes of the stream pages in page order.
    bool Advance(Pos& pos, int n) const {
        PageView page{};
        if (!file->Find(pos.page, page) || !page.InStream()) return false;
        Pos current = pos;
        if (current.offset >= page.Used()) return false;
        for (;;) {
            const int last = page.Used() - 1;
            if (current.offset + n <= last) {
                current.offset += n;
                pos = current;
                return true;
            }
            n -= last - current.offset + 1;
            int next = 0;
            if (!NextStreamPage(current.page, next, page)) return false;
            current = Pos{next, 0};
        }
    }

    // Reads n stream bytes starting at pos; pos is left on the last byte read.
    bool Read(Pos& pos, int n, std::uint8_t* out) const {
        PageView page{};
        if (!file->Find(pos.page, page) || !page.InStream() || pos.offset >= page.Used()) return false;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && !Advance(pos, 1)) return false;
            if (i > 0) file->Find(pos.page, page);
            out[i] = page.Data()[pos.offset];
        }
        return true;
    }

    Header DecodeUncached(Pos pos) const {
        Header h;
        PageView start{};
        if (!file->Find(pos.page, start) || !start.InStream() || start.BaseTime() == kPageUnused) return h;
        Pos cursor = pos;
        if (!Read(cursor, 1, h.bytes.data())) return h;
        const std::uint8_t head = h.bytes[0];
        h.maskLen = head & 0x03;
        h.timeLen = ((head >> 5) & 0x03) + 1;
        if (h.timeLen + h.maskLen > 5) return h;
        int have = 1;
        const int fixed = h.timeLen + h.maskLen;
        if (!Advance(cursor, 1) || !Read(cursor, fixed, h.bytes.data() + have)) return h;
        have += fixed;
        std::uint32_t relative = 0;
        for (int i = 0; i < h.timeLen; ++i) relative |= static_cast<std::uint32_t>(h.bytes[1 + i]) << (8 * i);
        for (int i = 0; i < h.maskLen; ++i)
            h.mask |= static_cast<std::uint32_t>(h.bytes[1 + h.timeLen + i]) << (8 * i);
        h.valueCount = __builtin_popcount(h.mask);
        h.length = h.timeLen + h.maskLen + 2 * h.valueCount + 3;
        const int rest = 2 * h.valueCount + 2;
        if (!Advance(cursor, 1) || !Read(cursor, rest, h.bytes.data() + have)) return h;
        if (Le16(h.bytes.data() + h.length - 2) != h.length) return h;
        h.time = start.BaseTime() + relative;
        h.confPage = start.ConfPage();
        h.valid = true;
        return h;
    }

    const Header& Decode(Pos pos) {
        if (cachedPosition != pos.Packed()) {
            cached = DecodeUncached(pos);
            cachedPosition = pos.Packed();
        }
        return cached;
    }

    bool ValidAt(Pos pos) { return Decode(pos).valid; }

    // The first page from which records are read: the first page in file order, or the page
    // reached from it through the following numbers, whose kind says a record starts in it.
    bool FirstStartPage(int& number) {
        if (file->pages.empty()) return false;
        PageView page = file->PageAt(0);
        number = page.Number();
        for (int steps = 0; steps < kPageNumbers; ++steps) {
            if (page.Kind() == kKindRecordStart) return true;
            number = (number + 1) & 0xFFFF;
            if (!file->Find(number, page)) return false;
        }
        return false;
    }

    // Looks for the next page whose stored first-record offset leads to a valid record. On the
    // page of `from` only an offset after from.offset counts; on the pages after it any offset
    // does, so that a record starting at offset 0 of a following page is not passed over.
    bool Resync(Pos from, bool strictFirstPage, Pos& found) {
        Pos current = from;
        bool firstPage = true;
        for (;;) {
            PageView page{};
            if (file->Find(current.page, page) && page.Kind() == kKindRecordStart &&
                page.BaseTime() != kPageUnused &&
                (!firstPage || !strictFirstPage || page.FirstOffset() > current.offset)) {
                const Pos candidate{current.page, page.FirstOffset()};
                if (ValidAt(candidate)) {
                    found = candidate;
                    return true;
                }
            }
            if (!CanMoveForward(current.page)) return false;
            current = Pos{(current.page + 1) & 0xFFFF, 0};
            firstPage = false;
        }
    }

    bool Following(Pos recordPos, int length, Pos& next) {
        Pos advanced = recordPos;
        if (Advance(advanced, length) && ValidAt(advanced)) {
            next = advanced;
            return true;
        }
        return Resync(recordPos, true, next);
    }

    void Start() {
        endPage = -1;
        for (std::size_t i = file->completePages; i-- > 0;) {
            const PageView page = file->PageAt(i);
            if (page.InStream()) {
                endPage = page.Number();
                break;
            }
        }
        // Pages of a section cut off by the end of the file may only lengthen the stream of the
        // complete sections: an end page behind theirs would cut their records off.
        for (std::size_t i = file->completePages; i < file->pages.size(); ++i) {
            const PageView page = file->PageAt(i);
            if (page.InStream() && (endPage < 0 || Ahead(endPage, page.Number()))) endPage = page.Number();
        }
        cachedPosition = ZTR_NO_POSITION;
        int number = 0;
        if (!FirstStartPage(number)) return;
        PageView page{};
        for (int steps = 0; steps < kPageNumbers && file->Find(number, page); ++steps) {
            if (page.Kind() == kKindRecordStart && !ValidAt(Pos{number, page.FirstOffset()})) {
                for (int offset = 0; offset < kRepairOffsets; ++offset) {
                    if (ValidAt(Pos{number, offset})) {
                        page.SetFirstOffset(offset);
                        break;
                    }
                }
            }
            number = (number + 1) & 0xFFFF;
        }
        cachedPosition = ZTR_NO_POSITION;
    }

    int Deliver(std::int32_t position, std::int32_t* positionOut, RegRecord* record) {
        Pos pos{};
        std::int32_t following = ZTR_NO_POSITION;
        int result = ZTR_NO_RECORD;
        if (record != nullptr) {
            record->time = ZTR_NO_TIME;
            record->count = 0;
        }
        if (record != nullptr && Unpack(position, pos)) {
            const Header h = Decode(pos);  // a copy: finding the next record replaces the kept one
            if (h.valid) {
                Pos next{};
                if (Following(pos, h.length, next)) following = next.Packed();
                result = Fill(h, record);
            }
        }
        if (result == ZTR_NO_RECORD) following = ZTR_NO_POSITION;
        if (record != nullptr) record->position = following;
        if (positionOut != nullptr) *positionOut = following;
        return result;
    }

    int Fill(const Header& h, RegRecord* record) const {
        record->time = h.time;
        record->confPage = h.confPage;
        const int capacity = record->valuesSize == 0 ? ZTR_DEFAULT_VALUES : record->valuesSize;
        const int words = h.valueCount + (h.maskLen != 0 ? 1 : 0);
        PageView config{};
        const bool needConfig = h.maskLen != 0;
        if (words > capacity || (words > 0 && record->values == nullptr) ||
            (needConfig && !file->Find(h.confPage, config))) {
            Debug("record skipped: %d words, configuration page %u\n", words, h.confPage);
            return ZTR_SKIPPED;
        }
        if (record->mask != nullptr && record->maskLen > 0) {
            std::memset(record->mask, 0, record->maskLen);
            const int fit = h.maskLen < record->maskLen ? h.maskLen : record->maskLen;
            std::memcpy(record->mask, h.bytes.data() + 1 + h.timeLen, static_cast<std::size_t>(fit));
            if (h.maskLen <= record->maskLen) record->maskLen = static_cast<std::uint8_t>(h.maskLen);
        }
        const std::uint8_t* values = h.bytes.data() + 1 + h.timeLen + h.maskLen;
        for (int i = 0; i < h.valueCount; ++i) record->values[i] = Le16(values + 2 * i);
        record->count = static_cast<std::uint8_t>(h.valueCount);
        if (h.maskLen == 0) return ZTR_RECORD;

        const std::uint8_t* block = config.Data();
        if (file->kind == 1) {
            int index = 0;
            for (int j = 0; j < 8; ++j) {
                if ((h.mask & (1u << j)) == 0) continue;
                std::int64_t v = record->values[index];
                if (v > 0xBFFF) v -= 65536;
                const std::int64_t low = static_cast<std::int16_t>(Le16(block + 2 * j));
                const std::int64_t high = static_cast<std::int16_t>(Le16(block + 16 + 2 * j));
                const std::int64_t s = ((high - low) * v) >> 14;
                record->values[index] = static_cast<std::uint16_t>(low + ((s + (s & 1)) >> 1));
                ++index;
            }
        }
        std::uint16_t decimals = 0;
        for (int i = 0; i < 8; ++i) decimals |= static_cast<std::uint16_t>((block[32 + i] & 3) << (2 * i));
        static_assert(32 + 8 <= kConfigBlockSize);
        record->values[record->count++] = decimals;
        return ZTR_RECORD;
    }

    int First(std::int32_t* positionOut, RegRecord* record) {
        int number = 0;
        Pos found{};
        std::int32_t position = ZTR_NO_POSITION;
        if (FirstStartPage(number) && Resync(Pos{number, 0}, false, found)) position = found.Packed();
        return Deliver(position, positionOut, record);
    }
};

namespace {

bool AcceptDevInfo(ZTRfile& file, std::uint8_t* data, std::size_t length) {
    if (length < kDevInfoSize) {
        Debug("CRC ERROR\n");
        return false;
    }
    if (Crc16(data, kDevInfoSize) != 0) {
        Debug("CRC ERROR\n");
        return false;
    }
    Debug("CRC OK\n");
    const std::uint16_t ident = Le16(data + 2);
    if (ident != 122 && ident != 107) return false;
    file.devInfo = reinterpret_cast<DevInfo*>(data);
    file.kind = ident == 122 ? 1 : 0;
    return true;
}

// Walks the sections. Returns false when the first section is refused device information.
bool WalkSections(ZTRfile& file) {
    std::uint8_t* image = file.image.data();
    const std::size_t size = file.image.size();
    bool pageListEnded = false;
    bool first = true;
    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < kSectionHeader) {
            file.truncated = true;  // even the header of the next section was cut off
            break;
        }
        const std::uint16_t type = Le16(image + offset);
        const std::uint32_t length = Le32(image + offset + 2);
        Debug("section type=%3d section len=%ld\n", type, static_cast<long>(length));
        if (length == 0) break;
        const std::size_t dataOffset = offset + kSectionHeader;
        const bool complete = length <= size - dataOffset;
        if (!complete) file.truncated = true;
        if (type == kSectionDevInfo) {
            if (!complete || !AcceptDevInfo(file, image + dataOffset, length)) return !first;
        } else if (type == kSectionPages && !pageListEnded) {
            // A cut-off section still gives the pages that were read completely, but only those
            // whose numbers the complete sections do not use: a drive pulled while the logger
            // wrote leaves pages of an unfinished write there, which must not replace good ones.
            const std::size_t available = complete ? length : size - dataOffset;
            for (std::size_t page = 0; page + kPageSize <= available; page += kPageSize) {
                std::uint8_t* p = image + dataOffset + page;
                if (Crc16(p, kPageSize) != 0) {
                    Debug("CRC ERROR\n");
                    pageListEnded = true;
                    break;
                }
                std::int32_t& index = file.byNumber[Le16(p)];
                if (!complete && index >= 0 && static_cast<std::size_t>(index) < file.completePages) continue;
                index = static_cast<std::int32_t>(file.pages.size());
                file.pages.push_back(dataOffset + page);
            }
        }
        if (!complete) break;
        file.completePages = file.pages.size();
        offset = dataOffset + length;
        first = false;
    }
    return true;
}

ZTRfile* OpenImage(std::vector<std::uint8_t>&& image, std::string name) {
    if (image.empty()) return nullptr;
    try {
        auto file = std::make_unique<ZTRfile>();
        file->name = std::move(name);
        file->image = std::move(image);
        file->byNumber.assign(kPageNumbers, -1);
        if (!WalkSections(*file)) return nullptr;
        return file.release();
    } catch (const std::bad_alloc&) {
        Debug("Memory error\n");
        return nullptr;
    }
}

ZTRfile* OpenPath(const char* fileName, bool infoOnly) {
    if (fileName == nullptr) return nullptr;
    std::FILE* f = std::fopen(fileName, "rb");
    if (f == nullptr) {
        Debug("File error\n");
        return nullptr;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        Debug("File error\n");
        return nullptr;
    }
    if (!infoOnly && static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) {
        Debug("Memory error\n");
        return nullptr;
    }
    const std::size_t wanted = infoOnly ? kInfoOnlySize : static_cast<std::size_t>(st.st_size);
    std::vector<std::uint8_t> image;
    try {
        image.resize(wanted);
    } catch (const std::exception&) {
        Debug("Memory error\n");
        return nullptr;
    }
    const std::size_t got = wanted == 0 ? 0 : std::fread(image.data(), 1, wanted, f);
    Debug("%d bytes readed \n", static_cast<int>(got));
    if (got != wanted) {
        Debug("Reading error\n");
        return nullptr;
    }
    return OpenImage(std::move(image), fileName);
}

}  // namespace

ZTRDAT_EXPORT ZTRfile* OpenZTRfile(const char* fileName) {
    return OpenPath(fileName, false);
}

ZTRDAT_EXPORT ZTRfile* OpenZTRfileInfoOnly(const char* fileName) {
    return OpenPath(fileName, true);
}

ZTRDAT_EXPORT ZTRfile* OpenZTRmemory(const void* data, size_t size, int infoOnly) {
    if (data == nullptr) return nullptr;
    if (infoOnly) {
        if (size < kInfoOnlySize) {
            Debug("Reading error\n");
            return nullptr;
        }
        size = kInfoOnlySize;
    }
    if (size > kMaxFileSize) {
        Debug("Memory error\n");
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        return OpenImage(std::vector<std::uint8_t>(bytes, bytes + size), std::string());
    } catch (const std::bad_alloc&) {
        Debug("Memory error\n");
        return nullptr;
    }
}

ZTRDAT_EXPORT DevInfo* GetDevInfo(ZTRfile* file) {
    return file == nullptr ? nullptr : file->devInfo;
}

ZTRDAT_EXPORT int IsZTRfileTruncated(ZTRfile* file) {
    return file != nullptr && file->truncated ? 1 : 0;
}

ZTRDAT_EXPORT ZTRanalyser* initAnalyser(ZTRfile* file) {
    if (file == nullptr) return nullptr;
    try {
        auto analyser = std::make_unique<ZTRanalyser>();
        analyser->file = file;
        analyser->Start();
        file->analysers.push_back(std::move(analyser));
        return file->analysers.back().get();
    } catch (const std::bad_alloc&) {
        Debug("Memory error\n");
        return nullptr;
    }
}

ZTRDAT_EXPORT int getFirstReg(ZTRanalyser* analyser, int32_t* position, RegRecord* record) {
    if (analyser == nullptr) {
        if (record != nullptr) record->time = ZTR_NO_TIME;
        if (position != nullptr) *position = ZTR_NO_POSITION;
        return ZTR_NO_RECORD;
    }
    return analyser->First(position, record);
}

ZTRDAT_EXPORT int getNextReg(ZTRanalyser* analyser, int32_t* position, RegRecord* record) {
    if (analyser == nullptr || position == nullptr) {
        if (record != nullptr) record->time = ZTR_NO_TIME;
        if (position != nullptr) *position = ZTR_NO_POSITION;
        return ZTR_NO_RECORD;
    }
    return analyser->Deliver(*position, position, record);
}

ZTRDAT_EXPORT void CloseZTRfile(ZTRfile** file) {
    if (file == nullptr) return;
    delete *file;
    *file = nullptr;
}
