#pragma once

// The channels a report can be made of, as the reports page lists them. Removing a logger only
// marks its rows: its channels keep their identifiers, names, units and ranges, and its records
// stay in the month files, so they stay reportable, as do single channels marked deleted. They
// come after the installed channels, which a user picks far more often; both parts keep the
// order of the device list. Disabled channels of an installed logger stay out, as before.
//
// Threads: any; the device list and the channels' flags are read through their own guards.

#include <vector>

namespace quillo {

class TInUnitV4;
class TMainDBParamsV4;

// The channel is shown as deleted: marked itself, or of a removed logger.
bool ChannelShownDeleted(const TInUnitV4& channel);

std::vector<TInUnitV4*> ReportableChannels(TMainDBParamsV4& bundle);

}  // namespace quillo
