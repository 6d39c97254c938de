/*
 * Parses whole decimal integers through std::from_chars and maps a channel's decimal divisor to
 * the number of decimals it is shown with.
 */
#include "Numbers.h"

#include <charconv>

namespace quillo {
namespace {

template <typename T>
bool ParseWhole(std::string_view text, T& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first == last) return false;
    // After a leading '+' a second sign is refused, so "+-5" is not read as -5 and "++5" fails.
    if (*first == '+') {
        ++first;  // from_chars takes "-" but not "+"
        if (first == last || *first == '-' || *first == '+') return false;
    }
    T v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, 10);
    // On overflow from_chars reports result_out_of_range, and trailing text such as "12x" leaves
    // ptr short of last; either way value keeps its old content.
    if (ec != std::errc{} || ptr != last) return false;
    value = v;
    return true;
}

}  // namespace

bool ParseInt32(std::string_view text, std::int32_t& value) {
    return ParseWhole(text, value);
}
bool ParseInt64(std::string_view text, std::int64_t& value) {
    return ParseWhole(text, value);
}

int DecimalsForDivisor(std::int32_t divisor) {
    // 100 deliberately stays at the two-decimal default, like every divisor that is not listed.
    switch (divisor) {
        case 1:
            return 0;
        case 10:
            return 1;
        case 1000:
            return 3;
        case 10000:
            return 4;
        case 100000:
            return 5;
        case 1000000:
            return 6;
        case 10000000:
            return 7;
        case 100000000:
            return 8;
        case 1000000000:
            return 9;
        default:
            return 2;
    }
}

}  // namespace quillo
