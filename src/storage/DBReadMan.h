#pragma once

// The measurement reader: walks the month files of a period in calendar order and hands out,
// row by row in MeasDate order, one value per requested channel of the row's device. Files are
// opened read-only; the writer may be appending to the same file meanwhile (each query reads
// one consistent snapshot of it).
//
// Threads: a reader belongs to one thread (the report generator's); it shares nothing with
// other objects, so it needs no lock.
//
// Calling order: SetQuery, First, then GetValue and Next alternately until Next returns -1, or
// ReadValues until it returns 0.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "MeasFile.h"
#include "MeasRec.h"

namespace quillo {

// A month file that is there but could not be read: damaged, cut short, empty, not a database,
// not a file, or not readable by this account.
struct TReadFailure {
    std::filesystem::path file;
    std::string error;  // the database's reason
};

class TDBreadManBase {
public:
    explicit TDBreadManBase(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}
    virtual ~TDBreadManBase() = default;
    TDBreadManBase(const TDBreadManBase&) = delete;
    TDBreadManBase& operator=(const TDBreadManBase&) = delete;

    // Within the connected file: the first or next row holding at least one requested channel;
    // 1 found, 0 not found or error.
    virtual int FirstMatch() = 0;
    virtual int NextMatch() = 0;
    // keys: channel keys (IDDev << 16 | channel bit); the period includes both ends. 0.
    virtual int SetQuery(const std::vector<std::int32_t>& keys, TDateTime start, TDateTime end) = 0;
    // -1 when not positioned; else fills out for the current key (valid false when the row
    // does not hold that channel) and returns 0.
    virtual int GetValue(measRecord& out) = 0;
    // 0 positioned on a value, -1 no (more) data.
    virtual int First() = 0;
    virtual int Next() = 0;
    // After First: copies the current value and those after it into out, at most max of them,
    // moving past them, as GetValue and Next would one at a time (each record starts as an
    // absent value: status kMeasAbsent). Returns how many it copied; 0 once the data has ended.
    // Whoever reads every value asks for a block at a time, so that a reader need not be
    // called twice for each value.
    virtual int ReadValues(measRecord* out, int max);

    // The month files of the current query that are there but could not be read (wholly or
    // from some row on), each once, in the order met: the values read lack theirs. A month
    // without a file is no failure; an empty file, or a directory or anything else that is not
    // a file, is one. SetQuery starts a new list.
    const std::vector<TReadFailure>& Failures() const { return failures_; }

protected:
    // A requested channel: its device (IDDev) and channel bit.
    struct Key {
        std::int16_t dev;
        std::uint16_t mask;
    };
    // Takes the requested channels from their keys (IDDev << 16 | channel bit).
    void TakeKeys(const std::vector<std::int32_t>& keys);
    // Whether a record of the device with that channel set holds a requested channel.
    bool Requested(std::int16_t dev, std::uint16_t channels) const {
        for (const Key& k : keys_)
            if (k.dev == dev && (channels & k.mask) == k.mask) return true;
        return false;
    }
    // The next requested channel of the device after index after, -1 when none. Run for every
    // value, so defined here, where the compiler may inline it.
    int NextKeyOf(std::int16_t dev, int after) const {
        for (int i = after + 1; i < static_cast<int>(keys_.size()); ++i)
            if (keys_[i].dev == dev) return i;
        return -1;
    }

    std::vector<Key> keys_;
    std::vector<TReadFailure> failures_;
    TDateTime connectedMonth_ = 0;  // a date in the month of the connected file
    std::filesystem::path dataDir_;
    TDateTime start_ = 0;
    TDateTime end_ = 0;
    TDateTime currentMonth_ = 0;  // a date in the month being read
};

class TDBReadManDAO final : public TDBreadManBase {
public:
    explicit TDBReadManDAO(std::filesystem::path dataDir);
    ~TDBReadManDAO() override;

    int FirstMatch() override;
    int NextMatch() override;
    int SetQuery(const std::vector<std::int32_t>& keys, TDateTime start, TDateTime end) override;
    int GetValue(measRecord& out) override;
    int First() override;
    int Next() override;
    int ReadValues(measRecord* out, int max) override;

private:
    int OpenFileFor(TDateTime date);
    // Notes the connected file (or file) as unreadable, once per query.
    void NoteFailure(const std::filesystem::path& file, const std::string& error);
    void NoteFailure(const std::string& error);
    void Disconnect();
    bool OpenQuery();
    int StepToMatch();
    bool RowMatches();
    void DecodeRow();
    // The next requested channel of the row after keyIndex_, -1 when none.
    int FindKey() const { return NextKeyOf(analyser_.rec.IDDev, keyIndex_); }
    // Moves to the first requested channel of the next matching row; Next's part once a row is
    // used up.
    int NextRow();

    TDBMeasRecAnalize analyser_;
    std::unique_ptr<SQLite::Database> db_;
    std::filesystem::path connectedFile_;
    SqliteStmt query_;  // prepared on the connected file, parameters bound
    bool queryRunning_ = false;
    std::string sql_;
    int keyIndex_ = -1;
    int connectedMonthIndex_ = -1;
    bool positioned_ = false;
    std::int16_t rowDev_ = 0;  // IDDev and IDCh of the row the query stands on
    std::uint16_t rowCh_ = 0;
};

}  // namespace quillo
