#pragma once

// The measurement writer: a worker thread that owns the month files for writing. Producers
// (the RS-485 download on the communication thread, the data-file import thread) queue copies
// of their records; on each wake-up the thread stores every queued record as a row of table
// Measure in the file of the record's month, one transaction per month file per pass.
//
// Threads: any producer thread may call Enqueue, EnqueueAndWake, Wake, WaitForSpace,
// ForgetDrainedEvent, FinishedSeq, Stored and WaitStored; the owner calls the constructor,
// SetMonthOpenedHook (before queuing), Stop and the destructor. The queue, the sequence
// counters and the drained-event pointer are guarded by queueMutex_; the commit state that
// producers wait for (finished sequence, failed ranges) by commitMutex_. The database
// connection and everything else is touched by the writer thread alone.
//
// Exactly once: a record equal to a row already in its month file (same IDDev, IDCh, MeasDate
// and data block) is not appended again, and counts as stored. Rows already doubled in old
// files stay as they are.
//
// Durability: every accepted record gets a sequence number (1, 2, ... in queue order). The
// writer publishes the highest sequence number up to which it has finished with every record,
// only after the transaction holding them has been committed to disk. Records it could not
// store (a month file that cannot be opened, created or appended to) are remembered as failed
// and never reported as stored; each such file gets one alarm entry in the event log.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "MeasFile.h"
#include "MeasRec.h"
#include "core/Event.h"
#include "core/WorkerThread.h"

namespace quillo {

// The sequence numbers one producer was given, kept as ranges (consecutive numbers merge), so
// that it can ask about its own records alone while other producers' records fall between
// them. Belongs to its producer's thread.
class TSeqRanges {
public:
    struct Range {
        std::uint64_t first, last;
    };
    // Numbers must be added in increasing order, as Enqueue gives them.
    void Add(std::uint64_t seq);
    void Clear() { ranges_.clear(); }
    bool Empty() const { return ranges_.empty(); }
    std::uint64_t Last() const { return ranges_.empty() ? 0 : ranges_.back().last; }
    const std::vector<Range>& Ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};

// What became of a producer's records.
struct TStoreCount {
    std::uint64_t added = 0;    // appended to their month files, committed
    std::uint64_t present = 0;  // equal to a row stored before, so not appended again
    std::uint64_t lost = 0;     // not stored: failed, or dropped for having no date
};

class TDBwriteMan final : public WorkerThread {
public:
    static constexpr std::size_t kQueueCapacity = 1000;

    // Starts the thread at once; dataDir is the directory of the month files.
    explicit TDBwriteMan(std::filesystem::path dataDir);
    // Stops the thread after it has stored everything queued so far; records still queued
    // afterwards are freed.
    ~TDBwriteMan() override;

    // Queues a copy of rec (the first DataLen bytes of its data, DataLen limited to the block)
    // without waking the writer; 0 queued, -1 when kQueueCapacity records wait already. The
    // drained event, when given, replaces the one remembered: the writer sets it every time it
    // finds the queue empty, so it must outlive the writer or be withdrawn first with
    // ForgetDrainedEvent. seq, when given, receives the record's sequence number.
    int Enqueue(const TDBMeasRec& rec, Event* drained, std::uint64_t* seq = nullptr);
    // As Enqueue without a drained event, and wakes the writer whether or not rec was queued.
    int EnqueueAndWake(const TDBMeasRec& rec, std::uint64_t* seq = nullptr);
    // Wake() and Stop() come from WorkerThread.

    // Wakes the writer and blocks until the queue has room; false when the writer has ended.
    bool WaitForSpace();
    // A producer whose drained event is about to go away calls this; the writer then no longer
    // sets it (unless it is given again).
    void ForgetDrainedEvent(Event* drained);

