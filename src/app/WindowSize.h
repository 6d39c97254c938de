#pragma once

// The main window's size at a first start, when no placement was stored: grown with the screen, so
// that it is neither a small box on a large screen nor cut off at the bottom of a small one.

namespace quillo {

struct TWindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const TWindowSize&) const = default;
};

// design: the size the window was laid out for, on a 1024 x 768 screen; minimum: the window's
// smallest size; room: the screen's free area less the window frame. The design size grows by the
// screen's size against 1024 x 768 (never shrinks), is cut to the room, and never goes below the
// minimum (the window cannot be made smaller than that anyway).
TWindowSize FirstWindowSize(TWindowSize design, TWindowSize minimum, TWindowSize room);

}  // namespace quillo
