#include "DBReadMan.h"

#include <cstring>

#include "Sqlite.h"
#include "core/Tr.h"

namespace quillo {

int TDBreadManBase::ReadValues(measRecord* out, int max) {
    int n = 0;
    while (n < max) {
        measRecord& m = out[n];
        m = measRecord{};
        m.status = kMeasAbsent;
        if (GetValue(m) != 0) break;
        ++n;
        if (Next() != 0) break;
    }
    return n;
}

TDBReadManDAO::TDBReadManDAO(std::filesystem::path dataDir) : TDBreadManBase(std::move(dataDir)) {}

TDBReadManDAO::~TDBReadManDAO() {
    Disconnect();
}

void TDBreadManBase::TakeKeys(const std::vector<std::int32_t>& keys) {
    keys_.clear();
    keys_.reserve(keys.size());
    for (std::int32_t key : keys) {
        const auto k = static_cast<std::uint32_t>(key);
        keys_.push_back({static_cast<std::int16_t>(k >> 16), static_cast<std::uint16_t>(k & 0xFFFFu)});
    }
}

int TDBReadManDAO::SetQuery(const std::vector<std::int32_t>& keys, TDateTime start, TDateTime end) {
    start_ = start;
    end_ = end;
    std::string list;
    for (std::size_t i = 0; i < keys.size(); ++i)
        list += std::string(i == 0 ? ":id" : ",:id") + std::to_string(i);
    // "+IDDev" keeps the planner off the IDDev index: that index returns every row of the
    // device in the month and then sorts them, while the MeasDate index reads only the period,
    // already in order.
    sql_ = "select IDDev, IDCh, MeasDate, BinData from Measure where +IDDev in (" + list +
           ") and MeasDate >= :StartDate and MeasDate <= :EndDate order by MeasDate;";
    TakeKeys(keys);
    keyIndex_ = -1;
    positioned_ = false;
    failures_.clear();
    // The statement belongs to the text it was prepared from.
    query_.reset();
    queryRunning_ = false;
    return 0;
}

int TDBReadManDAO::OpenFileFor(TDateTime date) {
    const int month = MonthIndex(date);
    if (month < 0) return -1;
    if (db_ && month == connectedMonthIndex_) return 0;
    Disconnect();
    const std::filesystem::path file = dataDir_ / MonthFileName(date);
    // A month without a file holds no values: it is skipped. Anything else there that does not
    // open is named, an empty file included: the writer makes its files whole before it moves
    // them into place, so an empty one was cut short or made by something else.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) return -1;
    std::string error;
    if (std::filesystem::is_regular_file(std::filesystem::status(file, ec)) &&
        std::filesystem::file_size(file, ec) == 0 && !ec) {
        NoteFailure(file, trf("Empty file: %s", file.c_str()));
        return -1;
    }
    db_ = OpenSqlite(file, SqliteOpen::ReadOnly, error);
    if (!db_) {
        NoteFailure(file, error);
        return -1;
    }
    connectedFile_ = file;
    connectedMonthIndex_ = month;
    connectedMonth_ = date;
    return 0;
}

void TDBReadManDAO::NoteFailure(const std::filesystem::path& file, const std::string& error) {
    for (const TReadFailure& f : failures_)
        if (f.file == file) return;
    failures_.push_back({file, error});
}

void TDBReadManDAO::NoteFailure(const std::string& error) {
    NoteFailure(connectedFile_, error);
}

void TDBReadManDAO::Disconnect() {
    query_.reset();
    queryRunning_ = false;
    db_.reset();
    connectedFile_.clear();
    connectedMonthIndex_ = -1;
}

bool TDBReadManDAO::OpenQuery() {
    queryRunning_ = false;
    if (!db_) return false;
    if (query_) {
        sqlite3_reset(query_.get());
    } else {
        std::string error;
        query_ = PrepareStmt(db_->getHandle(), sql_, error);
        if (!query_) {
            NoteFailure(error);
            return false;
        }
        sqlite3_stmt* q = query_.get();
        // Parameters are numbered in the order they appear: the device list, then the period.
        for (std::size_t i = 0; i < keys_.size(); ++i)
            sqlite3_bind_int(q, static_cast<int>(i + 1), keys_[i].dev);
        sqlite3_bind_double(q, sqlite3_bind_parameter_index(q, ":StartDate"), start_);
        sqlite3_bind_double(q, sqlite3_bind_parameter_index(q, ":EndDate"), end_);
    }
    queryRunning_ = true;
    return true;
}

bool TDBReadManDAO::RowMatches() {
    sqlite3_stmt* q = query_.get();
    rowDev_ = static_cast<std::int16_t>(sqlite3_column_int(q, 0));
    rowCh_ = static_cast<std::uint16_t>(sqlite3_column_int(q, 1));
    return Requested(rowDev_, rowCh_);
}

int TDBReadManDAO::StepToMatch() {
    if (!queryRunning_) return 0;
    for (;;) {
        const int rc = sqlite3_step(query_.get());
        if (rc != SQLITE_ROW) {  // the end, or an error that ends the search in this file
            if (rc != SQLITE_DONE) NoteFailure(sqlite3_errmsg(db_->getHandle()));
            queryRunning_ = false;
            sqlite3_reset(query_.get());
            return 0;
        }
        if (RowMatches()) return 1;
    }
}

int TDBReadManDAO::FirstMatch() {
    if (!OpenQuery()) return 0;
    return StepToMatch();
}

int TDBReadManDAO::NextMatch() {
    return StepToMatch();
}

void TDBReadManDAO::DecodeRow() {
    sqlite3_stmt* q = query_.get();
    TDBMeasRec& rec = analyser_.rec;
    rec.IDDev = rowDev_;  // read by RowMatches
    rec.IDCh = rowCh_;
    rec.MeasDate = sqlite3_column_double(q, 2);
    const void* blob = sqlite3_column_blob(q, 3);
    const int bytes = sqlite3_column_bytes(q, 3);
    // A block longer than ours was not written by this system: it reads as holding no values.
    if (blob != nullptr && bytes > 0 && bytes <= kMeasDataSize) {
        std::memcpy(rec.Data.data(), blob, static_cast<std::size_t>(bytes));
        rec.DataLen = bytes;
    } else {
        rec.DataLen = 0;
    }
    analyser_.Analyse();
    keyIndex_ = -1;
}

int TDBReadManDAO::First() {
    positioned_ = false;
    keyIndex_ = -1;
    currentMonth_ = start_;
    while (currentMonth_ <= end_) {
        if (OpenFileFor(currentMonth_) == 0 && FirstMatch() == 1) {
            DecodeRow();
            keyIndex_ = FindKey();
            positioned_ = keyIndex_ >= 0;
            return positioned_ ? 0 : -1;
        }
        currentMonth_ = NextMonthStart(currentMonth_);
    }
    return -1;
}

int TDBReadManDAO::Next() {
    if (!positioned_) return -1;
    keyIndex_ = FindKey();  // the next requested channel of the same row
    if (keyIndex_ >= 0) return 0;
    return NextRow();
}

int TDBReadManDAO::NextRow() {
    for (;;) {
        bool found = false;
        while (currentMonth_ <= end_) {
            if (db_) {
                if (NextMatch() == 1) {
                    found = true;
                    break;
                }
            } else if (OpenFileFor(currentMonth_) == 0 && FirstMatch() == 1) {
                found = true;
                break;
            }
            currentMonth_ = NextMonthStart(currentMonth_);
            Disconnect();
        }
        if (!found) {
            positioned_ = false;
            keyIndex_ = -1;
            return -1;
        }
        DecodeRow();
        keyIndex_ = FindKey();
        if (keyIndex_ >= 0) return 0;
    }
}

int TDBReadManDAO::GetValue(measRecord& out) {
    if (!positioned_ || keyIndex_ < 0) return -1;
    analyser_.GetChannel(keys_[keyIndex_].mask, out);
    return 0;
}

// The same as the base's, without a virtual call for each value.
int TDBReadManDAO::ReadValues(measRecord* out, int max) {
    int n = 0;
    while (n < max && positioned_ && keyIndex_ >= 0) {
        measRecord& m = out[n++];
        m = measRecord{};
        m.status = kMeasAbsent;
        analyser_.GetChannel(keys_[keyIndex_].mask, m);
        keyIndex_ = FindKey();
        if (keyIndex_ < 0 && NextRow() != 0) break;
    }
    return n;
}

}  // namespace quillo
