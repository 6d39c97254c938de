/*
 * Reads a data file into a private memory image, rewrites the device type in that copy when the
 * library would not read it, opens the copy with the library and walks its records into
 * measurement records. OpenImage chains ReadImage, ApplyTypeCheck and OpenZTRmemory, then puts the
 * file's own device information back. FirstRecord must come before NextRecord: it creates the
 * analyser and points reg_ at the member buffers that Deliver and Fill read. Close resets every
 * field and runs before each open and on destruction.
 */
#include "ZTRdat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Crc16.h"
#include "core/LoggerTime.h"

namespace quillo {
namespace {

// The library refuses larger files; reading them first would only cost memory.
constexpr std::uint64_t kMaxFileBytes = 256u * 1024u * 1024u;

// Read: out holds the bytes; Unreadable: open, fstat or read failed; NotADataFile: not a regular
// file, or larger than kMaxFileBytes.
enum class ReadResult { Read, Unreadable, NotADataFile };

// Reads at most limit bytes from the start of a regular file.
ReadResult ReadImage(const std::string& fileName, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ReadResult::Unreadable;
    struct stat st {};
    ReadResult result = ReadResult::Read;
    if (::fstat(fd, &st) != 0)
        result = ReadResult::Unreadable;
    else if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        result = ReadResult::NotADataFile;
    if (result == ReadResult::Read) {
        // The smaller of file size and limit: a 5000-byte file read for information only gives
        // 1024, a 600-byte one gives 600.
        const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit);
        out.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, out.data() + got, want - got);
            // An interrupted read is retried, not taken as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = ReadResult::Unreadable;
            if (n <= 0) break;  // an error, or the file shrank meanwhile: take what arrived
            got += static_cast<std::size_t>(n);
        }
        // Shrinks to what arrived; after a read error the result is Unreadable even though out
        // keeps the partial bytes.
        out.resize(got);
    }
    ::close(fd);
    return result;
}

}  // namespace

bool ApplyTypeCheck(std::vector<std::uint8_t>& image) {
    if (image.size() < static_cast<std::size_t>(kDevInfoOffset + kDevInfoSize)) return false;
    std::uint8_t* info = image.data() + kDevInfoOffset;
    // The CRC over the first 22 bytes is stored low byte first in bytes 22 and 23.
    const auto stored = static_cast<std::uint16_t>(info[22] | (info[23] << 8));
    if (Crc16Modbus(info, 22) != stored) return false;
    const auto ident = static_cast<std::uint16_t>(info[2] | (info[3] << 8));
    if (ident == 100 || ident == 104 || ident == 107 || ident == 122) return false;
    // Type 87 becomes 107 (bytes 0x6B, 0x00); every other type the library does not read becomes
    // 122.
    const std::uint16_t readable = ident == 87 ? 107 : 122;
    info[2] = static_cast<std::uint8_t>(readable & 0xFF);
    info[3] = static_cast<std::uint8_t>(readable >> 8);
    const std::uint16_t crc = Crc16Modbus(info, 22);
    info[22] = static_cast<std::uint8_t>(crc & 0xFF);
    info[23] = static_cast<std::uint8_t>(crc >> 8);
    return true;
}

TZTRdat::~TZTRdat() {
    Close();
}

bool TZTRdat::Open(const std::string& fileName) {
    return OpenImage(fileName, false);
}

bool TZTRdat::OpenInfoOnly(const std::string& fileName) {
    return OpenImage(fileName, true);
}

