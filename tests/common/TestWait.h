#pragma once

// Waiting in tests for something another thread or process brings about, with a generous bound
// so that a fault shows as a failure instead of a hang.

#include <chrono>
#include <functional>
#include <thread>

namespace quillo::testutil {

inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quillo::testutil
