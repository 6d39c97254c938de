#pragma once

// What an alarm definition must be before it is stored, for every place that makes one
// (quillo-cli alarm-define, the desktop program's definitions).

#include <string>
#include <string_view>

#include "model/Alarms.h"

namespace quillo {

// An address is handed to the mail program as an argument of its own: one that it could take
// for an option (a leading "-"), or with white space or control characters, or without "@", is
// no address.
bool IsMailAddress(std::string_view address);

// "" when the definition can be stored, else why not (translated): it needs a name, a command
// needs its program, every address must be one.
std::string AlarmDefProblem(const TalarmDef& def);

}  // namespace quillo
