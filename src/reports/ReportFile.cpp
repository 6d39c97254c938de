#include "ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/TempFiles.h"
#include "core/WorkerThread.h"
#include "model/Bundle.h"

namespace quillo {
namespace {

constexpr std::size_t kWriteChunk = 256 * 1024;

// The file is little-endian; on such a host a number is stored as it is in memory.
void Store32(unsigned char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &v, sizeof v);
    else
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void StoreDouble(unsigned char* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &bits, sizeof bits);
    else
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double GetDouble(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to size bytes at offset; the number read (short at the end of the file), -1 on error.
ssize_t ReadAt(int fd, unsigned char* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

// Writes the buffers handed to it, in order, on its own thread. It holds one buffer at a time:
// Submit waits until the previous one is written, so memory stays at two buffers. After a
// failed write it writes nothing more and keeps the reason.
class TReportFileWriter final : public WorkerThread {
public:
    TReportFileWriter(int fd, std::size_t bufferSize) : WorkerThread("report file writer"), fd_(fd) {
        slot_.resize(bufferSize);
        Start();
    }
    ~TReportFileWriter() override { End(); }

    // Hands over the first used bytes of buf and gives back an empty buffer of the same size in
    // its place. False (with the reason) once a write has failed.
    bool Submit(std::vector<unsigned char>& buf, std::size_t used, std::string& error) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_; });
        if (!failed_) {
            buf.swap(slot_);
            buf.resize(slot_.size());
            used_ = used;
            full_ = true;
            changed_.notify_all();
            return true;
        }
        error = error_;
        return false;
    }

    // Waits until everything handed over is written and ends the thread. False (with the
    // reason) when a write failed.
    bool Finish(std::string& error) {
        End();
        std::lock_guard lock(mutex_);
        if (failed_) error = error_;
        return !failed_;
    }

protected:
    void Execute() override {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return full_ || finishing_; });
            if (!full_) return;
            // The slot is ours until full_ is cleared: the owner does not touch it meanwhile.
            lock.unlock();
            const bool ok = WriteAll(fd_, slot_.data(), used_);
            const int err = errno;
            lock.lock();
            if (!ok) {
                failed_ = true;
                error_ = std::strerror(err);
            }
            full_ = false;
            changed_.notify_all();
        }
    }

private:
    void End() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
        StopAndWait();
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned char> slot_;  // the buffer being written while full_
    std::size_t used_ = 0;
    bool full_ = false;
    bool finishing_ = false;
    bool failed_ = false;
    std::string error_;
};

void TmeasSerie::SetChannels(const TarrInUnitV4& channels) {
    entries.clear();
    entries.reserve(channels.size());
    for (TInUnitV4* c : channels) {
        measRecord m;
        m.key = c ? c->IDLogDev() : -1;
        m.channel = c;
        entries.push_back(m);
    }
}

void TmeasSerie::SetKeys(const std::vector<std::int32_t>& keys) {
    entries.clear();
    entries.reserve(keys.size());
    for (std::int32_t key : keys) {
        measRecord m;
        m.channel = bundle_ ? bundle_->Units().FindInputById(key) : nullptr;
        m.key = m.channel ? m.channel->IDLogDev() : -1;
        entries.push_back(m);
    }
}

std::vector<std::int32_t> TmeasSerie::GetKeys() const {
    std::vector<std::int32_t> keys;
    keys.reserve(entries.size());
    for (const measRecord& m : entries) keys.push_back(m.channel ? m.key : -1);
    return keys;
}

measRecord* TmeasSerie::Find(std::int32_t key) {
    for (measRecord& m : entries)
        if (m.key == key) return &m;
    return nullptr;
}

TmeasMemStream::TmeasMemStream(TMainDBParamsV4* bundle) : bundle_(bundle), serie_(bundle) {}

TmeasMemStream::~TmeasMemStream() {
    CloseFile();
}

void TmeasMemStream::Reset() {
    serie_.Clear();
    channelCount_ = 0;
    rowSize_ = 0;
    rowCount_ = 0;
}

