#include "archive/ArchiveReader.h"

#include <cstring>
#include <utility>

#include "archive/ArchiveSchema.h"
#include "archive/Pg.h"
#include "storage/MeasFile.h"

namespace quillo::archive {
namespace {

// Seconds from the start of 1970 to TDateTime's day 0 (1899-12-30), as days.
constexpr double kUnixEpochDay = 25569.0;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

TArchiveReader::TArchiveReader(std::string conninfo, std::string siteId,
                               std::map<std::int32_t, std::int64_t> serials)
    : TDBreadManBase({}),
      conninfo_(std::move(conninfo)),
      siteId_(std::move(siteId)),
      serials_(std::move(serials)) {
    for (const auto& [dev, serial] : serials_) deviceOfSerial_[serial] = static_cast<std::int16_t>(dev);
}

TArchiveReader::~TArchiveReader() {
    CloseCursor();
}

int TArchiveReader::SetQuery(const std::vector<std::int32_t>& keys, TDateTime start, TDateTime end) {
    CloseCursor();
    start_ = start;
    end_ = end;
    TakeKeys(keys);
    keyIndex_ = -1;
    positioned_ = false;
    failures_.clear();
    return 0;
}

void TArchiveReader::NoteFailure(const std::string& error) {
    // Named as the month file whose records it lacks from here on, as a local read names it.
    const std::filesystem::path file = MonthFileName(positioned_ ? analyser_.rec.MeasDate : start_);
    for (const TReadFailure& f : failures_)
        if (f.file == file) return;
    failures_.push_back({file, error});
}

void TArchiveReader::CloseCursor() {
    batch_.reset();
    batchRow_ = 0;
    if (cursorOpen_ && conn_) conn_->Exec("ROLLBACK");  // a read-only transaction: nothing to keep
    cursorOpen_ = false;
    cursorDone_ = true;
}

bool TArchiveReader::OpenCursor() {
    CloseCursor();
    std::string serials;
    for (const Key& k : keys_) {
        const auto serial = serials_.find(k.dev);
        if (serial == serials_.end()) continue;
        serials += serials.empty() ? '{' : ',';
        serials += std::to_string(serial->second);
    }
    if (serials.empty()) return false;  // no channel of a known logger: nothing to read
    serials += "}";
    if (!conn_) {
        conn_ = std::make_unique<PgConnection>(conninfo_);
        if (!conn_->IsOpen()) {
            NoteFailure(conn_->Error());
            conn_.reset();
            return false;
        }
    }
    // One snapshot for the whole report, as a local read sees one snapshot of each file.
    PgResult r = conn_->Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (r.Ok()) {
        cursorOpen_ = true;
        r = conn_->Exec(
            "DECLARE quillo_report NO SCROLL CURSOR FOR"
            " SELECT serial, channel_set, extract(epoch FROM meas_time)::float8, data FROM records"
            " WHERE site_id = $1 AND serial = ANY($2::bigint[]) AND meas_time >= $3::timestamp"
            " AND meas_time <= $4::timestamp ORDER BY meas_time",
            {siteId_, serials, ServerTime(start_), ServerTime(end_)});
    }
    if (!r.Ok()) {
        NoteFailure(r.Error());
        CloseCursor();
        conn_.reset();  // a broken connection is made again by the next query
        return false;
    }
    cursorDone_ = false;
    return true;
}

bool TArchiveReader::NextRow() {
    for (;;) {
        if (batch_ && ++batchRow_ < batch_->Rows()) return true;
        if (cursorDone_) return false;
        batch_ = std::make_unique<PgResult>(
            conn_->Exec("FETCH " + std::to_string(kFetchRows) + " FROM quillo_report"));
        batchRow_ = -1;
        if (!batch_->Ok()) {
            NoteFailure(batch_->Error());
            CloseCursor();
            conn_.reset();
            return false;
        }
        if (batch_->Rows() == 0) {
            CloseCursor();
            return false;
        }
    }
}

int TArchiveReader::FirstMatch() {
    if (!OpenCursor()) return 0;
    return NextMatch();
}

int TArchiveReader::NextMatch() {
    while (NextRow()) {
        const auto dev = deviceOfSerial_.find(std::stoll(batch_->Value(batchRow_, 0).value_or("0")));
        if (dev == deviceOfSerial_.end()) continue;
        rowDev_ = dev->second;
        rowCh_ = static_cast<std::uint16_t>(std::stol(batch_->Value(batchRow_, 1).value_or("0")));
        if (Requested(rowDev_, rowCh_)) return 1;
    }
    return 0;
}

void TArchiveReader::DecodeRow() {
    TDBMeasRec& rec = analyser_.rec;
    rec.IDDev = rowDev_;
    rec.IDCh = rowCh_;
    rec.MeasDate = std::stod(batch_->Value(batchRow_, 2).value_or("0")) / 86400.0 + kUnixEpochDay;
    // bytea in its text form: "\x" and two hex digits a byte.
    const std::string& hex = batch_->Value(batchRow_, 3).value_or("");
    const std::size_t bytes = hex.size() >= 2 ? (hex.size() - 2) / 2 : 0;
    rec.DataLen = 0;
    if (bytes > 0 && bytes <= static_cast<std::size_t>(kMeasDataSize)) {
        bool ok = true;
        for (std::size_t i = 0; i < bytes && ok; ++i) {
            const int hi = HexDigit(hex[2 + 2 * i]), lo = HexDigit(hex[3 + 2 * i]);
            ok = hi >= 0 && lo >= 0;
            rec.Data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        // A block longer than ours (or not hex) was not written by this system: it holds no values.
        if (ok) rec.DataLen = static_cast<int>(bytes);
    }
    analyser_.Analyse();
    keyIndex_ = -1;
}

int TArchiveReader::First() {
    positioned_ = false;
    keyIndex_ = -1;
    if (start_ > end_ || FirstMatch() != 1) return -1;
    DecodeRow();
    keyIndex_ = NextKeyOf(rowDev_, keyIndex_);
    positioned_ = keyIndex_ >= 0;
    return positioned_ ? 0 : -1;
}

int TArchiveReader::Next() {
    if (!positioned_) return -1;
    keyIndex_ = NextKeyOf(rowDev_, keyIndex_);  // the next requested channel of the same record
    if (keyIndex_ >= 0) return 0;
    if (NextMatch() != 1) {
        positioned_ = false;
        return -1;
    }
    DecodeRow();
    keyIndex_ = NextKeyOf(rowDev_, keyIndex_);
    return keyIndex_ >= 0 ? 0 : -1;  // a matching record always holds a requested channel
}

int TArchiveReader::GetValue(measRecord& out) {
    if (!positioned_ || keyIndex_ < 0) return -1;
    analyser_.GetChannel(keys_[keyIndex_].mask, out);
    return 0;
}

}  // namespace quillo::archive
