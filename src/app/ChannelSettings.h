#pragma once

// What the device settings page sets on an input channel, and its checks, shared by the page and
// quillo-cli channel-set: both apply through here and store through ApplyDeviceChange.

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class TInUnitV4;

// A range value as typed: all blanks removed, then a decimal number written with the given
// decimal separator (the system's, on the page) or with a point; none when it is no number or
// not finite.
std::optional<double> ParseRangeValue(std::string_view text, std::string_view decimalSeparator = ".");

// The settings to apply; a missing one stays as it is.
struct TChannelSettings {
    std::optional<std::string> name;
    std::optional<std::string> unit;
    std::optional<std::string> minText;  // as typed, read by ParseRangeValue
    std::optional<std::string> maxText;
};

// Which value stopped an apply.
enum class TChannelValue { None, Min, Max };

// Applies in the page's order: name, unit, minimum, maximum. A range value that is no number
// stops there and is returned; what was applied before it stays in memory (the caller's store
// then refuses, so nothing of it is stored).
TChannelValue ApplyChannelSettings(TInUnitV4& channel, const TChannelSettings& settings,
                                   std::string_view decimalSeparator = ".");

}  // namespace quillo
