#pragma once

// A wake-up event for worker threads. Auto-reset: one waiter passes and the event clears.
// Manual-reset: stays set, releasing every waiter, until Reset. Any thread may call any member.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillo {

class Event {
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode = Mode::AutoReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Blocks until the event is set; an auto-reset event is consumed on return.
    void Wait();
    // Returns true when the event was set within the time-out.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

}  // namespace quillo