bool TmeasMemStream::CreateFile(const TmeasRecArray& entries) {
    CloseFile();
    lastError_.clear();
    serie_.entries = entries;
    channelCount_ = static_cast<std::int32_t>(entries.size());
    headerSize_ = 4 * channelCount_ + kFixedHeader;
    rowSize_ = kCellSize * channelCount_ + 8;
    rowCount_ = 0;
    fileName_.clear();
    try {
        fileName_ = NewTempFileName("~SE");
    } catch (const std::system_error& e) {
        lastError_ = e.what();
        return false;
    }
    // The file was just made empty. Truncating it all the same would make some file systems
    // write the whole report out to disk when it is closed (their guard for files rewritten in
    // place), which a temporary file does not need; so it is truncated only if it is not empty.
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd_, 0) != 0))) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        errno = err;
    }
    if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    writing_ = true;
    writeFailed_ = false;
    // Room for a whole chunk and one row more: AppendRow never has to grow it.
    writeBuf_.assign(
        std::max(kWriteChunk + static_cast<std::size_t>(rowSize_), static_cast<std::size_t>(headerSize_)), 0);
    unsigned char* p = writeBuf_.data();
    Store32(p, static_cast<std::uint32_t>(channelCount_));
    Store32(p + 4, static_cast<std::uint32_t>(headerSize_));
    Store32(p + 8, static_cast<std::uint32_t>(rowSize_));
    p += kFixedHeader;
    for (const measRecord& m : entries) {
        Store32(p, static_cast<std::uint32_t>(m.key));
        p += 4;
    }
    writeUsed_ = static_cast<std::size_t>(headerSize_);
    if (!FlushWrites()) return false;
    // Without a thread of its own the stream writes in place, as fast as a report can be then.
    try {
        writer_ = std::make_unique<TReportFileWriter>(fd_, writeBuf_.size());
    } catch (const std::system_error&) {
        writer_.reset();
    }
    return true;
}

bool TmeasMemStream::FlushWrites() {
    if (writeFailed_) return false;
    if (writeUsed_ > 0) {
        if (writer_) {
            if (!writer_->Submit(writeBuf_, writeUsed_, lastError_)) writeFailed_ = true;
        } else if (!WriteAll(fd_, writeBuf_.data(), writeUsed_)) {
            writeFailed_ = true;
            lastError_ = std::strerror(errno);
        }
    }
    writeUsed_ = 0;
    return !writeFailed_;
}

bool TmeasMemStream::AppendRow(const TmeasRecArray& entries) {
    if (fd_ < 0 || !writing_ || writeFailed_) return false;
    // A row always has the layout of the header, whatever the caller passes. It is encoded in
    // place (the writes below compile to plain stores), since this runs once per report row.
    unsigned char* p = writeBuf_.data() + writeUsed_;
    StoreDouble(p, entries.empty() ? 0.0 : entries.front().date);
    p += 8;
    const auto cells = static_cast<std::size_t>(channelCount_);
    const std::size_t given = std::min(entries.size(), cells);
    for (std::size_t c = 0; c < given; ++c, p += kCellSize) {
        const measRecord& m = entries[c];
        Store32(p, m.valid ? 1u : 0u);
        Store32(p + 4, 0);
        StoreDouble(p + 8, m.value);
        Store32(p + 16, static_cast<std::uint32_t>(m.status));
        Store32(p + 20, 0);
    }
    // Columns the caller has no entry for are empty cells: all bytes zero.
    if (given < cells) std::memset(p, 0, (cells - given) * kCellSize);
    writeUsed_ += static_cast<std::size_t>(rowSize_);
    ++rowCount_;
    if (writeUsed_ >= kWriteChunk) return FlushWrites();
    return true;
}

bool TmeasMemStream::OpenFile(const std::string& fileName) {
    CloseFile();
    lastError_.clear();
    fileName_ = fileName;
    rowCount_ = 0;
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    unsigned char head[kFixedHeader];
    bool ok = ::fstat(fd_, &st) == 0 && st.st_size >= kFixedHeader &&
              ReadAt(fd_, head, sizeof head, 0) == kFixedHeader;
    if (ok) {
        const auto n = static_cast<std::int32_t>(Get32(head));
        const auto header = static_cast<std::int32_t>(Get32(head + 4));
        const auto row = static_cast<std::int32_t>(Get32(head + 8));
        // Only a header that describes exactly this layout is trusted: a foreign or damaged file
        // must not make us allocate or seek by arbitrary numbers.
        ok = n >= 0 && n <= (1 << 20) && header == 4 * n + kFixedHeader && row == kCellSize * n + 8 &&
             st.st_size >= header;
        if (ok) {
            channelCount_ = n;
            headerSize_ = header;
            rowSize_ = row;
        }
    }
    std::vector<unsigned char> keyBytes(static_cast<std::size_t>(ok ? 4 * channelCount_ : 0));
    if (ok && !keyBytes.empty())
        ok = ReadAt(fd_, keyBytes.data(), keyBytes.size(), kFixedHeader) ==
             static_cast<ssize_t>(keyBytes.size());
    if (!ok) {
        if (lastError_.empty()) lastError_ = "not a report file";
        ::close(fd_);
        fd_ = -1;
        channelCount_ = headerSize_ = rowSize_ = 0;
        serie_.Clear();
        return false;
    }
    fileSize_ = st.st_size;
    const std::int64_t rows = (fileSize_ - kFixedHeader) / rowSize_;
    rowCount_ = rows > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rows);
    keys_.resize(static_cast<std::size_t>(channelCount_));
    for (std::int32_t c = 0; c < channelCount_; ++c)
        keys_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(Get32(keyBytes.data() + 4 * c));
    serie_.SetKeys(keys_);
    writing_ = false;
    cachedRow_ = -1;
    blockRows_ = 0;
    blockBuf_.clear();
    return true;
}

