/*
 * Decides from the seconds of the day and the schedule whether a periodic download starts now.
 */
#include "app/AutoDownload.h"

namespace quillo {

namespace {
constexpr int kSecondsPerMinute = 60;
}

TAutoDownloadDecision DownloadDue(int secondsOfDay, const TAutoDownloadSchedule& schedule,
                                  int lastStartMinute) {
    const TAutoDownloadDecision none{false, lastStartMinute};
    if (!schedule.enabled || schedule.periodSeconds == 0) return none;
    const int minute = secondsOfDay - secondsOfDay % kSecondsPerMinute;
    if (minute == lastStartMinute) return none;
    const int base = schedule.baseSeconds;
    // Base 3600, period 900: 4505 gives 905 % 900 = 5, still due; 4506 gives 6, not.
    if (secondsOfDay <= base ||
        (secondsOfDay - base) % schedule.periodSeconds > kAutoDownloadStartWindowSeconds)
        return none;
    return {true, minute};
}

}  // namespace quillo
