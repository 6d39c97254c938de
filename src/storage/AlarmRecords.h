#pragma once

// The alarm definitions and alarm episodes as main.mdb keeps them. The configuration model
// (model/Alarms.h) presents them; they live here so that the database layer can store them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/DateTime.h"

namespace quillo {

// Statuses that can alarm, in the order pages and lists show them: -1 no reply, -3 below range,
// -4 above range, 64/128/192 the device flags.
inline constexpr std::int32_t kAlarmStatuses[] = {-1, -3, -4, 64, 128, 192};

struct TalarmDef {
    std::int32_t ID = 0;  // > 0 once stored
    std::string Name;
    bool Notify = false;               // desktop notification
    std::vector<std::string> Command;  // program, then its arguments, as given; empty: none
    std::vector<std::string> Mail;     // e-mail addresses; empty: none
};

struct TalarmEpisode {
    std::int64_t ID = 0;
    std::int32_t ChannelID = 0;  // LogDevs.IDLogDev
    std::int32_t Status = 0;     // one of kAlarmStatuses
    double Value = 0;            // the value that opened it
    TDateTime Opened = 0;        // time of the reading or record that entered the status
    TDateTime Closed = 0;        // 0 while active
    TDateTime Acked = 0;         // 0 while not acknowledged
    std::string AckedBy;         // the login name of who acknowledged it
    bool Active() const { return Closed == 0; }
};

}  // namespace quillo
