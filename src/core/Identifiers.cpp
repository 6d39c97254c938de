/*
 * Renders a packed serial as at least four hex digits of its high half, a 'P', then at least three
 * of its low half.
 */
#include "Identifiers.h"

#include <cstdio>

namespace quillo {

std::string SerialNumberText(std::uint32_t serial) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4XP%.3X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFFu));
    return buf;
}

}  // namespace quillo
