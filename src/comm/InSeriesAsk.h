#pragma once

// The two bus operations that walk the installed devices, one device (or one record) per step:
// the polling of current values (TInSeriesAskDiff) and the download of recorded data
// (TInSeriesAsk), both stepped by the communication thread's passes.
//
// Threads: Step and everything it touches run on the communication thread. Request (both) is
// called from any thread through TMBOpThr; the request, running and status fields other threads
// read are atomics. Channels get their readings through their own thread-safe state.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "comm/MBMasterRTU.h"
#include "comm/Tztr40.h"
#include "core/Log.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"

namespace quillo {

// The current-measurement text of a channel: "-" without a current reading, the value with the
// decimals of its divisor, "[>!]"/"[<!]" beside a value out of range, "???" without a reply, the
// device type's error name or "[error=N]" for a logger flag. alarm (optional) tells whether the
// text is to be marked.
std::string CurrentValueText(const TInUnitV4& channel, bool* alarm = nullptr);

class TInSeriesAskDiff {
public:
    TInSeriesAskDiff(TMBMasterRTU& master, TUnitListV4& units, TUiLink& ui);
    // Told of every reading set (the alarm engine); nullptr for none. Any thread.
    void SetAlarmFeed(TAlarmFeed* feed) { feed_.store(feed); }

    void Request() { request_.store(true); }
    bool Running() const { return running_.load(); }
    // Completed cycles since creation.
    std::uint64_t Cycles() const { return cycles_.load(); }
    // No logger answered in the last whole cycle (and none since).
    bool LineDead() const { return lineDead_.load(); }

    // 1 while a cycle runs, -1 otherwise.
    int Step();

private:
    // True when the device answered.
    bool ReadDevice(TUnitV4& device);
    // A cycle ended: a line on which nobody answered it is logged once, until an answer comes.
    void EndCycle();
    void Answered();
    // The next non-deleted device at or after index, or nullptr.
    TUnitV4* DeviceFrom(std::size_t index);

    TMBMasterRTU& master_;
    TUnitListV4& units_;
    TUiLink& ui_;
    std::atomic<TAlarmFeed*> feed_{nullptr};
    std::atomic<bool> request_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<bool> lineDead_{false};
    std::size_t index_ = 0;
    bool asked_ = false;     // this cycle asked a device
    bool answered_ = false;  // ... and one answered
    std::uint16_t block_[ztr40::kCurrentCount] = {};
};

// Download status codes (reported with BusyPulse(Download) when they change).
inline constexpr int kDownloadNone = 0;
inline constexpr int kDownloadRunning = 1;
inline constexpr int kDownloadFailedNoRecord = 2;
inline constexpr int kDownloadFailedAfterRecords = 3;
inline constexpr int kDownloadFinished = 0x1001;
inline constexpr int kDownloadFinishedAborted = 0x1003;

// The gauge of a logger's download, in percent: the records read of the records to read. These
// are what the logger's remaining-data counter gave at the start or, where that 16-bit counter was
// capped, the records read plus those it still counts (remaining, -1 when it could not be read).
// -1 when nothing is known to be read.
int DownloadPercent(std::int64_t read, std::int64_t total, std::int64_t remaining);

class TInSeriesAsk {
public:
    static constexpr int kErrorLimit = 10;         // transmission errors in a row
    static constexpr int kErrorLimitNoRecord = 2;  // before the first record of a device
    static constexpr int kProgressEvery = 32;      // steps between progress updates

    TInSeriesAsk(TMBMasterRTU& master, TMainDBParamsV4& bundle, Tztr40List& loggers, TUiLink& ui);
    ~TInSeriesAsk();

    // The communication thread sets the writer when it has made it and clears it before it goes.
    void SetWriter(TDBwriteMan* writer) { writer_ = writer; }
    void SetAppClosing(bool closing) { appClosing_.store(closing); }

    void Request() { request_.store(true); }
    bool Requested() const { return request_.load(); }
    bool Running() const { return running_.load(); }
    int StatusCode() const { return status_.load(); }
    int Percent() const { return percent_.load(); }

    // 1 while there is work, -1 when not running.
    int Step();

private:
    void TakeDevice(TUnitV4* device, std::size_t index);
    // The next non-deleted device with an address at or after index, or nullptr.
    TUnitV4* DeviceFrom(std::size_t index, std::size_t& found);
    int DeviceStep(TUnitV4& device, Tztr40& logger);
    // Hands the device's record to the writer, waiting for room while the queue is full.
    void Enqueue(const TUnitV4& device, const TDBMeasRec& rec);
    // Waits until the writer has finished with the device's records; true when every one was
    // stored. Either way the device starts afresh for its next download.
    // What the writer made of them is kept in stored_.
    bool RecordsCommitted(const TUnitV4& device);
    // Writes the device's last downloaded time once the writer has committed its records; a
    // logger that does not take it gets an alarm entry (it will deliver the records again).
    // False when records could not be stored (the logger is then left unmarked).
    bool StoreLastTimeWhenCommitted(const TUnitV4& device, Tztr40& logger);
    void EndRun();
    int ComputeStatus() const;

    TMBMasterRTU& master_;
    TMainDBParamsV4& bundle_;
    TUnitListV4& units_;
    Tztr40List& loggers_;
    TUiLink& ui_;
    TDBwriteMan* writer_ = nullptr;

    std::atomic<bool> request_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> appClosing_{false};
    std::atomic<int> status_{kDownloadNone};
    std::atomic<int> percent_{-1};

    std::size_t index_ = 0;
    TUnitV4* device_ = nullptr;
    bool started_ = false;
    bool moveNext_ = false;
    bool aborted_ = false;  // a device of this run reached its error limit
    bool errorState_ = false;
    bool errorLastStep_ = false;
    bool recordRead_ = false;
    bool storeFailed_ = false;  // records of the current device could not all be stored
    bool anyStep_ = false;      // a device step was made since start-up
    int steps_ = 0;
    int errors_ = 0;
    int total_ = 0;
    int remaining_ = 0;
    std::int64_t read_ = 0;  // records the current device delivered
    TStoreCount stored_;     // what became of the last committed device's records
    int reportedStatus_ = kDownloadNone;
    bool statusChanged_ = false;
    TStatusLine* progress_ = nullptr;
    bool delivered_ = false;  // the last device step read a record
    // Sequence numbers of each device's records not yet known to be committed, by IDPhDev.
    std::map<std::int32_t, TSeqRanges> pending_;
    // Devices with a record the writer never took (it had ended), by IDPhDev.
    std::set<std::int32_t> lost_;
};

}  // namespace quillo