bool TmeasMemStream::LoadRow(std::int32_t r) {
    if (r == cachedRow_) return true;
    if (r < blockFirst_ || r >= blockFirst_ + blockRows_) {
        constexpr std::size_t kBlockBytes = 64 * 1024;
        const auto size = static_cast<std::size_t>(rowSize_);
        const std::int32_t rows = static_cast<std::int32_t>(std::max<std::size_t>(1, kBlockBytes / size));
        // Reading backwards (a table scrolled up) puts the row at the end of its block.
        const std::int32_t first = blockRows_ > 0 && r < blockFirst_ ? std::max(0, r - rows + 1) : r;
        const std::int32_t count = std::min(rows, rowCount_ - first);
        blockBuf_.resize(static_cast<std::size_t>(count) * size);
        const std::int64_t offset =
            static_cast<std::int64_t>(headerSize_) + static_cast<std::int64_t>(first) * rowSize_;
        const ssize_t n = ReadAt(fd_, blockBuf_.data(), blockBuf_.size(), offset);
        if (n < 0) {
            cachedRow_ = -1;
            blockRows_ = 0;
            return false;
        }
        blockFirst_ = first;
        blockRows_ = count;
        blockBytes_ = static_cast<std::size_t>(n);
    }
    const std::size_t at = static_cast<std::size_t>(r - blockFirst_) * static_cast<std::size_t>(rowSize_);
    rowData_ = blockBuf_.data() + at;
    rowBytes_ = blockBytes_ > at ? std::min(blockBytes_ - at, static_cast<std::size_t>(rowSize_)) : 0;
    cachedRow_ = r;
    return true;
}

int TmeasMemStream::ReadRow(std::int32_t r) {
    if (fd_ < 0 || writing_ || r < 0 || r >= rowCount_ || !LoadRow(r)) return -1;
    // The row count is taken from the file size, so the last row of an interrupted file may
    // be short: whatever it lacks reads as empty cells.
    const TDateTime date = rowBytes_ >= 8 ? GetDouble(rowData_) : 0.0;
    for (std::size_t c = 0; c < serie_.entries.size(); ++c) {
        measRecord& m = serie_.entries[c];
        const std::size_t at = 8 + c * kCellSize;
        m.date = date;
        if (at + kCellSize <= rowBytes_) {
            const unsigned char* cell = rowData_ + at;
            m.valid = (cell[0] & 0xFF) != 0;
            m.value = GetDouble(cell + 8);
            m.status = static_cast<std::int32_t>(Get32(cell + 16));
        } else {
            m.valid = false;
            m.value = 0;
            m.status = 0;
        }
    }
    return 0;
}

int TmeasMemStream::ReadDate(std::int32_t r, TDateTime& date) {
    if (fd_ < 0 || writing_ || r < 0 || r > rowCount_ - 1 || !LoadRow(r) || rowBytes_ < 8) return -1;
    date = GetDouble(rowData_);
    return 0;
}

int TmeasMemStream::ReadCell(std::int32_t r, std::int32_t c, std::int32_t& status, double& value,
                             TInUnitV4*& channel) {
    if (fd_ < 0 || writing_ || r < 0 || r >= rowCount_ || c < 0 || c >= channelCount_) return -1;
    if (!LoadRow(r)) return -1;
    const std::size_t at = 8 + static_cast<std::size_t>(c) * kCellSize;
    if (at + kCellSize > rowBytes_) return -1;  // beyond the end of the file
    channel = static_cast<std::size_t>(c) < serie_.entries.size() ? serie_.entries[c].channel : nullptr;
    const unsigned char* cell = rowData_ + at;
    if ((cell[0] & 0xFF) == 0) {
        status = 0;
        value = 0;
        return 1;
    }
    status = static_cast<std::int32_t>(Get32(cell + 16));
    value = GetDouble(cell + 8);
    return 0;
}

bool TmeasMemStream::CloseFile() {
    bool ok = true;
    if (fd_ >= 0) {
        if (writing_) {
            ok = FlushWrites();
            if (writer_) {
                std::string error;
                if (!writer_->Finish(error) && ok) {
                    ok = false;
                    writeFailed_ = true;
                    lastError_ = error;
                }
            }
        }
        writer_.reset();
        if (::close(fd_) != 0 && writing_ && ok) {
            ok = false;
            lastError_ = std::strerror(errno);
        }
    }
    fd_ = -1;
    writing_ = false;
    cachedRow_ = -1;
    blockRows_ = 0;
    writeBuf_.clear();
    writeBuf_.shrink_to_fit();
    writeUsed_ = 0;
    return ok;
}

}  // namespace quillo
