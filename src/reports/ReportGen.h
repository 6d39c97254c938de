#pragma once

// The report generator: a worker thread that reads the stored values of the selected channels
// over a period through the measurement reader, assembles one row per instant, flags values
// outside their channel's range and writes the rows into a temporary report file. There is no
// thinning: every stored instant becomes a row, and memory stays the same for any period.
//
// Threads: the owner (the report thread, or quillo-cli) calls Request, Stop and the observers;
// the generation runs on the generator's own thread. The request fields and the result file
// name are guarded by mutex_; progress and the date being processed are atomics. The
// completion event is the synchronisation point for the result: read ResultFileName and
// UnreadFiles after it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/WorkerThread.h"
#include "reports/ReportFile.h"
#include "storage/DBReadMan.h"

namespace quillo {

class TMainDBParamsV4;
class TGroup;

// Where a generator's values come from: made on the generator's thread when it starts. None:
// the month files of the bundle's data directory.
using TRecordSource = std::function<std::unique_ptr<TDBreadManBase>()>;

// Report kinds.
inline constexpr int kReportGroup = 0;
inline constexpr int kReportChannel = 1;

class TReportGenBase : public WorkerThread {
public:
    // The thread is started by the derived class (its source operations must exist first).
    explicit TReportGenBase(TMainDBParamsV4& bundle);
    ~TReportGenBase() override;

    // Selects the channels (kind 0: every member channel of the group in member order; kind 1:
    // the single channel) and wakes the thread. False when a wake-up is still pending or the
    // group or channel is missing; a refused request sets its completion event at once, so no
    // caller ever waits for a generation that will not come. The completion event must stay
    // valid until the generator has ended (it may still be inside Set when its waiter wakes).
    bool Request(int kind, TInUnitV4* channel, Event* completion, TDateTime start, TDateTime end,
                 TGroup* group);

    // Observed while a generation runs.
    std::int32_t Progress() const { return progress_.load(); }  // percent, -1 while starting
    TDateTime ProcessedDate() const { return processedDate_.load(); }
    TarrInUnitV4 SelectedChannels() const;
    // The file of the last completed generation (empty when it could not be made).
    std::string ResultFileName() const;
    // The month files that are there but could not be read in the last completed generation
    // (its report lacks their values); each is also named in an alarm entry of the event log.
    std::vector<std::string> UnreadFiles() const;

    // Called on the generator thread after each row written, with the number of rows so far.
    // For diagnostics and tests; set it before the first request.
    void SetRowHook(std::function<void(std::int32_t)> hook) { rowHook_ = std::move(hook); }

protected:
    void Execute() override;
    virtual void Generate() = 0;
    virtual void OpenSource() = 0;
    virtual void CloseSource() = 0;

    void SetProgressFor(TDateTime date);
    void SetResultFileName(const std::string& name);
    void SetUnreadFiles(std::vector<std::string> files);

    TMainDBParamsV4& bundle_;
    TmeasMemStream result_;  // generator thread only
    TmeasSerie row_;         // generator thread only

    // Copies of the request, taken by the generator thread at the start of a generation.
    TDateTime start_ = 0;
    TDateTime end_ = 0;
    double periodDays_ = 1.0;
    TDateTime progressDate_ = 0;  // date of the last progress worked out (generator thread)
    TarrInUnitV4 channels_;
    std::function<void(std::int32_t)> rowHook_;

private:
    mutable std::mutex mutex_;
    Event* completion_ = nullptr;
    TarrInUnitV4 selected_;
    TDateTime reqStart_ = 0, reqEnd_ = 0;
    std::string resultFileName_;
    std::vector<std::string> unreadFiles_;
    std::atomic<bool> pending_{false};
    std::atomic<std::int32_t> progress_{0};
    std::atomic<TDateTime> processedDate_{0};
};

class TReportGenDB final : public TReportGenBase {
public:
    explicit TReportGenDB(TMainDBParamsV4& bundle, TRecordSource source = {});
    ~TReportGenDB() override;

protected:
    void Generate() override;
    void OpenSource() override;
    void CloseSource() override;

private:
    // Where the values of one key go: the first row entry with the key, and the key's channel.
    struct KeySlot {
        std::int32_t key;
        std::size_t entry;
        TInUnitV4* channel;
    };

    // 0 a row was assembled in row_, -1 no more data.
    int BuildRow();
    // The reader's current value, reading the next block when the last one is used up; nullptr
    // when there is none.
    const measRecord* CurrentValue();
    // The slot of a key, nullptr when the row has no entry for it. Called for every value, so
    // defined here, where the compiler may inline it.
    const KeySlot* SlotOf(std::int32_t key) {
        // The slot that came after the last one found the last time: the values of a row come in
        // the same order from one instant to the next, so this guess is nearly always right.
        const std::size_t guess = slotAfter_[lastSlot_];
        if (guess < slots_.size() && slots_[guess].key == key) {
            lastSlot_ = guess;
            return &slots_[guess];
        }
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].key == key) {
                slotAfter_[lastSlot_] = i;
                lastSlot_ = i;
                return &slots_[i];
            }
        return nullptr;
    }
    // Names the month files the reader could not read, in the event log and for UnreadFiles.
    void ReportUnreadFiles();

    TRecordSource source_;
    // Read through the source interface: its calls are per block of values, not per value.
    std::unique_ptr<TDBreadManBase> reader_;
    bool readerDone_ = true;
    // Values are taken from the reader a block at a time; the block's size bounds the memory.
    std::vector<measRecord> values_;
    std::size_t valuePos_ = 0;
    std::size_t valueCount_ = 0;
    // One slot per row entry, looked up once per generation (the lookup does not change while a
    // generation runs, and doing it per value would cost a locked list walk per cell). Any slot
    // of a key serves: all of them name the same entry and channel.
    std::vector<KeySlot> slots_;
    std::vector<std::size_t> slotAfter_;  // per slot: the one found after it last time
    std::size_t lastSlot_ = 0;
};

}  // namespace quillo
