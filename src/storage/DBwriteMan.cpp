#include "DBwriteMan.h"

#include <algorithm>

#include "Sqlite.h"
#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// Appends [first, last] to a list of ascending, non-overlapping ranges, joining neighbours.
template <typename Range>
void AddRange(std::vector<Range>& ranges, std::uint64_t first, std::uint64_t last) {
    if (!ranges.empty() && ranges.back().last + 1 >= first) {
        ranges.back().last = std::max(ranges.back().last, last);
        return;
    }
    ranges.push_back({first, last});
}

// Numbers in [first, last] that lie in a list of such ranges.
template <typename Range>
std::uint64_t CountWithin(const std::vector<Range>& ranges, std::uint64_t first, std::uint64_t last) {
    std::uint64_t count = 0;
    auto it = std::partition_point(ranges.begin(), ranges.end(),
                                   [first](const Range& r) { return r.last < first; });
    for (; it != ranges.end() && it->first <= last; ++it)
        count += std::min(it->last, last) - std::max(it->first, first) + 1;
    return count;
}

// Takes [first, last] out of such a list, splitting a range that reaches beyond it.
template <typename Range>
void RemoveRange(std::vector<Range>& ranges, std::uint64_t first, std::uint64_t last) {
    auto it = std::partition_point(ranges.begin(), ranges.end(),
                                   [first](const Range& r) { return r.last < first; });
    while (it != ranges.end() && it->first <= last) {
        const Range r = *it;
        it = ranges.erase(it);
        if (r.first < first) it = ranges.insert(it, Range{r.first, first - 1}) + 1;
        if (r.last > last) it = ranges.insert(it, Range{last + 1, r.last}) + 1;
    }
}

}  // namespace

void TSeqRanges::Add(std::uint64_t seq) {
    AddRange(ranges_, seq, seq);
}

TDBwriteMan::TDBwriteMan(std::filesystem::path dataDir)
    : WorkerThread("DBwriteMan"), dataDir_(std::move(dataDir)) {
    queue_.reserve(kQueueCapacity);
    batch_.reserve(kQueueCapacity);
    Start();
}

TDBwriteMan::~TDBwriteMan() {
    StopAndWait();
}

int TDBwriteMan::Enqueue(const TDBMeasRec& rec, Event* drained, std::uint64_t* seq) {
    std::lock_guard lock(queueMutex_);
    if (drained != nullptr) drained_ = drained;
    if (queue_.size() >= kQueueCapacity) return -1;
    queue_.push_back(rec);
    // A length outside the block would make the writer read past it.
    queue_.back().DataLen = std::clamp<std::int32_t>(rec.DataLen, 0, kMeasDataSize);
    ++queuedSeq_;
    if (seq != nullptr) *seq = queuedSeq_;
    return 0;
}

int TDBwriteMan::EnqueueAndWake(const TDBMeasRec& rec, std::uint64_t* seq) {
    const int result = Enqueue(rec, nullptr, seq);
    Wake();
    return result;
}

bool TDBwriteMan::WaitForSpace() {
    Wake();
    std::unique_lock lock(queueMutex_);
    ++spaceWaiters_;
    spaceCv_.wait(lock, [this] { return queue_.size() < kQueueCapacity || queueClosed_; });
    --spaceWaiters_;
    return !queueClosed_;
}

void TDBwriteMan::ForgetDrainedEvent(Event* drained) {
    std::lock_guard lock(queueMutex_);
    if (drained_ == drained) drained_ = nullptr;
}

std::uint64_t TDBwriteMan::FinishedSeq() const {
    std::lock_guard lock(commitMutex_);
    return finishedSeq_;
}

bool TDBwriteMan::FailedWithinLocked(std::uint64_t first, std::uint64_t last) const {
    // failed_ is ascending and non-overlapping: find the first range ending at or after first.
    const auto it = std::partition_point(failed_.begin(), failed_.end(),
                                         [first](const SeqRange& r) { return r.last < first; });
    return it != failed_.end() && it->first <= last;
}

bool TDBwriteMan::Stored(std::uint64_t first, std::uint64_t last) const {
    std::lock_guard lock(commitMutex_);
    return finishedSeq_ >= last && !FailedWithinLocked(first, last);
}

bool TDBwriteMan::Stored(const TSeqRanges& seqs) const {
    std::lock_guard lock(commitMutex_);
    if (finishedSeq_ < seqs.Last()) return false;
    for (const SeqRange& r : seqs.Ranges())
        if (FailedWithinLocked(r.first, r.last)) return false;
    return true;
}

void TDBwriteMan::WaitFinished(std::uint64_t last) const {
    std::unique_lock lock(commitMutex_);
    commitCv_.wait(lock, [&] { return finishedSeq_ >= last || ended_; });
}

bool TDBwriteMan::WaitStored(std::uint64_t first, std::uint64_t last) const {
    WaitFinished(last);
    return Stored(first, last);
}

