#pragma once
// The automatic periodic download over RS-485: when the schedule starts a download. The devices
// page ticks a clock about once a second and asks this rule; the rule itself has no clock.

namespace quillo {

// A start is due within this many seconds after each whole period.
inline constexpr int kAutoDownloadStartWindowSeconds = 5;

// The schedule as the parameters hold it (AutoDownloadFromRS485, AutoDownloadTime,
// AutoDownloadBaseTime), times in seconds.
struct TAutoDownloadSchedule {
    bool enabled = false;
    int periodSeconds = 0;  // 0: never
    int baseSeconds = 0;    // seconds of the day from which the periods count; no start at or before it
};

struct TAutoDownloadDecision {
    bool start = false;
    // The minute to remember for the next tick (seconds of the day at the minute's start): the
    // minute of this start, or the one remembered before when nothing starts.
    int lastStartMinute = 0;
};

// Whether a download starts at secondsOfDay (local time). At most one start per clock minute, so
// the remembered minute starts at 0 and a start due in the minute 00:00 of the first day is skipped.
TAutoDownloadDecision DownloadDue(int secondsOfDay, const TAutoDownloadSchedule& schedule,
                                  int lastStartMinute);

}  // namespace quillo
