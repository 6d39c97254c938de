/*
 * Scales the design size by the smaller of the room's width and height ratios to 1024 x 768, then
 * clamps each side between the minimum and the room.
 */
#include "WindowSize.h"

#include <algorithm>
#include <cmath>

namespace quillo {

TWindowSize FirstWindowSize(TWindowSize design, TWindowSize minimum, TWindowSize room) {
    constexpr double kDesignScreenWidth = 1024.0;
    constexpr double kDesignScreenHeight = 768.0;
    const double scale =
        std::max(1.0, std::min(room.width / kDesignScreenWidth, room.height / kDesignScreenHeight));
    const auto fit = [scale](int size, int least, int most) {
        const int grown = static_cast<int>(std::lround(size * scale));
        // When the minimum exceeds the room, the minimum wins, since max is applied last.
        return std::max(least, std::min(grown, most));
    };
    return {fit(design.width, minimum.width, room.width), fit(design.height, minimum.height, room.height)};
}

}  // namespace quillo
