#pragma once

// The records of one site of the central archive, read for a report as the month files are read
// locally: the same calling order and values (one value per requested channel of each record's
// logger, in time order), so that everything above the reader works unchanged. The rows are
// streamed through a server-side cursor, a batch at a time: a year's report never holds the
// period in memory.
//
// Keys are those of the site's configuration copy (MakeSiteCopy): the device part of a key names
// a logger of that copy, known on the server by its serial number.
//
// Threads: a reader belongs to one thread (the report generator's), with its own connection.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/DBReadMan.h"
#include "storage/MeasRec.h"

namespace quillo::archive {

class PgConnection;
class PgResult;

class TArchiveReader final : public TDBreadManBase {
public:
    // serials: the serial number of each device (IDPhDev) of the site's copy.
    TArchiveReader(std::string conninfo, std::string siteId, std::map<std::int32_t, std::int64_t> serials);
    ~TArchiveReader() override;

    int FirstMatch() override;
    int NextMatch() override;
    int SetQuery(const std::vector<std::int32_t>& keys, TDateTime start, TDateTime end) override;
    int GetValue(measRecord& out) override;
    int First() override;
    int Next() override;

    // Rows fetched from the server at a time.
    static constexpr int kFetchRows = 10000;

private:
    // Opens the connection and the cursor of the query; false (failure noted) when the server
    // cannot give the rows.
    bool OpenCursor();
    void CloseCursor();
    // Moves to the next fetched row, fetching another batch when the last is used up.
    bool NextRow();
    void DecodeRow();
    void NoteFailure(const std::string& error);

    std::string conninfo_, siteId_;
    std::map<std::int32_t, std::int64_t> serials_;
    std::map<std::int64_t, std::int16_t> deviceOfSerial_;
    std::unique_ptr<PgConnection> conn_;
    std::unique_ptr<PgResult> batch_;
    int batchRow_ = 0;
    bool cursorOpen_ = false;
    bool cursorDone_ = false;
    int keyIndex_ = -1;
    bool positioned_ = false;
    std::int16_t rowDev_ = 0;
    std::uint16_t rowCh_ = 0;
    TDBMeasRecAnalize analyser_;
};

}  // namespace quillo::archive
