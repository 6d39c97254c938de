#include "ReportGen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/Log.h"
#include "core/Tr.h"
#include "model/Bundle.h"

namespace quillo {
namespace {

// Values taken from the reader at a time.
constexpr std::size_t kValueBlock = 512;

}  // namespace

TReportGenBase::TReportGenBase(TMainDBParamsV4& bundle)
    : WorkerThread("report generator"), bundle_(bundle), result_(&bundle), row_(&bundle) {}

TReportGenBase::~TReportGenBase() = default;

bool TReportGenBase::Request(int kind, TInUnitV4* channel, Event* completion, TDateTime start, TDateTime end,
                             TGroup* group) {
    // A wake-up still pending means the previous request has not been taken yet.
    if (WakeEvent().IsSet() || Terminated()) {
        if (completion) completion->Set();
        return false;
    }
    TarrInUnitV4 selected;
    bool ok = false;
    if (kind == kReportGroup && group) {
        for (const TDevGroup& m : group->Members()) selected.push_back(m.Channel);
        ok = true;
    } else if (kind == kReportChannel && channel) {
        selected.push_back(channel);
        ok = true;
    }
    {
        std::lock_guard lock(mutex_);
        reqStart_ = start;
        reqEnd_ = end;
        completion_ = completion;
        selected_ = ok ? std::move(selected) : TarrInUnitV4{};
    }
    if (!ok) {
        if (completion) completion->Set();
        return false;
    }
    pending_.store(true);
    Wake();
    return true;
}

TarrInUnitV4 TReportGenBase::SelectedChannels() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

std::string TReportGenBase::ResultFileName() const {
    std::lock_guard lock(mutex_);
    return resultFileName_;
}

void TReportGenBase::SetResultFileName(const std::string& name) {
    std::lock_guard lock(mutex_);
    resultFileName_ = name;
}

std::vector<std::string> TReportGenBase::UnreadFiles() const {
    std::lock_guard lock(mutex_);
    return unreadFiles_;
}

void TReportGenBase::SetUnreadFiles(std::vector<std::string> files) {
    std::lock_guard lock(mutex_);
    unreadFiles_ = std::move(files);
}

void TReportGenBase::SetProgressFor(TDateTime date) {
    // The values of one instant give the same progress: work it out once per instant.
    if (date == progressDate_) return;
    progressDate_ = date;
    // Observers only read these two numbers; no ordering with other data is needed.
    processedDate_.store(date, std::memory_order_relaxed);
    const double p = (date - start_) / periodDays_ * 100.0;
    // Out-of-range results keep the previous progress.
    if (!std::isfinite(p) || p < -2147483648.0 || p > 2147483647.0) return;
    progress_.store(static_cast<std::int32_t>(std::nearbyint(p)),
                    std::memory_order_relaxed);  // halves to even
}

void TReportGenBase::Execute() {
    OpenSource();
    for (;;) {
        bool worked = false;
        if (pending_.exchange(false)) {
            // The request is taken: its wake-up must not stay pending, or the next request would
            // be refused as if this one had not been seen yet. A later request sets it again,
            // and the loop looks at the flag once more before it waits.
            if (!Terminated()) WakeEvent().Reset();
            Event* completion = nullptr;
            {
                std::lock_guard lock(mutex_);
                start_ = reqStart_;
                end_ = reqEnd_;
                channels_ = selected_;
                completion = completion_;
            }
            progress_.store(-1);
            progressDate_ = std::numeric_limits<double>::quiet_NaN();
            SetUnreadFiles({});
            Generate();
            if (completion) completion->Set();
            worked = true;
        }
        if (Terminated()) break;
        if (!worked) WaitForWake();
    }
    CloseSource();
}

TReportGenDB::TReportGenDB(TMainDBParamsV4& bundle, TRecordSource source)
    : TReportGenBase(bundle), source_(std::move(source)) {
    Start();
}

TReportGenDB::~TReportGenDB() {
    StopAndWait();
}

void TReportGenDB::OpenSource() {
    if (source_)
        reader_ = source_();
    else
        reader_ = std::make_unique<TDBReadManDAO>(bundle_.DataDir());
}

void TReportGenDB::CloseSource() {
    reader_.reset();
}

const measRecord* TReportGenDB::CurrentValue() {
    if (valuePos_ < valueCount_) return &values_[valuePos_];
    if (readerDone_ || !reader_) return nullptr;
    valuePos_ = 0;
    valueCount_ = static_cast<std::size_t>(
        std::max(0, reader_->ReadValues(values_.data(), static_cast<int>(values_.size()))));
    if (valueCount_ == 0) {
        readerDone_ = true;
        return nullptr;
    }
    return &values_[0];
}

int TReportGenDB::BuildRow() {
    // Locals rather than members in the loop: the stores into the row's doubles would otherwise
    // make the compiler read the members again for every value.
    measRecord* const entries = row_.entries.data();
    const std::size_t count = row_.entries.size();
    const measRecord* v = CurrentValue();
    if (!v) return -1;
    const measRecord* blockEnd = values_.data() + valueCount_;
    TDateTime rowDate = v->date;
    // Every entry carries the row's date; a row that gets no value is never written.
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].valid = false;
        entries[i].date = rowDate;
    }
    SetProgressFor(rowDate);
    bool hasData = false;
    for (;;) {
        if (const KeySlot* slot = SlotOf(v->key)) {
            TInUnitV4* const channel = slot->channel;
            const double value = v->value;
            std::int32_t status = v->status;
            if (channel && status == 0) {
                const TRangeJudgement judged = JudgeRange(value, channel->MinValue(), channel->MaxValue());
                if (judged == TRangeJudgement::Above) status = kMeasAboveRange;
                if (judged == TRangeJudgement::Below) status = kMeasBelowRange;
            }
            measRecord& e = entries[slot->entry];
            e.valid = v->valid;
            e.date = rowDate;
            e.value = value;
            e.status = status;
            e.channel = channel;
            hasData = true;
        }
        if (++v == blockEnd) {
            valuePos_ = valueCount_;
            v = CurrentValue();
            if (!v) break;
            blockEnd = values_.data() + valueCount_;
        }
        // Until the row has a value, a valid value of another instant starts it anew.
        if (!hasData && v->valid && v->date != rowDate) {
            rowDate = v->date;
            for (std::size_t i = 0; i < count; ++i) entries[i].date = rowDate;
            SetProgressFor(rowDate);
        }
        if (v->date != rowDate) break;
    }
    if (v) valuePos_ = static_cast<std::size_t>(v - values_.data());
    return hasData ? 0 : -1;
}

