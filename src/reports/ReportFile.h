#pragma once

// One report row in memory (TmeasSerie) and the temporary report file (TmeasMemStream).
//
// File layout (little-endian; n = channel count):
//   0            int32  n
//   4            int32  header size = 4n + 12
//   8            int32  row size    = 24n + 8
//   12           4n     key of each column (IDLogDev, -1 for a column without channel)
//   header + r * row size: row r = 8-byte date-time, then n cells of 24 bytes:
//     0 int32 valid flag (lowest byte), 4 reserved, 8 double value, 16 int32 status, 20 reserved
// Rows are found by arithmetic on the header, so no reader ever needs more than one row in
// memory, however long the report is.
//
// Threads: plain objects, used by one thread at a time; whoever shares one guards it. A stream
// writing a file has a thread of its own that writes the buffered rows (see TReportFileWriter in
// the source); it shares only the buffer it was handed, under its own lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/MeasRec.h"

namespace quillo {

class TMainDBParamsV4;
class TInUnitV4;
class TReportFileWriter;

using TarrInUnitV4 = std::vector<TInUnitV4*>;

class TmeasSerie {
public:
    explicit TmeasSerie(TMainDBParamsV4* bundle) : bundle_(bundle) {}

    // One entry per channel in list order; a missing (null) channel gives key -1.
    void SetChannels(const TarrInUnitV4& channels);
    // One entry per key; the channel is looked up among the installed input channels, and a
    // key without channel becomes -1.
    void SetKeys(const std::vector<std::int32_t>& keys);
    std::vector<std::int32_t> GetKeys() const;
    // The first entry with the key, or nullptr.
    measRecord* Find(std::int32_t key);
    void Clear() { entries.clear(); }

    TmeasRecArray entries;

private:
    TMainDBParamsV4* bundle_;
};

class TmeasMemStream {
public:
    static constexpr std::int32_t kFixedHeader = 12;
    static constexpr std::int32_t kCellSize = 24;

    explicit TmeasMemStream(TMainDBParamsV4* bundle);
    ~TmeasMemStream();
    TmeasMemStream(const TmeasMemStream&) = delete;
    TmeasMemStream& operator=(const TmeasMemStream&) = delete;

    void Reset();
    // Creates a new temporary file ("~SE" prefix) for rows of these entries and writes the
    // header and the keys. False (with the reason in LastError) when the file cannot be made.
    bool CreateFile(const TmeasRecArray& entries);
    // Appends one row: the date of the first entry, then a cell per entry. Rows are buffered
    // and written on a thread of the stream's own; CloseFile writes what is left and waits for
    // it. False once a write is known to have failed.
    bool AppendRow(const TmeasRecArray& entries);
    // Opens a report file for reading; false when it cannot be opened, is shorter than the
    // fixed header or its header does not describe this layout.
    bool OpenFile(const std::string& fileName);
    // Loads row r into the series entries; -1 when there is no such row.
    int ReadRow(std::int32_t r);
    int ReadDate(std::int32_t r, TDateTime& date);
    // -1: no such row, column or cell; 0: a value (status, value); 1: an empty cell (0, 0).
    // channel receives the column's channel (also for an empty cell).
    int ReadCell(std::int32_t r, std::int32_t c, std::int32_t& status, double& value, TInUnitV4*& channel);
    // Closes the file (it stays on disk). False when buffered rows could not be written.
    bool CloseFile();
    bool IsOpen() const { return fd_ >= 0; }

    const std::string& FileName() const { return fileName_; }
    const std::string& LastError() const { return lastError_; }
    std::int32_t RowCount() const { return rowCount_; }
    std::int32_t ChannelCount() const { return channelCount_; }
    std::int32_t HeaderSize() const { return headerSize_; }
    std::int32_t RowSize() const { return rowSize_; }
    TmeasSerie& Serie() { return serie_; }
    const TmeasSerie& Serie() const { return serie_; }

private:
    bool FlushWrites();
    // Makes row r the cached row; false when it cannot be read at all.
    bool LoadRow(std::int32_t r);

    int fd_ = -1;
    TMainDBParamsV4* bundle_;
    std::vector<std::int32_t> keys_;
    TmeasSerie serie_;
    std::string fileName_;
    std::int32_t rowCount_ = 0;
    std::int32_t channelCount_ = 0;
    std::int32_t headerSize_ = 0;
    std::int32_t rowSize_ = 0;

    bool writing_ = false;
    bool writeFailed_ = false;
    std::vector<unsigned char> writeBuf_;
    std::size_t writeUsed_ = 0;  // bytes of writeBuf_ not handed on yet
    // Writes the filled buffers on a thread of its own while the next one is filled, so that a
    // report is not held up by the file system; null while reading, or when no thread could be
    // had (then the rows are written in place).
    std::unique_ptr<TReportFileWriter> writer_;
    std::int64_t fileSize_ = 0;  // of a file opened for reading
    // Rows are read a block at a time: a graph reads every row of a year in order, and a table
    // scrolled by the user reads its neighbours next.
    std::int32_t blockFirst_ = 0;  // first row of the block
    std::int32_t blockRows_ = 0;   // rows the block holds (0: none)
    std::vector<unsigned char> blockBuf_;
    std::size_t blockBytes_ = 0;  // bytes of the block actually in the file
    std::int32_t cachedRow_ = -1;
    const unsigned char* rowData_ = nullptr;
    std::size_t rowBytes_ = 0;  // bytes of the cached row actually in the file
    std::string lastError_;
};

}  // namespace quillo