bool TZTRdat::OpenImage(const std::string& fileName, bool infoOnly) {
    Close();
    std::vector<std::uint8_t> image;
    const ReadResult read = ReadImage(fileName, infoOnly ? kInfoOnlyBytes : kMaxFileBytes, image);
    // Set for every outcome; Close has just cleared it, so a refused file leaves it false.
    unreadable_ = read == ReadResult::Unreadable;
    if (read != ReadResult::Read) return false;
    // Too short for the device information: refused, not unreadable.
    if (image.size() < static_cast<std::size_t>(kDevInfoOffset + kDevInfoSize)) return false;
    // Kept before the type check so that the file's own device information can be restored.
    std::uint8_t original[kDevInfoSize];
    std::memcpy(original, image.data() + kDevInfoOffset, kDevInfoSize);
    const bool changed = ApplyTypeCheck(image);
    // The library's information-only open wants 1024 bytes; fewer means the file was read whole.
    const bool whole = !infoOnly || image.size() < kInfoOnlyBytes;
    // The last argument is 0 for a whole image and 1 for information only; a 700-byte file read
    // for information is under 1024 bytes, so it is opened whole.
    file_ = OpenZTRmemory(image.data(), image.size(), whole ? 0 : 1);
    if (file_ == nullptr) return false;
    // Truncation is asked only of whole images; a 1024-byte head says nothing about the file's
    // end.
    truncated_ = whole && IsZTRfileTruncated(file_) != 0;
    info_ = GetDevInfo(file_);
    // The library has taken its device kind at open; the program goes on with the file's own type.
    if (info_ != nullptr && changed) std::memcpy(static_cast<void*>(info_), original, kDevInfoSize);
    return true;
}

void TZTRdat::Close() {
    if (file_ != nullptr) CloseZTRfile(&file_);  // frees the analyser too
    file_ = nullptr;
    analyser_ = nullptr;
    info_ = nullptr;
    position_ = ZTR_NO_POSITION;
    unreadable_ = false;
    truncated_ = false;
}

bool TZTRdat::FirstRecord(TDBMeasRec& rec) {
    // Reset even when no file is open, so RecordCount reads 0 after a failed start.
    counter_.store(0, std::memory_order_relaxed);
    if (file_ == nullptr) return false;
    analyser_ = initAnalyser(file_);
    if (analyser_ == nullptr) return false;
    reg_ = RegRecord{};
    // reg_ points into the member buffers; maskLen is set to the full buffer size before each
    // library call, since Fill reads it back as the mask length.
    reg_.maskLen = sizeof mask_;
    reg_.mask = mask_;
    reg_.values = values_;
    reg_.valuesSize = static_cast<std::uint8_t>(std::size(values_));
    position_ = ZTR_NO_POSITION;
    return Deliver(getFirstReg(analyser_, &position_, &reg_), rec);
}

bool TZTRdat::NextRecord(TDBMeasRec& rec) {
    if (analyser_ == nullptr) return false;
    reg_.maskLen = sizeof mask_;
    return Deliver(getNextReg(analyser_, &position_, &reg_), rec);
}

bool TZTRdat::Deliver(int result, TDBMeasRec& rec) {
    // A record the library could not hand over still names the one after it: go on from there
    // rather than give up the rest of the file.
    while (result == ZTR_SKIPPED && position_ != ZTR_NO_POSITION) {
        reg_.maskLen = sizeof mask_;
        result = getNextReg(analyser_, &position_, &reg_);
    }
    // A skip with no position after it ends the walk like the end of the file.
    if (result != ZTR_RECORD) return false;
    Fill(rec);
    counter_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TZTRdat::Fill(TDBMeasRec& rec) const {
    rec.MeasDate = LoggerTimeToDateTime(reg_.time);
    // The channel comes from the mask: two bytes, low byte first, when the mask is longer than one
    // byte, else the first byte alone.
    rec.IDCh = reg_.maskLen > 1 ? static_cast<std::uint16_t>(mask_[0] | (mask_[1] << 8)) : mask_[0];
    // Values beyond what the data buffer holds are dropped; DataLen counts bytes, two per value,
    // low byte first, and the rest of Data stays zero.
    const int words = std::min<int>(reg_.count, kMeasDataSize / 2);
    rec.DataLen = 2 * words;
    rec.Data.fill(0);
    for (int i = 0; i < words; ++i) {
        rec.Data[2 * i] = static_cast<std::uint8_t>(values_[i] & 0xFF);
        rec.Data[2 * i + 1] = static_cast<std::uint8_t>(values_[i] >> 8);
    }
}

}  // namespace quillo