bool TDBwriteMan::WaitStored(const TSeqRanges& seqs) const {
    WaitFinished(seqs.Last());
    return Stored(seqs);
}

TStoreCount TDBwriteMan::TakeCount(const TSeqRanges& seqs) {
    TStoreCount count;
    std::lock_guard lock(commitMutex_);
    for (const SeqRange& r : seqs.Ranges()) {
        const std::uint64_t total = r.last - r.first + 1;
        const std::uint64_t finished =
            finishedSeq_ < r.first ? 0 : std::min(finishedSeq_, r.last) - r.first + 1;
        const std::uint64_t present = CountWithin(present_, r.first, r.last);
        // Failed and dropped records are finished too; the other finished ones were added.
        const std::uint64_t notAdded =
            present + CountWithin(failed_, r.first, r.last) + CountWithin(dropped_, r.first, r.last);
        const std::uint64_t added = finished > notAdded ? finished - notAdded : 0;
        count.added += added;
        count.present += present;
        count.lost += total - added - present;
        RemoveRange(present_, r.first, r.last);
        RemoveRange(dropped_, r.first, r.last);
    }
    return count;
}

void TDBwriteMan::SetMonthOpenedHook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(queueMutex_);
    monthOpenedHook_ = std::move(hook);
}

void TDBwriteMan::SetStoredHook(std::function<void(const std::vector<TDBMeasRec>&)> hook) {
    std::lock_guard lock(queueMutex_);
    storedHook_ = std::move(hook);
}

void TDBwriteMan::Execute() {
    // Producers waiting for room or for a commit must learn that nothing more will come, even
    // if the body ends by an exception.
    struct EndGuard {
        TDBwriteMan* self;
        ~EndGuard() { self->EndWriter(); }
    } guard{this};

    for (;;) {
        // Draining before the terminated test stores everything queued before Stop.
        Drain();
        if (Terminated()) break;
        WaitForWake();
    }
    CloseMonth();
}

void TDBwriteMan::EndWriter() {
    {
        std::lock_guard lock(queueMutex_);
        queueClosed_ = true;
    }
    spaceCv_.notify_all();
    {
        std::lock_guard lock(commitMutex_);
        ended_ = true;
    }
    commitCv_.notify_all();
}

void TDBwriteMan::Drain() {
    for (;;) {
        std::uint64_t first = 0;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                if (drained_ != nullptr) drained_->Set();
                break;
            }
            // Both buffers keep their capacity, so taking the whole queue costs no allocation.
            batch_.swap(queue_);
            keepAdded_ = static_cast<bool>(storedHook_);
            first = poppedSeq_ + 1;
            poppedSeq_ += batch_.size();
            if (spaceWaiters_ > 0) spaceCv_.notify_all();
        }
        // A file found unusable is tried again once per batch: often enough to notice a repair,
        // seldom enough not to hammer a broken one record by record.
        failedMonthIndex_ = -1;
        for (std::size_t i = 0; i < batch_.size(); ++i) StoreRecord(batch_[i], first + i);
        batch_.clear();
        // Without an open transaction everything handled so far is final; producers waiting
        // on failed or dropped records need not wait for the end of a long pass.
        if (!inTransaction_) Publish();
    }
    Commit();
    Publish();
}

void TDBwriteMan::StoreRecord(const TDBMeasRec& rec, std::uint64_t seq) {
    if (rec.MeasDate == 0) {  // undated records are dropped
        AddRange(newlyDropped_, seq, seq);
        handledSeq_ = seq;
        return;
    }
    const int month = MonthIndex(rec.MeasDate);
    if (month < 0) {  // no calendar month, so no file can hold it
        MarkFailed(seq, seq);
        handledSeq_ = seq;
        return;
    }
    if (!db_ || month != monthIndex_) {
        // A file already found unusable in this pass is not tried again, and the open file
        // stays open with its transaction.
        bool opened = false;
        if (month != failedMonthIndex_) {
            Commit();
            opened = OpenMonth(month, rec.MeasDate);
        }
        if (!opened) {
            MarkFailed(seq, seq);
            handledSeq_ = seq;
            return;
        }
    }
    if (!inTransaction_) {
        if (!Begin()) {
            MarkFailed(seq, seq);
            handledSeq_ = seq;
            return;
        }
        txnFirstSeq_ = seq;
    }
    // A record stored before (delivered again after a crash, by a logger that did not take its
    // last-time mark, or by a data file of the same logger) is not appended a second time; it
    // counts as stored all the same.
    const int exists = MeasureRowExists(find_.get(), rec);
    handledSeq_ = seq;
    if (exists == 1) {
        // Counts as present only once its transaction has committed: before, nothing says the
        // file will still hold that row.
        AddRange(txnPresent_, seq, seq);
        return;
    }
    int rc = SQLITE_ERROR;
    if (exists == 0) {
        sqlite3_stmt* stmt = insert_.get();
        BindMeasureRow(stmt, rec);
        rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc == SQLITE_DONE) {
            txnRows_ = true;
            if (keepAdded_) txnAdded_.push_back(rec);
        }
    }
    if (rc != SQLITE_DONE) {
        // The whole transaction goes: SQLite may already have rolled it back on its own.
        const std::string error = sqlite3_errmsg(db_->getHandle());
        sqlite3_exec(db_->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
        txnPresent_.clear();
        txnAdded_.clear();
        MarkFailed(txnFirstSeq_, seq);
        FailFile(monthIndex_, error);
        Publish();
    }
}

