/*
 * Reads typed range values into numbers and applies a page's channel settings to a channel in
 * memory, stopping at the first range value that does not read.
 */
#include "ChannelSettings.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "model/Units.h"

namespace quillo {

std::optional<double> ParseRangeValue(std::string_view text, std::string_view decimalSeparator) {
    std::string number;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (!decimalSeparator.empty() && text.substr(i, decimalSeparator.size()) == decimalSeparator) {
            number += '.';
            i += decimalSeparator.size();
        } else {
            number += text[i++];
        }
    }
    // Surrounding white space and a plus sign are taken, as the system's number reading takes them.
    std::size_t first = 0, last = number.size();
    while (first < last && std::isspace(static_cast<unsigned char>(number[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(number[last - 1]))) --last;
    // from_chars takes no plus sign, so one is dropped; a lone "+" then ends up empty and fails,
    // while "+-1" keeps its plus and is refused.
    if (first < last && number[first] == '+' && (last - first == 1 || number[first + 1] != '-')) ++first;
    if (first == last) return std::nullopt;
    double value = 0;
    const char* begin = number.data() + first;
    const char* end = number.data() + last;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // Trailing characters, overflow, and infinity or NaN written out all give none.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

TChannelValue ApplyChannelSettings(TInUnitV4& channel, const TChannelSettings& settings,
                                   std::string_view decimalSeparator) {
    if (settings.name) channel.SetName(*settings.name);
    if (settings.unit) channel.SetUnit(*settings.unit);
    if (settings.minText) {
        const auto min = ParseRangeValue(*settings.minText, decimalSeparator);
        if (!min) return TChannelValue::Min;
        // Each bound is set with the other one as it currently is, so the minimum is first paired
        // with the old maximum until the maximum is applied.
        channel.SetRange(*min, channel.MaxValue());
    }
    if (settings.maxText) {
        const auto max = ParseRangeValue(*settings.maxText, decimalSeparator);
        if (!max) return TChannelValue::Max;
        channel.SetRange(channel.MinValue(), *max);
    }
    return TChannelValue::None;
}

}  // namespace quillo
