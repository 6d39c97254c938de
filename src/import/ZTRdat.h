#pragma once

// The program's side of the data-file reader library: opens a data file through a private copy
// in memory, so that a logger type the library does not read can be presented to it as one it
// reads without ever writing to the user's file (which may sit on a write-protected drive),
// and turns the library's records into measurement records.
//
// Threads: used by one thread at a time (the import thread). The record counter is atomic so
// that the import dialog may read it while the import runs.

#include <ztrdat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/MeasRec.h"

namespace quillo {

inline constexpr int kDevInfoOffset = 6;  // data of the first section
inline constexpr int kDevInfoSize = 24;
inline constexpr std::size_t kInfoOnlyBytes = 1024;

// The type check: when the device information at offset 6 has a valid CRC and a device type
// the library does not read as it stands, changes it in image to 107 (for 87) or 122 (any
// other) with a new CRC. Returns true when the image was changed. Types 100, 104, 107 and 122
// stay as they are. An image too short to hold the device information is left alone.
bool ApplyTypeCheck(std::vector<std::uint8_t>& image);

class TZTRdat {
public:
    TZTRdat() = default;
    ~TZTRdat();
    TZTRdat(const TZTRdat&) = delete;
    TZTRdat& operator=(const TZTRdat&) = delete;

    // Reads the file (whole, or its first 1024 bytes), applies the type check to the copy and
    // opens the copy. The device information handed out afterwards is the file's own, so a type
    // changed only for the library's sake does not show. False when the file cannot be read or
    // the library refuses it. An open file is closed first.
    bool Open(const std::string& fileName);
    // A file shorter than 1024 bytes (a logger with few records) is read whole and opened as by
    // Open, so that it is not taken for a damaged one.
    bool OpenInfoOnly(const std::string& fileName);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // After a failed open: true when the file itself could not be read (no permission, an
    // input/output error, a link that leads nowhere), false when it was read and refused.
    bool Unreadable() const { return unreadable_; }
    // After Open: the file ends before its last section does (cut short, for example by a
    // drive pulled while the logger wrote); its records are those of the complete pages.
    bool Truncated() const { return truncated_; }

    // The open file's device information, or null.
    const DevInfo* Info() const { return info_; }

    // Reads the first (next) record into rec: MeasDate, IDCh, DataLen and Data; IDDev is the
    // caller's. Records the library finds but cannot deliver (too many values, configuration
    // page missing) are passed over. False when no record is left.
    bool FirstRecord(TDBMeasRec& rec);
    bool NextRecord(TDBMeasRec& rec);

    // Records delivered since the last FirstRecord.
    int RecordCount() const { return counter_.load(std::memory_order_relaxed); }

private:
    bool OpenImage(const std::string& fileName, bool infoOnly);
    // Handles the library's result for the record just read; true when rec was filled.
    bool Deliver(int result, TDBMeasRec& rec);
    void Fill(TDBMeasRec& rec) const;

    ZTRfile* file_ = nullptr;
    ZTRanalyser* analyser_ = nullptr;
    DevInfo* info_ = nullptr;
    bool unreadable_ = false;
    bool truncated_ = false;
    std::int32_t position_ = ZTR_NO_POSITION;
    std::uint8_t mask_[4] = {};
    std::uint16_t values_[16] = {};
    RegRecord reg_{};
    std::atomic<int> counter_{0};
};

}  // namespace quillo
