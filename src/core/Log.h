#pragma once

// The event log and the status lines. Any thread may add log entries and run status lines;
// the records live here under one lock, and one registered sink (the status view, the CLI,
// a test) is told about every change. Views read copies, so nothing they draw can change
// under them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DateTime.h"

namespace quillo {

// One record serves as log entry (time, text, normal) and as status line (time, text,
// progress, active).
struct alarmRec {
    TDateTime time = 0;
    std::string text;
    std::uint8_t normal = 1;     // 1 ordinary entry, 0 alarm
    std::int32_t progress = -1;  // 0..100, or -1 for no gauge
    std::uint8_t active = 0;     // status line shown in the rotation
};

// Handle of a status line; owned by the log from NewStatus until FreeStatus.
struct TStatusLine;

class TLogSink {
public:
    virtual ~TLogSink() = default;
    // Called on the adding thread after the entry was stored at position index. A sink must not
    // call back into the functions of this header from here.
    virtual void LogEntryAdded(std::size_t index, const alarmRec& entry) = 0;
    // A status line was created, changed or freed.
    virtual void StatusLinesChanged() {}
};

// Installs the sink (nullptr removes it). When this returns, the previous sink is no longer
// being called.
void RegisterLogSink(TLogSink* sink);
// Withdraws sink when it is the one registered (a later registration is left in place).
void UnregisterLogSink(TLogSink* sink);

void AddLogEntry(const std::string& text, std::uint8_t normal = 1);
TStatusLine* NewStatus();
void SetStatus(TStatusLine* line, const std::string& text, std::int32_t progress, std::uint8_t active);
// Removes and frees the line and empties the reference; an empty reference does nothing.
void FreeStatus(TStatusLine*& line);

std::size_t LogEntryCount();
std::optional<alarmRec> LogEntryAt(std::size_t index);
std::vector<alarmRec> LogEntriesFrom(std::size_t first);
std::optional<alarmRec> StatusLineContent(const TStatusLine* line);
// The status lines in creation order.
std::vector<alarmRec> StatusLines();

// The status bar's rotation: each tick moves to the next active line, wrapping, so that several
// running activities take turns. Returns the line to show, or none when no line is active.
class TStatusRotation {
public:
    std::optional<alarmRec> Tick(const std::vector<alarmRec>& lines);
    int Index() const { return index_; }

private:
    int index_ = -1;
};

}  // namespace quillo
