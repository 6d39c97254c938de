#pragma once

#include <cstdint>
#include <string_view>

namespace quillo {

// A whole decimal integer with an optional sign, nothing else around it; false for anything
// else, overflow included.
bool ParseInt32(std::string_view text, std::int32_t& value);
bool ParseInt64(std::string_view text, std::int64_t& value);

// Number of decimals shown for a channel's decimal divisor: 1 → 0, 10 → 1, 1000 → 3 … 10^9 → 9;
// any other value (100 and the "not yet known" −1 included) → 2.
int DecimalsForDivisor(std::int32_t divisor);

}  // namespace quillo
