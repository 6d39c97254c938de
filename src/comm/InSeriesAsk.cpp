/*
 * Drives two stepwise walks over the installed devices on one RS485 Modbus line, with each Step
 * call handling one device or one record. TInSeriesAskDiff polls current values: a Request arms a
 * cycle, each Step reads the next device's current block and decimals, pushes the readings to
 * channels, alarm feed and UI, and the cycle's end notes whether the line stayed silent.
 * TInSeriesAsk downloads recorded data: each device is started automatically or from a time, then
 * read record by record into the database writer. The logger's last-time mark is written only
 * after the writer has committed that device's records. Status codes and a percent gauge are
 * published through atomics for other threads.
 */
#include "comm/InSeriesAsk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/DateTime.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// The channel's slot in the logger's records: the bit of its channel mask.
int ChannelNumber(const TInUnitV4& channel) {
    // countr_zero gives the index of the lowest set bit, e.g. mask 0x08 gives 3; a zero mask gives
    // 32, which the kChannels check in Step skips.
    return std::countr_zero(static_cast<std::uint32_t>(channel.ChannelBit()));
}

}  // namespace

std::string CurrentValueText(const TInUnitV4& channel, bool* alarm) {
    if (alarm) *alarm = false;
    // A channel that has not been counted fresh shows "-" before its state is even read.
    if (channel.FreshCount() == 0) return "-";
    const TChannelReading r = channel.State().Reading();
    const int d = channel.DisplayDecimals();
    char buf[128];
    // Status 0 is a plain reading, e.g. value 21.5 with 1 decimal gives "21.5"; every other status
    // below also sets alarm.
    if (r.Status == 0) {
        std::snprintf(buf, sizeof buf, "%.*f", d, r.Value);
        return buf;
    }
    if (alarm) *alarm = true;
    switch (r.Status) {
        case -4:
            std::snprintf(buf, sizeof buf, "%.*f [>!]", d, r.Value);
            return buf;
        case -3:
            std::snprintf(buf, sizeof buf, "%.*f [<!]", d, r.Value);
            return buf;
        case -1:
        case -2:
        // -1 is what ReadDevice sets when a device or its decimals register gives no reply.
        case 255:
            return "???";
        default:
            break;
    }
    // Other statuses, such as the 64/128/192 that FlagStatus yields, are looked up in the device
    // type's error table first; only unlisted codes fall back to "[error=N]".
    if (const TErrorV4* e = channel.Device().Type().ErrorText(r.Status)) return e->Text;
    std::snprintf(buf, sizeof buf, "%.*f [error=%d]", d, r.Value, static_cast<int>(r.Status));
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Current values

TInSeriesAskDiff::TInSeriesAskDiff(TMBMasterRTU& master, TUnitListV4& units, TUiLink& ui)
    : master_(master), units_(units), ui_(ui) {}

// The device list is fetched again on each call, and index_ moves only when a device is found, so
// a device deleted during a cycle is simply passed over.
TUnitV4* TInSeriesAskDiff::DeviceFrom(std::size_t index) {
    const auto devices = units_.Devices(true);
    for (std::size_t i = index; i < devices.size(); ++i) {
        if (devices[i]->Deleted()) continue;
        index_ = i;
        return devices[i];
    }
    return nullptr;
}

// Ending a finished cycle comes before starting a new one, so a Request made during a cycle stays
// pending (exchange is reached only when not running) and starts the next cycle in the same step
// that closes this one.
int TInSeriesAskDiff::Step() {
    TUnitV4* device = nullptr;
    if (running_.load()) {
        device = DeviceFrom(index_ + 1);
        if (!device) {
            running_.store(false);
            EndCycle();
        }
    }
    if (!running_.load() && request_.exchange(false)) {
        asked_ = false;
        answered_ = false;
        device = DeviceFrom(0);
        if (device)
            running_.store(true);
        else
            EndCycle();
    }
    if (!running_.load()) return -1;
    // A device without an address still uses up one step but is never asked, so it neither sets
    // asked_ nor counts as an answer.
    if (device->Address() != -1) {
        asked_ = true;
        if (ReadDevice(*device)) Answered();
    }
    return 1;
}

void TInSeriesAskDiff::Answered() {
    answered_ = true;
    // exchange makes recovery logged once per dead period, matching the once-per-change entry in
    // EndCycle.
    if (lineDead_.exchange(false))
        AddLogEntry(trf("The loggers on the line %s answer again.", master_.PortName().c_str()), 0);
}

void TInSeriesAskDiff::EndCycle() {
    cycles_.fetch_add(1);
    // Once per change: a line that stays silent is not logged again at every cycle.
    if (asked_ && !answered_ && !lineDead_.exchange(true)) {
        AddLogEntry(trf("No logger answers on the line %s: the current values are not updated.",
                        master_.PortName().c_str()),
                    0);
    }
}

bool TInSeriesAskDiff::ReadDevice(TUnitV4& device) {
    const auto slave = static_cast<std::uint8_t>(device.Address());
    // One request fetches kCurrentCount registers into block_: the raw values of the channels,
    // then the flag word in the last slot.
    const int r = master_.ReadHoldingRegisters(slave, ztr40::kRegCurrent, ztr40::kCurrentCount, block_);
    const auto inputs = device.Inputs(false, true);
    if (r != kMBOk) {
        // A line that failed under the request says nothing about the loggers on it.
        if (r == kMBIoError) asked_ = false;
        TAlarmFeed* const feed = feed_.load();
        for (TInUnitV4* ch : inputs) {
            ch->State().SetStatus(-1);
            if (feed) feed->ChannelRead(*ch);
            ui_.ChannelValue(ch);
        }
        return false;
    }
    const std::uint16_t flags = block_[ztr40::kCurrentCount - 1];
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        TInUnitV4* ch = inputs[i];
        std::uint16_t decimals = 0;
        // Only the first kChannels inputs, by list position, have a value in the block; any input
        // beyond that gets status -1.
        const bool inBlock = i < static_cast<std::size_t>(ztr40::kChannels);
        // Decimals are read per channel at every cycle, one extra request each, so a changed
        // setting shows up within a cycle.
        if (inBlock && master_.ReadHoldingRegisters(slave, ztr40::RegDecimals(static_cast<int>(i)), 1,
                                                    &decimals) == kMBOk) {
            const double divisor = std::pow(10.0, decimals);
            // The raw word is read as signed 16-bit, e.g. 0xFF38 is -200, and with 1 decimal that
            // gives -20.0.
            const double value = static_cast<std::int16_t>(block_[i]) / divisor;
            std::int32_t status = ztr40::FlagStatus(flags, static_cast<int>(i));
            // A logger flag takes precedence; only an unflagged value is checked against the
            // channel's own min and max.
            if (status == 0) status = RecordAlarmStatus(value, 0, ch->MinValue(), ch->MaxValue());
            ch->State().SetReading({value, status, Now()});
            // A divisor beyond 32 bits cannot be kept; the channel then counts as not yet known.
            ch->SetDecimalDivisor(decimals <= 9 ? static_cast<std::int32_t>(divisor) : -1);
        } else {
            ch->State().SetStatus(-1);
        }
        ch->IncFresh();
        if (TAlarmFeed* feed = feed_.load()) feed->ChannelRead(*ch);
        ui_.ChannelValue(ch);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Recorded-data download

int DownloadPercent(std::int64_t read, std::int64_t total, std::int64_t remaining) {
    // E.g. read 40, total 100, remaining 30 gives max(100, 70) = 100 and 40%; with a capped total
    // of 65535, read 70000 and remaining 10000 give 80000 and 87%; remaining -1 leaves total
    // alone.
    const std::int64_t toRead = std::max(total, remaining < 0 ? 0 : read + remaining);
    // Nothing to measure against, e.g. total 0 with remaining 0, reports -1 rather than dividing
    // by zero.
    if (toRead <= 0) return -1;
    return static_cast<int>(std::min<std::int64_t>(100, std::max<std::int64_t>(0, read) * 100 / toRead));
}

TInSeriesAsk::TInSeriesAsk(TMBMasterRTU& master, TMainDBParamsV4& bundle, Tztr40List& loggers, TUiLink& ui)
    : master_(master), bundle_(bundle), units_(bundle.Units()), loggers_(loggers), ui_(ui) {}

TInSeriesAsk::~TInSeriesAsk() {
    // The run's status line is released here too, in case the object is destroyed while a download
    // is still running.
    FreeStatus(progress_);
}

TUnitV4* TInSeriesAsk::DeviceFrom(std::size_t index, std::size_t& found) {
    const auto devices = units_.Devices(true);
    for (std::size_t i = index; i < devices.size(); ++i) {
        // Unlike the polling walk, devices without an address are skipped here outright.
        if (devices[i]->Deleted() || devices[i]->Address() == -1) continue;
        found = i;
        return devices[i];
    }
    return nullptr;
}

// Resets only per-device state; aborted_ spans the run and anyStep_ the process, so neither is
// touched. steps_ at 0 makes the device's first step a progress update.
void TInSeriesAsk::TakeDevice(TUnitV4* device, std::size_t index) {
    index_ = index;
    device_ = device;
    steps_ = 0;
    started_ = false;
    moveNext_ = false;
    errorState_ = false;
    errorLastStep_ = false;
    recordRead_ = false;
    storeFailed_ = false;
    errors_ = 0;
    total_ = 0;
    remaining_ = 0;
    read_ = 0;
}

int TInSeriesAsk::Step() {
    int result = -1;
    if (!running_.load() && request_.exchange(false)) {
        FreeStatus(progress_);
        // Each run gets a fresh status line, freed again when the run ends or finds no device.
        progress_ = NewStatus();
        std::size_t found = 0;
        if (TUnitV4* first = DeviceFrom(0, found)) {
            TakeDevice(first, found);
            aborted_ = false;
            running_.store(true);
            const std::string text = tr("Data loading has been started (RS485).");
            AddLogEntry(text, 1);
            SetStatus(progress_, text, -1, 1);
        } else {
            const std::string text = tr("There are no device installed via RS485 interface.");
            AddLogEntry(text, 0);
            percent_.store(-1);
            FreeStatus(progress_);
            ui_.ShowMessage(tr("Information"), text, TMessageIcon::Error);
        }
    }
    if (running_.load()) {
        // moveNext_ is set by DeviceStep when a device finishes or gives up, and acted on at the
        // following Step, so the finishing step and the switch happen in separate calls.
        if (moveNext_) {
            std::size_t found = 0;
            if (TUnitV4* next = DeviceFrom(index_ + 1, found)) {
                TakeDevice(next, found);
            } else {
                const std::string text = tr("Data loading finished (RS485).");
                AddLogEntry(text, 1);
                SetStatus(progress_, text, -1, 1);
                EndRun();
            }
        }
        if (running_.load()) {
            TUnitV4& device = *device_;
            Tztr40& logger = loggers_.For(device);
            const int r = DeviceStep(device, logger);
            result = 1;
            // Only a record the logger delivered in this step is new: after a start command or
            // at the end of the memory the record in hand was stored already.
            if (r == 0 && delivered_) {
                for (TInUnitV4* ch : device.Inputs(false, true)) {
                    const int k = ChannelNumber(*ch);
                    if (k >= ztr40::kChannels) continue;
                    const Tztr40measure& m = logger.Reading(k);
                    ch->State().SetReading({m.value, m.status, m.date});
                }
                // Enqueue can block here until the writer has room, which holds back this whole
                // Step.
                Enqueue(device, logger.MeasRec());
            }
            // On closing, the current device is marked only if everything handed over so far was
            // committed; the run then ends at once.
            if (appClosing_.load()) {
                StoreLastTimeWhenCommitted(device, logger);
                EndRun();
            }
        }
    }
    ++steps_;
    const int status = ComputeStatus();
    status_.store(status);
    // BusyPulse fires on a new status code and also when DeviceStep flagged a progress update or a
    // finish with the code unchanged.
    if (status != reportedStatus_ || statusChanged_) {
        reportedStatus_ = status;
        statusChanged_ = false;
        ui_.BusyPulse(TBusySource::Download);
    }
    // result stays -1 when the run ended during this step.
    return running_.load() ? result : -1;
}

void TInSeriesAsk::EndRun() {
    running_.store(false);
    FreeStatus(progress_);
}

// Returns -2 on a transmission error, 1 when the device is done (its memory read to the end), and
// 0 for a start or a record delivered.
int TInSeriesAsk::DeviceStep(TUnitV4& device, Tztr40& logger) {
    anyStep_ = true;
    delivered_ = false;
    const std::string name = device.Name();
    // Every kProgressEvery steps the remaining-data counter is read again; the percent stays -1
    // until the start command succeeded.
    if (steps_ % kProgressEvery == 0) {
        logger.SetHandle(master_.Handle());
        remaining_ = logger.ReadRemaining();
        percent_.store(started_ ? DownloadPercent(read_, total_, remaining_) : -1);
        statusChanged_ = true;
        if (started_) {
            const std::string when = FormatDateTime("yyyy-mm-dd hh:nn:ss", logger.MeasRec().MeasDate);
            SetStatus(progress_, trf("Downloading \"%s\" [%s]", name.c_str(), when.c_str()), percent_.load(),
                      1);
        }
    }
    int r = 0;
    if (!started_) {
        logger.SetHandle(master_.Handle());
        TParams& p = bundle_.Params();
        logger.ApplyPortSettings(p.BaudRate.load(), p.TimeOut.load(), p.NoRepeats.load());
        // StartAuto continues after the logger's last downloaded mark; otherwise the download
        // starts at the moment chosen in the UI.
        r = ui_.AutoDownloadChecked() ? logger.StartAuto() : logger.StartFromTime(ui_.DownloadStartMoment());
        if (r == 0) {
            // An unreadable remaining counter (negative) counts as 0 records to read.
            total_ = std::max(0, logger.ReadRemaining());
            started_ = true;
        }
    } else {
        r = logger.ReadNext();
        // A successful start also returns 0, but only ReadNext delivers a record.
        delivered_ = r == 0;
        if (delivered_) ++read_;
    }
    const int address = device.Address();
    switch (r) {
        case -2:
            ++errors_;
            errorLastStep_ = true;
            // A line that failed under the step may have taken an answer with it (a page the
            // logger turned without our knowing): the device starts again from its start command
            // once the line is back, and what it delivers twice is stored once.
            if (master_.Handle()->LineGone()) started_ = false;
            // Errors count in a row, e.g. a device that has delivered nothing yet is given up
            // after 2, and one that has delivered records after 10.
            if (errors_ >= kErrorLimit || (errors_ >= kErrorLimitNoRecord && !recordRead_)) {
                aborted_ = true;
                errorState_ = true;
                moveNext_ = true;
                percent_.store(-1);
                AddLogEntry(
                    trf("Finished - transmission errors occurs - \"%s\"   [addr: %d]", name.c_str(), address),
                    0);
            }
            return -2;
        case -1: {
            const bool stored = StoreLastTimeWhenCommitted(device, logger);
            statusChanged_ = true;
            errors_ = 0;
            // A successful end clears the error state, and a failed store leaves it set so the run
            // is reported as aborted.
            errorState_ = !stored;
            moveNext_ = true;
            percent_.store(-1);
            if (!stored) {
                // The logger read to its end, but not everything reached the archive: this is a
                // failed download, and the logger keeps its mark so the next one repeats it.
                aborted_ = true;
                const std::string text =
                    trf("Download failed - the records could not be stored - \"%s\"   [addr: %d]",
                        name.c_str(), address);
                AddLogEntry(text, 0);
                SetStatus(progress_, text, -1, 1);
                return 1;
            }
            // Records equal to rows archived before (a repeated download) are not stored again.
            const auto added = static_cast<long long>(stored_.added);
            const auto present = static_cast<long long>(stored_.present);
            const std::string text =
                present == 0
                    ? trf("Download finished successfully - \"%s\"   [addr: %d]; records stored: %lld",
                          name.c_str(), address, added)
                    : trf("Download finished successfully - \"%s\"   [addr: %d]; records stored: %lld, "
                          "already stored: %lld",
                          name.c_str(), address, added, present);
            AddLogEntry(text, 1);
            SetStatus(progress_, text, -1, 1);
            return 1;
        }
        default:
            // Any non-error result clears the run of errors, so the limits above count consecutive
            // failures only.
            errors_ = 0;
            errorState_ = false;
            errorLastStep_ = false;
            recordRead_ = true;
            return 0;
    }
}

void TInSeriesAsk::Enqueue(const TUnitV4& device, const TDBMeasRec& rec) {
    std::uint64_t seq = 0;
    // A nonzero return means the record was not queued: the loop waits for space and tries again
    // until the writer takes it.
    while (!writer_ || writer_->EnqueueAndWake(rec, &seq) != 0) {
        if (!writer_ || !writer_->WaitForSpace()) {  // nothing will ever take the record
            // A record the writer never took marks the device lost, so RecordsCommitted reports
            // failure and the logger keeps its mark.
            lost_.insert(device.IDPhDev());
            return;
        }
    }
    // The writer's sequence number is kept per device, so the commit wait covers just this
    // device's records.
    pending_[device.IDPhDev()].Add(seq);
}

bool TInSeriesAsk::RecordsCommitted(const TUnitV4& device) {
    // stored starts true only when the device was not in lost_; erasing it also clears the loss
    // for the next download.
    bool stored = lost_.erase(device.IDPhDev()) == 0;
    stored_ = {};
    const auto it = pending_.find(device.IDPhDev());
    if (it != pending_.end()) {
        // WaitStored blocks until the writer is done with these sequence numbers; a device with no
        // pending records, e.g. one that delivered none, counts as stored.
        stored = writer_ && writer_->WaitStored(it->second) && stored;
        // Asked once, also when not all were stored: the writer forgets its notes on them.
        if (writer_) stored_ = writer_->TakeCount(it->second);
        pending_.erase(it);
    }
    return stored;
}

bool TInSeriesAsk::StoreLastTimeWhenCommitted(const TUnitV4& device, Tztr40& logger) {
    // Records the writer could not store keep the logger's mark where it was, so that the next
    // download delivers them again.
    // A failure stays with the device until the next is taken: the closing step that may follow
    // must not mark it either.
    if (storeFailed_ || !RecordsCommitted(device)) {
        // storeFailed_ stays set until TakeDevice, so a later closing step returns false without
        // asking the writer again.
        storeFailed_ = true;
        return false;
    }
    if (logger.StoreLastTime() < 0) {
        // Nothing is lost: the archive keeps one copy of what the logger sends again.
        AddLogEntry(trf("The device \"%s\"   [addr: %d] did not take its last downloaded time: its next "
                        "download repeats these records.",
                        device.Name().c_str(), device.Address()),
                    0);
    }
    return true;
}

int TInSeriesAsk::ComputeStatus() const {
    if (running_.load()) {
        // Running with an error in the last step reports 3 once a record was read and 2 before the
        // first record.
        if (errorLastStep_) return recordRead_ ? kDownloadFailedAfterRecords : kDownloadFailedNoRecord;
        return kDownloadRunning;
    }
    if (!anyStep_) return kDownloadNone;
    return aborted_ ? kDownloadFinishedAborted : kDownloadFinished;
}

}  // namespace quillo