void TReportGenDB::ReportUnreadFiles() {
    if (!reader_) return;
    std::vector<std::string> files;
    for (const TReadFailure& f : reader_->Failures()) {
        AddLogEntry(trf("The month file %s could not be read, the report lacks its values: %s",
                        f.file.c_str(), f.error.c_str()),
                    0);
        files.push_back(f.file.string());
    }
    SetUnreadFiles(std::move(files));
}

void TReportGenDB::Generate() {
    periodDays_ = end_ - start_;
    if (periodDays_ == 0) periodDays_ = 1.0;
    row_.SetChannels(channels_);
    const std::vector<std::int32_t> keys = row_.GetKeys();
    // A key met twice fills its first entry only; a key without channel (-1) has none.
    slots_.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::int32_t key = row_.entries[i].key;
        std::size_t entry = i;
        for (std::size_t j = 0; j < i; ++j)
            if (row_.entries[j].key == key) {
                entry = j;
                break;
            }
        slots_.push_back({key, entry, key != -1 ? bundle_.Units().FindInputById(key) : nullptr});
    }
    // Index slots_.size() stands for "before the first value".
    slotAfter_.assign(slots_.size() + 1, 0);
    lastSlot_ = slots_.size();
    values_.resize(kValueBlock);
    valuePos_ = valueCount_ = 0;

    readerDone_ = true;
    if (reader_) {
        reader_->SetQuery(keys, start_, end_);
        readerDone_ = reader_->First() != 0;
    }
    result_.Reset();
    if (!result_.CreateFile(row_.entries)) {
        AddLogEntry(trf("Cannot create the report file: %s", result_.LastError().c_str()), 0);
        ReportUnreadFiles();
        SetResultFileName({});
        return;
    }
    if (!readerDone_) {
        for (;;) {
            const int r = BuildRow();
            if (r == 0) {
                result_.AppendRow(row_.entries);
                if (rowHook_) rowHook_(result_.RowCount());
            }
            if (Terminated()) {
                // An abandoned generation leaves nothing behind.
                const std::string name = result_.FileName();
                result_.CloseFile();
                std::remove(name.c_str());
                return;
            }
            if (r != 0) break;
        }
    }
    ReportUnreadFiles();
    const std::string name = result_.FileName();
    if (!result_.CloseFile())
        AddLogEntry(trf("Cannot write the report file %s: %s", name.c_str(), result_.LastError().c_str()), 0);
    SetResultFileName(name);
}

}  // namespace quillo