    // Highest sequence number up to which every record is finished: committed, dropped for
    // having no date, or failed.
    std::uint64_t FinishedSeq() const;
    // True when every record with a sequence number in [first, last] is finished and none of
    // them failed. Ranges hold other producers' records too: a failure of theirs inside the
    // range also answers false, which is safe (the caller keeps its data to deliver again);
    // TSeqRanges below asks about one producer's records only.
    bool Stored(std::uint64_t first, std::uint64_t last) const;
    // Blocks until every record up to last is finished (or the writer has ended), then answers
    // Stored(first, last).
    bool WaitStored(std::uint64_t first, std::uint64_t last) const;
    // The same for exactly the records whose numbers the producer collected (true when empty).
    bool Stored(const TSeqRanges& seqs) const;
    bool WaitStored(const TSeqRanges& seqs) const;
    // Counts what became of exactly these records (after WaitStored; records not finished yet
    // count as lost) and forgets what the writer noted about them: ask once.
    TStoreCount TakeCount(const TSeqRanges& seqs);

    // Called on the writer thread right after a month file was opened for appending (with its
    // path). For diagnostics and tests; set it before queuing records.
    void SetMonthOpenedHook(std::function<void(const std::filesystem::path&)> hook);
    // Called on the writer thread after each commit with the records that commit appended (stored
    // for the first time; a record found stored already is not among them), in the order they were
    // stored. It must return quickly (the writer waits for it). Set it before queuing records.
    void SetStoredHook(std::function<void(const std::vector<TDBMeasRec>&)> hook);

protected:
    void Execute() override;

private:
    using SeqRange = TSeqRanges::Range;

    bool FailedWithinLocked(std::uint64_t first, std::uint64_t last) const;
    void WaitFinished(std::uint64_t last) const;

    void Drain();
    void StoreRecord(const TDBMeasRec& rec, std::uint64_t seq);
    bool OpenMonth(int monthIndex, TDateTime date);
    void CloseMonth();
    bool Begin();
    void Commit();
    void FailFile(int monthIndex, const std::string& error);
    void MarkFailed(std::uint64_t first, std::uint64_t last);
    void Publish();
    void EndWriter();

    const std::filesystem::path dataDir_;

    // Shared with producers, guarded by queueMutex_.
    mutable std::mutex queueMutex_;
    std::condition_variable spaceCv_;
    std::vector<TDBMeasRec> queue_;
    Event* drained_ = nullptr;
    std::uint64_t queuedSeq_ = 0;  // sequence number of the last record queued
    std::uint64_t poppedSeq_ = 0;  // sequence number of the last record taken by the writer
    int spaceWaiters_ = 0;
    bool queueClosed_ = false;  // the writer has ended
    std::function<void(const std::filesystem::path&)> monthOpenedHook_;
    std::function<void(const std::vector<TDBMeasRec>&)> storedHook_;

    // Published to producers, guarded by commitMutex_.
    mutable std::mutex commitMutex_;
    mutable std::condition_variable commitCv_;
    std::uint64_t finishedSeq_ = 0;
    std::vector<SeqRange> failed_;
    std::vector<SeqRange> present_;  // records found stored already, kept until TakeCount
    std::vector<SeqRange> dropped_;  // undated records, kept until TakeCount
    bool ended_ = false;

    // Writer thread only.
    std::vector<TDBMeasRec> batch_;
    std::unique_ptr<SQLite::Database> db_;
    SqliteStmt insert_;
    SqliteStmt find_;
    std::filesystem::path filePath_;
    int monthIndex_ = -1;        // month of the connected file
    int failedMonthIndex_ = -1;  // month found unusable during this batch
    bool inTransaction_ = false;
    bool txnRows_ = false;      // the open transaction appended at least one row
    bool createdFile_ = false;  // the connected file did not exist before this writer opened it
    bool fileHasRows_ = false;  // a commit of this writer put rows into the connected file
    std::uint64_t txnFirstSeq_ = 0;
    std::uint64_t handledSeq_ = 0;  // last record handled (stored into a transaction, dropped or failed)
    std::vector<SeqRange> newlyFailed_;
    std::vector<SeqRange> txnPresent_;  // found stored already within the open transaction
    std::vector<TDBMeasRec> txnAdded_;  // appended within the open transaction (only with a stored hook)
    bool keepAdded_ = false;            // a stored hook is set (taken at each pass)
    std::vector<SeqRange> newlyPresent_;
    std::vector<SeqRange> newlyDropped_;
    std::set<std::string> alarmedFiles_;  // files already reported as failing
};

}  // namespace quillo
