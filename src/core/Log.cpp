/*
 * Keeps the process-wide log entries and status lines in one state object built on first use, with
 * two mutexes: dataMutex guards the records, and sinkMutex serialises calls into the single
 * registered sink. Writers change records under dataMutex, release it, and only then notify the
 * sink under sinkMutex, so a slow sink never blocks readers of the data. Status lines are heap
 * objects owned by the state's vector; callers hold raw handles from NewStatus until FreeStatus
 * erases them. Readers always get copies, and TStatusRotation only walks a copied list it is
 * given.
 */
#include "Log.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace quillo {

// Its address is the handle callers hold; the record inside is read and written only under
// dataMutex.
struct TStatusLine {
    alarmRec rec;
};

namespace {

struct LogState {
    std::mutex dataMutex;  // guards entries and lines
    std::vector<alarmRec> entries;
    std::vector<std::unique_ptr<TStatusLine>> lines;

    std::mutex sinkMutex;  // held while the sink is called, so unregistering waits for running calls
    TLogSink* sink = nullptr;
};

// A function-local static, so it is created on first use and its initialisation is thread-safe.
LogState& State() {
    static LogState state;
    return state;
}

void NotifyStatusChanged() {
    LogState& s = State();
    std::lock_guard lock(s.sinkMutex);
    if (s.sink) s.sink->StatusLinesChanged();
}

}  // namespace

void RegisterLogSink(TLogSink* sink) {
    LogState& s = State();
    std::lock_guard lock(s.sinkMutex);
    s.sink = sink;
}

void UnregisterLogSink(TLogSink* sink) {
    LogState& s = State();
    std::lock_guard lock(s.sinkMutex);
    if (s.sink == sink) s.sink = nullptr;
}

void AddLogEntry(const std::string& text, std::uint8_t normal) {
    LogState& s = State();
    alarmRec rec;
    rec.time = Now();
    rec.text = text;
    rec.normal = normal;
    // The index is taken under the same lock as push_back, so it is the entry's real position even
    // when several threads add at once.
    std::size_t index = 0;
    {
        std::lock_guard lock(s.dataMutex);
        index = s.entries.size();
        s.entries.push_back(rec);
    }
    // The sink is called after dataMutex is released, so readers are not held up while it runs.
    std::lock_guard lock(s.sinkMutex);
    if (s.sink) s.sink->LogEntryAdded(index, rec);
}

TStatusLine* NewStatus() {
    LogState& s = State();
    TStatusLine* raw = nullptr;
    {
        std::lock_guard lock(s.dataMutex);
        // Each line sits in its own unique_ptr, so its address stays fixed while the vector grows
        // and handed-out handles remain valid.
        s.lines.push_back(std::make_unique<TStatusLine>());
        raw = s.lines.back().get();
    }
    NotifyStatusChanged();
    return raw;
}

void SetStatus(TStatusLine* line, const std::string& text, std::int32_t progress, std::uint8_t active) {
    if (!line) return;
    LogState& s = State();
    {
        std::lock_guard lock(s.dataMutex);
        line->rec.time = Now();
        line->rec.text = text;
        line->rec.progress = progress;
        line->rec.active = active;
    }
    NotifyStatusChanged();
}

// A handle that is no longer in the list is not erased, but the reference is still emptied and the
// sink still notified.
void FreeStatus(TStatusLine*& line) {
    if (!line) return;
    LogState& s = State();
    {
        std::lock_guard lock(s.dataMutex);
        auto it =
            std::find_if(s.lines.begin(), s.lines.end(), [&](const auto& p) { return p.get() == line; });
        if (it != s.lines.end()) s.lines.erase(it);
    }
    line = nullptr;
    NotifyStatusChanged();
}

std::size_t LogEntryCount() {
    LogState& s = State();
    std::lock_guard lock(s.dataMutex);
    return s.entries.size();
}

std::optional<alarmRec> LogEntryAt(std::size_t index) {
    LogState& s = State();
    std::lock_guard lock(s.dataMutex);
    if (index >= s.entries.size()) return std::nullopt;
    return s.entries[index];
}

std::vector<alarmRec> LogEntriesFrom(std::size_t first) {
    LogState& s = State();
    std::lock_guard lock(s.dataMutex);
    if (first >= s.entries.size()) return {};
    return {s.entries.begin() + static_cast<std::ptrdiff_t>(first), s.entries.end()};
}

std::optional<alarmRec> StatusLineContent(const TStatusLine* line) {
    LogState& s = State();
    std::lock_guard lock(s.dataMutex);
    for (const auto& p : s.lines)
        if (p.get() == line) return p->rec;
    return std::nullopt;
}

std::vector<alarmRec> StatusLines() {
    LogState& s = State();
    std::lock_guard lock(s.dataMutex);
    std::vector<alarmRec> out;
    out.reserve(s.lines.size());
    for (const auto& p : s.lines) out.push_back(p->rec);
    return out;
}

std::optional<alarmRec> TStatusRotation::Tick(const std::vector<alarmRec>& lines) {
    const int count = static_cast<int>(lines.size());
    if (count == 0) {
        index_ = -1;
        return std::nullopt;
    }
    // At most one full turn plus one step, so a list without active lines ends the search.
    for (int tries = 0; tries < count + 1; ++tries) {
        // Also wraps to 0 when index_ points past a list that has since become shorter.
        index_ = index_ + 1 >= count ? 0 : index_ + 1;
        if (lines[static_cast<std::size_t>(index_)].active) return lines[static_cast<std::size_t>(index_)];
    }
    // Reset so that once a line becomes active again the search starts at the first line.
    index_ = -1;
    return std::nullopt;
}

}  // namespace quillo