bool TDBwriteMan::OpenMonth(int monthIndex, TDateTime date) {
    CloseMonth();
    filePath_ = dataDir_ / MonthFileName(date);
    createdFile_ = false;
    fileHasRows_ = false;
    std::string error;
    // A new month file is made whole before it is used, so a crash never leaves one without
    // its table.
    const int made = CreateMeasureFile(filePath_, error);
    if (made < 0) {
        FailFile(monthIndex, error);
        return false;
    }
    createdFile_ = made == 0;
    db_ = OpenSqlite(filePath_, SqliteOpen::ReadWrite, error);
    if (!db_) {
        FailFile(monthIndex, error);
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(db_->getHandle(), kMeasureSchemaSql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message != nullptr ? message : sqlite3_errmsg(db_->getHandle());
        sqlite3_free(message);
        FailFile(monthIndex, error);
        return false;
    }
    insert_ = PrepareStmt(db_->getHandle(), kMeasureInsertSql, error);
    if (insert_) find_ = PrepareStmt(db_->getHandle(), kMeasureFindSql, error);
    if (!insert_ || !find_) {
        FailFile(monthIndex, error);
        return false;
    }
    monthIndex_ = monthIndex;
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(queueMutex_);
        hook = monthOpenedHook_;
    }
    if (hook) hook(filePath_);
    return true;
}

void TDBwriteMan::CloseMonth() {
    // Closing with an open transaction rolls it back; callers commit or fail it first.
    insert_.reset();
    find_.reset();
    db_.reset();
    inTransaction_ = false;
    txnAdded_.clear();
    monthIndex_ = -1;
}

bool TDBwriteMan::Begin() {
    if (sqlite3_exec(db_->getHandle(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        FailFile(monthIndex_, sqlite3_errmsg(db_->getHandle()));
        return false;
    }
    inTransaction_ = true;
    txnRows_ = false;
    txnPresent_.clear();
    txnAdded_.clear();
    return true;
}

void TDBwriteMan::Commit() {
    if (!inTransaction_ || !db_) return;
    inTransaction_ = false;
    if (sqlite3_exec(db_->getHandle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (txnRows_) fileHasRows_ = true;
        for (const SeqRange& r : txnPresent_) AddRange(newlyPresent_, r.first, r.last);
        txnPresent_.clear();
        alarmedFiles_.erase(filePath_.string());  // working again: a later failure is news
        if (!txnAdded_.empty()) {
            std::function<void(const std::vector<TDBMeasRec>&)> hook;
            {
                std::lock_guard lock(queueMutex_);
                hook = storedHook_;
            }
            if (hook) hook(txnAdded_);
            txnAdded_.clear();
        }
    } else {
        txnAdded_.clear();
        const std::string error = sqlite3_errmsg(db_->getHandle());
        sqlite3_exec(db_->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        MarkFailed(txnFirstSeq_, handledSeq_);
        FailFile(monthIndex_, error);
    }
    Publish();
}

void TDBwriteMan::FailFile(int monthIndex, const std::string& error) {
    if (alarmedFiles_.insert(filePath_.string()).second)
        AddLogEntry(trf("Measurements cannot be stored in the file %s: %s", filePath_.c_str(), error.c_str()),
                    0);
    CloseMonth();
    failedMonthIndex_ = monthIndex;
    // A month file this writer made and could not fill (a full disk, typically) would pass for
    // a month without measurements; it goes, with its journals. A file that existed before is
    // never removed.
    if (createdFile_ && !fileHasRows_) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::error_code ec;
            std::filesystem::remove(filePath_.string() + suffix, ec);
        }
        createdFile_ = false;
    }
}

void TDBwriteMan::MarkFailed(std::uint64_t first, std::uint64_t last) {
    AddRange(newlyFailed_, first, last);
}

void TDBwriteMan::Publish() {
    {
        std::lock_guard lock(commitMutex_);
        for (const SeqRange& r : newlyFailed_) AddRange(failed_, r.first, r.last);
        for (const SeqRange& r : newlyPresent_) AddRange(present_, r.first, r.last);
        for (const SeqRange& r : newlyDropped_) AddRange(dropped_, r.first, r.last);
        // Records of a transaction still open are not finished yet.
        const std::uint64_t done = inTransaction_ ? txnFirstSeq_ - 1 : handledSeq_;
        finishedSeq_ = std::max(finishedSeq_, done);
    }
    newlyFailed_.clear();
    newlyPresent_.clear();
    newlyDropped_.clear();
    commitCv_.notify_all();
}

}  // namespace quillo
